/*
 * Builds the JSON status of past sync runs from the local state store. sync_now_activity_status
 * takes the root and the state from the request context, picks one completed and one failed event
 * out of the recent ones and adds the stored run metadata; to_json then writes the result through
 * the field tables. Having no state store is an ordinary answer, while a failed read ends the call
 * with an error.
 */
#include <zorvel/activity/git_prefetch.hpp>
#include <zorvel/activity/sync_now_status.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

namespace zorvel::activity {
namespace {

using json::OrderedJson;

// One table serves both `last_success` and `last_failure`, so a member added here shows up in
// both.
constexpr auto k_sync_now_event_fields =
    std::tuple{fields::field("id", &StateSyncNowEventStatus::id),
               fields::field("kind", &StateSyncNowEventStatus::kind),
               fields::field("subject", &StateSyncNowEventStatus::subject),
               fields::field("created_at", &StateSyncNowEventStatus::created_at)};

// The recorded run times and outcome, never the error text itself.
constexpr auto k_sync_now_run_metadata_fields =
    std::tuple{fields::field("last_started_at", &StateSyncNowRunMetadata::last_started_at),
               fields::field("last_finished_at", &StateSyncNowRunMetadata::last_finished_at),
               fields::field("next_run_at", &StateSyncNowRunMetadata::next_run_at),
               fields::field("last_trigger", &StateSyncNowRunMetadata::last_trigger),
               fields::field("last_status", &StateSyncNowRunMetadata::last_status),
               fields::constant("raw_error_returned", false)};

// The constant flags are written whatever the status holds. The one about event JSON stays true
// because sync_now_event_status copies four members and nothing else of the event.
constexpr auto k_sync_now_status_fields = std::tuple{
    fields::field("root", &StateSyncNowStatus::root),
    fields::field("state_exists", &StateSyncNowStatus::state_exists),
    fields::nested(
        "run_metadata", &StateSyncNowStatus::run_metadata, k_sync_now_run_metadata_fields),
    fields::field("recent_event_count", &StateSyncNowStatus::recent_event_count),
    fields::nested("last_success", &StateSyncNowStatus::last_success, k_sync_now_event_fields),
    fields::nested("last_failure", &StateSyncNowStatus::last_failure, k_sync_now_event_fields),
    fields::constant("raw_event_json_returned", false),
    fields::nothing_returned()};

} // namespace

// The first read that fails ends the function, so the caller gets an error and not a half-filled
// record.
Result<StateSyncNowRunMetadata> sync_now_run_metadata(state::LocalState& state) {
    StateSyncNowRunMetadata out;
    ZORVEL_TRY_ASSIGN(out.last_started_at, metadata_i64(state, "sync_now.last_started_at"));
    ZORVEL_TRY_ASSIGN(out.last_finished_at, metadata_i64(state, "sync_now.last_finished_at"));
    ZORVEL_TRY_ASSIGN(out.next_run_at, metadata_i64(state, "sync_now.next_run_at"));
    ZORVEL_TRY_ASSIGN(out.last_trigger, state.get_metadata("sync_now.last_trigger"));
    ZORVEL_TRY_ASSIGN(out.last_status, state.get_metadata("sync_now.last_status"));
    return out;
}

StateSyncNowEventStatus sync_now_event_status(const state::StateEvent& event) {
    return {.id = event.id,
            .kind = event.kind,
            .subject = event.subject,
            .created_at = event.created_at};
}

Result<StateSyncNowStatus> sync_now_activity_status(request::Context& context) {
    StateSyncNowStatus out;
    const auto& root = context.root();
    // If the root cannot be made canonical, the path as given is shown instead of failing the
    // whole status.
    auto canonical = paths::canonical_root(root);
    out.root = text::lossy_utf8((canonical ? *canonical : root).string());
    ZORVEL_TRY_ASSIGN(auto* opened, context.state_for_read());
    if (!opened)
        return out;
    out.state_exists = true;
    ZORVEL_TRY_ASSIGN(auto events,
                      opened->recent_events_matching({"sync_now_completed", "sync_now_failed"},
                                                     k_sync_now_event_window));
    out.recent_event_count = events.size();
    // The first event of each kind wins, so the result rests on the order in which
    // recent_events_matching returns them. For failed, completed, completed, `last_failure` is the
    // first entry and `last_success` the second.
    for (const auto& event : events) {
        if (event.kind == "sync_now_completed" && !out.last_success)
            out.last_success = sync_now_event_status(event);
        if (event.kind == "sync_now_failed" && !out.last_failure)
            out.last_failure = sync_now_event_status(event);
    }
    ZORVEL_TRY_ASSIGN(out.run_metadata, sync_now_run_metadata(*opened));
    return out;
}

OrderedJson to_json(const StateSyncNowStatus& status) {
    return fields::write(status, k_sync_now_status_fields);
}

} // namespace zorvel::activity
