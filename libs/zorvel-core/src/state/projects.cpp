/*
 * Keeps the list of indexed projects in SQLite and reads it back. A write replaces the whole
 * table, updates two metadata keys and records an event in one transaction, so the rows and the
 * event that reports them are committed together. A read turns each row into a StateProject, which
 * the field table then maps to JSON. Both directions share one encoding of the `dirty` column, so
 * a change to how it is written needs the matching change where it is read.
 */
#include <zorvel/state/events.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <map>

namespace zorvel::state {
namespace fs = std::filesystem;

namespace {

// Pairs each JSON name with its member for to_json; a new StateProject member stays out of that
// JSON until it has an entry here. `status_reason` has no column of its own: it is worked out from
// `dirty` on reading.
constexpr auto k_state_project_fields =
    std::tuple{fields::field("path", &StateProject::path),
               fields::field("remote", &StateProject::remote),
               fields::field("branch", &StateProject::branch),
               fields::field("default_branch", &StateProject::default_branch),
               fields::field("dirty", &StateProject::dirty),
               fields::field("indexed_at", &StateProject::indexed_at),
               fields::field("status_reason", &StateProject::status_reason)};

} // namespace

json::OrderedJson to_json(const StateProject& p) {
    return fields::write(p, k_state_project_fields);
}

namespace {

// The `dirty` column: 0 clean, 1 dirty, and an unknown status as the negated code of its
// gap. An older reader takes any non-zero value as dirty, never as clean.
std::int64_t dirty_column(const ProjectIndexRow& row) {
    // This tests whether the status is known, not whether it is dirty. The gap is used only when
    // `dirty` holds no value, so a gap of code 2 is stored as -2.
    if (row.dirty)
        return *row.dirty ? 1 : 0;
    return -static_cast<std::int64_t>(row.gap);
}

// The reverse of dirty_column: 0 gives false, 1 or any larger number gives true, and a negative
// number leaves `dirty` unset by this function and fills in the reason instead.
void read_dirty_column(StateProject& p, std::int64_t value) {
    if (value >= 0) {
        p.dirty = value != 0;
        return;
    }
    auto gap = StatusGap::failed;
    // Codes past the last one known here, such as those a newer build might write, keep the
    // general `failed` reason. Checking the range first also means that only small values are
    // negated and cast to the enum.
    if (value >= -static_cast<std::int64_t>(k_last_status_gap))
        gap = static_cast<StatusGap>(-value);
    p.status_reason = std::string(status_gap_text(gap));
}

} // namespace

// The views point at string literals, so they stay valid for the whole run.
std::string_view status_gap_text(StatusGap gap) {
    switch (gap) {
    case StatusGap::config_program:
        return "the repository's own config names a program to run; Larkspan does not run git "
               "there";
    case StatusGap::unreadable_config:
        return "the repository's own config cannot be read safely; Larkspan does not run git "
               "there";
    case StatusGap::foreign_git_dir:
        return "the repository's `.git` names a git directory that is not the project's own; "
               "Larkspan does not run git there";
    case StatusGap::special_file:
        return "the repository holds a special file where git opens a plain one; Larkspan does "
               "not run git there";
    case StatusGap::config_key:
        return "not checked: its git config sets a key a repository may not set; Larkspan does "
               "not run git there";
    case StatusGap::submodule_not_initialised:
        return "a submodule is not initialised: its files are not checked out";
    case StatusGap::timed_out:
        return "git status did not finish in time";
    // `failed` shares the final return with any value that matches no case, so the function always
    // yields a text.
    case StatusGap::failed:
        break;
    }
    return "git status failed";
}

// Returns every project in path order. The first failed step or column read ends the call with its
// error, so a caller never gets a partial list.
Result<std::vector<StateProject>> list_projects(LocalState& state) {
    ZORVEL_TRY_ASSIGN(
        auto stmt,
        Statement::prepare(state.db(),
                           "SELECT path, remote, branch, default_branch, dirty, indexed_at\n"
                           "    FROM projects\n"
                           "    ORDER BY path"));
    std::vector<StateProject> projects;
    while (true) {
        ZORVEL_TRY_ASSIGN(const bool row, stmt.step());
        if (!row)
            break;
        StateProject p;
        // The column numbers follow the order of the SELECT list, counted from 0; a column added
        // in the middle shifts those after it.
        ZORVEL_TRY_ASSIGN(p.path, stmt.column_text(0));
        ZORVEL_TRY_ASSIGN(p.remote, stmt.column_optional_text(1));
        ZORVEL_TRY_ASSIGN(p.branch, stmt.column_optional_text(2));
        ZORVEL_TRY_ASSIGN(p.default_branch, stmt.column_optional_text(3));
        ZORVEL_TRY_ASSIGN(const std::int64_t dirty, stmt.column_int64(4));
        read_dirty_column(p, dirty);
        ZORVEL_TRY_ASSIGN(p.indexed_at, stmt.column_int64(5));
        projects.push_back(std::move(p));
    }
    return projects;
}

namespace {

// Expects SQL with the single parameter ?1, which receives the value; the key is written into the
// statement itself.
Result<void> set_metadata(Transaction& tx, std::string_view sql, std::string_view value) {
    ZORVEL_TRY_ASSIGN(auto stmt, Statement::prepare(tx.db(), sql));
    ZORVEL_TRY(stmt.bind_text(1, value));
    return stmt.run();
}

Result<void>
upsert_project_tx(Transaction& tx, const ProjectIndexRow& info, std::int64_t indexed_at) {
    // Since write_project_index empties the table first, the conflict branch applies there only
    // when one path occurs twice in the same list, and the later entry then wins.
    ZORVEL_TRY_ASSIGN(
        auto stmt,
        Statement::prepare(
            tx.db(),
            "INSERT INTO projects(path, remote, branch, default_branch, dirty, indexed_at)\n"
            "    VALUES(?1, ?2, ?3, ?4, ?5, ?6)\n"
            "    ON CONFLICT(path) DO UPDATE SET\n"
            "    remote = excluded.remote,\n"
            "    branch = excluded.branch,\n"
            "    default_branch = excluded.default_branch,\n"
            "    dirty = excluded.dirty,\n"
            "    indexed_at = excluded.indexed_at"));
    ZORVEL_TRY(stmt.bind_text(1, info.path));
    ZORVEL_TRY(stmt.bind_optional_text(2, optional_view(info.remote)));
    ZORVEL_TRY(stmt.bind_optional_text(3, optional_view(info.branch)));
    ZORVEL_TRY(stmt.bind_optional_text(4, optional_view(info.default_branch)));
    ZORVEL_TRY(stmt.bind_int64(5, dirty_column(info)));
    ZORVEL_TRY(stmt.bind_int64(6, indexed_at));
    return stmt.run();
}

// The index's event names the root (its subject) and holds only the count.
constexpr auto k_indexed_event_fields =
    std::tuple{fields::field("project_count", &StateIndexReport::project_count)};

} // namespace

namespace maintenance {

// Judges the text alone and does not look at the disk. Empty and rooted paths are refused.
bool state_project_path_is_safe(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return false;
    const fs::path p{std::string(path)};
    // Catches roots that do not begin with a slash, such as a Windows drive: `C:work` has a root
    // name there but no root directory.
    if (p.has_root_name() || p.has_root_directory())
        return false;
    // Compares whole components, so `a/../b` is refused while `a..b` passes.
    for (const auto& part : p) {
        if (part == "..")
            return false;
    }
    return true;
}

} // namespace maintenance

Result<StateIndexReport> write_project_index(LocalState& state,
                                             const fs::path& root,
                                             const std::vector<ProjectIndexRow>& projects,
                                             std::int64_t now) {
    const std::string root_text = display_path(root);
    ZORVEL_TRY_ASSIGN(auto tx, state.begin_change());
    // Clearing the table first drops projects that are no longer in the new list; with an empty
    // list the table ends up empty.
    ZORVEL_TRY(tx.db().exec("DELETE FROM projects"));
    for (const auto& info : projects)
        ZORVEL_TRY(upsert_project_tx(tx, info, now));
    // The upsert keeps one row per key, so indexing again overwrites the earlier root, and
    // likewise the time below.
    ZORVEL_TRY(set_metadata(tx,
                            "INSERT INTO metadata(key, value) VALUES('workspace_root', ?1)\n"
                            "    ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                            root_text));
    ZORVEL_TRY(set_metadata(tx,
                            "INSERT INTO metadata(key, value) VALUES('last_indexed_at', ?1)\n"
                            "    ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                            std::to_string(now)));
    StateIndexReport report;
    report.root = root_text;
    report.state_path = display_path(maintenance::default_state_path(root));
    report.project_count = projects.size();
    report.indexed_at = now;
    // Recorded through the same transaction as the rows, with the same `now` that they and the
    // metadata carry.
    ZORVEL_TRY(record_event_tx(tx,
                               "workspace_indexed",
                               root_text,
                               fields::write<json::Json>(report, k_indexed_event_fields),
                               now));
    // The commit comes last: any step that fails above returns before it, and the report is handed
    // out only once the commit has succeeded.
    ZORVEL_TRY(tx.commit());
    return report;
}

} // namespace zorvel::state
