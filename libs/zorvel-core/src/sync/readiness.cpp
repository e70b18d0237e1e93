/*
 * Builds a readiness report for a sync plan: for each operation it decides whether work can go on,
 * what blocks it and which command to run next. sync_readiness loads the plan, gathers the
 * operation's staged object, part counts, upload sessions and conflicts, then hands them to judge,
 * which fills in state, blockers and next_actions. The resulting state drives the ready, complete
 * and blocked totals. The tables near the end map the finished report to JSON keys.
 */
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/sync/lifecycle.hpp>
#include <zorvel/sync/readiness.hpp>
#include <zorvel/sync/staging.hpp>
#include <zorvel/sync/upload_sessions.hpp>

#include <algorithm>

namespace zorvel::sync {

namespace {

using state::Statement;

// The counts as stored (negatives kept) decide; the summary shows them clamped at 0.
struct RawCounts {
    // Counts rows of any status, so it equals the sum of the other four only while no row carries
    // a status outside those four.
    std::int64_t total = 0;
    std::int64_t pending = 0;
    std::int64_t in_progress = 0;
    std::int64_t failed = 0;
    std::int64_t completed = 0;
};

// The comparisons yield 1 or 0 per row, so SUM counts the matches. Over zero rows SUM gives NULL,
// which COALESCE turns into 0; an operation without parts therefore reads as five zeros.
constexpr auto k_part_count_columns =
    std::tuple{state::column("COUNT(*)", &RawCounts::total),
               state::column("COALESCE(SUM(status = 'pending'), 0)", &RawCounts::pending),
               state::column("COALESCE(SUM(status = 'in_progress'), 0)", &RawCounts::in_progress),
               state::column("COALESCE(SUM(status = 'failed'), 0)", &RawCounts::failed),
               state::column("COALESCE(SUM(status = 'completed'), 0)", &RawCounts::completed)};

// The same column tuple builds the SELECT list and decodes the row, which keeps column order and
// member order in step when a count is added.
Result<RawCounts> raw_part_counts(state::Database& db, std::int64_t operation_id) {
    ZORVEL_TRY_ASSIGN(
        auto query,
        Statement::prepare(db,
                           "SELECT " + state::column_names<k_part_count_columns>()
                               + " FROM staged_object_parts WHERE operation_id = ?1"));
    ZORVEL_TRY(query.bind_int64(1, operation_id));
    ZORVEL_TRY_ASSIGN(const auto counts,
                      state::read_first_row<RawCounts>(query, k_part_count_columns));
    return counts.value_or(RawCounts{});
}

// A plain cast would wrap a negative: -1 would become 18446744073709551615 in the summary.
std::uint64_t clamp0(std::int64_t value) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
}

// Expects operation, staged, conflicts and upload_sessions to be filled in already, and the two
// output lists to be empty. Settled statuses and deletes return early; otherwise blockers pile up,
// so one pass can report several problems at once.
void judge(StateSyncOperationReadiness& entry, const RawCounts& counts) {
    const auto& op = entry.operation;
    const auto id = std::to_string(op.id);
    // Pushes to both lists together, so the action at index i answers the blocker at index i.
    // Actions without a blocker are appended after these pairs, which can make next_actions the
    // longer list.
    auto block = [&](std::string blocker, std::string action) {
        entry.blockers.push_back(std::move(blocker));
        entry.next_actions.push_back(std::move(action));
    };
    // Leftover part or session rows no longer matter here: both lists stay empty.
    if (op.status == "completed") {
        entry.state = "complete";
        return;
    }
    if (op.status == "canceled") {
        block("operation status is `canceled`", "create a new sync plan from current snapshots");
        entry.state = "blocked";
        return;
    }
    if (op.status == "failed") {
        block("operation status is `" + op.status + "`", "zorvel sync retry " + id);
        entry.state = "blocked";
        return;
    }
    // Settled before the staging, part and session checks, which concern uploading bytes. The
    // status tests come first, so a canceled or failed delete is still reported as blocked.
    if (op.operation == "delete") {
        entry.next_actions.push_back("confirm provider delete, then zorvel sync complete " + id);
        entry.state = "ready";
        return;
    }
    if (!entry.conflicts.empty())
        block(std::to_string(entry.conflicts.size()) + " active sync conflict(s)",
              "zorvel sync conflict-list --plan-id " + std::to_string(op.plan_id));
    // Missing parts are reported only once the object is staged. With nothing staged and no parts,
    // the user sees just the staging step, since planning parts comes after it.
    const bool parts_missing = counts.total <= 0;
    if (!entry.staged)
        block("object bytes are not staged", "zorvel sync stage " + id);
    else if (parts_missing)
        block("staged object parts are not planned", "zorvel sync parts " + id);
    if (counts.failed > 0)
        block(std::to_string(counts.failed) + " staged object part(s) failed",
              "zorvel sync part-retry " + id + " <part-number>");
    // Failed parts are left out because they have their own blocker above. With 1 failed, 2
    // pending and 1 in progress, the messages say 1 failed and 3 not completed.
    if (counts.pending > 0 || counts.in_progress > 0)
        block(std::to_string(counts.pending + counts.in_progress)
                  + " staged object part(s) are not completed",
              "zorvel sync part-claim " + id);
    const auto& sessions = entry.upload_sessions;
    // Takes the first active session in list order; its id goes into the upload-complete command
    // below.
    const auto active = std::find_if(
        sessions.begin(), sessions.end(), [](const auto& s) { return s.status == "active"; });
    const bool done = std::any_of(
        sessions.begin(), sessions.end(), [](const auto& s) { return s.status == "completed"; });
    const auto complete_action = "zorvel sync complete " + id;
    const auto no_session = [&] {
        block("no active or completed upload session exists", "zorvel sync upload-start " + id);
    };
    // With no parts either, nothing is added: the staging or planning blocker above already holds
    // the operation back, and starting an upload would be premature advice.
    if (sessions.empty()) {
        if (!parts_missing)
            no_session();
    } else if (parts_missing) {
        // The planning or staging blocker stays in place, so the state is still blocked even
        // though the complete command is offered.
        if (done)
            entry.next_actions.push_back(complete_action);
    } else if (active == sessions.end()) {
        // Sessions exist but none is active. Unless one has completed, they count the same as
        // having no session at all.
        if (done)
            entry.next_actions.push_back(complete_action);
        else
            no_session();
    } else {
        // total is above 0 in this branch, so equality cannot come from 0 == 0. With 3 of 3 parts
        // completed the command is offered; with 2 of 3 it is not. It takes the session id, not
        // the operation id.
        if (counts.completed == counts.total)
            entry.next_actions.push_back("zorvel sync upload-complete "
                                         + std::to_string(active->id));
        if (done)
            entry.next_actions.push_back(complete_action);
    }
    entry.state = entry.blockers.empty() ? "ready" : "blocked";
}

} // namespace

Result<std::optional<StateSyncReadinessReport>> sync_readiness(state::LocalState& state,
                                                               std::int64_t plan_id) {
    ZORVEL_TRY_ASSIGN(auto plan, get_sync_plan(state, plan_id));
    // An unknown plan is a successful result holding an empty optional, distinct from the error
    // path of the lookup above.
    if (!plan)
        return std::optional<StateSyncReadinessReport>{};
    StateSyncReadinessReport report;
    report.plan = std::move(plan->plan);
    for (auto& op : plan->operations) {
        StateSyncOperationReadiness entry;
        ZORVEL_TRY_ASSIGN(entry.staged, get_staged_object_for_operation(state.db(), op.id));
        // The raw counts are kept beside the clamped summary because judge needs the stored
        // values.
        ZORVEL_TRY_ASSIGN(const auto counts, raw_part_counts(state.db(), op.id));
        entry.parts = StateStagedPartSummary{.total = clamp0(counts.total),
                                             .pending = clamp0(counts.pending),
                                             .in_progress = clamp0(counts.in_progress),
                                             .failed = clamp0(counts.failed),
                                             .completed = clamp0(counts.completed)};
        ZORVEL_TRY_ASSIGN(entry.upload_sessions, upload_sessions_for_operation(state.db(), op.id));
        ZORVEL_TRY_ASSIGN(entry.conflicts, active_conflicts_for_operation(state.db(), op.id));
        // The move must follow the lookups, which read op.id, and precede judge, which reads
        // entry.operation.
        entry.operation = std::move(op);
        judge(entry, counts);
        // judge sets state on each of its paths, so the three totals add up to the number of
        // operations.
        if (entry.state == "ready")
            ++report.ready_count;
        else if (entry.state == "complete")
            ++report.complete_count;
        else
            ++report.blocked_count;
        report.operations.push_back(std::move(entry));
    }
    return std::optional<StateSyncReadinessReport>(std::move(report));
}

namespace {

// The strings are the JSON keys, separate from the member names: renaming a member breaks the
// build here, while changing a string changes the output. The parts entry is the clamped summary,
// not the raw counts.
constexpr auto k_state_sync_operation_readiness_fields =
    std::tuple{fields::field("operation", &StateSyncOperationReadiness::operation),
               fields::field("staged", &StateSyncOperationReadiness::staged),
               fields::field("parts", &StateSyncOperationReadiness::parts),
               fields::field("upload_sessions", &StateSyncOperationReadiness::upload_sessions),
               fields::field("conflicts", &StateSyncOperationReadiness::conflicts),
               fields::field("state", &StateSyncOperationReadiness::state),
               fields::field("blockers", &StateSyncOperationReadiness::blockers),
               fields::field("next_actions", &StateSyncOperationReadiness::next_actions)};

constexpr auto k_state_sync_readiness_report_fields =
    std::tuple{fields::field("plan", &StateSyncReadinessReport::plan),
               fields::field("operations", &StateSyncReadinessReport::operations),
               fields::field("ready_count", &StateSyncReadinessReport::ready_count),
               fields::field("blocked_count", &StateSyncReadinessReport::blocked_count),
               fields::field("complete_count", &StateSyncReadinessReport::complete_count)};

} // namespace

json::OrderedJson to_json(const StateSyncOperationReadiness& entry) {
    return fields::write(entry, k_state_sync_operation_readiness_fields);
}

json::OrderedJson to_json(const StateSyncReadinessReport& report) {
    return fields::write(report, k_state_sync_readiness_report_fields);
}

} // namespace zorvel::sync
