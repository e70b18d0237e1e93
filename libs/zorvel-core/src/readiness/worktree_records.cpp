/*
 * Stores worktree sessions, each with an optional readiness snapshot kept as JSON text in one
 * column, and reads them back. Recording a session happens in one transaction that also closes the
 * sessions still active at the same target and writes an event for each change. Lookups by id or
 * by target share one column list and one row reader, which hands the JSON column to the same
 * parser that is exposed to callers. A single field table drives both writing and parsing of that
 * JSON, so the two directions stay in step.
 */
#include <zorvel/readiness/worktree_records.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/transaction.hpp>
#include <zorvel/support/fields.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zorvel::readiness {

namespace {

using json::OrderedJson;
using state::record_event_tx;
using state::Statement;
using state::Transaction;
using state::unix_timestamp;

// The same three names are spelled out again in the error text of `read_fetch_status`, so a new
// status has to be added in both places. Matching is exact: `Fetched` is refused.
constexpr std::array<std::string_view, 3> k_fetch_statuses{
    "not_requested", "fetched", "unavailable"};

// Builds the error for a JSON value of the wrong kind. If `type_name()` gives `number` and a
// string was wanted, the text is "invalid type: number, expected a string".
ZorvelError wrong_type(const json::Json& value, std::string_view expected) {
    return ZorvelError::json(std::string("invalid type: ") + value.type_name() + ", expected "
                             + std::string(expected));
}

// The stored fetch status, one of the three names.
Result<std::string> read_fetch_status(const json::Json& value) {
    // The type check has to come first, because `get<std::string>()` cannot convert a value that
    // isn't a string.
    if (!value.is_string())
        return fail(wrong_type(value, "a string"));
    auto status = value.get<std::string>();
    if (std::find(k_fetch_statuses.begin(), k_fetch_statuses.end(), status)
        == k_fetch_statuses.end())
        return fail(ZorvelError::json(
            "unknown variant for `fetch_status`, expected one of `not_requested`, `fetched`, "
            "`unavailable`"));
    return status;
}

// The readiness column holds the stored JSON form, read back by its own field list.
Result<std::optional<StateWorktreeReadiness>> read_readiness(const Statement& row, int index) {
    ZORVEL_TRY_ASSIGN(const auto text, row.column_optional_text(index));
    // NULL means the session was recorded without readiness, which is a valid state and not an
    // error.
    if (!text)
        return std::optional<StateWorktreeReadiness>{};
    // Text that is present but doesn't parse fails the whole row read. The parse error is wrapped
    // with the row and column index, so damaged JSON is never mistaken for a session without
    // readiness.
    auto readiness = parse_worktree_readiness(*text);
    if (!readiness)
        return fail(state::conversion_error(row, index, "Text", readiness.error().text()));
    return std::optional<StateWorktreeReadiness>(std::move(*readiness));
}

using Session = StateWorktreeSession;

// This one tuple supplies both the names in the SELECT list and the members they are read into, so
// names and positions can't drift apart. A member stored in a new column needs an entry here and a
// place in the INSERT of `record_worktree_session_with_readiness`.
constexpr auto k_session_columns =
    std::tuple{state::column("id", &Session::id),
               state::column("repo", &Session::repo),
               state::column("task", &Session::task),
               state::column("base", &Session::base),
               state::column("target", &Session::target),
               state::column("fresh", &Session::fresh),
               state::column("status", &Session::status),
               state::column("created_at", &Session::created_at),
               state::column("cleaned_at", &Session::cleaned_at),
               state::column("readiness_json", &Session::readiness, read_readiness)};

// `rest` is appended to the SQL as it stands, so callers pass fixed clauses with placeholders such
// as `?1` and bind the values afterwards.
std::string select_sessions(std::string_view rest) {
    return "SELECT " + state::column_names<k_session_columns>() + "\n    FROM worktree_sessions\n"
           + std::string(rest);
}

// Parameters must already be bound when this is called. The result is an optional, separate from
// the error path, so a lookup can report that no session was found without failing.
Result<std::optional<StateWorktreeSession>> first_session(Statement& query) {
    return state::read_first_row<StateWorktreeSession>(query, k_session_columns);
}

} // namespace

namespace {

using StoredReadiness = StateWorktreeReadiness;

// The stored form: read back by `parse_worktree_readiness`.
// Fields stored before a later version wrote them read as false or empty (`or_default`).
constexpr auto k_worktree_readiness_fields = std::tuple{
    fields::field("ready", &StoredReadiness::ready),
    fields::field("setup_ready", &StoredReadiness::setup_ready),
    fields::or_default(fields::field("setup_machine_ready", &StoredReadiness::setup_machine_ready)),
    fields::or_default(
        fields::field("setup_readiness_state", &StoredReadiness::setup_readiness_state)),
    fields::or_default(
        fields::field("setup_readiness_headline", &StoredReadiness::setup_readiness_headline)),
    fields::field("env_ready", &StoredReadiness::env_ready),
    fields::or_default(fields::field("rules_ready", &StoredReadiness::rules_ready)),
    fields::field("git_ready", &StoredReadiness::git_ready),
    fields::field("env_contract_exists", &StoredReadiness::env_contract_exists),
    fields::field("git_dirty", &StoredReadiness::git_dirty),
    fields::field("git_stale", &StoredReadiness::git_stale),
    fields::read_by(fields::field("fetch_status", &StoredReadiness::fetch_status),
                    read_fetch_status),
    fields::field("next_actions", &StoredReadiness::next_actions),
    fields::or_default(fields::read_by(
        fields::field("setup_repair_actions", &StoredReadiness::setup_repair_actions),
        setup::setup_repair_action_from_json)),
    fields::or_default(
        fields::read_by(fields::field("setup_action_groups", &StoredReadiness::setup_action_groups),
                        setup::setup_action_group_from_json)),
    fields::or_default(fields::field("setup_next_actions", &StoredReadiness::setup_next_actions)),
    fields::or_default(
        fields::read_by(fields::field("env_action_groups", &StoredReadiness::env_action_groups),
                        env::action_group_from_json)),
    fields::disclosure_flags<StoredReadiness>()};

// Used for output only, by the session overload of `to_json`; database rows go through
// `k_session_columns` instead. A new session member therefore needs an entry in each table to be
// both loaded and shown. Readiness is nested with its own field table, so it has the same shape
// here as in the stored column.
constexpr auto k_worktree_session_fields = std::tuple{
    fields::field("id", &StateWorktreeSession::id),
    fields::field("repo", &StateWorktreeSession::repo),
    fields::field("task", &StateWorktreeSession::task),
    fields::field("base", &StateWorktreeSession::base),
    fields::field("target", &StateWorktreeSession::target),
    fields::field("fresh", &StateWorktreeSession::fresh),
    fields::field("status", &StateWorktreeSession::status),
    fields::field("created_at", &StateWorktreeSession::created_at),
    fields::field("cleaned_at", &StateWorktreeSession::cleaned_at),
    fields::nested("readiness", &StateWorktreeSession::readiness, k_worktree_readiness_fields)};

} // namespace

OrderedJson to_json(const StateWorktreeReadiness& r) {
    return fields::write(r, k_worktree_readiness_fields);
}

OrderedJson to_json(const StateWorktreeSession& s) {
    return fields::write(s, k_worktree_session_fields);
}

// Fails on text that isn't valid JSON, and on a `fetch_status` outside the known names. Fields
// marked `or_default` may be absent, which keeps older stored rows readable; a newly added field
// needs that mark for the same reason.
Result<StateWorktreeReadiness> parse_worktree_readiness(std::string_view text) {
    ZORVEL_TRY_ASSIGN(const auto parsed, json::parse_ordered(text));
    return fields::read<StateWorktreeReadiness>(
        parsed, k_worktree_readiness_fields, "struct StateWorktreeReadiness");
}

// Returns the row id of the new session. With sessions 3 and 5 active at the target, both become
// `cleaned`, the new row, say 6, is inserted as `active`, and three events are recorded: two
// cleaned, one created. Any step that fails returns its error before the commit is reached.
Result<std::int64_t>
record_worktree_session_with_readiness(state::LocalState& state,
                                       const WorktreeSessionPlan& plan,
                                       const std::optional<StateWorktreeReadiness>& readiness) {
    // Read once and used throughout, so the `cleaned_at` of the ended sessions, the `created_at`
    // of the new one and all the event times are equal.
    const auto now = unix_timestamp();
    std::optional<std::string> readiness_text;
    if (readiness)
        readiness_text = json::dump_compact(to_json(*readiness));

    ZORVEL_TRY_ASSIGN(auto tx, Transaction::begin(state.db()));
    // A new worktree at a target ends every session still open there: the worktree those
    // were recorded for is gone (its folder deleted, or a killed creator's half-made one
    // removed before this one was made).
    std::vector<std::int64_t> ended;
    {
        // The ids are collected first and the query goes out of scope before any update runs.
        // Updating `status` while stepping through a SELECT that filters on it would change the
        // rows under the cursor.
        ZORVEL_TRY_ASSIGN(auto open,
                          Statement::prepare(state.db(),
                                             "SELECT id FROM worktree_sessions\n"
                                             "    WHERE target = ?1 AND status = 'active'"));
        ZORVEL_TRY(open.bind_text(1, plan.target));
        for (;;) {
            ZORVEL_TRY_ASSIGN(const bool row, open.step());
            if (!row)
                break;
            ZORVEL_TRY_ASSIGN(const auto id, open.column_int64(0));
            ended.push_back(id);
        }
    }
    // Closed one at a time because each ended session gets its own event carrying its id. With
    // nothing active at the target the loop does nothing.
    for (const auto id : ended) {
        ZORVEL_TRY_ASSIGN(auto close,
                          Statement::prepare(state.db(),
                                             "UPDATE worktree_sessions SET status = 'cleaned', "
                                             "cleaned_at = ?2 WHERE id = ?1"));
        ZORVEL_TRY(close.bind_int64(1, id));
        ZORVEL_TRY(close.bind_int64(2, now));
        ZORVEL_TRY(close.run());
        json::Json detail = {{"id", id}, {"reason", "a new worktree was made at its target"}};
        ZORVEL_TRY(
            record_event_tx(tx, "worktree_session_cleaned", plan.target, std::move(detail), now));
    }
    ZORVEL_TRY_ASSIGN(auto insert,
                      Statement::prepare(state.db(),
                                         "INSERT INTO worktree_sessions(repo, task, base, target, "
                                         "fresh, status, created_at, cleaned_at, readiness_json)\n"
                                         "    VALUES(?1, ?2, ?3, ?4, ?5, 'active', ?6, NULL, ?7)"));
    ZORVEL_TRY(insert.bind_text(1, plan.repo));
    ZORVEL_TRY(insert.bind_text(2, plan.task));
    ZORVEL_TRY(insert.bind_text(3, plan.base));
    ZORVEL_TRY(insert.bind_text(4, plan.target));
    ZORVEL_TRY(insert.bind_int64(5, plan.fresh ? 1 : 0));
    ZORVEL_TRY(insert.bind_int64(6, now));
    // The bound view points into `readiness_text`, which lives until the function returns and so
    // outlasts `run()`. Without readiness the column is set to NULL, which `read_readiness` turns
    // back into an empty optional.
    ZORVEL_TRY(insert.bind_optional_text(
        7, readiness_text ? std::optional<std::string_view>(*readiness_text) : std::nullopt));
    ZORVEL_TRY(insert.run());
    // Taken straight after the insert, since a later insert on the same connection, such as one
    // for an event, would replace this value.
    const auto id = state.db().last_insert_rowid();

    // The target is left out of the detail because it is passed to `record_event_tx` on its own.
    // Readiness is converted to the sorted JSON type used for details, or written as an explicit
    // null.
    json::Json detail = {
        {"id", id},
        {"repo", plan.repo},
        {"task", plan.task},
        {"base", plan.base},
        {"fresh", plan.fresh},
        {"readiness", readiness ? json::to_sorted(to_json(*readiness)) : json::Json(nullptr)},
    };
    ZORVEL_TRY(
        record_event_tx(tx, "worktree_session_created", plan.target, std::move(detail), now));
    ZORVEL_TRY(tx.commit());
    return id;
}

Result<std::optional<StateWorktreeSession>> get_worktree_session_by_id(state::LocalState& state,
                                                                       std::int64_t id) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(state.db(), select_sessions("    WHERE id = ?1")));
    ZORVEL_TRY(query.bind_int64(1, id));
    return first_session(query);
}

// Returns the newest session at the target whatever its status, so the result may be a cleaned
// one; callers that need a live session must check `status`. The id breaks ties: if sessions 4 and
// 7 were both created at time 100, 7 is returned.
Result<std::optional<StateWorktreeSession>>
get_worktree_session_by_target(state::LocalState& state, std::string_view target) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(state.db(),
                                         select_sessions("    WHERE target = ?1\n"
                                                         "    ORDER BY created_at DESC, id DESC\n"
                                                         "    LIMIT 1")));
    ZORVEL_TRY(query.bind_text(1, target));
    return first_session(query);
}

} // namespace zorvel::readiness
