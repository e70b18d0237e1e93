/*
 * Judges how ready each given project is on this machine and rolls the rows up into one workspace
 * overview. The main overload reads device, policy and placeholder index, checks the repositories,
 * then builds one row per project from setup, env, vault and Git facts. Names, Git scopes,
 * freshness results and rows are lists joined by position, so the parallel passes write without
 * locks and keep the input order. A row gathers blockers and next actions before its state and
 * headline are chosen. A failed workspace-wide read ends the call, while a failure in one project
 * gives a blocked row.
 */
#include <zorvel/git/runner.hpp>
#include <zorvel/readiness/overview.hpp>
#include <zorvel/request/context.hpp>
#include <zorvel/setup/package_manager.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/parallel.hpp>
#include <zorvel/support/path_screen.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vault/doctor.hpp>
#include <zorvel/vfs/hydration_plans.hpp>
#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <algorithm>
#include <cctype>
#include <future>
#include <map>
#include <system_error>

namespace zorvel::readiness {

namespace fs = std::filesystem;

namespace {

// Hints keep plain values as they are and single-quote anything a shell would expand.
std::string arg(std::string_view value) {
    return env::guard_action_arg(value);
}

} // namespace

std::vector<fs::path> current_path_entries() {
    return setup::current_path_entries();
}

// Screens local paths against the workspace root first, then passes the whole text through the
// secret screen. Errors of kind InvalidCommand are worded by text(), the others by message().
std::string shown_reason(const fs::path& root, const ZorvelError& error) {
    const std::string text =
        error.kind() == ErrorKind::InvalidCommand ? error.text() : error.message();
    // The root as the caller gave it and as the file system names it: messages use both.
    std::vector<std::string> roots;
    // The empty path in the list is a marker for the file system's form, worked out inside the
    // loop. A root `/ws/` that links to `/data/ws` gives `/ws` and `/data/ws`. If resolving fails,
    // the form as given is still used.
    for (fs::path form : {root.lexically_normal(), fs::path()}) {
        if (form.empty()) {
            std::error_code ec;
            form = fs::weakly_canonical(root, ec);
            if (ec)
                continue;
        }
        std::string t = form.string();
        // Trailing slashes go so that two spellings of one folder compare equal. A lone `/` is
        // kept and then refused below: as a root it would be a prefix of each absolute path.
        while (t.size() > 1 && t.back() == '/')
            t.pop_back();
        if (!t.empty() && t != "/" && std::find(roots.begin(), roots.end(), t) == roots.end())
            roots.push_back(std::move(t));
    }
    return secrets::shown_text(zorvel::text::screen_local_paths(text, {.roots = std::move(roots)}));
}

// An empty headline, or one made only of ASCII whitespace, gives the fallback. Other text comes
// back untrimmed.
std::string setup_headline_or(const std::string& headline, std::string_view fallback) {
    const bool blank = std::all_of(headline.begin(), headline.end(), [](unsigned char c) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    });
    return blank ? std::string(fallback) : headline;
}

// The setup states a readiness row takes over as they stand; every other one reads missing.
std::string setup_state_or_missing(const std::string& state) {
    return state == "fix" || state == "not_checked" ? state : std::string("missing");
}

// Order is kept and the first mention wins: [a, b] extended by [b, c, c] becomes [a, b, c], since
// the search also sees items added a moment ago. project_row relies on this, because two of its
// checks can offer the same setup actions.
void extend_unique(std::vector<std::string>& target, const std::vector<std::string>& source) {
    for (const auto& item : source)
        if (std::find(target.begin(), target.end(), item) == target.end())
            target.push_back(item);
}

std::uint64_t placeholder_count_for_project(const std::vector<std::string>& paths,
                                            std::string_view project) {
    if (project == ".")
        return paths.size();
    std::string prefix(project);
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    // The closing slash keeps neighbours apart: for project `app` the prefix is `app/`, so `app/x`
    // counts and `app2/x` does not, while the bare `app` is caught by the equality test. Trailing
    // slashes are stripped first, or `app/` would search for `app//`.
    prefix.push_back('/');
    return static_cast<std::uint64_t>(
        std::count_if(paths.begin(), paths.end(), [&](const std::string& p) {
            return p == project || p.starts_with(prefix);
        }));
}

// Chooses one state and headline for a project, while reasons keeps the whole blocker list.
// primary_action is simply the first next action, not derived from the branch taken, so the
// caller's list order has to carry the priority; it stays unset when that list is empty.
ReadinessStatusSummary readiness_status_summary(const ReadinessFacts& f,
                                                const std::vector<std::string>& blockers,
                                                const std::vector<std::string>& next_actions) {
    ReadinessStatusSummary out;
    auto set = [&](std::string state,
                   std::string headline,
                   std::optional<std::string> reason = std::nullopt) {
        out.state = std::move(state);
        out.headline = std::move(headline);
        out.reason = std::move(reason);
    };
    // The first true branch wins, so the order is the priority. A project with uncommitted changes
    // and incomplete setup reads `blocked` for its Git changes, and setup shows only among the
    // reasons. The two setup branches treat other states differently: `ready` turns into `missing`
    // when setup itself is incomplete, but into `fix` when only the machine's tools fall short.
    if (f.ready)
        set("ready", "project is ready on this machine");
    else if (!f.path_exists)
        set("missing", "indexed project path is missing");
    else if (f.git_unknown_reason)
        set("blocked", "Git status is unknown", f.git_unknown_reason);
    else if (f.git_operation)
        set("blocked", "a Git command is in progress", f.git_operation);
    else if (f.git_dirty)
        set("blocked", "local Git changes need a human decision");
    else if (!f.setup_ready)
        set(setup_state_or_missing(f.setup_readiness_state),
            setup_headline_or(f.setup_readiness_headline, "setup metadata is incomplete"));
    else if (!f.env_contract_exists)
        set("missing", "env contract is missing");
    else if (!f.setup_machine_ready)
        set(f.setup_readiness_state == "missing" || f.setup_readiness_state == "not_checked"
                ? f.setup_readiness_state
                : std::string("fix"),
            setup_headline_or(f.setup_readiness_headline, "local setup tools need attention"));
    else if (!f.vault_ready)
        set("fix", "local encrypted vault needs attention");
    else if (!f.env_ready)
        set("fix", "env values or providers need attention");
    else if (f.git_error)
        set("fix", "Git readiness could not be checked", f.git_error_reason);
    else if (f.git_ready)
        set("fix", "readiness needs attention");
    else
        set("fix", "Git freshness needs attention");
    out.reasons = blockers;
    if (!next_actions.empty())
        out.primary_action = next_actions.front();
    return out;
}

namespace {

// What each row needs from the workspace, built once and then read by the parallel row builders.
// The index is held by a shared pointer to const, so rows can count from it but not change it.
struct WorkspaceFacts {
    std::string root_text;
    bool fetch = false;
    std::shared_ptr<const vfs::PlaceholderIndex> placeholders;
};

// A folder that cannot be read is there: its checks fail in their own words, and it is never
// called missing (a missing one is offered to be pruned from the index).
bool project_path_exists(const fs::path& dir) {
    return files::folder_presence(dir).presence != files::Presence::missing;
}

using FreshnessResult = std::optional<Result<git::RepoFreshness>>;

// The freshness of every project whose path exists, checked side by side (each check only
// reads, or fetches into its own repository); the slots keep the input order. A
// repository listed twice is checked once, so two fetches never race on one repository.
std::vector<FreshnessResult> project_freshness(const fs::path& root,
                                               const std::vector<std::string>& names,
                                               bool fetch,
                                               std::vector<git::Scope>& scopes) {
    std::vector<FreshnessResult> out(names.size());
    // first_of[i] is the position that does the check for entry i, and unique lists those
    // positions. For paths a, b, a the two become [0, 1, 0] and [0, 1]: two checks run and slot 2
    // is filled from slot 0.
    std::vector<std::size_t> first_of(names.size());
    std::vector<std::size_t> unique;
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const fs::path dir = root / names[i];
        std::error_code ec;
        // Resolving links makes two spellings of one folder share a key. Where that fails, the
        // normalized path is the key, so the project is still considered rather than dropped.
        fs::path key = fs::weakly_canonical(dir, ec);
        if (ec)
            key = dir.lexically_normal();
        const auto [it, inserted] = seen.emplace(key.string(), i);
        first_of[i] = it->second;
        if (inserted)
            unique.push_back(i);
    }
    // Each task writes only its own slot and uses only its own scope, and out was sized
    // beforehand, so no lock is needed. A folder that is missing or unreadable leaves its slot
    // empty, and project_row words that case itself.
    parallel::for_each_index(unique.size(), parallel::cpu_count(), [&](std::size_t u) {
        const std::size_t i = unique[u];
        const fs::path dir = root / names[i];
        if (files::folder_presence(dir).presence == files::Presence::present)
            out[i] = git::check_repo_freshness(
                scopes[i], root, dir, fetch ? git::Fetch::yes : git::Fetch::no);
    });
    // Runs after the parallel pass because it reads slots that pass fills. A copy's source is the
    // first position listed for that repository, which is never itself a copy.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (first_of[i] != i)
            out[i] = out[first_of[i]];
    }
    return out;
}

// Builds the full row from the setup and env facts handed in, adding the vault check and, where no
// freshness was given, a Git check. The order of the pushes and inserts matters: the first next
// action becomes the primary one. An error returned from here comes from the vault check and makes
// the caller write a blocked row.
Result<ProjectReadinessOverview> project_row(const fs::path& root,
                                             const WorkspaceFacts& ws,
                                             const std::string& name,
                                             FreshnessResult checked_freshness,
                                             setup::ProjectSetupOverview setup_row,
                                             env::ProjectEnvOverview env_row) {
    ProjectReadinessOverview row;
    row.project = name;
    const fs::path dir = root / name;
    row.path = dir.string();
    const auto folder = files::folder_presence(dir);
    row.path_exists = folder.presence != files::Presence::missing;
    // There and unknown: said as it is, with no advice to index or prune it.
    const bool folder_unread = row.path_exists && folder.presence != files::Presence::present;

    // Freshness is set only when the check succeeded. git_unknown can come from a refused
    // repository, or from a check that succeeded without learning whether the tree is dirty.
    std::optional<git::RepoFreshness> freshness;
    std::optional<std::string> git_error_reason;
    // Git's status not known: the repository was refused, or its status did not finish.
    std::optional<git::StatusUnknown> git_unknown;
    if (!row.path_exists) {
        row.git_error = "indexed project path is missing";
    } else if (folder_unread) {
        row.git_error = "the project folder could not be read: " + shown_reason(root, *folder.why);
    } else {
        // The earlier pass normally supplies the result. An empty slot at this point means the
        // folder was not readable then but is now, so the check runs here, with the trusted
        // remotes read only when fetching.
        auto checked =
            checked_freshness
                ? std::move(*checked_freshness)
                : git::check_repo_freshness(
                      root,
                      dir,
                      ws.fetch ? git::Fetch::yes : git::Fetch::no,
                      ws.fetch ? std::optional(workspace::trusted_remotes(root)) : std::nullopt);
        // A failed check is asked about a refusal first, because a refusal has its own reason and
        // counts as unknown status. Other failures keep a fixed text in git_error and put the
        // screened detail into git_error_reason for the summary.
        if (checked) {
            freshness = std::move(*checked);
        } else if (auto refused = git::git_refusal(root, dir)) {
            git_unknown = git::StatusUnknown{.gap = git::status_gap_of(refused->kind),
                                             .reason = refused->reason};
            row.git_error = refused->reason;
        } else {
            row.git_error = "git freshness could not be checked";
            git_error_reason = shown_reason(root, checked.error());
        }
    }
    if (freshness) {
        row.git_dirty = freshness->dirty;
        row.git_stale = freshness->stale;
        row.git_fetch_status = freshness->fetch_status;
        row.git_operation = freshness->operation;
        // Being known fresh is not enough when a fetch was asked for: if the fetch was
        // unavailable, the project is not Git ready.
        row.git_ready = git::is_known_fresh(*freshness)
                        && (!ws.fetch || freshness->fetch_status != git::FetchStatus::unavailable);
        // No dirty answer counts as a status that did not finish. The check's own reason is
        // preferred, and the general timeout text fills in without one.
        if (!freshness->dirty.has_value())
            git_unknown =
                git::StatusUnknown{.gap = git::StatusGap::timed_out,
                                   .reason = freshness->status_reason.value_or(std::string(
                                       git::status_gap_text(git::StatusGap::timed_out)))};
    }
    if (git_unknown)
        row.git_status_reason = git_unknown->reason;

    // The vault is examined only for a project with an env contract; otherwise vault_health keeps
    // its default. A failed examination returns at once, and what was gathered in this row is
    // lost.
    if (env_row.contract_exists) {
        ZORVEL_TRY_ASSIGN(auto doctor, env::doctor_local_vault(dir));
        row.vault_health = env::summarize_local_vault_health(doctor, name);
    }

    auto& blockers = row.blockers;
    auto& next = row.next_actions;
    // The missing path is named here, and the git_error branch further down tests path_exists so
    // that the same text is not added twice.
    if (!row.path_exists) {
        blockers.push_back("indexed project path is missing");
        next.push_back("restore or hydrate `" + arg(name) + "` and run `zorvel index "
                       + arg(ws.root_text) + "`");
        next.push_back("zorvel state repair " + arg(ws.root_text) + " --prune-missing");
    }
    if (!setup_row.ready && !setup_row.issues.empty()) {
        blockers.push_back("setup metadata is incomplete");
        next.push_back("zorvel setup check " + arg(name));
        extend_unique(next, setup_row.next_actions);
    }
    // What nothing checked is named, never read as ready.
    if (!setup_row.not_checked.empty())
        blockers.push_back("setup is not checked by Larkspan: "
                           + text::join(setup_row.not_checked, "; "));
    if (setup_row.machine_state == "missing") {
        blockers.push_back("local setup tools are missing");
        extend_unique(next, setup_row.next_actions);
    }
    // An unreadable contract gives its note, one present but not ready points to `env check`, and
    // an absent one points to `env init`. The env row's own actions follow in each case, with
    // repeats left out.
    if (env_row.unreadable) {
        // A contract there and unreadable is named and mended, never checked or made anew.
        blockers.push_back(env_row.note.value_or("env readiness needs attention"));
    } else if (env_row.contract_exists && !env_row.ready) {
        blockers.push_back("env readiness needs attention");
        next.push_back("zorvel env check " + arg(name) + " --json");
    } else if (!env_row.contract_exists) {
        blockers.push_back("env contract is missing");
        next.push_back("zorvel env init " + arg(name));
    }
    extend_unique(next, env_row.next_actions);
    if (!row.vault_health.ready) {
        blockers.push_back("local encrypted vault values are missing");
        extend_unique(next, row.vault_health.next_actions);
    }
    // A refused repository sets git_unknown and git_error to the same reason, so testing
    // git_unknown first in this chain keeps that reason from being listed twice.
    if (git_unknown) {
        // What git could not tell comes first: no setup advice stands before it.
        blockers.insert(blockers.begin(), git_unknown->reason);
        next.insert(next.begin(), std::string(git::status_gap_action(git_unknown->gap)));
    } else if (folder_unread) {
        blockers.insert(blockers.begin(), *row.git_error);
    } else if (row.path_exists && row.git_error) {
        blockers.push_back(*row.git_error);
        next.push_back("zorvel index " + arg(ws.root_text));
        next.push_back("zorvel state repair " + arg(ws.root_text) + " --prune-missing");
    }
    // Inserted after the unknown status, hence in front of it. A status that timed out during a
    // running command gives blockers that begin with the command's warning, then the timeout, and
    // primary_action becomes the command's next step.
    if (freshness && freshness->operation) {
        blockers.insert(blockers.begin(), git::operation_warning(*freshness->operation));
        next.insert(next.begin(), freshness->operation->next_step);
    }
    // Compared with true rather than tested for a value: an unknown dirty state is not dirty and
    // has been reported above.
    if (freshness && freshness->dirty == std::optional<bool>(true)) {
        blockers.push_back("Git working tree has uncommitted changes");
        // Mid-command the changes are the command's own: its next step stands, never a stash.
        if (!freshness->operation)
            next.push_back("commit, stash, or clean local Git changes");
    }
    // Freshness is offered only where the status is known and no command is in progress.
    if (freshness && freshness->dirty.has_value() && !freshness->operation
        && (freshness->stale
            || (ws.fetch && freshness->fetch_status == git::FetchStatus::unavailable))) {
        blockers.push_back("Git freshness is not proven");
        next.push_back("zorvel git freshness " + arg(name) + " --fetch");
    }
    // Taken once the last blocker is in; a push below this line would leave the count behind the
    // list.
    row.blocker_count = blockers.size();
    // Each thing no check was made for, by name, so a row never reads ready by silence.
    row.not_checked = setup_row.not_checked;
    if (env_row.unreadable)
        row.not_checked.push_back(env_row.note.value_or("the env contract could not be read"));
    if (git_unknown)
        row.not_checked.push_back(git_unknown->reason);
    else if (folder_unread)
        row.not_checked.push_back(*row.git_error);
    row.placeholder_entry_count = vfs::placeholder_count_under(*ws.placeholders, name);

    row.setup_ready = setup_row.ready;
    row.setup_machine_ready = setup_row.machine_ready;
    row.setup_readiness_state = setup_row.readiness_state;
    row.setup_readiness_headline = setup_row.readiness_headline;
    row.env_ready = env_row.ready;
    row.vault_ready = row.vault_health.ready;
    // Ready is these five checks together, not an empty blocker list. Setup parts that nothing
    // checked add a blocker without entering this expression, and placeholder entries have no say
    // in it.
    row.ready = setup_row.ready && setup_row.machine_ready && env_row.ready && row.vault_ready
                && row.git_ready;
    // git_dirty is narrowed to a definite yes, and an unknown status travels separately as
    // git_unknown_reason. The running operation is passed as the same warning text that stands
    // among the blockers.
    row.readiness = readiness_status_summary(
        ReadinessFacts{.ready = row.ready,
                       .path_exists = row.path_exists,
                       .setup_ready = setup_row.ready,
                       .setup_machine_ready = setup_row.machine_ready,
                       .env_contract_exists = env_row.contract_exists,
                       .env_ready = env_row.ready,
                       .vault_ready = row.vault_ready,
                       .git_dirty = row.git_dirty == std::optional<bool>(true),
                       .git_ready = row.git_ready,
                       .git_error = row.git_error.has_value(),
                       .setup_readiness_state = setup_row.readiness_state,
                       .setup_readiness_headline = setup_row.readiness_headline,
                       .git_error_reason = std::move(git_error_reason),
                       .git_unknown_reason = row.git_status_reason,
                       .git_operation = row.git_operation ? std::optional(
                                            git::operation_warning(*row.git_operation))
                                                          : std::nullopt},
        blockers,
        next);

    // Moves out of setup_row and env_row start only here. The steps above read the setup state,
    // headline and next actions, and would find them emptied if these lines came earlier.
    row.setup_status = std::move(setup_row.status);
    row.package_manager = std::move(setup_row.package_manager);
    row.javascript_package_manager_intent = std::move(setup_row.javascript_package_manager_intent);
    row.setup_tool_unavailable_count = setup_row.tool_unavailable_count;
    row.setup_tool_checks = std::move(setup_row.tool_checks);
    row.env_contract_exists = env_row.contract_exists;
    row.env_missing_count = env_row.missing_count;
    row.env_invalid_count = env_row.invalid_count;
    row.env_provider_unavailable_count = env_row.provider_unavailable_count;
    row.setup_repair_actions = std::move(setup_row.repair_actions);
    row.setup_action_groups = std::move(setup_row.action_groups);
    row.setup_next_actions = std::move(setup_row.next_actions);
    row.env_action_groups = std::move(env_row.action_groups);
    row.env_repair_actions = std::move(env_row.repair_actions);
    return row;
}

// The env reader works on a list of projects, so it is given a list of one name; a result of any
// other length is refused before front() is used on it.
Result<ProjectReadinessOverview> checked_project_row(git::Scope& scope,
                                                     const fs::path& root,
                                                     const WorkspaceFacts& ws,
                                                     const std::string& name,
                                                     FreshnessResult freshness,
                                                     const std::vector<fs::path>& path_entries) {
    ZORVEL_TRY_ASSIGN(auto setup_row,
                      setup::project_setup_overview(scope, root, name, path_entries));
    ZORVEL_TRY_ASSIGN(auto env_overview, env::workspace_env_overview(root, {name}));
    if (env_overview.projects.size() != 1)
        return fail(ZorvelError::invalid_command("project `" + name + "` could not be read"));
    return project_row(root,
                       ws,
                       name,
                       std::move(freshness),
                       std::move(setup_row),
                       std::move(env_overview.projects.front()));
}

// Replaces the regular row when a project's facts could not be gathered, and fills by hand what a
// reader of the row expects: one blocker, one action and a `blocked` summary. Both lists are
// filled before the summary copies from them, since front() on an empty list is undefined.
ProjectReadinessOverview
blocked_project_row(const fs::path& root, const std::string& name, const ZorvelError& error) {
    ProjectReadinessOverview row;
    row.project = name;
    const fs::path dir = root / name;
    row.path = dir.string();
    row.path_exists = project_path_exists(dir);
    row.vault_ready = false;
    const std::string reason = shown_reason(root, error);
    row.blockers.push_back("project readiness could not be checked: " + reason);
    row.blocker_count = row.blockers.size();
    row.next_actions.push_back("zorvel env check " + arg(name) + " --json");
    row.readiness.state = "blocked";
    row.readiness.headline = "project readiness could not be checked";
    row.readiness.reasons = row.blockers;
    row.readiness.primary_action = row.next_actions.front();
    row.readiness.reason = reason;
    row.not_checked = row.blockers;
    return row;
}

} // namespace

// A failed open returns its error, a missing state gives a null pointer, and an open state gives
// its address. The pointer looks into the caller's variable, so that variable must outlive it and
// must not be reset meanwhile.
Result<state::LocalState*> handed_state(Result<std::optional<state::LocalState>>& opened) {
    if (!opened)
        return fail(opened.error());
    return opened->has_value() ? &**opened : nullptr;
}

Result<WorkspaceReadinessOverview>
workspace_readiness_overview_with_path_entries(const fs::path& root,
                                               const std::vector<state::StateProject>& projects,
                                               bool fetch,
                                               std::vector<fs::path> path_entries) {
    // A caller outside any request: a request of its own holds the one read handle.
    auto context = request::context_of(root);
    return workspace_readiness_overview_with_path_entries(
        root, projects, fetch, std::move(path_entries), context.state_for_read());
}

// Index, device and policy failures return in that order, before a row is built. A fetching
// freshness pass starts only after all three reads have succeeded.
Result<WorkspaceReadinessOverview> workspace_readiness_overview_with_path_entries(
    const fs::path& root,
    const std::vector<state::StateProject>& projects,
    bool fetch,
    std::vector<fs::path> path_entries,
    Result<state::LocalState*> state,
    std::optional<process::SandboxRecord> sandbox_record) {
    std::vector<std::string> names;
    names.reserve(projects.size());
    for (const auto& project : projects)
        names.push_back(project.path);

    // The manifests' index answers every count: the summary and each project's share. A
    // changed manifest is indexed beside the repositories' status reads, which take longer;
    // its error still comes first. A fetch reaches the network, so it waits for the index.
    auto indexing =
        std::async(std::launch::async, [&root] { return vfs::placeholder_index(root); });
    Result<device::DeviceDoctorReport> device_read = fail(ZorvelError::io("state not read"));
    // A busy file is said as what the holder kept unread; any other failure fails.
    device_read = device::device_doctor(root, state);
    auto policy_read = cloud_policy::cloud_policy_overview(root);
    // One scope per project for all its git children, the status read's and the setup
    // checks': the repository's config is listed once and they share the request's sandboxes.
    // The manifest is read once, and only when something fetches.
    const auto trusted = fetch ? std::optional(workspace::trusted_remotes(root)) : std::nullopt;
    // One scope for each name, at the same position. The list stops growing before the parallel
    // passes take references to its entries, which a later reallocation would break.
    std::vector<git::Scope> scopes;
    scopes.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        scopes.emplace_back(root, trusted, sandbox_record);
    std::vector<FreshnessResult> freshness;
    // If either read failed, the function returns further down, so repository checks whose results
    // would be thrown away are skipped. Freshness then stays empty, and the loop that indexes it
    // is not reached.
    const bool status_readable = device_read && policy_read;
    if (status_readable && !fetch)
        freshness = project_freshness(root, names, false, scopes);
    // Waits for the index thread and returns its error if there is one. Without a fetch the status
    // reads have already run beside it; with one they begin below, so an index failure means no
    // repository is fetched.
    ZORVEL_TRY_ASSIGN(auto placeholder_index, indexing.get());
    if (status_readable && fetch)
        freshness = project_freshness(root, names, true, scopes);
    const auto placeholders = vfs::cloud_snapshot_placeholder_summary_for(root, *placeholder_index);
    WorkspaceFacts ws{
        .root_text = root.string(), .fetch = fetch, .placeholders = std::move(placeholder_index)};

    ZORVEL_TRY_ASSIGN(auto device_report, std::move(device_read));
    ZORVEL_TRY_ASSIGN(auto policy, std::move(policy_read));

    WorkspaceReadinessOverview out;
    out.root = ws.root_text;
    out.fetch = fetch;
    out.device = device::summarize(device_report);
    out.cloud_policy = std::move(policy);
    out.placeholder_manifest_exists = placeholders.manifest_exists;
    out.placeholder_entry_count = placeholders.placeholder_count;
    out.placeholder_skeleton_dir_count = placeholders.skeleton_dir_count;
    // Each row only reads its own project's files: they are built side by side, each into
    // its own slot, so the order is the input's.
    std::vector<std::optional<ProjectReadinessOverview>> rows(names.size());
    // Each index moves its own freshness slot away, so it can be handled only once. The name list,
    // workspace facts and path entries are shared between the tasks and only read.
    parallel::for_each_index(names.size(), parallel::cpu_count(), [&](std::size_t i) {
        const auto& name = names[i];
        // One broken project (an unreadable contract, a symlinked vault folder) gets a
        // blocked row naming the cause; the others are still reported.
        auto row =
            checked_project_row(scopes[i], root, ws, name, std::move(freshness[i]), path_entries);
        rows[i] = row ? std::move(*row) : blocked_project_row(root, name, row.error());
    });
    // The optionals served as empty slots for the parallel pass; by now each must hold a row, full
    // or blocked, or this dereference is undefined.
    for (auto& row : rows)
        out.projects.push_back(std::move(*row));
    out.project_count = out.projects.size();
    // The vault figures differ in kind: attention counts projects, while missing and orphan add up
    // the rows' own counts. Two projects with 3 and 1 missing values give a missing count of 4.
    for (const auto& row : out.projects) {
        out.ready_count += row.ready ? 1 : 0;
        out.vault_attention_count += row.vault_health.status == "attention" ? 1 : 0;
        out.vault_missing_count += row.vault_health.missing_count;
        out.vault_orphan_count += row.vault_health.orphan_count;
        ++out.readiness_state_counts[row.readiness.state];
    }
    // Attention is whatever is not ready, so 5 projects with 3 ready leave 2. The result cannot
    // drop below zero, as ready_count grows by at most one per row.
    out.attention_count = out.project_count - out.ready_count;
    return out;
}

Result<WorkspaceReadinessOverview> workspace_readiness_overview(
    const fs::path& root, const std::vector<state::StateProject>& projects, bool fetch) {
    return workspace_readiness_overview_with_path_entries(
        root, projects, fetch, current_path_entries());
}

namespace {

// The tables build on one another, status inside row and row inside overview, so they are declared
// in that order. Each also serves the to_json of its own type, which keeps nested and single
// output alike.
constexpr auto k_status_fields =
    std::tuple{fields::field("state", &ReadinessStatusSummary::state),
               fields::field("headline", &ReadinessStatusSummary::headline),
               fields::field("primary_action", &ReadinessStatusSummary::primary_action),
               fields::field("reasons", &ReadinessStatusSummary::reasons),
               fields::field("reason", &ReadinessStatusSummary::reason),
               fields::disclosure_flags<ReadinessStatusSummary>()};

using OverviewRow = ProjectReadinessOverview;

// A member without an entry here is not written. git_fetch_status goes through a naming function,
// so that function decides its JSON text.
constexpr auto k_overview_row_fields = std::tuple{
    fields::field("project", &OverviewRow::project),
    fields::field("path", &OverviewRow::path),
    fields::field("path_exists", &OverviewRow::path_exists),
    fields::field("ready", &OverviewRow::ready),
    fields::nested("readiness", &OverviewRow::readiness, k_status_fields),
    fields::field("setup_ready", &OverviewRow::setup_ready),
    fields::field("setup_machine_ready", &OverviewRow::setup_machine_ready),
    fields::field("setup_readiness_state", &OverviewRow::setup_readiness_state),
    fields::field("setup_readiness_headline", &OverviewRow::setup_readiness_headline),
    fields::field("env_ready", &OverviewRow::env_ready),
    fields::field("vault_ready", &OverviewRow::vault_ready),
    fields::field("vault_health", &OverviewRow::vault_health),
    fields::field("git_ready", &OverviewRow::git_ready),
    fields::field("setup_status", &OverviewRow::setup_status),
    fields::field("package_manager", &OverviewRow::package_manager),
    fields::field_or_absent("javascript_package_manager_intent",
                            &OverviewRow::javascript_package_manager_intent),
    fields::field("setup_tool_unavailable_count", &OverviewRow::setup_tool_unavailable_count),
    fields::field("setup_tool_checks", &OverviewRow::setup_tool_checks),
    fields::field("env_contract_exists", &OverviewRow::env_contract_exists),
    fields::field("env_missing_count", &OverviewRow::env_missing_count),
    fields::field("env_invalid_count", &OverviewRow::env_invalid_count),
    fields::field("env_provider_unavailable_count", &OverviewRow::env_provider_unavailable_count),
    fields::field("git_dirty", &OverviewRow::git_dirty),
    fields::field("git_stale", &OverviewRow::git_stale),
    fields::field("git_fetch_status", &OverviewRow::git_fetch_status, git::fetch_status_name),
    fields::field("git_error", &OverviewRow::git_error),
    fields::field("git_status_reason", &OverviewRow::git_status_reason),
    fields::field("git_operation", &OverviewRow::git_operation),
    fields::field("placeholder_entry_count", &OverviewRow::placeholder_entry_count),
    fields::field("blocker_count", &OverviewRow::blocker_count),
    fields::field("blockers", &OverviewRow::blockers),
    fields::field("not_checked", &OverviewRow::not_checked),
    fields::field("next_actions", &OverviewRow::next_actions),
    fields::field("setup_repair_actions", &OverviewRow::setup_repair_actions),
    fields::field("setup_action_groups", &OverviewRow::setup_action_groups),
    fields::field("setup_next_actions", &OverviewRow::setup_next_actions),
    fields::field("env_action_groups", &OverviewRow::env_action_groups),
    fields::field("env_repair_actions", &OverviewRow::env_repair_actions),
    fields::disclosure_flags<OverviewRow>()};

using WholeOverview = WorkspaceReadinessOverview;

constexpr auto k_overview_fields = std::tuple{
    fields::field("root", &WholeOverview::root),
    fields::field("fetch", &WholeOverview::fetch),
    fields::field("project_count", &WholeOverview::project_count),
    fields::field("ready_count", &WholeOverview::ready_count),
    fields::field("attention_count", &WholeOverview::attention_count),
    fields::field("placeholder_manifest_exists", &WholeOverview::placeholder_manifest_exists),
    fields::field("placeholder_entry_count", &WholeOverview::placeholder_entry_count),
    fields::field("placeholder_skeleton_dir_count", &WholeOverview::placeholder_skeleton_dir_count),
    fields::field("vault_attention_count", &WholeOverview::vault_attention_count),
    fields::field("vault_missing_count", &WholeOverview::vault_missing_count),
    fields::field("vault_orphan_count", &WholeOverview::vault_orphan_count),
    fields::field("device", &WholeOverview::device),
    fields::field("cloud_policy", &WholeOverview::cloud_policy),
    fields::field("readiness_state_counts", &WholeOverview::readiness_state_counts),
    fields::nested("projects", &WholeOverview::projects, k_overview_row_fields),
    fields::disclosure_flags<WholeOverview>()};

} // namespace

json::OrderedJson to_json(const ReadinessStatusSummary& s) {
    return fields::write(s, k_status_fields);
}

json::OrderedJson to_json(const ProjectReadinessOverview& r) {
    return fields::write(r, k_overview_row_fields);
}

json::OrderedJson to_json(const WorkspaceReadinessOverview& o) {
    return fields::write(o, k_overview_fields);
}

} // namespace zorvel::readiness
