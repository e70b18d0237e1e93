/*
 * Reads and revokes a workspace's secret leases and turns both results into JSON. Each call takes
 * the state from the command context, and a null state is an ordinary answer that carries the
 * request back, not an error. Listing builds one JSON row per lease and derives its counts and the
 * next expiry from those same rows. Revoking changes the state first and then counts what is still
 * active. The two field tuples fix the names and order of the JSON members.
 */
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>

#include <larkspan/desktop/env_access/secret_leases.hpp>
#include <larkspan/desktop/overview/overview.hpp>

namespace larkspan::desktop::workspace {

namespace fs = std::filesystem;
using zorvel::json::OrderedJson;
using zorvel::state::LeaseSelection;

namespace {

std::string root_text(const fs::path& root) {
    return zorvel::text::lossy_utf8(root.string());
}

// Lease rows carry their ids and times, never a secret's value.
using List = DesktopSecretLeaseListResult;
using Revoke = DesktopSecretLeaseRevokeResult;

constexpr auto k_list_fields = std::tuple{
    zorvel::fields::field("root", &List::root),
    zorvel::fields::field("state_exists", &List::state_exists),
    zorvel::fields::field("include_inactive", &List::include_inactive),
    zorvel::fields::field("leases", &List::leases),
    zorvel::fields::field("active_count", &List::active_count),
    zorvel::fields::field("active_expiring_soon_count", &List::active_expiring_soon_count),
    zorvel::fields::field("next_expires_at", &List::next_expires_at),
    zorvel::fields::nothing_returned()};

constexpr auto k_revoke_fields =
    std::tuple{zorvel::fields::field("root", &Revoke::root),
               zorvel::fields::field("id", &Revoke::id),
               zorvel::fields::field("revoked", &Revoke::revoked),
               zorvel::fields::field("remaining_active_count", &Revoke::remaining_active_count),
               zorvel::fields::nothing_returned()};

} // namespace

zorvel::Result<DesktopSecretLeaseListResult> list_secret_leases_for_root(CommandContext& context,
                                                                         bool include_inactive) {
    DesktopSecretLeaseListResult result;
    result.root = root_text(context.root());
    result.include_inactive = include_inactive;
    ZORVEL_TRY_ASSIGN(auto* state, context.state_for_read());
    // With no state the caller gets the root and the flag it asked with, and state_exists is not
    // set to true.
    if (state == nullptr)
        return result;
    result.state_exists = true;
    // The clock is read once, so the rows and the expiring-soon count below are judged against the
    // same moment.
    const std::int64_t now = zorvel::state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(
        const auto rows,
        state->list_secret_leases(include_inactive ? LeaseSelection::All : LeaseSelection::Active));
    for (const auto& lease : rows) {
        OrderedJson row = desktop_secret_lease(lease, now);
        // The row's own active flag decides, not the selection asked for. With include_inactive
        // the list grows, but the counts and next_expires_at still cover active leases alone.
        if (row["active"].get<bool>()) {
            ++result.active_count;
            // The bound is inclusive: a lease that ends exactly k_lease_expiring_soon_seconds from
            // now is counted as expiring soon.
            if (lease.expires_at <= now + k_lease_expiring_soon_seconds)
                ++result.active_expiring_soon_count;
            // Keeps the earliest expiry among active leases: 500, 300, 400 leaves 300. It stays
            // empty when no lease is active.
            result.next_expires_at = result.next_expires_at
                                         ? std::min(*result.next_expires_at, lease.expires_at)
                                         : lease.expires_at;
        }
        result.leases.push_back(std::move(row));
    }
    return result;
}

zorvel::Result<DesktopSecretLeaseRevokeResult> revoke_secret_lease_for_root(CommandContext& context,
                                                                            std::int64_t lease_id) {
    // Checked before the state is asked for, so zero or a negative id is an error even in a
    // workspace without a database.
    if (lease_id <= 0)
        return zorvel::fail(
            zorvel::ZorvelError::invalid_command("secret lease id must be positive"));
    DesktopSecretLeaseRevokeResult result;
    result.root = root_text(context.root());
    result.id = lease_id;
    // A workspace without a database has no lease to revoke: nothing is made for it.
    ZORVEL_TRY_ASSIGN(auto* state, present_state_for_write(context));
    if (state == nullptr)
        return result;
    ZORVEL_TRY_ASSIGN(result.revoked, state->revoke_secret_lease(lease_id));
    // Read after the revoke, so a lease revoked just now is not part of the remaining count.
    ZORVEL_TRY_ASSIGN(const auto active, state->list_secret_leases(LeaseSelection::Active));
    result.remaining_active_count = active.size();
    return result;
}

OrderedJson to_json(const DesktopSecretLeaseListResult& r) {
    return zorvel::fields::write(r, k_list_fields);
}

OrderedJson to_json(const DesktopSecretLeaseRevokeResult& r) {
    return zorvel::fields::write(r, k_revoke_fields);
}

} // namespace larkspan::desktop::workspace
