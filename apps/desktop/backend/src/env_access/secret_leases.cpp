#include <zorvel/state/local_state.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>

#include <larkspan/desktop/env_access/secret_leases.hpp>
#include <larkspan/desktop/overview/overview.hpp>

namespace larkspan::desktop::workspace {

namespace fs = std::filesystem;
using zorvel::json::OrderedJson;
using zorvel::state::LeaseSelection;
using zorvel::state::LocalState;

namespace {

std::string root_text(const fs::path& root) {
    return zorvel::text::lossy_utf8(root.string());
}

} // namespace

zorvel::Result<DesktopSecretLeaseListResult> list_secret_leases_for_root(const fs::path& root,
                                                                         bool include_inactive) {
    DesktopSecretLeaseListResult result;
    result.root = root_text(root);
    result.include_inactive = include_inactive;
    ZORVEL_TRY_ASSIGN(auto state, LocalState::open_read_only(root));
    if (!state)
        return result;
    result.state_exists = true;
    const std::int64_t now = zorvel::state::unix_timestamp();
    ZORVEL_TRY_ASSIGN(
        const auto rows,
        state->list_secret_leases(include_inactive ? LeaseSelection::All : LeaseSelection::Active));
    for (const auto& lease : rows) {
        OrderedJson row = desktop_secret_lease(lease, now);
        if (row["active"].get<bool>()) {
            ++result.active_count;
            if (lease.expires_at <= now + k_lease_expiring_soon_seconds)
                ++result.active_expiring_soon_count;
            result.next_expires_at = result.next_expires_at
                                         ? std::min(*result.next_expires_at, lease.expires_at)
                                         : lease.expires_at;
        }
        result.leases.push_back(std::move(row));
    }
    return result;
}

zorvel::Result<DesktopSecretLeaseRevokeResult> revoke_secret_lease_for_root(const fs::path& root,
                                                                            std::int64_t lease_id) {
    if (lease_id <= 0)
        return zorvel::fail(
            zorvel::ZorvelError::invalid_command("secret lease id must be positive"));
    DesktopSecretLeaseRevokeResult result;
    result.root = root_text(root);
    result.id = lease_id;
    {
        ZORVEL_TRY_ASSIGN(auto probe, LocalState::open_read_only(root));
        if (!probe)
            return result;
    }
    ZORVEL_TRY_ASSIGN(auto state,
                      LocalState::open_at(zorvel::state::maintenance::default_state_path(root)));
    ZORVEL_TRY_ASSIGN(result.revoked, state.revoke_secret_lease(lease_id));
    ZORVEL_TRY_ASSIGN(const auto active, state.list_secret_leases(LeaseSelection::Active));
    result.remaining_active_count = active.size();
    return result;
}

OrderedJson to_json(const DesktopSecretLeaseListResult& r) {
    OrderedJson out = OrderedJson::object();
    out["root"] = r.root;
    out["state_exists"] = r.state_exists;
    out["include_inactive"] = r.include_inactive;
    out["leases"] = r.leases;
    out["active_count"] = r.active_count;
    out["active_expiring_soon_count"] = r.active_expiring_soon_count;
    out["next_expires_at"] = zorvel::json::optional_json(r.next_expires_at);
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

OrderedJson to_json(const DesktopSecretLeaseRevokeResult& r) {
    OrderedJson out = OrderedJson::object();
    out["root"] = r.root;
    out["id"] = r.id;
    out["revoked"] = r.revoked;
    out["remaining_active_count"] = r.remaining_active_count;
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

} // namespace larkspan::desktop::workspace
