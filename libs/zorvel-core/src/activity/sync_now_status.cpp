#include <zorvel/activity/git_prefetch.hpp>
#include <zorvel/activity/sync_now_status.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/support/text.hpp>

namespace zorvel::activity {
namespace {

using json::optional_json;
using json::OrderedJson;

OrderedJson sync_now_event_json(const std::optional<StateSyncNowEventStatus>& event) {
    if (!event)
        return nullptr;
    OrderedJson out = OrderedJson::object();
    out["id"] = event->id;
    out["kind"] = event->kind;
    out["subject"] = optional_json(event->subject);
    out["created_at"] = event->created_at;
    return out;
}

} // namespace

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

Result<StateSyncNowStatus> sync_now_activity_status(const std::filesystem::path& root) {
    StateSyncNowStatus out;
    auto canonical = paths::canonical_root(root);
    out.root = text::lossy_utf8((canonical ? *canonical : root).string());
    ZORVEL_TRY_ASSIGN(auto opened, state::LocalState::open_read_only(root));
    if (!opened)
        return out;
    out.state_exists = true;
    ZORVEL_TRY_ASSIGN(auto events,
                      opened->recent_events_matching({"sync_now_completed", "sync_now_failed"},
                                                     k_sync_now_event_window));
    out.recent_event_count = events.size();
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
    const auto& run = status.run_metadata;
    OrderedJson metadata = OrderedJson::object();
    metadata["last_started_at"] = optional_json(run.last_started_at);
    metadata["last_finished_at"] = optional_json(run.last_finished_at);
    metadata["next_run_at"] = optional_json(run.next_run_at);
    metadata["last_trigger"] = optional_json(run.last_trigger);
    metadata["last_status"] = optional_json(run.last_status);
    metadata["raw_error_returned"] = false;
    OrderedJson out = OrderedJson::object();
    out["root"] = status.root;
    out["state_exists"] = status.state_exists;
    out["run_metadata"] = std::move(metadata);
    out["recent_event_count"] = status.recent_event_count;
    out["last_success"] = sync_now_event_json(status.last_success);
    out["last_failure"] = sync_now_event_json(status.last_failure);
    out["raw_event_json_returned"] = false;
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

} // namespace zorvel::activity
