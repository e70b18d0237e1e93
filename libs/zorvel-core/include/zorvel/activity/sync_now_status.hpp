// What the daemon's sync-now runs last did: its five run metadata keys and the newest
// success and failure events, never their details. Read-only.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/request/context.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvel::activity {

inline constexpr std::uint64_t k_sync_now_event_window = 50;

struct StateSyncNowRunMetadata {
    std::optional<std::int64_t> last_started_at{};
    std::optional<std::int64_t> last_finished_at{};
    std::optional<std::int64_t> next_run_at{};
    std::optional<std::string> last_trigger{};
    std::optional<std::string> last_status{};
    bool operator==(const StateSyncNowRunMetadata&) const = default;
};

struct StateSyncNowEventStatus {
    std::int64_t id = 0;
    std::string kind{};
    std::optional<std::string> subject{};
    std::int64_t created_at = 0;
    bool operator==(const StateSyncNowEventStatus&) const = default;
};

struct StateSyncNowStatus {
    std::string root{};
    bool state_exists = false;
    StateSyncNowRunMetadata run_metadata{};
    std::uint64_t recent_event_count = 0;
    std::optional<StateSyncNowEventStatus> last_success{};
    std::optional<StateSyncNowEventStatus> last_failure{};
    bool operator==(const StateSyncNowStatus&) const = default;
};

// Reads through the request's state handle; no database reports `state_exists` false.
[[nodiscard]] Result<StateSyncNowStatus> sync_now_activity_status(request::Context& context);

[[nodiscard]] Result<StateSyncNowRunMetadata> sync_now_run_metadata(state::LocalState& state);

[[nodiscard]] StateSyncNowEventStatus sync_now_event_status(const state::StateEvent& event);

// Compact record, keys in declaration order, the disclosure flags false.
[[nodiscard]] json::OrderedJson to_json(const StateSyncNowStatus& status);

} // namespace zorvel::activity
