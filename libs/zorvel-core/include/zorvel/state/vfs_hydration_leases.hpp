// Hydration leases: short-lived, single-use permissions to write the content of one
// placeholder file. The row remembers where the content comes from and who asked; it is
// consumed once, by one conditional update, when the file is written and verified.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::state {

inline constexpr std::int64_t k_min_hydration_lease_ttl = 60;
inline constexpr std::int64_t k_max_hydration_lease_ttl = 3600;

// Where one placeholder file's content comes from and what digest and size it must have
// (the vfs module plans these; a lease is made from one).
struct VfsHydrationPlan {
    std::string path{};
    std::string source{};
    std::string provider{};
    std::optional<std::uint64_t> size{};
    std::optional<std::string> sha256{};
    std::optional<std::string> bucket{};
    std::optional<std::string> object_key{};
    bool requires_download_lease = true;
    bool materialize_downloads_content = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const VfsHydrationPlan&) const = default;
};

struct StateVfsHydrationLease {
    std::int64_t id = 0;
    std::string path{};
    std::string source{};
    std::string provider{};
    std::optional<std::uint64_t> size{};
    std::optional<std::string> sha256{};
    std::optional<std::string> bucket{};
    std::optional<std::string> object_key{};
    std::optional<std::string> requested_by{};
    std::optional<std::string> device_id{};
    std::optional<std::string> session{};
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::optional<std::int64_t> revoked_at{};
    std::optional<std::int64_t> consumed_at{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const StateVfsHydrationLease&) const = default;
};

// What a consumption records about the written file.
struct VfsHydrationLeaseUse {
    std::int64_t id = 0;
    std::string path{};
    std::string provider{};
    std::string object_path{};
    std::string sha256{};
    std::uint64_t size = 0;
};

[[nodiscard]] json::OrderedJson to_json(const StateVfsHydrationLease& lease);
[[nodiscard]] json::OrderedJson to_json(const std::vector<StateVfsHydrationLease>& leases);

} // namespace zorvel::state
