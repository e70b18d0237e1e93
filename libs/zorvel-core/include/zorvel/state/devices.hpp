// Device rows (written by the desktop's device registration, only read here) and the
// one device-id rule of the core.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::state {

inline constexpr std::string_view k_current_device_id_key = "current_device_id";

struct StateDevice {
    std::string id;
    std::string name;
    std::vector<std::string> tags; // empty when the stored JSON is not an array of strings
    std::int64_t created_at = 0;
    std::int64_t last_seen_at = 0;
    std::optional<std::int64_t> revoked_at;
    bool operator==(const StateDevice&) const = default;
};

enum class IncludeRevoked { No, Yes };

// Non-empty, only ASCII letters, digits, '-', '_' and '.'; else `InvalidCommand`.
[[nodiscard]] Result<void> validate_device_id(std::string_view device_id);

[[nodiscard]] json::OrderedJson to_json(const StateDevice& device);

} // namespace zorvel::state
