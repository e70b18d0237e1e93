#include <zorvel/activity/event_catalog.hpp>
#include <zorvel/activity/feed.hpp>
#include <zorvel/state/local_state.hpp>

#include <algorithm>
#include <map>

namespace zorvel::activity {
namespace {

} // namespace

StateActivityReport activity_report_from_events(const std::filesystem::path& root,
                                                std::optional<std::int64_t> after_id,
                                                const std::vector<std::string>& kinds,
                                                const std::vector<std::string>& categories,
                                                std::uint64_t limit,
                                                std::vector<state::StateEvent> events) {
    StateActivityReport report;
    report.root = root.string();
    report.after_id = after_id;
    report.kind_filters = kinds;
    report.category_filters = categories;
    report.limit = limit;
    report.latest_first = !after_id.has_value();
    report.event_count = events.size();
    std::map<std::string_view, std::uint64_t> counts;
    for (auto& event : events) {
        if (!report.last_event_id || event.id > *report.last_event_id)
            report.last_event_id = event.id;
        for (auto category : event_filter_categories_for_kind(event.kind))
            ++counts[category];
        report.events.push_back(StateActivityEvent{.id = event.id,
                                                   .kind = std::move(event.kind),
                                                   .subject = std::move(event.subject),
                                                   .created_at = event.created_at});
    }
    for (const auto& [category, count] : counts)
        report.category_counts.push_back({.category = std::string(category), .event_count = count});
    return report;
}

Result<StateActivityReport>
local_activity_report_with_categories(const std::filesystem::path& root,
                                      std::optional<std::int64_t> after_id,
                                      const std::vector<std::string>& kinds,
                                      const std::vector<std::string>& categories,
                                      std::uint64_t limit) {
    limit = std::clamp<std::uint64_t>(limit, 1, k_max_feed_limit);
    if (after_id && *after_id < 0)
        after_id = 0;
    ZORVEL_TRY_ASSIGN(auto opened, state::LocalState::open_read_only(root));
    std::vector<state::StateEvent> events;
    if (opened) {
        if (after_id) {
            ZORVEL_TRY_ASSIGN(events, opened->events_after_matching(*after_id, kinds, limit));
        } else {
            ZORVEL_TRY_ASSIGN(events, opened->recent_events_matching(kinds, limit));
        }
    }
    auto report =
        activity_report_from_events(root, after_id, kinds, categories, limit, std::move(events));
    report.state_exists = opened.has_value();
    return report;
}

json::Json to_json(const StateActivityReport& report) {
    json::Json events = json::Json::array();
    for (const auto& event : report.events)
        events.push_back({{"id", event.id},
                          {"kind", event.kind},
                          {"subject", json::optional_json(event.subject)},
                          {"created_at", event.created_at},
                          {"detail_json_returned", false},
                          {"file_contents_returned", false},
                          {"secret_values_returned", false}});
    json::Json counts = json::Json::array();
    for (const auto& count : report.category_counts)
        counts.push_back({{"category", count.category}, {"event_count", count.event_count}});
    return {{"root", report.root},
            {"after_id", json::optional_json(report.after_id)},
            {"kind_filters", report.kind_filters},
            {"category_filters", report.category_filters},
            {"category_counts", std::move(counts)},
            {"limit", report.limit},
            {"latest_first", report.latest_first},
            {"event_count", report.event_count},
            {"last_event_id", json::optional_json(report.last_event_id)},
            {"events", std::move(events)},
            {"state_exists", report.state_exists},
            {"detail_json_returned", false},
            {"file_contents_returned", false},
            {"secret_values_returned", false}};
}

} // namespace zorvel::activity
