/*
 * Judges whether a project is ready for an agent to work in and names the commands that come next.
 * Preparing runs setup, env contract, rules, Git and a worktree plan in that order, fills one
 * AgentPrepareReport, and only then derives the next actions and the overall verdict from it.
 * Handing off works on a stored worktree session instead and relies on the readiness saved with
 * it. Field tables then turn both reports into two forms, a short audit record and a full reply,
 * so a report must be complete before it is written.
 */
#include <zorvel/workspace/manifest.hpp>
#include <zorvel/env/actions.hpp>
#include <zorvel/env/contract.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/readiness/agent.hpp>
#include <zorvel/readiness/overview.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/setup/version_cache.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/audit_surface.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/unreadable_file.hpp>
#include <zorvel/vault/doctor.hpp>
#include <zorvel/workspace/index.hpp>

#include <algorithm>
#include <set>
#include <system_error>

namespace zorvel::readiness {

namespace fs = std::filesystem;

// Gives the hints in this code the same quoting as env actions.
std::string quote_arg(std::string_view value) {
    // Values holding `$`, a backquote, `\`, `"` or a control character go in single
    // quotes: inside double quotes the shell would still expand them.
    return env::quote_action_arg(value);
}

namespace {

// Age limit in seconds handed to the cached version check, so that runs close together can share a
// result.
constexpr std::int64_t k_version_cache_max_age_seconds = 30;

bool version_check_ok(const setup::SetupVersionVerifyCheck& check) {
    // A pin that was not compared is not met: only a match counts.
    return check.status == "match";
}

std::uint64_t count(std::size_t n) {
    return static_cast<std::uint64_t>(n);
}

} // namespace

// std::all_of is true for an empty range, so the empty test is what keeps a report without checks
// from passing. Two checks of "match" give true; one check with another status among them gives
// false.
bool setup_version_verification_ready(const setup::SetupVersionVerifyReport& report) {
    // Nothing checked is unknown, and unknown is never ready.
    return !report.checks.empty()
           && std::all_of(report.checks.begin(), report.checks.end(), version_check_ok);
}

// For callers without a request context: makes one that lasts for this call only. Code that
// already has a context should pass it, so the state and path entries come from the same request.
Result<setup::SetupVersionVerifyReport>
verify_setup_versions_for_readiness(const fs::path& root, const fs::path& project) {
    auto context = request::context_of(root);
    return verify_setup_versions_for_readiness(context, root, project);
}

// The state is asked for in writable form because the cached check works through it. If it cannot
// be had, the caller gets an error, which is different from a report that says the versions do not
// match.
Result<setup::SetupVersionVerifyReport> verify_setup_versions_for_readiness(
    request::Context& context, const fs::path& root, const fs::path& project) {
    // The path relative to the workspace root names the project in the state.
    const std::string label = paths::relative_workspace_path(root, project);
    ZORVEL_TRY_ASSIGN(auto* state, context.state_for_write());
    return setup::verify_setup_versions_cached(
        *state, label, project, context.path_entries(), k_version_cache_max_age_seconds);
}

// Makes a context for this one call and hands everything on to the overload below.
Result<AgentPrepareReport> prepare_agent_report_with_options(const fs::path& root_arg,
                                                             const fs::path& project_arg,
                                                             std::string_view task,
                                                             bool fetch,
                                                             bool verify_setup) {
    auto context = request::context_of(root_arg);
    return prepare_agent_report_with_options(
        context, root_arg, project_arg, task, fetch, verify_setup);
}

// Two kinds of trouble are kept apart. A path that cannot be resolved, or state, vault or rules
// that cannot be loaded, end the call with an error. A missing contract, blocking rules or a
// refused repository are findings: they go into the report and make it not ready, and the later
// steps still run.
Result<AgentPrepareReport> prepare_agent_report_with_options(request::Context& context,
                                                             const fs::path& root_arg,
                                                             const fs::path& project_arg,
                                                             std::string_view task,
                                                             bool fetch,
                                                             bool verify_setup) {
    // A copy of its own, because it is moved into the setup detection below; the version check
    // asks the context for its entries separately.
    auto path_entries = context.path_entries();
    std::error_code ec;
    // Resolves links and requires the path to exist. The containment test below is purely textual,
    // so without this a link inside the workspace could lead to a project outside it.
    const fs::path root = fs::canonical(root_arg, ec);
    if (ec)
        return fail(ZorvelError::io(root_arg, ec));
    const fs::path project = fs::canonical(project_arg, ec);
    if (ec)
        return fail(ZorvelError::io(project_arg, ec));
    // For root /w, the project /w/api gives "api" and passes, and the root itself gives "." and
    // passes. /w2 gives "../w2" and is refused, though a plain prefix test would let it through.
    // Only a whole first component of ".." counts, so a folder named "..x" is accepted.
    const auto rel = project.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
        return fail(ZorvelError::path_outside_root(project, root));

    AgentPrepareReport report;
    report.project = paths::relative_workspace_path(root, project);
    // Refers into the report, so report.project must not be changed or moved while the label is in
    // use, which is until the next actions are done.
    const std::string& label = report.project;
    // Verified first, so a mismatch it finds makes the setup itself not ready.
    if (verify_setup) {
        ZORVEL_TRY_ASSIGN(auto verification, verify_setup_versions_for_readiness(context, root, project));
        // Stays unset when no verification was asked for; the final verdict then does not hold it
        // against the project. It has to be worked out before the verification is moved into the
        // report.
        report.checks.setup_versions_ready = setup_version_verification_ready(verification);
        report.setup_version_verification = std::move(verification);
    }
    // Uses up path_entries, which must not be read after this.
    report.setup = setup::detect_setup_with_paths(project, std::move(path_entries));
    // These three lists are copied, not moved: the reply shows them beside the full setup, and the
    // next actions below read report.setup again.
    report.setup_repair_actions = report.setup.repair_actions;
    report.setup_action_groups = report.setup.action_groups;
    report.setup_next_actions = report.setup.next_actions;

    // Env contract: only a missing one is invited to be made; a link or an unreadable one
    // is named and not ready, never written over.
    report.env.path = env::contract_path(project);
    // The root project has an empty label, so "." stands in for it when the contract file is named
    // in messages.
    auto contract = env::read_project_contract(
        project, workspace_file_name(label.empty() ? "." : label, ".zorvel/env.yaml"));
    report.env.state = contract.state;
    // True for whatever is not missing, an unreadable file or a link included. So exists without
    // env.report means a contract that is there but cannot be used, and the next actions depend on
    // that combination.
    report.env.exists = contract.state != files::Presence::missing;
    if (contract.state == files::Presence::missing) {
        report.env.note = "Run `zorvel env init` first.";
        report.env_repair_actions = {env::missing_env_contract_repair_action(label)};
        report.env_action_groups = env::missing_env_contract_action_groups(label);
        env::apply_local_routes(report.env_action_groups, setup::local_routes(root));
    } else if (!contract.contract) {
        // Neither a report nor vault health is set here, so code further on must test for them
        // before reading them.
        report.env.note = contract.note();
    } else {
        // A vault that cannot be examined ends the whole call with an error; it is not treated as
        // a vault without keys.
        ZORVEL_TRY_ASSIGN(const auto doctor, env::doctor_local_vault(project));
        // Only entries with the status "present" are passed on as keys. An entry with another
        // status does not help to meet the contract.
        std::set<std::string> present;
        for (const auto& entry : doctor.entries)
            if (entry.status == "present")
                present.insert(entry.key);
        auto check = env::check_with_local_vault_keys(*contract.contract, present);
        // One entry in one of the three lists is enough to fail: nothing missing, one provider
        // unavailable and nothing invalid gives false. Vault health does not enter into this
        // verdict; it is reported on its own.
        report.checks.env_ready =
            check.missing.empty() && check.provider_unavailable.empty() && check.invalid.empty();
        // Copied out while check is still whole, since it is moved into the report at the end of
        // this branch.
        report.env_repair_actions = check.repair_actions;
        report.env_action_groups = check.action_groups;
        env::apply_local_routes(report.env_action_groups, setup::local_routes(root));
        // Set only in this branch, together with env.report. The next actions read vault_health on
        // the strength of that, so the two must stay paired.
        report.env.vault_health = env::summarize_local_vault_health(doctor, label);
        report.env.report = std::move(check);
    }

    ZORVEL_TRY_ASSIGN(const auto rules, rules::ZorvelRules::load(root));
    ZORVEL_TRY_ASSIGN(const auto walk_root, rules.checked_walk_root(project));
    // The walk starts at the project, while the rules themselves were loaded from the workspace
    // root.
    report.rules = rules.doctor_for_walk_root(
        walk_root, rules::k_doctor_walk_bound, workspace::rules_doctor_facts(root));
    // Issues that do not block stay in the report but leave rules_ready true.
    const bool rules_blocking = report.rules.has_blocking_issues();
    report.checks.rules_ready = !rules_blocking;

    // A repository git is not run in is blocked with that reason; the checks that read
    // files without git still answer.
    std::optional<std::string> git_refused;
    // The result lives through both branches, so the else branch can still return its error. The
    // list of trusted remotes is worked out only when a fetch was asked for.
    if (auto freshness =
            git::check_repo_freshness(
                root,
                project,
                fetch ? git::Fetch::yes : git::Fetch::no,
                fetch ? std::optional(workspace::trusted_remotes(root)) : std::nullopt)) {
        report.git = std::move(*freshness);
    } else {
        // Tells a refusal to run Git here apart from other failures. Only a refusal becomes a
        // finding in the report; without one, the original error is returned.
        const auto refusal = git::git_refusal(root, project);
        if (!refusal)
            return fail(freshness.error());
        git_refused = refusal->reason;
        // No freshness was read, so the few fields that are known are filled by hand. dirty stays
        // unset, which makes the status count as unknown below and leads to the reason being
        // listed as a next action.
        report.git.path = label.empty() ? "." : label;
        report.git.fetch_status =
            fetch ? git::FetchStatus::unavailable : git::FetchStatus::not_requested;
        // The reason goes to two places: the warnings for the reader, and status_reason, which the
        // next actions quote.
        report.git.warnings.push_back(*git_refused);
        report.git.status_reason = git_refused;
    }
    // True when a fetch was wanted but could not be done, also for a refused repository.
    const bool fetch_unavailable = report.git.fetch_status == git::FetchStatus::unavailable;
    // Unknown is not clean: a status that did not run, or a command in progress, is no
    // ready repository.
    const bool git_status_known = report.git.dirty.has_value();
    // A repository that looks fresh can still fail here: if a fetch was asked for and was
    // unavailable, the freshness rests on older knowledge. The same repository checked without a
    // fetch can pass.
    report.checks.git_ready =
        !git_refused && git::is_known_fresh(report.git) && !(fetch && fetch_unavailable);

    // The plan is made whatever the checks found, so a project that is not ready still shows where
    // its worktree would go.
    report.worktree.plan = git::plan_worktree_with_branch_policy(
        project, task, std::nullopt, std::nullopt, true, git::WorktreeBranchPolicy::unique);
    // The planner's task, not the argument, goes into the report and into the command hints.
    report.task = report.worktree.plan.task;

    // Next actions; labels and the task stay as the planner and the index wrote them,
    // except where a shell could act on them.
    // The workspace root's own label is empty; a hint names it `.` so no argument is lost.
    const std::string glabel = env::guard_action_arg(label.empty() ? "." : label);
    // The rules hints use this quoted form; the other hints that name the project use the guarded
    // form above.
    const std::string qlabel = quote_arg(label.empty() ? "." : label);
    const std::string root_text = root.string();
    // Hints are added in the order setup, versions, env, rules, Git, new worktree. Callers get
    // them in that order, so moving a block changes which step is named first.
    auto& next = report.next_actions;
    if (!report.setup.ready) {
        next.push_back("zorvel setup check " + glabel);
        extend_unique(next, report.setup.next_actions);
    }
    // The project's setup can be ready while the machine is not, and the steps are needed then
    // too. If both fail, extend_unique keeps the second pass from listing the same steps twice.
    if (!report.setup.machine_ready)
        extend_unique(next, report.setup.next_actions);
    // Both optionals are set together above, so finding the first makes it valid to dereference
    // the second.
    if (report.setup_version_verification && !*report.checks.setup_versions_ready) {
        next.push_back("zorvel setup verify " + glabel + " --json");
        std::vector<std::string> items;
        for (const auto& check : report.setup_version_verification->checks)
            if (!version_check_ok(check))
                items.push_back("setup version " + check.tool + ": " + check.message);
        // A report without checks is not ready, yet the loop above finds nothing to name. This
        // line supplies the reason.
        if (report.setup_version_verification->checks.empty())
            items.emplace_back("setup versions: no version pin was checked for this project");
        extend_unique(next, items);
    }
    // At most one of three cases applies: a contract that is there but cannot be used, one that
    // was read but is not met, or none at all. An env that is ready adds nothing. The first case
    // has to be tested first, because the second reads env.report.
    if (report.env.exists && !report.env.report) {
        next.push_back("fix `.zorvel/env.yaml` in " + glabel);
    } else if (report.env.exists && !report.checks.env_ready) {
        next.push_back("zorvel env check " + glabel + " --json");
        extend_unique(next, report.env.report->next_actions);
        // Safe to dereference because vault_health is set along with env.report, which this branch
        // is known to have. Vault steps are listed only when the env check itself has failed.
        if (!report.env.vault_health->ready)
            extend_unique(next, report.env.vault_health->next_actions);
    } else if (!report.env.exists) {
        next.push_back("zorvel env init " + glabel);
    }
    // Separate from the blocking test that follows: a project with both gets two commands, the one
    // with --fix-local-env first.
    if (report.rules.has_local_env_policy_gap())
        next.push_back("zorvel rules doctor " + quote_arg(root_text) + " --scope " + qlabel
                       + " --fix-local-env --json");
    if (rules_blocking)
        next.push_back("zorvel rules doctor " + quote_arg(root_text) + " --scope " + qlabel
                       + " --json");
    // Covers a refused repository and a status that could not be read. Without a reason there is
    // nothing to show and no hint is added.
    if (!git_status_known && report.git.status_reason)
        next.push_back(*report.git.status_reason);
    if (report.git.operation)
        next.push_back(git::operation_warning(*report.git.operation));
    // Mid-command the changes are the command's own: its next step stands, never a stash.
    if (report.git.dirty == std::optional<bool>(true) && !report.git.operation)
        next.emplace_back("commit, stash, or clean local Git changes");
    // A refused repository gets no git hint: every one would meet the same refusal; an
    // unread status or a command in progress comes first.
    if (git_status_known && !report.git.operation) {
        // At most one hint comes out of this chain. Stale asks for a fetch; not stale but checked
        // without a fetch asks for a new prepare with --fetch; a fetch that was tried and was
        // unavailable asks to try again. A fetch that worked on a repository that is not stale
        // adds nothing.
        if (report.git.stale)
            next.push_back("zorvel git freshness " + glabel + " --fetch");
        else if (!fetch)
            next.push_back("zorvel agent prepare " + glabel + " "
                           + env::guard_action_arg(report.task) + " --fetch");
        else if (fetch_unavailable)
            next.push_back("zorvel git freshness " + glabel + " --fetch");
    }
    // A command in progress is finished first; a new worktree would fetch beside it.
    if (!git_refused && !report.git.operation)
        next.push_back("zorvel worktree new " + glabel + " " + env::guard_action_arg(report.task)
                       + " --root " + env::guard_action_arg(root_text) + " --fresh");

    // The two setup verdicts are copied into the checks so that reply and audit find them beside
    // the others.
    report.checks.setup_ready = report.setup.ready;
    report.checks.setup_machine_ready = report.setup.machine_ready;
    // One false verdict makes the whole report not ready. Version checks that were not asked for
    // count as true through value_or; checks that were asked for and failed count as false. The
    // worktree plan has no say in this.
    report.ready = report.setup.ready && report.setup.machine_ready
                   && report.checks.setup_versions_ready.value_or(true) && report.checks.env_ready
                   && report.checks.rules_ready && report.checks.git_ready;
    report.setup_readiness_state = report.setup.readiness_state;
    report.setup_readiness_headline = report.setup.readiness_headline;
    return report;
}

namespace {

using Audited = AgentPrepareReport;

// What every audit of a prepare run says of readiness (a worktree's creation too): the
// verdicts, the version and vault findings and the action counts, zero where a part was
// not read.
constexpr auto k_readiness_audit_fields = std::tuple{
    fields::field("project", &Audited::project),
    fields::field("ready", &Audited::ready),
    fields::field("setup_ready", &Audited::checks, &AgentPrepareChecks::setup_ready),
    fields::field(
        "setup_machine_ready", &Audited::checks, &AgentPrepareChecks::setup_machine_ready),
    fields::field("env_ready", &Audited::checks, &AgentPrepareChecks::env_ready),
    fields::field("rules_ready", &Audited::checks, &AgentPrepareChecks::rules_ready),
    fields::field("git_ready", &Audited::checks, &AgentPrepareChecks::git_ready),
    fields::field("setup_readiness_state", &Audited::setup_readiness_state),
    fields::field(
        "setup_versions_ready", &Audited::checks, &AgentPrepareChecks::setup_versions_ready),
    fields::computed("setup_version_verification_requested",
                     [](const Audited& r) { return r.setup_version_verification.has_value(); }),
    fields::computed("setup_version_checked_count",
                     [](const Audited& r) {
                         // Zero stands both for no verification and for one that checked nothing;
                         // setup_version_verification_requested tells the two apart.
                         const auto& v = r.setup_version_verification;
                         return v ? v->checked_count : 0U;
                     }),
    fields::computed("setup_version_mismatch_count",
                     [](const Audited& r) {
                         // Zero mismatches does not prove a match: an empty report also gives
                         // zero, and its verdict is still not ready.
                         const auto& v = r.setup_version_verification;
                         return v ? v->mismatch_count : 0U;
                     }),
    fields::computed("setup_version_command_output_returned",
                     [](const Audited& r) {
                         const auto& v = r.setup_version_verification;
                         return v ? v->command_output_returned : false;
                     }),
    fields::computed("env_vault_required",
                     [](const Audited& r) {
                         // Vault health exists only for a contract that could be read, so a
                         // missing or unreadable contract is recorded as needing no vault.
                         const auto& h = r.env.vault_health;
                         return h ? h->required : false;
                     }),
    fields::computed("env_vault_ready",
                     [](const Audited& r) {
                         // True here can simply mean that the vault was not looked at. To learn
                         // whether the environment is usable, read env_ready, which is false in
                         // those cases.
                         const auto& h = r.env.vault_health;
                         return h ? h->ready : true;
                     }),
    fields::computed("env_vault_status",
                     [](const Audited& r) {
                         // Goes with the defaults above: without vault health the record reads not
                         // required, ready, "not_required" and zero counts, which agree with each
                         // other.
                         const auto& h = r.env.vault_health;
                         return h ? h->status : std::string("not_required");
                     }),
    fields::computed("env_vault_missing_count",
                     [](const Audited& r) {
                         const auto& h = r.env.vault_health;
                         return h ? h->missing_count : 0U;
                     }),
    fields::computed("env_vault_orphan_count",
                     [](const Audited& r) {
                         const auto& h = r.env.vault_health;
                         return h ? h->orphan_count : 0U;
                     }),
    fields::computed("next_action_count",
                     [](const Audited& r) { return count(r.next_actions.size()); }),
    fields::computed("setup_repair_action_count",
                     [](const Audited& r) { return count(r.setup_repair_actions.size()); }),
    fields::computed("setup_action_group_count",
                     [](const Audited& r) { return count(r.setup_action_groups.size()); }),
    fields::computed("setup_next_action_count",
                     [](const Audited& r) { return count(r.setup_next_actions.size()); }),
    fields::computed("env_action_group_count",
                     [](const Audited& r) { return count(r.env_action_groups.size()); }),
    fields::computed("env_repair_action_count",
                     [](const Audited& r) { return count(r.env_repair_actions.size()); })};

// Begins with the whole readiness table, so a field added there appears in this audit as well as
// in agent_readiness_audit_detail. A name must not be used in both tables.
constexpr auto k_prepare_audit_fields = std::tuple{
    k_readiness_audit_fields,
    fields::field("task", &Audited::task),
    fields::field("setup_tool_unavailable_count",
                  &Audited::setup,
                  &setup::SetupReport::tool_unavailable_count),
    fields::field("env_contract_exists", &Audited::env, &AgentEnvReport::exists),
    fields::computed("env_variable_count",
                     [](const Audited& r) {
                         // Zero also when the contract is missing or could not be read.
                         // env_contract_exists rules out only the first of these.
                         const auto& e = r.env.report;
                         return e ? count(e->variables.size()) : 0U;
                     }),
    fields::computed("env_missing_count",
                     [](const Audited& r) {
                         // Only the lengths of these lists are recorded, not their entries.
                         const auto& e = r.env.report;
                         return e ? count(e->missing.size()) : 0U;
                     }),
    fields::computed("env_invalid_count",
                     [](const Audited& r) {
                         const auto& e = r.env.report;
                         return e ? count(e->invalid.size()) : 0U;
                     }),
    fields::computed("env_provider_unavailable_count",
                     [](const Audited& r) {
                         const auto& e = r.env.report;
                         return e ? count(e->provider_unavailable.size()) : 0U;
                     }),
    fields::computed("rules_issue_count",
                     [](const Audited& r) { return count(r.rules.issues.size()); }),
    fields::computed("rules_blocking_issue_count",
                     [](const Audited& r) { return r.rules.blocking_issue_count(); }),
    fields::field("git_dirty", &Audited::git, &git::RepoFreshness::dirty),
    fields::field("git_stale", &Audited::git, &git::RepoFreshness::stale),
    fields::computed(
        "fetch_status",
        [](const Audited& r) { return std::string(git::fetch_status_name(r.git.fetch_status)); }),
    fields::computed("worktree_target", [](const Audited& r) { return r.worktree.plan.target; }),
    fields::field("worktree_executed", &Audited::worktree, &AgentWorktreeReport::executed),
    fields::disclosure_flags<Audited>()};

} // namespace

// Gives the shared readiness part without a surface, for use inside the audit of another
// operation.
json::Json agent_readiness_audit_detail(const AgentPrepareReport& report) {
    return fields::write<json::Json>(report, k_readiness_audit_fields);
}

// The full prepare record, marked with the surface the request came through.
json::Json agent_prepare_audit_detail(std::string_view surface, const AgentPrepareReport& report) {
    return audit::with_surface(fields::write<json::Json>(report, k_prepare_audit_fields), surface);
}

namespace {

using Prepare = AgentPrepareReport;

// The checks as a reply shows them: the machine's state sits beside its verdict, and the
// version verdict is left out when no verification was asked for.
constexpr auto k_prepare_checks_fields = std::tuple{
    fields::field("setup_ready", &Prepare::checks, &AgentPrepareChecks::setup_ready),
    fields::field(
        "setup_machine_ready", &Prepare::checks, &AgentPrepareChecks::setup_machine_ready),
    fields::field("setup_machine_state", &Prepare::setup, &setup::SetupReport::machine_state),
    fields::field_or_absent(
        "setup_versions_ready", &Prepare::checks, &AgentPrepareChecks::setup_versions_ready),
    fields::field("env_ready", &Prepare::checks, &AgentPrepareChecks::env_ready),
    fields::field("rules_ready", &Prepare::checks, &AgentPrepareChecks::rules_ready),
    fields::field("git_ready", &Prepare::checks, &AgentPrepareChecks::git_ready)};

// The state is written by its name, not as a number. vault_health is left out when there is none,
// while report is listed as a plain field and so keeps its place in the reply.
constexpr auto k_prepare_env_fields =
    std::tuple{fields::field("exists", &AgentEnvReport::exists),
               fields::field("state", &AgentEnvReport::state, files::presence_name),
               fields::computed("path", [](const AgentEnvReport& e) { return e.path.string(); }),
               fields::field_or_absent("vault_health", &AgentEnvReport::vault_health),
               fields::field("report", &AgentEnvReport::report),
               fields::field("note", &AgentEnvReport::note)};

// Preparing fills only the plan; executed keeps its default there.
constexpr auto k_prepare_worktree_fields =
    std::tuple{fields::field("plan", &AgentWorktreeReport::plan),
               fields::field("executed", &AgentWorktreeReport::executed)};

// The checks are computed from the whole report instead of nested, because their table also takes
// machine_state from the setup part. Some setup lists appear twice on purpose, inside setup and at
// the top level, so both places must stay in step.
constexpr auto k_prepare_fields = std::tuple{
    fields::field("project", &Prepare::project),
    fields::field("task", &Prepare::task),
    fields::field("ready", &Prepare::ready),
    fields::computed("checks",
                     [](const Prepare& r) { return fields::write(r, k_prepare_checks_fields); }),
    fields::field("setup", &Prepare::setup),
    fields::field_or_absent("setup_version_verification", &Prepare::setup_version_verification),
    fields::nested("env", &Prepare::env, k_prepare_env_fields),
    fields::field("rules", &Prepare::rules),
    fields::field("git", &Prepare::git),
    fields::nested("worktree", &Prepare::worktree, k_prepare_worktree_fields),
    fields::field("next_actions", &Prepare::next_actions),
    fields::field("setup_repair_actions", &Prepare::setup_repair_actions),
    fields::field("setup_action_groups", &Prepare::setup_action_groups),
    fields::field("setup_readiness_state", &Prepare::setup_readiness_state),
    fields::field("setup_readiness_headline", &Prepare::setup_readiness_headline),
    fields::field("setup_next_actions", &Prepare::setup_next_actions),
    fields::field("env_action_groups", &Prepare::env_action_groups),
    fields::field("env_repair_actions", &Prepare::env_repair_actions),
    fields::disclosure_flags<Prepare>()};

constexpr auto k_handoff_commands_fields =
    std::tuple{fields::field("enter_worktree", &AgentHandoffCommands::enter_worktree),
               fields::field("inspect_session", &AgentHandoffCommands::inspect_session),
               fields::field("clean_session", &AgentHandoffCommands::clean_session)};

constexpr auto k_handoff_fields =
    std::tuple{fields::field("session", &AgentHandoffReport::session),
               fields::field("ready", &AgentHandoffReport::ready),
               fields::field("active", &AgentHandoffReport::active),
               fields::field("target_exists", &AgentHandoffReport::target_exists),
               fields::nested("commands", &AgentHandoffReport::commands, k_handoff_commands_fields),
               fields::field("next_actions", &AgentHandoffReport::next_actions),
               fields::disclosure_flags<AgentHandoffReport>()};

} // namespace

json::OrderedJson to_json(const AgentPrepareReport& report) {
    return fields::write(report, k_prepare_fields);
}

// Takes the session by value and moves it into the report at the very end, so whatever is read
// from it must be read before that. Readiness is the one saved with the session; the checks are
// not run again here.
AgentHandoffReport agent_handoff_report(const fs::path& root, StateWorktreeSession session) {
    AgentHandoffReport report;
    // A worktree that cannot be read is there, never one to make anew.
    report.target_exists =
        files::folder_presence(session.target).presence != files::Presence::missing;
    // Any status other than "active" counts as ended.
    report.active = session.status == "active";
    const std::string root_text = root.string();

    if (report.target_exists && report.active) {
        // Three things must hold: the target is there, the session is active, and a saved
        // readiness exists and says ready. A session that was never prepared is therefore not
        // ready.
        report.ready = session.readiness && session.readiness->ready;
    } else {
        // The two reasons are tested separately, so a finished session whose folder is gone lists
        // both.
        if (!report.active)
            report.next_actions.emplace_back(
                "create a new worktree before handing this session to an agent");
        if (!report.target_exists)
            report.next_actions.emplace_back("worktree target is not present on this machine");
    }
    // Without a saved readiness the way forward is to prepare the session's repository for the
    // same task. This is added even when the target is missing or the session has ended.
    if (!session.readiness) {
        report.next_actions.push_back("zorvel agent prepare " + quote_arg(session.repo) + " "
                                      + quote_arg(session.task) + " --root " + quote_arg(root_text)
                                      + " --fetch");
    } else if (!session.readiness->ready) {
        // Steps recorded with the readiness are passed on as they were saved, after the reasons
        // added above.
        for (const auto& action : session.readiness->next_actions)
            report.next_actions.push_back(action);
    }
    // When ready, none of the branches above has added anything, so this is the only entry: enter
    // the worktree.
    if (report.ready)
        report.next_actions.insert(report.next_actions.begin(), "cd " + quote_arg(session.target));

    // The commands are filled in for sessions that are not ready too, since such a session can
    // still be inspected or cleaned. For id 7 the next line gives "zorvel worktree inspect --id 7
    // --root" followed by the quoted root.
    report.commands.enter_worktree = "cd " + quote_arg(session.target);
    report.commands.inspect_session = "zorvel worktree inspect --id " + std::to_string(session.id)
                                      + " --root " + quote_arg(root_text);
    report.commands.clean_session =
        "zorvel worktree clean " + quote_arg(session.target) + " --root " + quote_arg(root_text);
    // Must stay the last use of session, as its contents are gone after the move.
    report.session = std::move(session);
    return report;
}

namespace {

using Handoff = AgentHandoffReport;

// No repository path and no readiness summary: the session's id names it.
constexpr auto k_handoff_audit_fields =
    std::tuple{fields::field("session_id", &Handoff::session, &StateWorktreeSession::id),
               fields::field("task", &Handoff::session, &StateWorktreeSession::task),
               fields::field("status", &Handoff::session, &StateWorktreeSession::status),
               fields::field("target", &Handoff::session, &StateWorktreeSession::target),
               fields::field("ready", &Handoff::ready),
               fields::field("active", &Handoff::active),
               fields::field("target_exists", &Handoff::target_exists),
               fields::computed("readiness_known",
                                [](const Handoff& r) { return r.session.readiness.has_value(); }),
               fields::computed("next_action_count",
                                [](const Handoff& r) {
                                    // Counts the finished list, so a ready session gives 1 for its
                                    // single cd step.
                                    return static_cast<std::uint64_t>(r.next_actions.size());
                                }),
               fields::disclosure_flags<Handoff>()};

} // namespace

// Uses the narrow audit table, with the surface added, in place of the full reply.
json::Json agent_handoff_audit_detail(std::string_view surface, const AgentHandoffReport& report) {
    return audit::with_surface(fields::write<json::Json>(report, k_handoff_audit_fields), surface);
}

// Unlike the audit record, the reply carries the whole session together with the three commands.
json::OrderedJson to_json(const AgentHandoffReport& report) {
    return fields::write(report, k_handoff_fields);
}

} // namespace zorvel::readiness
