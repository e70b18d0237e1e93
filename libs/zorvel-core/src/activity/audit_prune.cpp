// The pruning of old audit events: the selection is one read, the deletion runs in short
// changes of about a thousand rows (so other writers never wait long), and the prune's own
// event follows the last of them.
#include "audit_detail.hpp"
#include "detail_rules.hpp"

#include <zorvel/activity/audit.hpp>
#include <zorvel/state/short_changes.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/transaction.hpp>

#include <algorithm>
#include <span>

namespace zorvel::activity {
namespace {

using json::optional_json;

// The ids of every matching event, newest first.
Result<std::vector<std::int64_t>> matching_ids(state::LocalState& state,
                                               std::string_view sql,
                                               const std::optional<std::string_view>& parameter) {
    // The bind happens only when a parameter is given, so `sql` has to hold `?1` exactly when
    // `parameter` is set. Both callers keep the two in step.
    ZORVEL_TRY_ASSIGN(auto query, state::Statement::prepare(state.db(), sql));
    if (parameter)
        ZORVEL_TRY(query.bind_text(1, *parameter));
    // All ids are collected before the first deletion, so the read never walks over rows that the
    // same prune is removing. The cost is one 64-bit integer in memory for each matching event.
    std::vector<std::int64_t> ids;
    while (true) {
        ZORVEL_TRY_ASSIGN(bool has_row, query.step());
        if (!has_row)
            break;
        ZORVEL_TRY_ASSIGN(auto id, query.column_int64(0));
        ids.push_back(id);
    }
    return ids;
}

// The tally that the report and the prune event share. `retained` never exceeds `matched`. A dry
// run sets `pruned` to the whole excess, while a real prune adds up the rows its deletions
// removed.
struct PruneCounts {
    std::uint64_t matched = 0;
    std::uint64_t retained = 0;
    std::uint64_t pruned = 0;
};

// Selects, and in a real prune deletes the excess and then records the prune event built by
// `event_detail`. A failure part-way leaves the committed changes deleted and records no
// event; a rerun finds fewer matches and deletes the rest.
Result<PruneCounts> prune(state::LocalState& state,
                          std::string_view select_sql,
                          const std::optional<std::string_view>& parameter,
                          std::uint64_t keep_last,
                          bool dry_run,
                          std::string_view prune_kind,
                          const std::optional<std::string_view>& prune_subject,
                          const auto& event_detail) {
    // The statement must order the newest first, because what to keep is decided by position in
    // this list and not by comparing ids.
    ZORVEL_TRY_ASSIGN(auto ids, matching_ids(state, select_sql, parameter));
    PruneCounts counts;
    counts.matched = ids.size();
    // Taking the smaller value keeps the subtraction below from wrapping around. With 1200 matches
    // and `keep_last` 100, 100 are retained and 1100 are excess; with 30 matches, all 30 are
    // retained and the excess is 0.
    counts.retained = std::min<std::uint64_t>(keep_last, counts.matched);
    auto excess = counts.matched - counts.retained;
    // With nothing to remove, even a real prune ends here and records no event, so repeated runs
    // don't fill the log with empty prunes.
    if (excess == 0)
        return counts;
    // A dry run has to leave before the delete statement is prepared: it reports what would go,
    // and writes neither deletions nor an event.
    if (dry_run) {
        counts.pruned = excess;
        return counts;
    }
    // One statement is prepared for the whole prune and bound anew for each id, which saves
    // parsing the SQL for each row.
    ZORVEL_TRY_ASSIGN(auto remove,
                      state::Statement::prepare(state.db(), "DELETE FROM events WHERE id = ?1"));
    // The excess, newest first, as selected.
    const auto excess_ids = std::span(ids).subspan(counts.retained);
    // Deletes the half-open range from `begin` to `end`, counted from the start of the excess and
    // not of `ids`. With 100 retained, index 0 here is `ids[100]`, the newest event to go.
    const auto delete_range =
        [&](state::Transaction&, std::size_t begin, std::size_t end) -> Result<void> {
        for (auto i = begin; i < end; ++i) {
            // The statement still holds its previous run, so it is reset before the next id is
            // bound.
            remove.reset();
            ZORVEL_TRY(remove.bind_int64(1, excess_ids[i]));
            ZORVEL_TRY(remove.run());
            // Counts the rows really removed. An id that another writer deleted after the
            // selection adds 0, so `pruned` can end below the excess.
            counts.pruned += state.db().changes();
        }
        return {};
    };
    ZORVEL_TRY(state::in_short_changes(state.db(), excess_ids.size(), delete_range));
    // `event_detail` is called only now because it reads `counts.pruned`, which is final once the
    // last range is done.
    ZORVEL_TRY(state.record_event(prune_kind, prune_subject, event_detail(counts)));
    return counts;
}

} // namespace

Result<StateEnvRunAuditPruneReport>
prune_env_run_audit_events(state::LocalState& state,
                           const std::optional<std::string>& project,
                           std::uint64_t keep_last,
                           bool dry_run) {
    // The clamped value replaces the argument, so the selection, the event detail and the report
    // all show the limit that was applied.
    keep_last = std::min(keep_last, k_max_prune_keep_last);
    // Only fixed text is joined into the statement. The project name goes in as a bound value, so
    // quotes in it can't change the SQL.
    std::string sql = "SELECT id FROM events WHERE " + std::string(detail::k_env_run_kinds_in);
    if (project)
        sql += " AND subject = ?1";
    sql += " ORDER BY id DESC";
    // This view points into `project`, which outlives the call. It serves twice, as the filter for
    // `?1` and as the subject of the prune event; without a project both stay empty and the events
    // of all subjects are matched.
    std::optional<std::string_view> subject;
    if (project)
        subject = *project;
    // The false flags state that the detail carries counts and kinds only, none of the material
    // those names refer to.
    auto event_detail = [&](const PruneCounts& counts) {
        return json::Json{{"command_args_returned", false},
                          {"event_kinds", detail::env_run_kind_list()},
                          {"file_contents_returned", false},
                          {"keep_last", keep_last},
                          {"matched_count", counts.matched},
                          {"project", optional_json(project)},
                          {"provider_stderr_returned", false},
                          {"pruned_count", counts.pruned},
                          {"references_returned", false},
                          {"retained_count", counts.retained},
                          {"secret_values_returned", false}};
    };
    ZORVEL_TRY_ASSIGN(auto counts,
                      prune(state,
                            sql,
                            subject,
                            keep_last,
                            dry_run,
                            "env_run_audit_pruned",
                            subject,
                            event_detail));
    return StateEnvRunAuditPruneReport{.project = project,
                                       .keep_last = keep_last,
                                       .dry_run = dry_run,
                                       .matched_count = counts.matched,
                                       .retained_count = counts.retained,
                                       .pruned_count = counts.pruned,
                                       .event_kinds = detail::env_run_kind_list()};
}

Result<StateCloudPolicyAuditPruneReport>
prune_cloud_policy_audit_events(state::LocalState& state, std::uint64_t keep_last, bool dry_run) {
    keep_last = std::min(keep_last, k_max_prune_keep_last);
    // One list feeds both the event detail and the report, so the two can't name different kinds.
    std::vector<std::string> kinds{std::string(detail::k_policy_repair_kind)};
    auto event_detail = [&](const PruneCounts& counts) {
        return json::Json{{"event_kinds", kinds},
                          {"file_contents_returned", false},
                          {"keep_last", keep_last},
                          {"matched_count", counts.matched},
                          {"pruned_count", counts.pruned},
                          {"raw_event_json_returned", false},
                          {"retained_count", counts.retained},
                          {"rule_patterns_returned", false},
                          {"secret_values_returned", false}};
    };
    // Here the bound parameter is the event kind. The policy subject only labels the prune's own
    // event and plays no part in the selection.
    ZORVEL_TRY_ASSIGN(auto counts,
                      prune(state,
                            "SELECT id FROM events WHERE kind = ?1 ORDER BY id DESC",
                            detail::k_policy_repair_kind,
                            keep_last,
                            dry_run,
                            "cloud_policy_audit_pruned",
                            detail::k_policy_subject,
                            event_detail));
    return StateCloudPolicyAuditPruneReport{.keep_last = keep_last,
                                            .dry_run = dry_run,
                                            .matched_count = counts.matched,
                                            .retained_count = counts.retained,
                                            .pruned_count = counts.pruned,
                                            .event_kinds = kinds};
}

} // namespace zorvel::activity
