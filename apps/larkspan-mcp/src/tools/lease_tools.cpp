// The secret lease tools and the device doctor. Leases are bookkeeping only: no tool here
// reads, stores or returns a secret value; the store validates and records the events.
#include <zorvel/device/doctor.hpp>
#include <zorvel/env/actions.hpp>
#include <zorvel/env/contract.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/unreadable_file.hpp>

#include <algorithm>
#include <tuple>
#include <vector>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;
using zorvel::state::LocalState;

// Used when a request gives no `ttl_seconds`: 900 seconds is 15 minutes. A value that is given
// goes to the store unchanged, with no range check in this file.
constexpr std::int64_t k_default_ttl_seconds = 900;

using state_access::failed;

// Resolves the workspace root and wraps a failure as a plain-text tool failure. The four lease
// tools all call it before opening the state, even where the path itself is not used afterwards,
// so an unresolvable root stops listing and revoking too.
std::expected<fs::path, ToolFailure> canonical_root(const McpServer& server) {
    auto root = zorvel::paths::canonical_root(server.root());
    if (!root)
        return std::unexpected(ToolFailure(root.error(), ToolFailure::Wording::text));
    return *root;
}

// A project directory with its env contract and the label its leases carry.
struct LeaseProject {
    fs::path path;
    std::string relative; // '/'-separated below the canonical root
    zorvel::env::EnvContract contract;
    std::string label; // the contract's project name, else the directory name
};

// Resolves the project argument below `root` and requires a loadable contract, so a directory
// without one cannot take part in leases. `root` must be the canonical one, because `relative` is
// worked out against it.
std::expected<LeaseProject, ToolFailure> load_project(const fs::path& root,
                                                      const std::string& project) {
    const auto path = zorvel::paths::project_directory_path(root, project);
    if (!path)
        return failed(path);
    auto contract = zorvel::env::EnvContract::load(
        zorvel::env::contract_path(*path),
        zorvel::workspace_file_name(zorvel::paths::relative_workspace_path(root, *path),
                                    ".zorvel/env.yaml"));
    if (!contract)
        return std::unexpected(zorvel::env::contract_failure_text(*path, contract.error()));
    // A contract that names its project "billing" in `apps/api` gives the label "billing"; without
    // a name the label is "api". It has to be taken before the contract is moved into the result
    // below.
    std::string label = contract->project.value_or(zorvel::display_path(path->filename()));
    return LeaseProject{.path = *path,
                        .relative = zorvel::paths::relative_workspace_path(root, *path),
                        .contract = std::move(*contract),
                        .label = std::move(label)};
}

namespace fields = zorvel::fields;
using zorvel::state::StateSecretLease;

// The answers: lease bookkeeping only, never a secret value or a vault reference.
struct SecretLeaseGranted {
    std::string project_path;
    StateSecretLease lease;
};

constexpr auto k_secret_lease_granted_fields =
    std::tuple{fields::field("project_path", &SecretLeaseGranted::project_path),
               fields::field("lease", &SecretLeaseGranted::lease),
               fields::constant("secret_value_returned", false)};

// `all` records what was asked, so that the answer can say whether inactive leases were included
// even when the list is empty.
struct SecretLeaseList {
    std::vector<StateSecretLease> leases;
    bool all = false;
};

// `lease_count` and `active_only` are derived while writing, so they cannot drift from the list
// and the flag. With `all` false the answer has `active_only` true and `include_inactive` false.
constexpr auto k_secret_lease_list_fields = std::tuple{
    fields::field("leases", &SecretLeaseList::leases),
    fields::computed("lease_count", [](const SecretLeaseList& l) { return l.leases.size(); }),
    fields::computed("active_only", [](const SecretLeaseList& l) { return !l.all; }),
    fields::field("include_inactive", &SecretLeaseList::all),
    fields::constant("secret_values_returned", false),
    fields::constant("vault_refs_returned", false)};

// `revoked` passes on what the store returned. False is still a successful answer; a store failure
// takes the error path instead.
struct SecretLeaseRevoked {
    std::int64_t id = 0;
    bool revoked = false;
};

constexpr auto k_secret_lease_revoked_fields =
    std::tuple{fields::field("id", &SecretLeaseRevoked::id),
               fields::field("revoked", &SecretLeaseRevoked::revoked),
               fields::constant("secret_values_returned", false),
               fields::constant("vault_refs_returned", false)};

// The two project members are set together or left empty together, depending on whether the caller
// named a project.
struct SecretSessionLeasesRevoked {
    std::string session;
    std::optional<std::string> project;
    std::optional<std::string> project_path;
    std::uint64_t revoked_count = 0;
};

constexpr auto k_secret_session_leases_revoked_fields =
    std::tuple{fields::field("session", &SecretSessionLeasesRevoked::session),
               fields::field("project", &SecretSessionLeasesRevoked::project),
               fields::field("project_path", &SecretSessionLeasesRevoked::project_path),
               fields::field("revoked_count", &SecretSessionLeasesRevoked::revoked_count),
               fields::constant("secret_values_returned", false)};

// The common exit for the successful lease answers, with the error flag fixed at false. Only the
// members in `list` are written, so a new record member stays out of the answer until its table
// names it.
template <class R, class List>
ToolOutcome lease_answer(const R& record, const List& list) {
    return response::structured_with_error(fields::write(record, list), false);
}

// The result only refers to the state and does not own it, so it must not be kept beyond the call.
std::expected<std::reference_wrapper<LocalState>, std::string> open_for_change(Context& context) {
    return state_access::open_state_for_write(context);
}

// Checks the name against the project's contract before opening the state, so a request for an
// unknown or non-secret variable ends without touching the store. Only the variable's name goes
// into the lease; no value is looked up here.
ToolOutcome request_secret_lease(const McpServer& server, Context& context, const Json& arguments) {
    const auto name = args::required_string(arguments, "name");
    if (!name)
        return std::unexpected(name.error());
    auto command = args::string(arguments, "command");
    auto session = args::string(arguments, "session");
    auto device_id = args::string(arguments, "device_id");
    const auto ttl = args::integer(arguments, "ttl_seconds").value_or(k_default_ttl_seconds);
    const auto project_arg = args::string(arguments, "project").value_or(".");

    // The name is echoed by the lookup failures below, so a secret passed as the name
    // is refused before any message could repeat it.
    if (zorvel::state::looks_like_lease_secret_metadata(*name)) {
        const auto refused =
            zorvel::state::validate_lease_metadata_field("secret lease", "key", *name);
        return failed(refused);
    }
    const auto root = canonical_root(server);
    if (!root)
        return std::unexpected(root.error());
    auto project = load_project(*root, project_arg);
    if (!project)
        return std::unexpected(project.error());
    // This is a reference into `project`, and the iterator found below points there too, so
    // `project` must not be moved or changed while they are in use.
    const auto& variables = project->contract.variables;
    const auto variable = std::find_if(
        variables.begin(), variables.end(), [&](const auto& v) { return v.name == *name; });
    if (variable == variables.end())
        return std::unexpected("env variable " + args::quoted_outside(*name)
                               + " not found in contract");
    // A variable that exists but is not marked secret gets a message of its own, so the caller can
    // tell a wrong name from a wrong classification.
    if (!variable->secret)
        return std::unexpected("env variable " + args::quoted_outside(*name)
                               + " is not classified as secret");

    auto state = open_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    // The current device is looked up only when the caller named none, so an explicit `device_id`
    // does not depend on that lookup succeeding.
    if (!device_id) {
        auto current = state->get().current_device_id();
        if (!current)
            return failed(current);
        device_id = std::move(*current);
    }
    // The lease is stored under the project's label, not its path. `revoke_secret_session_leases`
    // filters by the same label, so a change to how labels are chosen would leave earlier leases
    // unmatched by a project filter.
    const auto lease = state->get().create_secret_lease(zorvel::state::SecretLeaseRequest{
        .project = project->label,
        .key = *name,
        .device_id = std::move(device_id),
        .command = std::move(command),
        .session = std::move(session),
        .ttl_seconds = ttl,
    });
    if (!lease)
        return failed(lease);
    return lease_answer(SecretLeaseGranted{.project_path = project->relative, .lease = *lease},
                        k_secret_lease_granted_fields);
}

ToolOutcome list_secret_leases(const McpServer& server, Context& context, const Json& arguments) {
    const bool all = args::flag(arguments, "all").value_or(false);
    const auto root = canonical_root(server);
    if (!root)
        return std::unexpected(root.error());
    // Declared outside the block so that it stays empty when there is no database. The answer is
    // then an ordinary list with a `lease_count` of 0, not an error.
    std::vector<zorvel::state::StateSecretLease> leases;
    const auto which =
        all ? zorvel::state::LeaseSelection::All : zorvel::state::LeaseSelection::Active;
    // A list never creates the database, whatever the access mode.
    {
        auto state = state_access::open_state_for_read(context);
        if (!state)
            return std::unexpected(state.error());
        // There are two levels: `state` reports whether opening failed, and `*state` whether there
        // is a state to read at all.
        if (*state) {
            auto listed = (*state)->list_secret_leases(which);
            if (!listed)
                return failed(listed);
            leases = std::move(*listed);
        }
    }
    return lease_answer(SecretLeaseList{.leases = std::move(leases), .all = all},
                        k_secret_lease_list_fields);
}

ToolOutcome revoke_secret_lease(const McpServer& server, Context& context, const Json& arguments) {
    const auto id = args::integer(arguments, "id");
    if (!id)
        return std::unexpected(args::missing_argument("id"));
    // Zero and negative ids are refused before the state is opened. The smallest id that reaches
    // the store is 1.
    if (*id <= 0)
        return std::unexpected(std::string("`id` must be positive"));
    const auto root = canonical_root(server);
    if (!root)
        return std::unexpected(root.error());
    auto state = open_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    const auto revoked = state->get().revoke_secret_lease(*id);
    if (!revoked)
        return failed(revoked);
    return lease_answer(SecretLeaseRevoked{.id = *id, .revoked = *revoked},
                        k_secret_lease_revoked_fields);
}

// Revokes by session, optionally narrowed to one project. The answer repeats the session and
// project it acted on along with the count.
ToolOutcome
revoke_secret_session_leases(const McpServer& server, Context& context, const Json& arguments) {
    const auto session = args::required_string(arguments, "session");
    if (!session)
        return std::unexpected(session.error());
    const auto project_arg = args::string(arguments, "project");
    const auto root = canonical_root(server);
    if (!root)
        return std::unexpected(root.error());
    // The project is loaded in full just to learn its label. If that fails the call stops, since
    // going on without the label would drop the filter and widen the revocation.
    std::optional<LeaseProject> project;
    if (project_arg) {
        auto loaded = load_project(*root, *project_arg);
        if (!loaded)
            return std::unexpected(loaded.error());
        project = std::move(*loaded);
    }
    auto state = open_for_change(context);
    if (!state)
        return std::unexpected(state.error());
    // Without a project, `nullopt` is passed and no project filter applies. With one, the view
    // points into `project->label`, which outlives the call.
    const auto count = state->get().revoke_secret_leases_for_session(
        *session, project ? std::optional<std::string_view>(project->label) : std::nullopt);
    if (!count)
        return failed(count);
    return lease_answer(
        SecretSessionLeasesRevoked{
            .session = *session,
            .project = project ? std::optional(project->label) : std::nullopt,
            .project_path = project ? std::optional(project->relative) : std::nullopt,
            .revoked_count = *count},
        k_secret_session_leases_revoked_fields);
}

// Takes no arguments and skips `canonical_root`: the server's root is passed as it stands,
// together with the context's read state. The report has its own JSON conversion, so no field
// table is used.
ToolOutcome get_device_doctor(const McpServer& server, Context& context, const Json&) {
    const auto report = zorvel::device::device_doctor(server.root(), context.state_for_read());
    if (!report)
        return failed(report);
    return response::structured(zorvel::device::to_json(*report));
}

} // namespace

void register_lease_tools(ToolTable& table) {
    table.add("request_secret_lease", request_secret_lease);
    table.add("list_secret_leases", list_secret_leases);
    table.add("revoke_secret_lease", revoke_secret_lease);
    table.add("revoke_secret_session_leases", revoke_secret_session_leases);
    table.add("get_device_doctor", get_device_doctor);
}

} // namespace larkspan::mcp
