// The activity feed: a paged, read-only view of the event log that returns each event's
// id, kind, subject and time, never its detail.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/request/context.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::activity {

inline constexpr std::uint64_t k_max_feed_limit = 500;

struct StateActivityEvent {
    std::int64_t id = 0;
    std::string kind{};
    std::optional<std::string> subject{};
    std::int64_t created_at = 0;
};

struct StateActivityCategoryCount {
    std::string category{};
    std::uint64_t event_count = 0;
};

struct StateActivityReport {
    std::string root{};
    std::optional<std::int64_t> after_id{};
    std::vector<std::string> kind_filters{};
    std::vector<std::string> category_filters{};
    std::vector<StateActivityCategoryCount> category_counts{};
    std::uint64_t limit = 0;
    bool latest_first = true;
    std::uint64_t event_count = 0;
    std::optional<std::int64_t> last_event_id{};
    std::vector<StateActivityEvent> events{};
    bool state_exists = false;
};

// Builds the report from rows already read; `after_id` and `limit` are the clamped values.
[[nodiscard]] StateActivityReport
activity_report_from_events(const std::filesystem::path& root,
                            std::optional<std::int64_t> after_id,
                            const std::vector<std::string>& kinds,
                            const std::vector<std::string>& categories,
                            std::uint64_t limit,
                            std::vector<state::StateEvent> events);

// Only `kinds` select events (empty: every kind); `categories` are echoed. The limit is
// clamped to 1..500 and a negative cursor to 0. Without a state database the report is
// empty; nothing is created.
[[nodiscard]] Result<StateActivityReport>
local_activity_report_with_categories(const std::filesystem::path& root,
                                      std::optional<std::int64_t> after_id,
                                      const std::vector<std::string>& kinds,
                                      const std::vector<std::string>& categories,
                                      std::uint64_t limit);
// The same through the request's read handle.
[[nodiscard]] Result<StateActivityReport>
local_activity_report_with_categories(request::Context& context,
                                      std::optional<std::int64_t> after_id,
                                      const std::vector<std::string>& kinds,
                                      const std::vector<std::string>& categories,
                                      std::uint64_t limit);

[[nodiscard]] json::OrderedJson to_json(const StateActivityReport& report);

} // namespace zorvel::activity
