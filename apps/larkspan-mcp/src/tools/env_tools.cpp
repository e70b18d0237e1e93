// The env contract tools: the contract itself, command explanation and the external
// vault providers. All read files only; none records an event or returns a value.
#include "resources.hpp"

#include <zorvel/env/actions.hpp>
#include <zorvel/env/contract.hpp>
#include <zorvel/env/explain.hpp>
#include <zorvel/env/names.hpp>
#include <zorvel/env/overview.hpp>
#include <zorvel/env/providers.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/unreadable_file.hpp>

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

// A project's env contract as read, with where it lives.
struct EnvContractAnswer {
    std::string project{};
    std::string path{};
    zorvel::env::EnvContract contract{};
};

// `exists` is fixed at true because this table is written only after a contract has loaded. A
// project without one is answered earlier by `missing_contract_answer`, which never passes through
// here.
constexpr auto k_env_contract_answer_fields =
    std::tuple{fields::constant("exists", true),
               fields::field("project", &EnvContractAnswer::project),
               fields::field("path", &EnvContractAnswer::path),
               fields::field("contract", &EnvContractAnswer::contract)};

// A project with no contract is an ordinary answer here, sent with the error flag false. A
// contract that is present but fails to load ends the call with the loader's message instead.
ToolOutcome get_env_contract(const McpServer& server, Context&, const Json& arguments) {
    const auto project = args::workspace_project(server.root(), arguments);
    if (!project)
        return std::unexpected(project.error());
    const fs::path file = zorvel::env::contract_path(project->path);
    // Tested before the load, so that an absent file gets its own structured answer and does not
    // surface as a load failure.
    if (zorvel::env::contract_missing(project->path))
        return response::structured_with_error(
            zorvel::env::missing_contract_answer(project->name, project->path), false);
    auto contract = zorvel::env::EnvContract::load(
        file, zorvel::workspace_file_name(project->name, ".zorvel/env.yaml"));
    if (!contract)
        return std::unexpected(contract.error().message());
    // The contract is moved into the answer, so `contract` must not be read after this. The
    // project name is copied, since `project` is const.
    const EnvContractAnswer answer{.project = project->name,
                                   .path = zorvel::display_path(file),
                                   .contract = std::move(*contract)};
    return response::structured_with_error(fields::write(answer, k_env_contract_answer_fields),
                                           false);
}

// The checks run from cheap to costly: the argument, the project, the contract, the command's
// presence in it, and only then the vault keys. An undeclared command is therefore reported even
// where the vault keys could not be read.
ToolOutcome explain_env_command(const McpServer& server, Context&, const Json& arguments) {
    const auto command = args::required_string(arguments, "command");
    if (!command)
        return std::unexpected(command.error());
    const auto project = args::workspace_project(server.root(), arguments);
    if (!project)
        return std::unexpected(project.error());
    const auto contract = zorvel::env::EnvContract::load(
        zorvel::env::contract_path(project->path),
        zorvel::workspace_file_name(project->name, ".zorvel/env.yaml"));
    // No `contract_missing` test comes first here, so a missing contract fails the call, unlike in
    // `get_env_contract`. The failure text is built from the project path as well as the load
    // error.
    if (!contract)
        return std::unexpected(zorvel::env::contract_failure_text(project->path, contract.error()));
    const bool declared = std::any_of(contract->commands.begin(),
                                      contract->commands.end(),
                                      [&](const auto& c) { return c.name == *command; });
    // The name must equal a declared one exactly. A miss returns a structured report with the
    // error flag true, so the caller gets a body to act on where `std::unexpected` would carry
    // only a failure.
    if (!declared)
        return response::structured_with_error(
            zorvel::env::env_command_not_found_report(*contract, *command), true);
    const auto keys = zorvel::env::local_vault_keys_if_present(project->path);
    if (!keys)
        return std::unexpected(keys.error().message());
    const auto report = zorvel::env::explain_env_command(*contract, *keys, *command);
    if (!report)
        return std::unexpected(report.error().message());
    return response::structured(*report);
}

// Every indexed project, in index order; an unindexed workspace has none.
ToolOutcome get_env_overview(const McpServer& server, Context& context, const Json&) {
    // Not const, because the list is moved into the overview call below.
    auto projects = indexed_project_paths(context);
    if (!projects)
        return std::unexpected(projects.error());
    const auto overview = zorvel::env::workspace_env_overview(server.root(), std::move(*projects));
    if (!overview)
        return std::unexpected(overview.error().message());
    // The overview is const, so a mutable copy is made for the note on unindexed repositories to
    // be added to before the answer is built.
    OrderedJson out(*overview);
    state_access::note_unindexed_repositories(context, out);
    return response::structured(out);
}

// The probe works from the project path alone and no contract is loaded here, so this handler
// itself does not require the project to have one.
ToolOutcome get_env_providers(const McpServer& server, Context&, const Json& arguments) {
    const auto project = args::workspace_project(server.root(), arguments);
    if (!project)
        return std::unexpected(project.error());
    const auto report = zorvel::env::probe_env_providers(project->path);
    if (!report)
        return std::unexpected(report.error().message());
    return response::structured(*report);
}

} // namespace

void register_env_tools(ToolTable& table) {
    table.add("get_env_contract", get_env_contract);
    table.add("get_env_overview", get_env_overview);
    table.add("explain_env_command", explain_env_command);
    table.add("get_env_providers", get_env_providers);
}

} // namespace larkspan::mcp
