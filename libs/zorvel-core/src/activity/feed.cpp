/*
 * Turns recorded state events into an activity report and serializes that report to JSON. The path
 * overload makes a context and passes it to the context overload, which bounds the limit and
 * cursor, reads matching events if a state exists, and gives them to the builder. The builder
 * works on what it receives and opens nothing itself. The field tables near the end define the
 * JSON keys that to_json writes.
 */
#include <zorvel/activity/event_catalog.hpp>
#include <zorvel/activity/feed.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>

#include <algorithm>
#include <map>

namespace zorvel::activity {
namespace {} // namespace

// Filters and limit are only echoed into the report here, so the caller must already have applied
// them when reading the events. The events are taken by value so that their strings can be moved
// out.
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
    // The presence of a cursor decides the order flag, matching the choice of query in the caller;
    // this function does not sort.
    report.latest_first = !after_id.has_value();
    report.event_count = events.size();
    std::map<std::string_view, std::uint64_t> counts;
    for (auto& event : events) {
        // The largest id is tracked because the order differs by query: ids 9, 8, 7 and ids 7, 8,
        // 9 both give 9. With no events it stays unset.
        if (!report.last_event_id || event.id > *report.last_event_id)
            report.last_event_id = event.id;
        // This must run before event.kind is moved from below. An event adds one to each category
        // returned for its kind, so the counts can sum to more than event_count. The map stores
        // views, so the category names must outlive the loop.
        for (auto category : event_filter_categories_for_kind(event.kind))
            ++counts[category];
        report.events.push_back(StateActivityEvent{.id = event.id,
                                                   .kind = std::move(event.kind),
                                                   .subject = std::move(event.subject),
                                                   .created_at = event.created_at});
    }
    // The map iterates in key order, so categories come out sorted, and one without events is
    // absent instead of zero.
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
    auto context = request::context_of(root);
    return local_activity_report_with_categories(context, after_id, kinds, categories, limit);
}

Result<StateActivityReport>
local_activity_report_with_categories(request::Context& context,
                                      std::optional<std::int64_t> after_id,
                                      const std::vector<std::string>& kinds,
                                      const std::vector<std::string>& categories,
                                      std::uint64_t limit) {
    const auto& root = context.root();
    // A limit of 0 becomes 1, and a negative cursor becomes 0 instead of an error; the report
    // shows the adjusted values.
    limit = std::clamp<std::uint64_t>(limit, 1, k_max_feed_limit);
    if (after_id && *after_id < 0)
        after_id = 0;
    ZORVEL_TRY_ASSIGN(auto* opened, context.state_for_read());
    std::vector<state::StateEvent> events;
    // A null handle is not a failure: it yields an empty report.
    if (opened != nullptr) {
        if (after_id) {
            ZORVEL_TRY_ASSIGN(events, opened->events_after_matching(*after_id, kinds, limit));
        } else {
            ZORVEL_TRY_ASSIGN(events, opened->recent_events_matching(kinds, limit));
        }
    }
    auto report =
        activity_report_from_events(root, after_id, kinds, categories, limit, std::move(events));
    // Set here because the builder cannot tell a missing state from one with no matching events.
    report.state_exists = opened != nullptr;
    return report;
}

namespace {

// The constant tells readers that an event's detail JSON is left out; the builder above does not
// copy it either.
constexpr auto k_activity_event_fields =
    std::tuple{fields::field("id", &StateActivityEvent::id),
               fields::field("kind", &StateActivityEvent::kind),
               fields::field("subject", &StateActivityEvent::subject),
               fields::field("created_at", &StateActivityEvent::created_at),
               fields::constant("detail_json_returned", false),
               fields::nothing_returned()};

constexpr auto k_activity_category_count_fields =
    std::tuple{fields::field("category", &StateActivityCategoryCount::category),
               fields::field("event_count", &StateActivityCategoryCount::event_count)};

constexpr auto k_activity_report_fields = std::tuple{
    fields::field("root", &StateActivityReport::root),
    fields::field("after_id", &StateActivityReport::after_id),
    fields::field("kind_filters", &StateActivityReport::kind_filters),
    fields::field("category_filters", &StateActivityReport::category_filters),
    fields::nested(
        "category_counts", &StateActivityReport::category_counts, k_activity_category_count_fields),
    fields::field("limit", &StateActivityReport::limit),
    fields::field("latest_first", &StateActivityReport::latest_first),
    fields::field("event_count", &StateActivityReport::event_count),
    fields::field("last_event_id", &StateActivityReport::last_event_id),
    fields::nested("events", &StateActivityReport::events, k_activity_event_fields),
    fields::field("state_exists", &StateActivityReport::state_exists),
    fields::constant("detail_json_returned", false),
    fields::nothing_returned()};

} // namespace

json::OrderedJson to_json(const StateActivityReport& report) {
    return fields::write(report, k_activity_report_fields);
}

} // namespace zorvel::activity
