// The readiness tools: the workspace readiness overview, the compact project health rows,
// the readiness action plan and a one-directory project check. None writes state or
// records an event; only `fetch` lets git refresh remote-tracking refs.
#include <zorvel/env/check.hpp>
#include <zorvel/env/contract.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/readiness/actions.hpp>
#include <zorvel/readiness/health.hpp>
#include <zorvel/readiness/overview.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/unreadable_file.hpp>
#include <zorvel/vault/doctor.hpp>
#include <zorvel/vault/health.hpp>
#include <zorvel/workspace/index.hpp>

#include <set>
#include <system_error>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
namespace fields = zorvel::fields;
using zorvel::json::Json;

// A checked project's env contract: where it is, and either the report on it (with the local
// vault's health) or the note saying why there is none.
struct ProjectCheckEnv {
    // True for any state but missing, so a contract that is a link or can't be read still counts
    // as existing although no report is made for it.
    bool exists = false;
    // Starts as missing, which agrees with the false default of `exists`; run_project_check sets
    // both from the same contract read.
    zorvel::files::Presence state = zorvel::files::Presence::missing;
    std::string path{};
    // Filled together with `report`, and just when the contract could be read; otherwise both stay
    // empty and `note` is set instead.
    std::optional<zorvel::env::LocalVaultHealthSummary> vault_health{};
    std::optional<zorvel::env::EnvCheckReport> report{};
    std::optional<std::string> note{};
};

// The vault health and the note go through field_or_absent because a finished check fills one of
// them and leaves the other empty.
constexpr auto k_project_check_env_fields =
    std::tuple{fields::field("exists", &ProjectCheckEnv::exists),
               fields::field("state", &ProjectCheckEnv::state, zorvel::files::presence_name),
               fields::field("path", &ProjectCheckEnv::path),
               fields::field_or_absent("vault_health", &ProjectCheckEnv::vault_health),
               fields::field("report", &ProjectCheckEnv::report),
               fields::field_or_absent("note", &ProjectCheckEnv::note)};

// Built up in steps by run_project_check: the path and setup come first, then the env part, and
// the rules report last.
struct ProjectCheck {
    std::string path{};
    zorvel::setup::SetupReport setup{};
    ProjectCheckEnv env{};
    zorvel::rules::RuleDoctorReport rules{};
};

// The env part is written through its own field table, so a member added to ProjectCheckEnv also
// needs an entry there to reach the answer.
constexpr auto k_project_check_fields =
    std::tuple{fields::field("path", &ProjectCheck::path),
               fields::field("setup", &ProjectCheck::setup),
               fields::nested("env", &ProjectCheck::env, k_project_check_env_fields),
               fields::field("rules", &ProjectCheck::rules),
               fields::nothing_returned()};

// The workspace overview over the call's index, its child PATH and its sandbox record.
auto overview_of(const McpServer& server, Context& context, auto& index, bool fetch) {
    // Shared by the overview and action plan tools, so both start from the same inputs. The index
    // is taken by reference because the callers still need its projects afterwards.
    return zorvel::readiness::workspace_readiness_overview_with_path_entries(
        server.root(),
        index.projects,
        fetch,
        context.path_entries(),
        index.state(),
        context.sandbox_record());
}

ToolOutcome
get_readiness_overview(const McpServer& server, Context& context, const Json& arguments) {
    // An omitted flag counts as false, so a plain call does not ask for a fetch.
    const bool fetch = args::flag(arguments, "fetch").value_or(false);
    auto index = state_access::read_index(context);
    // The index error is passed on as it is, while errors from the readiness library below are
    // first wrapped in a ToolFailure.
    if (!index)
        return std::unexpected(index.error());
    const auto overview = overview_of(server, context, *index, fetch);
    if (!overview)
        return std::unexpected(ToolFailure(overview.error()));
    auto out = zorvel::readiness::to_json(*overview);
    // Works on the finished JSON, so it has to come after to_json and before the reply is built
    // from `out`.
    state_access::note_unindexed_repositories(context, index->projects, out);
    return response::structured(out);
}

ToolOutcome get_project_health(const McpServer& server, Context& context, const Json& arguments) {
    const bool fetch = args::flag(arguments, "fetch").value_or(false);
    // Kept optional and handed on without a default, so the health overview can tell a call that
    // names no project from one that does.
    const std::optional<std::string> project = args::string(arguments, "project");
    auto index = state_access::read_index(context);
    if (!index)
        return std::unexpected(index.error());
    // Takes the same root, projects and state as overview_of, but neither the child PATH entries
    // nor the sandbox record.
    const auto health = zorvel::readiness::workspace_project_health_overview(
        server.root(), index->projects, fetch, project, index->state());
    if (!health)
        return std::unexpected(ToolFailure(health.error()));
    auto out = zorvel::readiness::to_json(*health);
    state_access::note_unindexed_repositories(context, index->projects, out);
    return response::structured(out);
}

ToolOutcome
get_readiness_actions(const McpServer& server, Context& context, const Json& arguments) {
    const bool fetch = args::flag(arguments, "fetch").value_or(false);
    auto index = state_access::read_index(context);
    if (!index)
        return std::unexpected(index.error());
    // Not const, unlike in get_readiness_overview, because the overview is moved into the plan
    // below; it must not be read after that.
    auto overview = overview_of(server, context, *index, fetch);
    if (!overview)
        return std::unexpected(ToolFailure(overview.error()));
    auto out = zorvel::readiness::to_json(
        zorvel::readiness::readiness_action_plan_from_overview(std::move(*overview)));
    // Uses the index's project list, which the move of the overview leaves alone.
    state_access::note_unindexed_repositories(context, index->projects, out);
    return response::structured(out);
}

ToolOutcome run_project_check(const McpServer& server, Context& context, const Json& arguments) {
    // Without a path the check runs on ".", resolved against the workspace root below.
    const std::string path = args::string(arguments, "path").value_or(".");
    // The canonical root is the base for the later steps: resolving the directory, making the
    // label, the git scope and loading the rules. Using server.root() for some of them could mix
    // two spellings of one directory.
    const auto canonical = zorvel::paths::canonical_root(server.root());
    if (!canonical)
        return std::unexpected(ToolFailure(canonical.error(), ToolFailure::Wording::text));
    const fs::path& root = *canonical;
    const auto dir = zorvel::paths::project_directory_path(root, path);
    // A path that can't be resolved to a project directory ends the call here, before any setup,
    // env or rules work starts.
    if (!dir)
        return std::unexpected(ToolFailure(dir.error()));
    // The workspace-relative name goes into the answer's path, the setup report, the contract's
    // file name and the vault health, so they agree on what the project is called.
    const std::string label = zorvel::paths::relative_workspace_path(root, *dir);

    // The setup checks' git children are the request's.
    zorvel::git::Scope scope(root, std::nullopt, context.sandbox_record());
    // The env and rules members keep their defaults here and are filled below; an early return
    // drops the half-built check.
    ProjectCheck check{.path = label,
                       .setup = zorvel::setup::detect_setup_with_paths(
                           scope, *dir, context.path_entries(), label)};

    // A reference into `check`, so what is set through it lands directly in the answer.
    ProjectCheckEnv& env = check.env;
    // Only a missing contract is invited to be made; a link or an unreadable one is named.
    auto contract = zorvel::env::read_project_contract(
        *dir, zorvel::workspace_file_name(label, ".zorvel/env.yaml"));
    // Presence is taken from the read's state and not from whether a contract came back, since a
    // file can be there and still give none.
    env.exists = contract.state != zorvel::files::Presence::missing;
    env.state = contract.state;
    // Set even when the contract is missing, so the answer shows where it was looked for.
    env.path = zorvel::env::contract_path(*dir).string();
    // A contract that is missing or unreadable is a normal result with a note; the call goes on to
    // the rules check.
    if (!contract.contract) {
        env.note = contract.state == zorvel::files::Presence::missing
                       ? std::string("Run `zorvel env init` first.")
                       : contract.note();
    } else {
        // Unlike a missing contract, a failure to examine the local vault ends the whole call with
        // an error.
        const auto doctor = zorvel::env::doctor_local_vault(*dir);
        if (!doctor)
            return std::unexpected(ToolFailure(doctor.error()));
        // Collects just the keys whose status is "present". With A present and B in another
        // status, the set holds A alone and the report treats B as not in the vault.
        std::set<std::string> present;
        for (const auto& entry : doctor->entries)
            if (entry.status == "present")
                present.insert(entry.key);
        env.vault_health = zorvel::env::summarize_local_vault_health(*doctor, label);
        // The check gets key names and no values, so the report can't carry anything stored under
        // them.
        env.report = zorvel::env::check_with_local_vault_keys(*contract.contract, present);
    }

    // Rules are loaded from the workspace root, not from the project directory, so a project is
    // judged by the workspace's rules.
    const auto rules = zorvel::rules::ZorvelRules::load(root);
    if (!rules)
        return std::unexpected(ToolFailure(rules.error()));
    // The directory has to pass the rules' own check before it may serve as the start of the
    // doctor's walk.
    const auto walk_root = rules->checked_walk_root(*dir);
    if (!walk_root)
        return std::unexpected(ToolFailure(walk_root.error()));
    // Uses the same bound and facts as the rules doctor tool does when given a path, so the two
    // walk alike for the same directory.
    check.rules = rules->doctor_for_walk_root(*walk_root,
                                              zorvel::rules::k_doctor_walk_bound,
                                              zorvel::workspace::rules_doctor_facts(root));
    // The flag stays false whatever the setup, env or rules parts found: findings are data in the
    // answer, while a check that couldn't run has already returned above.
    return response::structured_with_error(fields::write(check, k_project_check_fields), false);
}

} // namespace

// The names added here are what clients call, so renaming one breaks callers even though the code
// still builds.
void register_readiness_tools(ToolTable& table) {
    table.add("get_readiness_overview", get_readiness_overview);
    table.add("get_project_health", get_project_health);
    table.add("get_readiness_actions", get_readiness_actions);
    table.add("run_project_check", run_project_check);
}

} // namespace larkspan::mcp
