// The local secret leases as the Secret Access panel lists and revokes them: names, ids
// and times only, never a secret value.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <larkspan/desktop/support/command_context.hpp>

namespace larkspan::desktop::workspace {

// Seconds before an expiry at which an active lease counts as expiring soon.
inline constexpr std::int64_t k_lease_expiring_soon_seconds = 300;

struct DesktopSecretLeaseListResult {
    std::string root;
    bool state_exists = false;
    bool include_inactive = false;
    zorvel::json::OrderedJson leases = zorvel::json::OrderedJson::array();
    std::uint64_t active_count = 0;
    std::uint64_t active_expiring_soon_count = 0;
    std::optional<std::int64_t> next_expires_at;
};

struct DesktopSecretLeaseRevokeResult {
    std::string root;
    std::int64_t id = 0;
    bool revoked = false;
    std::uint64_t remaining_active_count = 0;
};

// Reads the database read-only; without one, an empty list and `state_exists` false.
[[nodiscard]] zorvel::Result<DesktopSecretLeaseListResult>
list_secret_leases_for_root(CommandContext& context, bool include_inactive);

// Refuses an id of 0 or below before opening anything; without a database, `revoked`
// false and nothing created. A missing or already revoked lease is no failure.
[[nodiscard]] zorvel::Result<DesktopSecretLeaseRevokeResult>
revoke_secret_lease_for_root(CommandContext& context, std::int64_t lease_id);

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopSecretLeaseListResult& result);
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopSecretLeaseRevokeResult& result);

} // namespace larkspan::desktop::workspace
