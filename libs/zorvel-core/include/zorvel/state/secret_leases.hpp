// Secret leases: audited, short-lived, metadata-only grants of one named secret of a
// project. A lease never holds a value or a vault reference.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::state {

inline constexpr std::int64_t k_min_secret_lease_ttl = 60;
inline constexpr std::int64_t k_max_secret_lease_ttl = 3600;

struct StateSecretLease {
    std::int64_t id = 0;
    std::string project;
    std::string key;
    std::optional<std::string> device_id;
    std::optional<std::string> command;
    std::optional<std::string> session;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::optional<std::int64_t> revoked_at;
    bool operator==(const StateSecretLease&) const = default;
};

struct SecretLeaseRequest {
    std::string project;
    std::string key;
    std::optional<std::string> device_id;
    std::optional<std::string> command;
    std::optional<std::string> session;
    std::int64_t ttl_seconds = 0;
};

enum class LeaseSelection { Active, All };

// The requested lifetime clamped to 60..3600 seconds.
[[nodiscard]] std::int64_t clamp_secret_lease_ttl(std::int64_t ttl_seconds);

[[nodiscard]] json::OrderedJson to_json(const StateSecretLease& lease);
[[nodiscard]] json::OrderedJson to_json(const std::vector<StateSecretLease>& leases);

} // namespace zorvel::state
