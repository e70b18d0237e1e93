// Availability intents: a user's wish that a workspace path stay available offline
// ("pinned") or that its local copy may be dropped ("evictable"). One row per path; an
// intent is a record only and changes no file.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::state {

struct StateVfsAvailabilityIntent {
    std::string path{};
    std::string intent{};
    std::optional<std::string> requested_by{};
    std::optional<std::string> device_id{};
    std::optional<std::string> session{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> cleared_at{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const StateVfsAvailabilityIntent&) const = default;
};

// The one rule for ZorvelFS paths kept in state rows: trimmed, '\' turned into '/',
// relative, no NUL, no "..", no component ending in ':'; empty and "." components are
// dropped, and nothing left is ".".
[[nodiscard]] Result<std::string> normalize_vfs_state_path(std::string_view path);

[[nodiscard]] json::OrderedJson to_json(const StateVfsAvailabilityIntent& intent);
[[nodiscard]] json::OrderedJson to_json(const std::vector<StateVfsAvailabilityIntent>& intents);

} // namespace zorvel::state
