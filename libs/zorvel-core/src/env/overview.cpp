/*
 * Builds one env status row for each project of a workspace, then totals the rows and writes them
 * as JSON. A project's relative path is checked first, then its contract is read, then its local
 * vault keys, and both results go into the shared check whose lists are counted into the row. A
 * missing contract or an unreadable contract or vault ends that project early with a note and next
 * steps, while a path that leaves the workspace fails the entire call. The field tables near the
 * end decide which members the JSON carries and under which keys.
 */
#include <zorvel/env/check.hpp>
#include <zorvel/env/contract.hpp>
#include <zorvel/env/names.hpp>
#include <zorvel/env/overview.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/unreadable_file.hpp>

#include <algorithm>
#include <set>

namespace zorvel::env {

// Rows come out in the order of `projects`, with duplicates kept. An error return drops the rows
// built so far, so it is kept for bad input paths; trouble inside a project belongs in its row. An
// empty list gives an overview with zero counts.
Result<WorkspaceEnvOverview> workspace_env_overview(const std::filesystem::path& root,
                                                    std::vector<std::string> projects) {
    namespace fs = std::filesystem;
    WorkspaceEnvOverview overview;
    overview.root = display_path(root);
    // Read once, before the loop, so that every row's action groups are adjusted against the same
    // routes.
    const setup::LocalRoutes routes = setup::local_routes(root);
    for (auto& project : projects) {
        const fs::path relative{project};
        // The test looks at whole path components: `apps/../web` is refused although it would end
        // inside the root, while `a..b` is an ordinary name and passes.
        const bool escapes = std::any_of(
            relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
        // This has to run before the join below, because `root / relative` discards `root`
        // altogether when the right side is absolute.
        if (relative.is_absolute() || escapes)
            return fail(ZorvelError::invalid_command("project path `" + secrets::shown_text(project)
                                                     + "` must stay inside the workspace"));
        const fs::path dir = root / relative;
        const fs::path contract_file = contract_path(dir);
        ProjectEnvOverview row;
        row.project = project;
        row.path = display_path(dir);
        row.contract_path = display_path(contract_file);

        // Missing only when nothing is there: a contract that cannot be read is that
        // project's failure below, never an invitation to write a new one over it.
        auto read = read_project_contract(dir, workspace_file_name(project, ".zorvel/env.yaml"));
        // `read.state` must be looked at before `read.contract`: a missing file gets the repair
        // action and the init command, while a failed read gets a request to fix the file.
        if (read.state == files::Presence::missing) {
            const auto action = missing_env_contract_repair_action(project);
            row.repair_actions = {action};
            row.action_groups = env_action_groups(project, row.repair_actions);
            apply_local_routes(row.action_groups, routes);
            row.next_actions = {"zorvel env init " + guard_action_arg(project)};
            row.note = "the env contract `.zorvel/env.yaml` is missing: run `zorvel env init` "
                       "for this project";
            overview.projects.push_back(std::move(row));
            continue;
        }

        // Set before the contract is known to be readable, so a broken contract still shows as
        // existing.
        row.contract_exists = true;
        // One project's unreadable contract or vault is that project's row, never the
        // whole overview: the other projects still report.
        const auto& contract = read.contract;
        // The vault is listed only when the contract was read. Otherwise an empty result stands
        // in, and the test below stops on the contract first.
        const auto keys =
            contract ? local_vault_keys_if_present(dir) : Result<std::set<std::string>>{};
        if (!contract || !keys) {
            // Inside this branch a good contract means the vault listing failed, so `contract`
            // alone tells which file to name and whether `keys.error()` may be asked for.
            const std::string_view file = contract ? ".zorvel/vault-local" : ".zorvel/env.yaml";
            // The contract's failure names its file already; the vault's is said as before.
            row.note = contract ? "the local vault could not be read: " + keys.error().message()
                                : read.note();
            row.unreadable = workspace_file_name(project, file);
            row.next_actions = {"fix `" + std::string(file) + "` in " + guard_action_arg(project)};
            overview.projects.push_back(std::move(row));
            continue;
        }
        // Both results hold values from here on, which makes the two dereferences valid.
        EnvCheckReport check = check_with_local_vault_keys(*contract, *keys);
        row.variable_count = check.variables.size();
        row.required_count = static_cast<std::uint64_t>(
            std::count_if(check.variables.begin(), check.variables.end(), [](const auto& v) {
                return v.required;
            }));
        row.available_count = check.available.size();
        row.missing_count = check.missing.size();
        row.invalid_count = check.invalid.size();
        row.provider_unavailable_count = check.provider_unavailable.size();
        row.unlinked_secret_count = check.unlinked_secrets.size();
        row.command_count = check.commands.size();
        row.ready_command_count = static_cast<std::uint64_t>(std::count_if(
            check.commands.begin(), check.commands.end(), [](const auto& c) { return c.ready; }));
        // The ready commands are counted from the same list as the total, so this unsigned
        // subtraction cannot wrap: 3 commands with 2 ready leave 1 blocked.
        row.blocked_command_count = row.command_count - row.ready_command_count;
        row.warning_count = check.warnings.size();
        // Warnings and unlinked secrets are reported but do not hold a project back. With no
        // commands the last test is 0 >= 0, so a project without commands can still be ready.
        row.ready = check.missing.empty() && check.invalid.empty()
                    && check.provider_unavailable.empty()
                    && row.ready_command_count >= row.command_count;
        // `check` is not used after these moves. The routes are applied to the row's own groups,
        // so that call has to follow the move.
        row.next_actions = std::move(check.next_actions);
        row.repair_actions = std::move(check.repair_actions);
        row.action_groups = std::move(check.action_groups);
        apply_local_routes(row.action_groups, routes);
        overview.projects.push_back(std::move(row));
    }
    // Totals are taken after the loop so that rows that ended early count as projects too. With 5
    // rows of which 3 are ready, 2 need attention.
    overview.project_count = overview.projects.size();
    overview.ready_count = static_cast<std::uint64_t>(std::count_if(
        overview.projects.begin(), overview.projects.end(), [](const auto& p) { return p.ready; }));
    overview.attention_count = overview.project_count - overview.ready_count;
    return overview;
}

namespace {

// Pairs each JSON key with a member. `to_json` passes only the value and this table, so a new
// member needs an entry here to be written, and renaming a key changes what readers of the JSON
// see.
constexpr auto k_project_env_overview_fields = std::tuple{
    fields::field("project", &ProjectEnvOverview::project),
    fields::field("path", &ProjectEnvOverview::path),
    fields::field("contract_exists", &ProjectEnvOverview::contract_exists),
    fields::field("contract_path", &ProjectEnvOverview::contract_path),
    fields::field("ready", &ProjectEnvOverview::ready),
    fields::field("variable_count", &ProjectEnvOverview::variable_count),
    fields::field("required_count", &ProjectEnvOverview::required_count),
    fields::field("available_count", &ProjectEnvOverview::available_count),
    fields::field("missing_count", &ProjectEnvOverview::missing_count),
    fields::field("invalid_count", &ProjectEnvOverview::invalid_count),
    fields::field("provider_unavailable_count", &ProjectEnvOverview::provider_unavailable_count),
    fields::field("unlinked_secret_count", &ProjectEnvOverview::unlinked_secret_count),
    fields::field("command_count", &ProjectEnvOverview::command_count),
    fields::field("ready_command_count", &ProjectEnvOverview::ready_command_count),
    fields::field("blocked_command_count", &ProjectEnvOverview::blocked_command_count),
    fields::field("warning_count", &ProjectEnvOverview::warning_count),
    fields::field("next_actions", &ProjectEnvOverview::next_actions),
    fields::field("repair_actions", &ProjectEnvOverview::repair_actions),
    fields::field("action_groups", &ProjectEnvOverview::action_groups),
    fields::field("note", &ProjectEnvOverview::note),
    fields::field("unreadable", &ProjectEnvOverview::unreadable),
    fields::disclosure_flags<ProjectEnvOverview>()};

constexpr auto k_workspace_env_overview_fields =
    std::tuple{fields::field("root", &WorkspaceEnvOverview::root),
               fields::field("project_count", &WorkspaceEnvOverview::project_count),
               fields::field("ready_count", &WorkspaceEnvOverview::ready_count),
               fields::field("attention_count", &WorkspaceEnvOverview::attention_count),
               fields::field("projects", &WorkspaceEnvOverview::projects),
               fields::disclosure_flags<WorkspaceEnvOverview>()};

} // namespace

json::OrderedJson to_json(const ProjectEnvOverview& r) {
    return fields::write(r, k_project_env_overview_fields);
}

json::OrderedJson to_json(const WorkspaceEnvOverview& o) {
    return fields::write(o, k_workspace_env_overview_fields);
}

} // namespace zorvel::env
