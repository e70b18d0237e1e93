// The project tools: finding indexed projects, git state and freshness, hydrating one or
// many registered projects, planning that, repairing a remote, and the project index
// doctor and repair. No answer or event carries a remote's credentials, a target's text
// in an event, file contents or secret values.
#include <zorvel/git/freshness.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/state/index_doctor.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/workspace/bulk_hydration.hpp>
#include <zorvel/workspace/hydration.hpp>
#include <zorvel/workspace/index.hpp>
#include <zorvel/workspace/indexed_projects.hpp>
#include <zorvel/workspace/manifest.hpp>
#include <zorvel/workspace/remote.hpp>
#include <zorvel/workspace/status.hpp>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
namespace fields = zorvel::fields;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

// Shared by `hydrate_ready_projects` and `get_project_hydration_plan`, so a plan and a run that
// both leave out `limit` work with the same bound.
constexpr std::uint64_t k_project_limit = 100;

using state_access::failed;

// `hydrate_project`'s answer: the repository as cloned.
struct HydratedAnswer {
    zorvel::git::HydrateReport repo{};
};

constexpr auto k_hydrated_fields =
    std::tuple{fields::field("repo", &HydratedAnswer::repo), fields::nothing_returned()};

// `ensure_latest_main`'s answer: the verdict beside what it was made from.
struct LatestMainAnswer {
    bool ready = false;
    zorvel::git::RepoFreshness freshness{};
};

constexpr auto k_latest_main_fields =
    std::tuple{fields::field("ready", &LatestMainAnswer::ready),
               fields::field("freshness", &LatestMainAnswer::freshness),
               fields::nothing_returned()};

// A remote repair: the report and what the manifest doctor still finds, written as the
// answer and, without the remote's or the path's text, as the audit event's detail.
struct RemoteRepair {
    zorvel::workspace::ProjectRemoteSetReport repo{};
    std::uint64_t remaining_manifest_issue_count = 0;
    std::uint64_t remaining_unsafe_remote_count = 0;
};

// A tuple nested in both lists below, so a field added here appears in the audit event as well as
// in the answer. Text that must not reach the event does not belong here.
constexpr auto k_remote_repair_remaining = std::tuple{
    fields::field("remaining_manifest_issue_count", &RemoteRepair::remaining_manifest_issue_count),
    fields::field("remaining_unsafe_remote_count", &RemoteRepair::remaining_unsafe_remote_count),
    fields::constant("remote_configured", true),
    fields::constant("remote_returned", false),
    fields::constant("target_path_returned", false)};

// Written to the audit event. It picks single facts out of `repo` instead of writing the report
// whole, and gives the branch as present or not, so the detail does not hold the branch name
// either.
constexpr auto k_remote_repair_detail_fields = std::tuple{
    fields::constant("surface", "mcp"),
    fields::field("had_remote_before",
                  &RemoteRepair::repo,
                  &zorvel::workspace::ProjectRemoteSetReport::had_remote_before),
    fields::field("unsafe_remote_before",
                  &RemoteRepair::repo,
                  &zorvel::workspace::ProjectRemoteSetReport::unsafe_remote_before),
    fields::computed("branch_present",
                     [](const RemoteRepair& r) { return r.repo.branch.has_value(); }),
    fields::computed("clone_mode",
                     [](const RemoteRepair& r) {
                         return std::string(zorvel::workspace::clone_mode_name(r.repo.clone_mode));
                     }),
    k_remote_repair_remaining,
    fields::nothing_returned()};

// The caller's version writes the whole `repo` report, where the audit detail picks a few facts
// from it.
constexpr auto k_remote_repair_fields = std::tuple{fields::field("repo", &RemoteRepair::repo),
                                                   k_remote_repair_remaining,
                                                   fields::constant("token_path_returned", false),
                                                   fields::constant("token_value_returned", false),
                                                   fields::nothing_returned()};

template <class Item>
OrderedJson json_array(const std::vector<Item>& items) {
    // Started as an array on purpose: a default JSON value is null, and an empty vector has to
    // come out as `[]`.
    OrderedJson out = OrderedJson::array();
    for (const auto& item : items)
        out.push_back(OrderedJson(item));
    return out;
}

// Indexes the workspace and lists what the index then holds; why not, in words.
std::expected<std::vector<zorvel::state::StateProject>, ToolFailure>
index_for_lookup(const McpServer& server, Context& context) {
    // Failures come back as a `ToolFailure` and are not final: `find_project` quotes their words
    // in a note and falls back to a fresh read.
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(std::move(state.error()));
    const auto indexed =
        zorvel::workspace::index_workspace(*state, server.root(), context.sandbox_record());
    if (!indexed)
        return std::unexpected(ToolFailure(indexed.error()));
    // The rows are read back from the store after indexing, so the caller sees what was saved and
    // not the scan itself.
    auto listed = zorvel::state::list_projects(*state);
    if (!listed)
        return std::unexpected(ToolFailure(listed.error()));
    return std::move(*listed);
}

// The rows an index would hold, read now and kept nowhere.
zorvel::Result<std::vector<zorvel::state::StateProject>> fresh_projects(const fs::path& root,
                                                                        const Context& context) {
    ZORVEL_TRY_ASSIGN(
        const auto infos,
        zorvel::workspace::indexable_workspace_projects(root, context.sandbox_record()));
    // Taken once, after the scan, so the rows of one answer share the same `indexed_at`. Here it
    // is the time of this read, since nothing is stored.
    const std::int64_t now = zorvel::state::unix_timestamp();
    std::vector<zorvel::state::StateProject> rows;
    rows.reserve(infos.size());
    // `status_reason` is set just when the status could not be read; an empty one means that
    // `dirty` comes from a real reading.
    for (const auto& info : infos)
        rows.push_back(zorvel::state::StateProject{
            .path = info.path,
            .remote = info.remote,
            .branch = info.branch,
            .default_branch = info.default_branch,
            .dirty = info.dirty,
            .indexed_at = now,
            .status_reason = info.status_unknown
                                 ? std::optional<std::string>(info.status_unknown->reason)
                                 : std::nullopt,
        });
    return rows;
}

// At most this many rows of one lookup are read again from git.
constexpr std::size_t k_rechecked_rows = 32;

// The row's git facts as git gives them now; a folder that is gone stays missing.
void recheck_git_state(const fs::path& root, zorvel::state::StateProject& row) {
    // A missing project has no repository to ask, and reading on could replace the reason that
    // says so.
    if (row.status_reason == zorvel::workspace::k_missing_project_reason)
        return;
    // Both "." and an empty path stand for the root itself; any other path is joined to it, so
    // "apps/demo" is read at `root / "apps/demo"`.
    const fs::path dir = row.path == "." || row.path.empty() ? root : root / row.path;
    std::error_code ec;
    // The left side runs first and sets `ec`, which the right side then tests, so the order
    // matters. Any kind of `.git` entry passes, whether folder, file or link, as the link is not
    // followed. If the entry is absent or cannot be examined, the row keeps what the index said.
    if (fs::symlink_status(dir / ".git", ec).type() == fs::file_type::not_found || ec)
        return;
    // The five facts are replaced together so that a row does not mix old and new ones. An old
    // `status_reason` is cleared when the status can be read again, while `indexed_at` keeps the
    // time of indexing.
    const auto now = zorvel::git::repo_info(root, dir);
    row.remote = now.remote;
    row.branch = now.branch;
    row.default_branch = now.default_branch;
    row.dirty = now.dirty;
    row.status_reason =
        now.status_unknown ? std::optional<std::string>(now.status_unknown->reason) : std::nullopt;
}

// Finds projects whose path contains the query. Rows come from the index, from indexing on the
// spot, or from a fresh read when the index cannot be written. They are then filtered, brought up
// to date if few enough, and answered as a bare array or, when there is a note, as an object.
ToolOutcome find_project(const McpServer& server, Context& context, const Json& arguments) {
    // The query and the paths are both lowered, so "WEB" finds "apps/web". A missing query becomes
    // empty text, which keeps every row.
    const std::string query =
        zorvel::text::ascii_lower(args::string(arguments, "query").value_or(""));
    // A missing root is an error, never a new workspace with a state database.
    const auto root = zorvel::paths::canonical_root(server.root());
    if (!root)
        return std::unexpected(root.error().text());
    // Where it may index, the lookup reads through the handle the index is written with.
    if (server.mode() == McpAccessMode::full)
        (void)context.existing_state_for_write();
    auto projects = state_access::projects_for_read(context);
    if (!projects)
        return std::unexpected(std::move(projects.error()));
    // A fresh workspace is indexed on first lookup, but only where writing is allowed. An
    // index that cannot be written (held by another program, a full disk, a read-only
    // folder) never fails the lookup: it answers from a fresh read and says so.
    std::optional<std::string> index_note;
    // Tests the rows before filtering: a query that matches nothing in a filled index does not
    // start indexing. In any other access mode an empty index simply gives an empty answer.
    if (projects->empty() && server.mode() == McpAccessMode::full) {
        auto listed = index_for_lookup(server, context);
        if (listed) {
            *projects = std::move(*listed);
        } else {
            // The lookup fails here just when the fresh read fails too, and the error returned is
            // then that of the read, not of the index.
            auto fresh = fresh_projects(*root, context);
            if (!fresh)
                return failed(fresh);
            *projects = std::move(*fresh);
            // Besides telling the caller, a set note skips the git check further down, which these
            // rows do not need because they were read a moment ago.
            index_note = "the project index could not be written (" + listed.error().words()
                         + "): these rows are a fresh read of the workspace, not kept";
        }
    }
    // Rows are moved out of `projects`, so use `kept` from here on.
    std::vector<zorvel::state::StateProject> kept;
    for (auto& project : *projects) {
        if (query.empty()
            || zorvel::text::ascii_lower(project.path).find(query) != std::string::npos)
            kept.push_back(std::move(project));
    }
    // Git state changes after indexing: the rows returned say what git says now, where few
    // enough to read; more are the index's, and the reply says so.
    if (!index_note) {
        // The limit applies to the rows left after filtering. With 40 projects, a query that
        // matches 5 has those 5 read again; with no query, the 40 exceed 32, so none is read again
        // and the note is set. Exactly 32 rows are still read.
        if (kept.size() <= k_rechecked_rows) {
            for (auto& row : kept)
                recheck_git_state(*root, row);
        } else {
            index_note = "the git state of these rows is the index's, as of each row's "
                         "`indexed_at`; `get_repo_status` reads it now";
        }
    }
    // The shape of the answer depends on this: with neither note the reply is the array itself,
    // otherwise the array sits under `items`. A reader of the reply has to accept both.
    const bool in_repository = zorvel::git::root_is_in_repository(*root);
    if (!index_note && !in_repository)
        return response::structured_with_error(json_array(kept), false);
    OrderedJson shown = OrderedJson::object();
    shown["items"] = json_array(kept);
    if (index_note)
        shown["index_note"] = *index_note;
    // Independent of `index_note`, so one reply can carry both.
    if (in_repository)
        shown["root_note"] = std::string(zorvel::git::k_root_in_repository_note);
    return response::structured_with_error(shown, false);
}

// Looks for repositories on disk and does not use the project index, so it also works where there
// is no state.
ToolOutcome get_repo_status(const McpServer& server, Context&, const Json&) {
    const auto root = zorvel::paths::canonical_root(server.root());
    if (!root)
        return std::unexpected(ToolFailure(root.error(), ToolFailure::Wording::text));
    const auto repos = zorvel::git::discover_repositories(*root);
    if (!repos)
        return failed(repos);
    // The same two shapes as `find_project`: a bare array, or an object with `items` when the root
    // itself lies in a repository.
    if (!zorvel::git::root_is_in_repository(*root))
        return response::structured_with_error(json_array(*repos), false);
    OrderedJson shown = OrderedJson::object();
    shown["items"] = json_array(*repos);
    shown["root_note"] = std::string(zorvel::git::k_root_in_repository_note);
    return response::structured_with_error(shown, false);
}

// Clones one registered project, then records the event. The state is opened after the clone has
// succeeded, so a failed clone leaves no event.
ToolOutcome hydrate_project(const McpServer& server, Context& context, const Json& arguments) {
    const auto path = args::required_string(arguments, "path");
    if (!path)
        return std::unexpected(path.error());
    const auto report = zorvel::workspace::hydrate_project(server.root(), *path);
    if (!report)
        return failed(report);
    // The clone stays even when recording fails; the error text says what went wrong.
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(std::move(state.error()));
    const auto recorded = state->get().record_event(
        "project_hydrated",
        report->path,
        zorvel::workspace::project_hydration_audit_detail("mcp", *report));
    if (!recorded)
        return failed(recorded);
    return response::structured_with_error(
        fields::write(HydratedAnswer{.repo = *report}, k_hydrated_fields), false);
}

ToolOutcome ensure_latest_main(const McpServer& server, Context& context, const Json& arguments) {
    // Without a name the check is made on the root itself.
    const std::string project = args::string(arguments, "project").value_or(".");
    const bool fetch = args::flag(arguments, "fetch").value_or(true);
    const auto root = zorvel::paths::canonical_root(server.root());
    if (!root)
        return std::unexpected(ToolFailure(root.error(), ToolFailure::Wording::text));
    const auto path = zorvel::paths::project_directory_path(*root, project);
    if (!path)
        return failed(path);
    // The trusted remotes are passed along with a fetch; when `fetch` is false the argument is
    // left empty.
    const auto freshness = zorvel::git::check_repo_freshness(
        *root,
        *path,
        fetch ? zorvel::git::Fetch::yes : zorvel::git::Fetch::no,
        fetch ? std::optional(context.trusted_remotes()) : std::nullopt);
    if (!freshness)
        return failed(freshness);
    // Ready only on what was checked: a status that was read (dirty or not), no command in
    // progress, nothing behind, and the fetch when one was asked for.
    bool ready = !freshness->stale && freshness->dirty.has_value() && !freshness->operation;
    // The test above asks whether `dirty` has a value, not what it is: a repository with local
    // changes that is not stale and has no command in progress is still ready. When a fetch was
    // asked for, it must also have succeeded, because a comparison with old remote data says
    // nothing about the latest state.
    if (ready && fetch)
        ready = freshness->fetch_status == zorvel::git::FetchStatus::fetched;
    return response::structured_with_error(
        fields::write(LatestMainAnswer{.ready = ready, .freshness = *freshness},
                      k_latest_main_fields),
        false);
}

ToolOutcome
repair_project_remote(const McpServer& server, Context& context, const Json& arguments) {
    // Comparing with an optional that holds true refuses a missing flag as well as a false one.
    // The check stands first, so nothing is read or changed without approval.
    if (args::flag(arguments, "confirmed") != std::optional<bool>(true))
        return std::unexpected(
            std::string("confirmed approval is required before repairing a project remote"));
    const auto path = args::required_string(arguments, "path");
    if (!path)
        return std::unexpected(path.error());
    auto remote = args::required_string(arguments, "remote");
    if (!remote)
        return std::unexpected(remote.error());
    // The change is made here, before the doctor runs and the event is recorded. An error from a
    // later step therefore does not mean that the remote was left as it was.
    const auto report =
        zorvel::workspace::set_project_remote(server.root(), *path, std::move(*remote));
    if (!report)
        return failed(report);
    // What is still wrong with the manifest after the repair.
    const auto counts = zorvel::workspace::workspace_manifest_doctor(server.root());
    if (!counts)
        return failed(counts);
    auto state = state_access::open_state_for_write(context);
    if (!state)
        return std::unexpected(std::move(state.error()));
    // One record feeds both the event and the answer, so their counts agree. The counts come from
    // a check of the workspace's manifest, not of this project alone.
    const RemoteRepair repair{.repo = *report,
                              .remaining_manifest_issue_count = counts->issue_count,
                              .remaining_unsafe_remote_count = counts->unsafe_remote_count};
    // `report->path` is handed over as the subject of the event, apart from the detail, which has
    // no path field.
    const auto recorded =
        state->get().record_event("project_remote_repaired",
                                  report->path,
                                  fields::write<Json>(repair, k_remote_repair_detail_fields));
    if (!recorded)
        return failed(recorded);
    return response::structured_with_error(fields::write(repair, k_remote_repair_fields), false);
}

ToolOutcome
hydrate_ready_projects(const McpServer& server, Context& context, const Json& arguments) {
    zorvel::workspace::ProjectHydrateReadyOptions options;
    options.confirmed = args::flag(arguments, "confirmed").value_or(false);
    // The default is the opposite of `confirmed`: with neither flag the call is a dry run, and
    // with `confirmed: true` alone it is a real one. An explicit `dry_run` wins, so `confirmed:
    // true` with `dry_run: true` still changes nothing, and an unconfirmed `dry_run: false` is
    // passed on for the workspace call to judge.
    options.dry_run = args::flag(arguments, "dry_run").value_or(!options.confirmed);
    options.limit = args::count(arguments, "limit").value_or(k_project_limit);
    options.project_filter = args::string(arguments, "project");
    // The argument is the inverse of the option: leaving out `all` limits the run to missing
    // projects.
    options.missing_only = !args::flag(arguments, "all").value_or(false);
    const auto report = zorvel::workspace::hydrate_ready_projects_with_progress(
        server.root(), options, nullptr, nullptr);
    if (!report)
        return failed(report);
    // Decided by what the report says happened, not by the flags. A run that applied nothing
    // neither opens the state for writing nor leaves an event.
    if (report->applied) {
        auto state = state_access::open_state_for_write(context);
        if (!state)
            return std::unexpected(std::move(state.error()));
        // One event covers the whole run, so its subject is "workspace" and not the path of a
        // project.
        const auto recorded = state->get().record_event(
            "project_hydrate_ready",
            "workspace",
            zorvel::workspace::project_bulk_hydration_audit_detail("mcp", *report));
        if (!recorded)
            return failed(recorded);
    }
    return response::structured_with_error(OrderedJson(*report), false);
}

// Uses the same arguments and defaults as `hydrate_ready_projects`, so with the same `project`,
// `all` and `limit` it describes the same selection. It records no event.
ToolOutcome get_project_hydration_plan(const McpServer& server, Context&, const Json& arguments) {
    const auto plan = zorvel::workspace::project_hydration_plan(
        server.root(),
        args::string(arguments, "project"),
        !args::flag(arguments, "all").value_or(false),
        args::count(arguments, "limit").value_or(k_project_limit));
    if (!plan)
        return failed(plan);
    return response::structured_with_error(OrderedJson(*plan), false);
}

ToolOutcome get_state_doctor(const McpServer& server, Context& context, const Json&) {
    const auto report =
        zorvel::state::maintenance::state_index_doctor(server.root(), context.state_for_read());
    if (!report)
        return failed(report);
    // The paths are rewritten in this JSON copy, just before it is returned; the report itself is
    // left alone.
    OrderedJson shown(*report);
    response::rows_relative_to_root(shown, server.root());
    return response::structured(shown);
}

// Starting afresh, as the person asked for it: what was (or, in a dry run, would be) moved
// aside and where.
struct StartedAfresh {
    bool dry_run = true;
    bool started_afresh = false;
    std::vector<zorvel::state::MovedAside> moved{};
    std::string note{};
};

// Has to come before the `to_json` below, which uses it by its qualified name.
constexpr auto k_moved_aside_fields =
    std::tuple{fields::field("from", &zorvel::state::MovedAside::from),
               fields::field("to", &zorvel::state::MovedAside::to)};

} // namespace
} // namespace larkspan::mcp

namespace zorvel::state {
// Placed in `zorvel::state`, the namespace of `MovedAside`, because argument-dependent lookup
// searches there when the `moved` list is turned into JSON. This is why the outer namespace is
// closed and opened again around it.
inline json::OrderedJson to_json(const MovedAside& moved) {
    return fields::write(moved, larkspan::mcp::k_moved_aside_fields);
}
} // namespace zorvel::state

namespace larkspan::mcp {
namespace {

constexpr auto k_started_afresh_fields =
    std::tuple{fields::field("dry_run", &StartedAfresh::dry_run),
               fields::field("started_afresh", &StartedAfresh::started_afresh),
               fields::field("moved", &StartedAfresh::moved),
               fields::field("note", &StartedAfresh::note),
               fields::nothing_returned()};

// A dry run asks where the database came from and describes the outcome; a real run does the move
// and reports what was moved. Both fill the same record, so the replies can be compared field by
// field.
ToolOutcome start_state_afresh(const Context& context, bool dry_run) {
    namespace st = zorvel::state;
    StartedAfresh report{.dry_run = dry_run};
    if (dry_run) {
        const auto origin = st::state_database_origin(context.root());
        if (!origin)
            return failed(origin);
        // Of the origins told apart here, just `foreign` leads to a move. For the rest `moved`
        // stays empty and the note gives the reason, for example "nothing would be moved: the
        // state database is not there".
        if (*origin == st::DatabaseOrigin::foreign) {
            report.moved.push_back({.from = ".zorvel/state/larkspan.sqlite",
                                    .to = ".zorvel/state/larkspan.sqlite.came-with-folder"});
            report.note = "nothing was moved; with `dry_run: false` the state database that came "
                          "with the folder is kept aside there (replacing an earlier copy) and "
                          "the state starts afresh";
        } else {
            report.note =
                "nothing would be moved: the state database is "
                + std::string(*origin == st::DatabaseOrigin::ours      ? "this machine's own"
                              : *origin == st::DatabaseOrigin::missing ? "not there"
                                                                       : "another user's");
        }
        return response::structured(fields::write(report, k_started_afresh_fields));
    }
    auto moved = st::start_afresh(context.root(), context.voice());
    if (!moved)
        return failed(moved);
    // Set after the error test, so `started_afresh` is true just when the call succeeded. That
    // includes the case where there was no file to move.
    report.started_afresh = true;
    report.moved = std::move(*moved);
    // Looks at `report.moved`, so it must follow the assignment above; before it the list is empty
    // and the note would say that nothing was there.
    report.note = report.moved.empty()
                      ? "there was no state database to move; the state starts afresh"
                      : "the state database that came with the folder is kept aside (one copy, "
                        "replacing an earlier one); the state starts afresh";
    return response::structured(fields::write(report, k_started_afresh_fields));
}

ToolOutcome repair_state_index(const McpServer& server, Context& context, const Json& arguments) {
    // Checked first, so when both actions are asked for, `start_afresh` runs and `prune_missing`
    // is ignored.
    if (args::flag(arguments, "start_afresh") == std::optional<bool>(true))
        return start_state_afresh(context, args::flag(arguments, "dry_run").value_or(true));
    if (args::flag(arguments, "prune_missing") != std::optional<bool>(true))
        return std::unexpected(std::string(
            "state repair requires an explicit repair action such as `prune_missing: true`"));
    // A dry run is the default for both actions: a caller has to send `dry_run: false` for
    // anything to change.
    const bool dry_run = args::flag(arguments, "dry_run").value_or(true);
    // The `true` is the prune switch, which the check above has already required. No event is
    // recorded in this handler; "mcp" tells the repair which surface asked.
    const auto report =
        zorvel::state::maintenance::repair_state_index(server.root(), true, dry_run, "mcp");
    if (!report)
        return failed(report);
    OrderedJson shown(*report);
    response::rows_relative_to_root(shown, server.root());
    return response::structured(shown);
}

} // namespace

// As with the native tools, the handlers can be reached through this table alone, so a new one
// needs a row here under the name clients will call.
void register_project_tools(ToolTable& table) {
    table.add("find_project", find_project);
    table.add("get_repo_status", get_repo_status);
    table.add("hydrate_project", hydrate_project);
    table.add("ensure_latest_main", ensure_latest_main);
    table.add("repair_project_remote", repair_project_remote);
    table.add("hydrate_ready_projects", hydrate_ready_projects);
    table.add("get_project_hydration_plan", get_project_hydration_plan);
    table.add("get_state_doctor", get_state_doctor);
    table.add("repair_state_index", repair_state_index);
}

} // namespace larkspan::mcp
