/*
 * Runs the upload, update and delete operations of a sync plan against the localfs provider,
 * previews such a run, and turns the reports into JSON. Each operation is claimed, worked on and
 * then completed under the same worker, and a failure in between releases the claim. An upload is
 * staged, planned in parts, sent part by part within a session and then completed; the progress is
 * kept in the state database, so a later run can go on from there. A plan run takes its operations
 * one at a time and skips those that are finished or held by another live run.
 */
#include "sync/refusal_detail.hpp"

#include <zorvel/objects/localfs.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/path_screen.hpp>
#include <zorvel/support/reply_screen.hpp>
#include <zorvel/sync/lifecycle.hpp>
#include <zorvel/sync/localfs_runner.hpp>
#include <zorvel/sync/parts.hpp>
#include <zorvel/sync/staging.hpp>

#include <algorithm>
#include <chrono>

namespace zorvel::sync {

namespace {

namespace fs = std::filesystem;

// Used both for an operation found held before it starts and for one lost to another run at the
// claim, so a report gives the same reason for both.
constexpr std::string_view k_held_by_another_run = "operation is held by another run";

using detail::operation_name;
using detail::refuse;

// Keeps a run's claims live while it works, so a long upload never outlasts its lease. A
// renewal is a write, so it happens once a third of the lease has passed by the steady
// clock, which no change of the wall clock moves; a claim found to be no longer this run's
// ends the run before it writes anything more.
class ClaimKeeper {
public:
    // Keeps references to the state and to both names, so these must outlive the keeper. In
    // run_claimed_operation they are parameters that stay valid for the whole run.
    ClaimKeeper(state::LocalState& state,
                std::int64_t operation_id,
                const std::string& worker,
                const std::string& parts_worker)
        : state_(state)
        , operation_id_(operation_id)
        , worker_(worker)
        , parts_worker_(parts_worker) {}

    // Acts only when it is called, so a new long step in the run needs a call next to it. Within
    // the first third of a lease it returns at once without touching the database.
    Result<void> keep() {
        const auto now = std::chrono::steady_clock::now();
        if (now - renewed_ < k_renew_after)
            return {};
        ZORVEL_TRY_ASSIGN(
            const bool held,
            renew_sync_run_claims(
                state_, operation_id_, worker_, parts_worker_, k_runner_lease_seconds));
        if (!held)
            return fail(refuse(operation_name(operation_id_) + " is no longer held by this run"));
        // Takes the time read before the renewal, not after it, so the time spent on the write
        // counts towards the next interval and the renewal is not put off by it.
        renewed_ = now;
        return {};
    }

private:
    // Whole-number division: a lease of 100 seconds would be renewed after 33, which leaves about
    // two thirds of the lease for the work between two calls.
    static constexpr auto k_renew_after = std::chrono::seconds(k_runner_lease_seconds / 3);

    state::LocalState& state_;
    std::int64_t operation_id_;
    const std::string& worker_;
    const std::string& parts_worker_;
    // Starts at construction, so the first renewal is measured from there. The keeper is therefore
    // created soon after the claim, before the staging begins.
    std::chrono::steady_clock::time_point renewed_ = std::chrono::steady_clock::now();
};

// The three values that together say whether a stored session is the one this run wants; `targets`
// compares all of them.
struct SessionTarget {
    std::string bucket;
    std::string object_key;
    std::string upload_id;
};

// Checks the values from the options once, up front. The first one that is rejected ends the run
// before anything is staged, and the later steps use the checked copies instead of the options.
Result<SessionTarget> session_target(const LocalfsOperationRunOptions& options) {
    ZORVEL_TRY_ASSIGN(auto bucket, state::sanitize_provider_metadata(options.bucket, "bucket"));
    ZORVEL_TRY_ASSIGN(auto key, state::sanitize_object_key(options.object_key));
    ZORVEL_TRY_ASSIGN(auto upload_id,
                      state::sanitize_provider_metadata(options.upload_id, "upload_id"));
    return SessionTarget{std::move(bucket), std::move(key), std::move(upload_id)};
}

bool targets(const StateUploadSession& session, const SessionTarget& target) {
    return session.bucket == target.bucket && session.object_key == target.object_key
           && session.upload_id == target.upload_id;
}

// A run that stopped after its session completed but before the operation did: the
// newest localfs session for the same target is completed and the provider object is
// still exactly the staged bytes, so the upload is not repeated.
Result<std::optional<StateLocalfsUploadCompletionReport>>
finished_upload(state::LocalState& state,
                const fs::path& root,
                const StateStagedObject& staged,
                const SessionTarget& target) {
    ZORVEL_TRY_ASSIGN(const auto sessions,
                      upload_sessions_for_operation(state.db(), staged.operation_id));
    // Sessions of other providers are passed over, but the first localfs one decides. If the
    // newest was aborted and an older one completed, the result is empty, because the older
    // session no longer describes the latest attempt.
    for (const auto& session : sessions) {
        if (session.provider != "localfs")
            continue;
        if (session.status != "completed" || !targets(session, target))
            return std::optional<StateLocalfsUploadCompletionReport>{};
        ZORVEL_TRY_ASSIGN(auto parts,
                          staged_object_parts_for_operation(state.db(), staged.operation_id));
        // The loop below would accept an empty list, so a completed session without parts has to
        // be turned down here.
        if (parts.empty())
            return std::optional<StateLocalfsUploadCompletionReport>{};
        for (const auto& part : parts)
            if (part.status != "completed" || !part.etag)
                return std::optional<StateLocalfsUploadCompletionReport>{};
        ZORVEL_TRY_ASSIGN(
            const auto inspection,
            objects::inspect_localfs_object(
                root, session.bucket, session.object_key, staged.sha256, staged.size));
        // The match is an optional, so this also turns down an object that could not be compared,
        // not only one that differs.
        if (inspection.matches_expected != true)
            return std::optional<StateLocalfsUploadCompletionReport>{};
        return std::optional<StateLocalfsUploadCompletionReport>(StateLocalfsUploadCompletionReport{
            .completion =
                StateUploadCompletionReport{.session = session, .parts = std::move(parts)},
            .object_path = inspection.object_path,
            .sha256 = staged.sha256,
            .size = staged.size});
    }
    return std::optional<StateLocalfsUploadCompletionReport>{};
}

Result<StateUploadSession>
open_session(state::LocalState& state, std::int64_t operation_id, const SessionTarget& target) {
    // An active session for the same target is taken up again, so that a run which stopped halfway
    // can go on with it instead of starting another.
    ZORVEL_TRY_ASSIGN(const auto active, active_localfs_upload_session(state.db(), operation_id));
    if (active && targets(*active, target))
        return *active;
    // A different active session stays untouched: creating ours is then refused.
    ZORVEL_TRY_ASSIGN(
        auto created,
        create_upload_session(
            state, operation_id, "localfs", target.bucket, target.object_key, target.upload_id));
    // An empty result means there was nothing staged to attach the session to; it is turned into a
    // refusal, since the caller needs a session.
    if (!created)
        return fail(refuse(operation_name(operation_id) + " has no staged object"));
    return std::move(*created);
}

// Uploads parts one after another until none is left that is not completed. The list is read again
// in each round, so the state database decides what comes next and not a copy held here. An empty
// list ends the loop at once with success.
Result<void> run_part_loop(state::LocalState& state,
                           const fs::path& root,
                           std::int64_t operation_id,
                           const std::string& parts_worker,
                           ClaimKeeper& keeper) {
    for (;;) {
        ZORVEL_TRY(keeper.keep());
        ZORVEL_TRY_ASSIGN(const auto parts,
                          staged_object_parts_for_operation(state.db(), operation_id));
        const auto next = std::find_if(
            parts.begin(), parts.end(), [](const auto& p) { return p.status != "completed"; });
        if (next == parts.end())
            return {};
        const auto now = state::unix_timestamp();
        // A part still in progress under this run's own name needs no new claim and goes straight
        // to the upload.
        const bool own = next->status == "in_progress" && next->worker_id == parts_worker;
        // A part whose holder's lease ran out is claimed afresh: the claim returns it
        // to the queue first, so a crashed worker never blocks the part for good.
        const bool expired = next->status == "in_progress" && !own
                             && claim_is_stale(next->lease_expires_at, next->worker_id, now);
        std::uint64_t number = next->part_number;
        // The claim picks the part itself and may return another than the one found above, for
        // instance if a different worker took that one in between. The number is therefore taken
        // from the claim.
        if (next->status == "pending" || expired) {
            ZORVEL_TRY_ASSIGN(const auto claimed,
                              claim_next_staged_object_part(
                                  state, operation_id, parts_worker, k_runner_lease_seconds));
            if (!claimed)
                return fail(
                    refuse(operation_name(operation_id) + " has no pending staged object part"));
            number = claimed->part_number;
        } else if (next->status == "failed") {
            return fail(refuse("staged object part " + std::to_string(next->part_number)
                               + " is failed; retry it before running localfs"));
        } else if (!own) {
            // What is left is mainly a part in progress under another holder whose claim is still
            // good. The run stops here instead of waiting for it.
            return fail(refuse("staged object part " + std::to_string(next->part_number) + " is `"
                               + next->status + "` and cannot be run by worker `" + parts_worker
                               + "`"));
        }
        ZORVEL_TRY(upload_localfs_staged_object_part(
            state, root, operation_id, number, std::string_view(parts_worker)));
    }
}

// Does the work of an upload or update that is already claimed. The steps build on each other:
// parts are planned from the staged object, a session needs the staged object, and the operation
// is completed only after the session is. It does not release the claim on failure;
// with_claim_released_on_failure around it does that.
Result<StateLocalfsOperationRunReport>
run_claimed_operation(state::LocalState& state,
                      const fs::path& root,
                      const StateSyncOperation& claimed,
                      const std::string& worker,
                      const std::string& parts_worker,
                      const LocalfsOperationRunOptions& options) {
    const auto id = claimed.id;
    // Checked after the claim, so the refusal also passes through the release and the operation
    // goes back to pending.
    if (claimed.operation != "upload" && claimed.operation != "update")
        return fail(refuse("localfs runner supports upload/update operations, not `"
                           + claimed.operation + "`"));
    ZORVEL_TRY_ASSIGN(const auto target, session_target(options));
    ClaimKeeper keeper(state, id, worker, parts_worker);
    ZORVEL_TRY_ASSIGN(const auto staged_report,
                      stage_sync_operation_object(state, root, id, std::string_view(worker)));
    if (!staged_report || !staged_report->staged)
        return fail(refuse(operation_name(id) + " could not be staged"));
    const auto& staged = *staged_report->staged;
    // Staging can take long for a large object, so the claim is confirmed before the parts are
    // planned.
    ZORVEL_TRY(keeper.keep());
    ZORVEL_TRY_ASSIGN(const auto planned,
                      plan_staged_object_parts(state, root, id, options.part_size));
    if (!planned)
        return fail(refuse(operation_name(id) + " has no staged object"));

    std::optional<StateLocalfsUploadCompletionReport> completion;
    // An active session means that an upload is still open, so only without one is it worth asking
    // whether an earlier run had already finished.
    ZORVEL_TRY_ASSIGN(const auto active, active_localfs_upload_session(state.db(), id));
    if (!active) {
        ZORVEL_TRY_ASSIGN(completion, finished_upload(state, root, staged, target));
    }
    if (!completion) {
        ZORVEL_TRY_ASSIGN(const auto session, open_session(state, id, target));
        ZORVEL_TRY(run_part_loop(state, root, id, parts_worker, keeper));
        // The last part may have taken a while. If the claim was lost meanwhile, the run ends
        // here, before the session is completed and the object put in place under another run's
        // claim.
        ZORVEL_TRY(keeper.keep());
        ZORVEL_TRY_ASSIGN(completion, complete_localfs_upload_session(state, root, session.id));
        if (!completion)
            return fail(
                refuse("localfs upload session #" + std::to_string(session.id) + " was not found"));
    }
    // Checks the worker once more inside the transaction that changes the status, so a claim lost
    // after the last renewal is still noticed.
    ZORVEL_TRY_ASSIGN(const auto final_operation,
                      complete_sync_operation_for_worker(state, id, worker));
    if (!final_operation)
        return fail(refuse(operation_name(id) + " was not found"));
    // `operation` is the row as it was when claimed and `final_operation` the row after
    // completion. Designated initializers run in order, so the parts are copied out of
    // `completion` before the next line moves it away; swapping the two would copy from a moved
    // object.
    return StateLocalfsOperationRunReport{.operation = claimed,
                                          .staged = staged,
                                          .uploaded_parts = completion->completion.parts,
                                          .completion = std::move(*completion),
                                          .final_operation = *final_operation};
}

// Runs `work` on a claimed operation; any failure gives the claim back before it is
// returned, so the operation is not stuck until its lease runs out. A failure of the file
// system says which operation and path it met.
// The file it names reads from the workspace's root (the failure is stored with the
// operation), and a path outside the workspace is screened.
template <class Work>
auto with_claim_released_on_failure(state::LocalState& state,
                                    const fs::path& root,
                                    const StateSyncOperation& operation,
                                    const std::string& worker,
                                    Work work) -> decltype(work()) {
    // Both kinds of work, upload and delete, return their own report type, so the result type is
    // taken from the callable itself.
    auto result = work();
    if (!result) {
        if (result.error().kind() == ErrorKind::Io) {
            auto paths = secrets::workspace_reply_paths(root);
            paths.relative_to_root = true;
            // The text is rewritten before the release, so the error stored with the operation and
            // the one returned to the caller show the same screened paths.
            result = fail(result.error().with_text(
                operation_name(operation.id) + " of `" + operation.path
                + "`: " + text::screen_local_paths(result.error().text(), paths)));
        }
        (void)release_sync_operation_claim(state, operation.id, worker, result.error().message());
    }
    return result;
}

// Claims one operation and runs it. The second name, the worker's with `.parts` added, marks
// claims on parts; release_sync_operation_claim forms the same name to find the parts to give
// back, so the suffix must be changed in both places or in neither.
Result<StateLocalfsOperationRunReport> run_operation(state::LocalState& state,
                                                     const fs::path& root,
                                                     std::int64_t operation_id,
                                                     const std::string& worker,
                                                     const LocalfsOperationRunOptions& options) {
    ZORVEL_TRY_ASSIGN(const auto parts_worker, state::normalize_worker_id(worker + ".parts"));
    ZORVEL_TRY_ASSIGN(
        const auto claimed,
        claim_sync_operation_by_id(state, operation_id, worker, k_runner_lease_seconds));
    // Nothing was claimed up to here, so these early returns need no release; from the next
    // statement on, each failure goes through the wrapper.
    if (!claimed)
        return fail(refuse(operation_name(operation_id) + " was not found"));
    return with_claim_released_on_failure(state, root, *claimed, worker, [&] {
        return run_claimed_operation(state, root, *claimed, worker, parts_worker, options);
    });
}

// Deletes the object at the operation's path and then completes the operation. `existed` is only
// reported: an object that was already gone completes the operation just the same. If the deletion
// works but the completion fails, the claim is released and a later run can try again.
Result<StateLocalfsDeleteReport> run_delete(state::LocalState& state,
                                            const fs::path& root,
                                            const StateSyncOperation& operation,
                                            const std::string& worker,
                                            std::string_view bucket) {
    ZORVEL_TRY_ASSIGN(
        const auto claimed,
        claim_sync_operation_by_id(state, operation.id, worker, k_runner_lease_seconds));
    if (!claimed)
        return fail(refuse(operation_name(operation.id) + " was not found"));
    return with_claim_released_on_failure(
        state, root, *claimed, worker, [&]() -> Result<StateLocalfsDeleteReport> {
            ZORVEL_TRY_ASSIGN(const auto deletion,
                              objects::delete_localfs_object(root, bucket, operation.path));
            ZORVEL_TRY_ASSIGN(const auto final_operation,
                              complete_sync_operation_for_worker(state, operation.id, worker));
            if (!final_operation)
                return fail(refuse(operation_name(operation.id) + " was not found"));
            return StateLocalfsDeleteReport{.operation = *claimed,
                                            .object_path = deletion.object_path,
                                            .existed = deletion.existed,
                                            .final_operation = *final_operation};
        });
}

// Another run that is still alive holds the operation: its lease has not run out and its
// holder is not provably gone. Such an operation is that run's to finish.
Result<bool> held_by_another_run(state::LocalState& state,
                                 std::int64_t operation_id,
                                 const std::string& worker) {
    // Reads without claiming, so the answer may be outdated a moment later. A missing row and a
    // claim of this same worker both count as not held, and the claim itself then gives the final
    // answer.
    ZORVEL_TRY_ASSIGN(const auto current, get_sync_operation(state.db(), operation_id));
    if (!current || current->status != "in_progress" || current->worker_id == worker)
        return false;
    return !claim_is_stale(current->lease_expires_at, current->worker_id, state::unix_timestamp());
}

// Shared by the run and the preview, so both refuse an unknown operation in the same words.
std::string unsupported(const StateSyncOperation& operation, std::int64_t plan_id) {
    return "unsupported sync operation `" + operation.operation + "` in plan #"
           + std::to_string(plan_id);
}

} // namespace

// Runs a single operation under a claim token made from the given worker. An operation that does
// not exist is a refusal here, while the plan variants answer a missing plan with an empty
// optional.
Result<StateLocalfsOperationRunReport>
run_localfs_sync_operation(state::LocalState& state,
                           const fs::path& root,
                           std::int64_t operation_id,
                           const LocalfsOperationRunOptions& options) {
    ZORVEL_TRY_ASSIGN(const auto worker, run_claim_token(options.worker));
    return run_operation(state, root, operation_id, worker, options);
}

// Runs the operations of a plan in order under one worker token. The first failure that is not a
// skip ends the run and no report is returned, but the operations completed by then stay
// completed, since each commits its own changes. Running the plan again then lists those as
// skipped and goes on with the rest.
Result<std::optional<StateLocalfsPlanRunReport>>
run_localfs_sync_plan(state::LocalState& state,
                      const fs::path& root,
                      std::int64_t plan_id,
                      const LocalfsPlanRunOptions& options) {
    ZORVEL_TRY_ASSIGN(const auto worker, run_claim_token(options.worker));
    ZORVEL_TRY_ASSIGN(auto plan, get_sync_plan(state, plan_id));
    if (!plan)
        return std::optional<StateLocalfsPlanRunReport>{};
    if (plan->plan.status == "canceled")
        return fail(refuse("sync plan #" + std::to_string(plan_id) + " is canceled"));
    // Parts of sessions that ended while a process was killed; best effort.
    static_cast<void>(sweep_ended_localfs_upload_parts(state, root));
    StateLocalfsPlanRunReport report;
    // A refusal that only says another live run holds the operation skips it; any other
    // failure ends the run.
    const auto skip_if_held = [&](const StateSyncOperation& operation,
                                  const ZorvelError& error) -> Result<void> {
        // Another run may also have finished it since the plan was read.
        ZORVEL_TRY_ASSIGN(const auto current, get_sync_operation(state.db(), operation.id));
        // Here the fresh row goes into the report, because the one from the plan read still shows
        // the operation as unfinished.
        if (current && (current->status == "completed" || current->status == "canceled")) {
            report.skipped.push_back({*current,
                                      current->status == "completed" ? "operation already completed"
                                                                     : "operation is canceled"});
            return {};
        }
        ZORVEL_TRY_ASSIGN(const bool held, held_by_another_run(state, operation.id, worker));
        if (!held)
            return fail(error);
        report.skipped.push_back({operation, std::string(k_held_by_another_run)});
        return {};
    };
    for (const auto& operation : plan->operations) {
        // An operation of an unknown kind is kept out of the held check, so it reaches the refusal
        // at the end of the chain even if another worker holds it.
        const bool runnable = operation.operation == "upload" || operation.operation == "update"
                              || operation.operation == "delete";
        if (operation.status != "completed" && operation.status != "canceled" && runnable) {
            ZORVEL_TRY_ASSIGN(const bool held, held_by_another_run(state, operation.id, worker));
            if (held) {
                report.skipped.push_back({operation, std::string(k_held_by_another_run)});
                continue;
            }
        }
        if (operation.status == "completed") {
            report.skipped.push_back({operation, "operation already completed"});
        } else if (operation.status == "canceled") {
            report.skipped.push_back({operation, "operation is canceled"});
        } else if (operation.operation == "upload" || operation.operation == "update") {
            // The upload id is built from the plan and operation ids alone, for example
            // `plan-7-operation-12`. It comes out the same in each run, which lets open_session
            // and finished_upload recognize the session that an earlier run left behind.
            const LocalfsOperationRunOptions run{.worker = worker,
                                                 .bucket = options.bucket,
                                                 .object_key = operation.path,
                                                 .upload_id = "plan-" + std::to_string(plan_id)
                                                              + "-operation-"
                                                              + std::to_string(operation.id),
                                                 .part_size = options.part_size};
            auto uploaded = run_operation(state, root, operation.id, worker, run);
            if (uploaded)
                report.uploads.push_back(std::move(*uploaded));
            else
                ZORVEL_TRY(skip_if_held(operation, uploaded.error()));
        } else if (operation.operation == "delete") {
            auto deleted = run_delete(state, root, operation, worker, options.bucket);
            if (deleted)
                report.deletes.push_back(std::move(*deleted));
            else
                ZORVEL_TRY(skip_if_held(operation, deleted.error()));
        } else {
            // Reached only by an operation that is neither completed nor canceled. Operations
            // before it in the plan have already been run by then; kinds are not checked in
            // advance.
            return fail(refuse(unsupported(operation, plan_id)));
        }
    }
    // The operations have changed the plan's status since the first read, so the report takes the
    // plan row from a new one.
    ZORVEL_TRY_ASSIGN(auto after, get_sync_plan(state, plan_id));
    if (!after)
        return fail(
            refuse("sync plan #" + std::to_string(plan_id) + " was removed during the run"));
    report.plan = std::move(after->plan);
    return std::optional<StateLocalfsPlanRunReport>(std::move(report));
}

// Describes what a run would do by inspecting the provider's objects, and claims nothing. It does
// not look at claims either, so an operation listed as `create` may still be skipped by a run if
// another one holds it. A missing plan gives an empty optional.
Result<std::optional<StateLocalfsPlanPreviewReport>> preview_localfs_sync_plan(
    state::LocalState& state, const fs::path& root, std::int64_t plan_id, std::string_view bucket) {
    ZORVEL_TRY_ASSIGN(auto plan, get_sync_plan(state, plan_id));
    if (!plan)
        return std::optional<StateLocalfsPlanPreviewReport>{};
    StateLocalfsPlanPreviewReport report;
    report.plan = plan->plan;
    report.bucket = std::string(bucket);
    for (const auto& operation : plan->operations) {
        StateLocalfsPlanPreviewEntry entry;
        entry.operation = operation;
        entry.expected_sha256 = operation.sha256;
        entry.expected_size = operation.size;
        const bool finished = operation.status == "completed" || operation.status == "canceled";
        const bool transfer = operation.operation == "upload" || operation.operation == "update";
        // A finished operation of an unknown kind is let through, since it is only listed as
        // skipped. This matches the run, which tests the status before the kind.
        if (!finished && !transfer && operation.operation != "delete")
            return fail(refuse(unsupported(operation, plan_id)));
        // For a finished operation no hash or size is passed on, so its object is looked up but
        // not held against expectations that a later change may have overtaken.
        ZORVEL_TRY_ASSIGN(
            const auto inspection,
            objects::inspect_localfs_object(root,
                                            bucket,
                                            operation.path,
                                            finished ? std::nullopt : operation.sha256,
                                            finished ? std::nullopt : operation.size));
        entry.object_path = inspection.object_path;
        entry.provider_exists = inspection.exists;
        entry.provider_sha256 = inspection.sha256;
        entry.provider_size = inspection.size;
        entry.provider_matches_expected = inspection.matches_expected;
        if (finished) {
            entry.action = "skip";
            entry.message = "operation is " + operation.status;
            ++report.skip_count;
        } else if (transfer) {
            // Set even if the object already matches, because the runner would still replace it
            // and complete the operation.
            entry.would_change = true;
            if (!inspection.exists) {
                entry.action = "create";
                entry.message = "provider object is missing and would be created";
            } else {
                entry.action = "replace";
                entry.message = inspection.matches_expected == true
                                    ? "provider object already matches; runner will replace and "
                                      "complete state"
                                    : "provider object exists and would be replaced";
            }
        } else if (inspection.exists) {
            entry.action = "delete";
            entry.would_change = true;
            entry.message = "provider object exists and would be deleted";
        } else {
            // Leaves `would_change` false: only the state would change, not the provider.
            entry.action = "delete_missing";
            entry.message = "provider object is already absent; operation would be completed";
        }
        // Entries that delete nothing count in neither total. Two completed operations, one
        // create, one replace and one `delete_missing` give a skip count of 2, a change count of 2
        // and five entries.
        if (entry.would_change)
            ++report.would_change_count;
        report.entries.push_back(std::move(entry));
    }
    return std::optional<StateLocalfsPlanPreviewReport>(std::move(report));
}

namespace {

// These tables pair each JSON key with the member that supplies its value. A member added to a
// report does not appear in the output until it is listed in its table, and renaming a key changes
// what readers of the JSON see.
constexpr auto k_state_localfs_part_upload_report_fields =
    std::tuple{fields::field("session", &StateLocalfsPartUploadReport::session),
               fields::field("part", &StateLocalfsPartUploadReport::part),
               fields::field("part_path", &StateLocalfsPartUploadReport::part_path)};

constexpr auto k_state_localfs_upload_completion_report_fields =
    std::tuple{fields::field("completion", &StateLocalfsUploadCompletionReport::completion),
               fields::field("object_path", &StateLocalfsUploadCompletionReport::object_path),
               fields::field("sha256", &StateLocalfsUploadCompletionReport::sha256),
               fields::field("size", &StateLocalfsUploadCompletionReport::size)};

constexpr auto k_state_localfs_operation_run_report_fields =
    std::tuple{fields::field("operation", &StateLocalfsOperationRunReport::operation),
               fields::field("staged", &StateLocalfsOperationRunReport::staged),
               fields::field("uploaded_parts", &StateLocalfsOperationRunReport::uploaded_parts),
               fields::field("completion", &StateLocalfsOperationRunReport::completion),
               fields::field("final_operation", &StateLocalfsOperationRunReport::final_operation)};

constexpr auto k_state_localfs_delete_report_fields =
    std::tuple{fields::field("operation", &StateLocalfsDeleteReport::operation),
               fields::field("object_path", &StateLocalfsDeleteReport::object_path),
               fields::field("existed", &StateLocalfsDeleteReport::existed),
               fields::field("final_operation", &StateLocalfsDeleteReport::final_operation)};

constexpr auto k_state_localfs_skipped_operation_fields =
    std::tuple{fields::field("operation", &StateLocalfsSkippedOperation::operation),
               fields::field("reason", &StateLocalfsSkippedOperation::reason)};

constexpr auto k_state_localfs_plan_run_report_fields =
    std::tuple{fields::field("plan", &StateLocalfsPlanRunReport::plan),
               fields::field("uploads", &StateLocalfsPlanRunReport::uploads),
               fields::field("deletes", &StateLocalfsPlanRunReport::deletes),
               fields::field("skipped", &StateLocalfsPlanRunReport::skipped)};

// The `provider_` keys tell what was found and the `expected_` keys what the operation asks for,
// so a reader can compare the two without a second lookup.
constexpr auto k_state_localfs_plan_preview_entry_fields =
    std::tuple{fields::field("operation", &StateLocalfsPlanPreviewEntry::operation),
               fields::field("action", &StateLocalfsPlanPreviewEntry::action),
               fields::field("object_path", &StateLocalfsPlanPreviewEntry::object_path),
               fields::field("provider_exists", &StateLocalfsPlanPreviewEntry::provider_exists),
               fields::field("provider_sha256", &StateLocalfsPlanPreviewEntry::provider_sha256),
               fields::field("provider_size", &StateLocalfsPlanPreviewEntry::provider_size),
               fields::field("provider_matches_expected",
                             &StateLocalfsPlanPreviewEntry::provider_matches_expected),
               fields::field("expected_sha256", &StateLocalfsPlanPreviewEntry::expected_sha256),
               fields::field("expected_size", &StateLocalfsPlanPreviewEntry::expected_size),
               fields::field("would_change", &StateLocalfsPlanPreviewEntry::would_change),
               fields::field("message", &StateLocalfsPlanPreviewEntry::message)};

constexpr auto k_state_localfs_plan_preview_report_fields = std::tuple{
    fields::field("plan", &StateLocalfsPlanPreviewReport::plan),
    fields::field("bucket", &StateLocalfsPlanPreviewReport::bucket),
    fields::field("entries", &StateLocalfsPlanPreviewReport::entries),
    fields::field("would_change_count", &StateLocalfsPlanPreviewReport::would_change_count),
    fields::field("skip_count", &StateLocalfsPlanPreviewReport::skip_count)};

} // namespace

// The overloads from here on differ only in the report type and its table, so a new report needs
// one of each.
json::OrderedJson to_json(const StateLocalfsPartUploadReport& report) {
    return fields::write(report, k_state_localfs_part_upload_report_fields);
}

json::OrderedJson to_json(const StateLocalfsUploadCompletionReport& report) {
    return fields::write(report, k_state_localfs_upload_completion_report_fields);
}

json::OrderedJson to_json(const StateLocalfsOperationRunReport& report) {
    return fields::write(report, k_state_localfs_operation_run_report_fields);
}

json::OrderedJson to_json(const StateLocalfsDeleteReport& report) {
    return fields::write(report, k_state_localfs_delete_report_fields);
}

json::OrderedJson to_json(const StateLocalfsSkippedOperation& skipped) {
    return fields::write(skipped, k_state_localfs_skipped_operation_fields);
}

json::OrderedJson to_json(const StateLocalfsPlanRunReport& report) {
    return fields::write(report, k_state_localfs_plan_run_report_fields);
}

json::OrderedJson to_json(const StateLocalfsPlanPreviewEntry& entry) {
    return fields::write(entry, k_state_localfs_plan_preview_entry_fields);
}

json::OrderedJson to_json(const StateLocalfsPlanPreviewReport& report) {
    return fields::write(report, k_state_localfs_plan_preview_report_fields);
}

} // namespace zorvel::sync
