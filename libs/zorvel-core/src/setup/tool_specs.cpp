/*
 * Builds the table of tools a project needs, each with the files that ask for it, the commands
 * that may provide it and the versions declared for it. Version requirements are gathered first
 * from the toolchain files, because the choice of node commands depends on all of them. The
 * package manager, the toolchain files, the service files and Git LFS then add their specs through
 * add_tool_spec, which merges repeated names into one entry. SpecContext routes a requirement to
 * the tool it names. The rust toolchain files are attached last, once the table is complete.
 */
#include "setup/manifest_detail.hpp"
#include "setup/text_detail.hpp"

#include <zorvel/git/runner.hpp>
#include <zorvel/setup/ecosystem_files.hpp>
#include <zorvel/setup/mise_files.hpp>
#include <zorvel/setup/package_manager.hpp>
#include <zorvel/setup/rust_toolchain.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/setup/tool_names.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>

namespace zorvel::setup {

namespace {

// Linear search that keeps first-seen order. The order matters for candidate commands, and the
// item is moved from only when it is new.
template <class T>
void append_unique(std::vector<T>& list, T item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(std::move(item));
}

std::vector<SetupVersionRequirement> rust_toolchain_requirements(std::string_view text,
                                                                 std::string_view source) {
    // A toolchain file with no channel, or one that points at a path, gives no version to compare,
    // so it yields no requirement.
    const RustToolchainFile file = parse_rust_toolchain_file(text, source);
    if (!file.channel || file.path)
        return {};
    return {version_requirement("rust", *file.channel, source, std::nullopt)};
}

// A file holding only blank lines and `#` comments adds nothing, rather than a requirement with an
// empty version.
void append_line_requirement(std::vector<SetupVersionRequirement>& out,
                             std::string_view text,
                             std::string_view tool,
                             std::string_view source) {
    if (auto line = first_meaningful_line(text))
        out.push_back(version_requirement(tool, *line, source, std::nullopt));
}

} // namespace

// Results follow the order of `toolchain_files`. The file name is handed to each parser as the
// source, and requirements_from later finds a file's requirements by that exact text, so the two
// must stay the same string.
std::vector<SetupVersionRequirement>
gather_version_requirements(const std::filesystem::path& root,
                            const std::vector<std::string>& toolchain_files) {
    std::vector<SetupVersionRequirement> out;
    for (const std::string& file : toolchain_files) {
        // A file that cannot be read is skipped here and declares no version; setup_tool_specs may
        // still add a check for it by its name.
        const auto content = detail::read_project_file(root, file);
        if (!content)
            continue;
        // Collected per file, since most branches assign the whole list; assigning to `out` would
        // drop what earlier files gave.
        std::vector<SetupVersionRequirement> found;
        if (file == ".nvmrc") {
            if (const auto version = detail::nvmrc_version(*content))
                found.push_back(version_requirement("node", *version, file, std::nullopt));
        } else if (file == ".node-version")
            append_line_requirement(found, *content, "node", file);
        else if (file == ".python-version")
            append_line_requirement(found, *content, "python", file);
        else if (file == ".ruby-version")
            append_line_requirement(found, *content, "ruby", file);
        else if (file == ".java-version")
            append_line_requirement(found, *content, "java", file);
        else if (file == "rust-toolchain" || file == "rust-toolchain.toml")
            found = rust_toolchain_requirements(*content, file);
        else if (is_mise_config_file(file, MiseEnvironments::every))
            found = parse_mise_toml_requirements(*content, file);
        else if (file == ".tool-versions")
            found = parse_tool_versions(*content, file);
        else if (file == "package.json") {
            // The assignment has to come first and the two loops append after it. Volta,
            // devEngines.runtime and engines entries thus sit together in one list, and
            // setup_tool_specs separates them again by their manager.
            found = parse_package_json_volta(*content, file);
            for (auto& requirement : parse_package_json_dev_engines_runtime(*content, file))
                found.push_back(std::move(requirement));
            for (auto& requirement : parse_package_json_engines(*content, file))
                found.push_back(std::move(requirement));
        } else if (file == "pnpm-workspace.yaml")
            found = parse_pnpm_workspace_node_version(*content, file);
        else if (file == "pyproject.toml")
            found = parse_pyproject_python_requirements(*content, file);
        else
            found = parse_manifest_tool_requirements(file, *content);
        for (auto& requirement : found)
            out.push_back(std::move(requirement));
    }
    return out;
}

namespace {

// Picks how to ask for node's version. When a requirement comes from pnpm's nodeVersion or from
// devEngines.runtime, node is asked for through pnpm first, as pnpm may run another node than the
// one on the search path; plain `node` stays as the last choice.
std::vector<std::string> node_candidates(const std::vector<SetupVersionRequirement>& requirements,
                                         const std::optional<PackageManagerSpec>& pin) {
    const bool pnpm_based =
        std::any_of(requirements.begin(), requirements.end(), [](const auto& r) {
            return r.tool == "node"
                   && (r.manager == "pnpm nodeVersion" || r.manager == "devEngines.runtime");
        });
    if (!pnpm_based)
        return {"node"};
    // A packageManager pin on pnpm puts the corepack form ahead of a pnpm found on the search
    // path; without that pin the two swap places.
    if (pin && pin->manager == "pnpm")
        return {"corepack pnpm exec node", "pnpm exec node", "node"};
    return {"pnpm exec node", "corepack pnpm exec node", "node"};
}

// Commands that can stand for a package manager, best first. With a pin on yarn the result is
// {"corepack yarn", "yarn"}; with no pin, or a pin on pnpm, it is {"yarn", "corepack yarn"}. A
// manager not listed gives an empty list, which makes add_tool_spec add nothing.
std::vector<std::string> manager_candidates(std::string_view manager,
                                            const std::optional<PackageManagerSpec>& pin) {
    if (manager == "uv" || manager == "go" || manager == "bun" || manager == "npm"
        || manager == "deno" || manager == "cargo" || manager == "poetry")
        return {std::string(manager)};
    if (manager == "pnpm" || manager == "yarn") {
        const std::string shim = "corepack " + std::string(manager);
        if (pin && pin->manager == manager)
            return {shim, std::string(manager)};
        return {std::string(manager), shim};
    }
    return {};
}

// Shared inputs for the toolchain part of setup_tool_specs. It refers to that function's table
// instead of owning one, so it must not outlive it, and what it adds lands beside the specs added
// directly.
struct SpecContext {
    SetupToolSpecTable& table;
    std::vector<std::string> node_candidates;
    std::optional<PackageManagerSpec> pin;

    // Candidates of a tool that a version declaration names, for the tools whose
    // commands are known; none for the rest.
    std::vector<std::string> declared_tool_candidates(std::string_view tool) const {
        if (tool == "node")
            return node_candidates;
        if (tool == "python")
            return {"python", "python3"};
        if (tool == "rust")
            return {"rustc", "rustup"};
        if (tool == "php" || tool == "elixir" || tool == "dart" || tool == "flutter")
            return {std::string(tool)};
        // The pin is passed on so that a declared pnpm or yarn gets the same command order as the
        // package manager check. A name unknown there, such as "ruby", ends with no candidates and
        // so no spec from this path.
        return manager_candidates(tool, pin);
    }

    // A requirement goes only onto the check of the tool it names, so a version manager's
    // own check never carries the versions it manages.
    void add(std::string_view name,
             std::string_view source,
             const std::string& file,
             std::vector<std::string> candidates,
             std::vector<SetupVersionRequirement> requirements) {
        // For a `.tool-versions` that declares node, `name` is "mise_or_asdf": the node
        // requirement goes to `foreign` and ends on the "node" spec, while the "mise_or_asdf" spec
        // is added without it.
        std::vector<SetupVersionRequirement> own;
        std::vector<SetupVersionRequirement> foreign;
        for (auto& requirement : requirements)
            (requirement.tool == name ? own : foreign).push_back(std::move(requirement));
        // Runs even when `own` is empty, because the presence of the file already calls for the
        // tool.
        add_tool_spec(table, name, source, {file}, std::move(candidates), std::move(own));
        for (auto& requirement : foreign) {
            // Copied before the call, because the requirement is moved from in the same argument
            // list and the order in which arguments are evaluated is not fixed.
            const std::string tool = requirement.tool;
            add_tool_spec(table,
                          tool,
                          "toolchain",
                          {file},
                          declared_tool_candidates(tool),
                          {std::move(requirement)});
        }
    }
};

// Copies rather than moves, so `all` stays whole for the files that follow. Relative order is
// kept.
std::vector<SetupVersionRequirement>
requirements_from(const std::vector<SetupVersionRequirement>& all, std::string_view file) {
    std::vector<SetupVersionRequirement> out;
    for (const auto& requirement : all) {
        if (requirement.source == file)
            out.push_back(requirement);
    }
    return out;
}

// The manager a lockfile (or go.mod) belongs to; none for package.json and other files.
std::optional<std::string_view> lockfile_manager(std::string_view file) {
    // Names are compared whole, so "web/yarn.lock" matches nothing here.
    static constexpr std::pair<std::string_view, std::string_view> k_files[] = {
        {"pnpm-lock.yaml", "pnpm"},
        {"bun.lock", "bun"},
        {"bun.lockb", "bun"},
        {"yarn.lock", "yarn"},
        {"package-lock.json", "npm"},
        {"Cargo.lock", "cargo"},
        {"uv.lock", "uv"},
        {"poetry.lock", "poetry"},
        {"go.mod", "go"},
        {"deno.lock", "deno"},
    };
    for (const auto& [name, manager] : k_files) {
        if (name == file)
            return manager;
    }
    return std::nullopt;
}

// True as soon as one line carries the attribute as a word of its own: "*.bin filter=lfs -text"
// counts, "filter=lfs2" does not, and a line starting with `#` is passed over.
bool sends_through_lfs(std::string_view attributes) {
    for (std::string_view line : detail::split_lines(attributes)) {
        const auto pieces = detail::split_whitespace(line);
        if (pieces.empty() || pieces.front().starts_with('#'))
            continue;
        for (std::string_view piece : pieces) {
            if (piece == "filter=lfs")
                return true;
        }
    }
    return false;
}

// The attributes file that sends any path of the project through the LFS filter, as git
// reads them: the top one, every tracked one below it (`models/.gitattributes`) and the
// repository's own `info/attributes` (`tracked`, as git listed them); none when none does.
std::optional<std::string> lfs_attributes_file(const std::filesystem::path& root,
                                               const TrackedSetupFiles& tracked) {
    // The top file is tried first, so it is the one named when several files use the filter. A
    // file that cannot be read counts as not using it.
    if (const auto text = detail::read_project_file(root, ".gitattributes");
        text && sends_through_lfs(*text))
        return ".gitattributes";
    for (const auto& file : tracked.attributes)
        if (const auto text = detail::read_project_file(root, file);
            text && sends_through_lfs(*text))
            return file;
    return std::nullopt;
}

bool is_js_manager(std::string_view manager) {
    return manager == "pnpm" || manager == "bun" || manager == "yarn" || manager == "npm";
}

} // namespace

void add_tool_spec(SetupToolSpecTable& table,
                   std::string_view name,
                   std::string_view source,
                   std::vector<std::string> required_by,
                   std::vector<std::string> candidate_commands,
                   std::vector<SetupVersionRequirement> version_requirements) {
    // With no command to try, a check could never find the tool, so no entry is made, and the
    // requirements passed along are dropped with it.
    if (candidate_commands.empty())
        return;
    auto it = table.find(name);
    if (it == table.end()) {
        SetupToolSpec spec;
        spec.name = std::string(name);
        spec.source = std::string(source);
        it = table.emplace(std::string(name), std::move(spec)).first;
    }
    SetupToolSpec& spec = it->second;
    for (auto& file : required_by)
        append_unique(spec.required_by, std::move(file));
    // Commands from the first call keep their place at the front, so the order of the calls
    // decides which command is preferred.
    for (auto& command : candidate_commands)
        append_unique(spec.candidate_commands, std::move(command));
    for (auto& requirement : version_requirements)
        append_unique(spec.version_requirements, std::move(requirement));
}

// Lists the tracked setup files itself and hands them to the overload below, which callers that
// already have the list can use directly.
SetupToolSpecTable setup_tool_specs(const std::filesystem::path& root,
                                    const std::optional<std::string>& package_manager,
                                    const std::vector<std::string>& package_files,
                                    const std::vector<std::string>& toolchain_files,
                                    const std::vector<std::string>& service_files) {
    git::Scope unscoped;
    return setup_tool_specs(root,
                            package_manager,
                            package_files,
                            toolchain_files,
                            service_files,
                            tracked_setup_files(unscoped, root));
}

// The order of the steps shows in the result: the package manager comes first, then toolchain
// files, then services. When a name is met in two steps, the earlier one sets its source and leads
// its candidates.
SetupToolSpecTable setup_tool_specs(const std::filesystem::path& root,
                                    const std::optional<std::string>& package_manager,
                                    const std::vector<std::string>& package_files,
                                    const std::vector<std::string>& toolchain_files,
                                    const std::vector<std::string>& service_files,
                                    const TrackedSetupFiles& tracked) {
    SetupToolSpecTable table;
    // Gathered before the context is built, since a requirement from any of the files can switch
    // node to the pnpm commands, also for specs added from a different file.
    const std::vector<SetupVersionRequirement> gathered =
        gather_version_requirements(root, toolchain_files);
    const std::optional<PackageManagerSpec> pin = package_json_package_manager_spec(root);
    SpecContext context{
        .table = table, .node_candidates = node_candidates(gathered, pin), .pin = pin};

    // Adds one package manager spec. It is used for the chosen manager and again for managers
    // known from other lockfiles.
    const auto add_manager = [&](const std::string& manager) {
        std::vector<SetupVersionRequirement> own;
        // The packageManager version applies only to the manager it names; with a pin on pnpm, a
        // uv spec gets no version from it.
        if (pin && pin->manager == manager) {
            auto requirement =
                version_requirement(manager, pin->version, "package.json", "packageManager");
            // A requirement that carries another tool name than this manager is left out, so a
            // spec holds no version meant for something else.
            if (requirement.tool == manager)
                own.push_back(std::move(requirement));
        }
        std::vector<std::string> required_by = package_manager_required_by(manager, package_files);
        // A manager with no package file to its name is listed as required by itself, so the spec
        // is not left without a reason.
        if (required_by.empty())
            required_by.push_back(manager);
        add_tool_spec(table,
                      manager,
                      "package_manager",
                      std::move(required_by),
                      manager_candidates(manager, pin),
                      std::move(own));
    };
    if (package_manager) {
        // Added before the lockfile loop, so the chosen manager is in the table first. When no
        // manager was chosen, lockfiles add no specs here.
        add_manager(*package_manager);
        // Every other lockfile needs its own tool too (`uv.lock` beside `Cargo.lock`); a
        // second JavaScript lockfile is a conflict, reported as one, not a second tool.
        const bool primary_js = is_js_manager(*package_manager);
        for (const std::string& file : package_files) {
            const auto manager = lockfile_manager(file);
            // With pnpm chosen, `yarn.lock` is passed over and `uv.lock` adds uv. Files that
            // belong to no manager, such as package.json, are skipped too.
            if (!manager || *manager == *package_manager || (primary_js && is_js_manager(*manager)))
                continue;
            add_manager(std::string(*manager));
        }
    }

    for (const std::string& file : toolchain_files) {
        // Empty when the file declares no version; most branches below still add their tool, as
        // the file alone calls for it.
        std::vector<SetupVersionRequirement> requirements = requirements_from(gathered, file);
        // The first matching branch wins, so names handled here explicitly never reach the
        // ecosystem_file lookup further down.
        if (file == ".nvmrc" || file == ".node-version") {
            context.add(
                "node", "toolchain", file, context.node_candidates, std::move(requirements));
        } else if (file == "flake.nix" || file == "shell.nix") {
            context.add("nix", "toolchain", file, {"nix"}, std::move(requirements));
        } else if (is_mise_config_file(file, MiseEnvironments::every)) {
            context.add("mise", "toolchain", file, {"mise"}, std::move(requirements));
        } else if (file == ".tool-versions") {
            context.add(
                "mise_or_asdf", "toolchain", file, {"mise", "asdf"}, std::move(requirements));
        } else if (file == "rust-toolchain" || file == "rust-toolchain.toml") {
            context.add("rust", "toolchain", file, {"rustc", "rustup"}, std::move(requirements));
        } else if (file == ".python-version" || file == "pyproject.toml") {
            context.add(
                "python", "toolchain", file, {"python", "python3"}, std::move(requirements));
        } else if (file == "devcontainer.json" || file == ".devcontainer/devcontainer.json") {
            context.add("devcontainer",
                        "toolchain",
                        file,
                        {"devcontainer", "docker"},
                        std::move(requirements));
        } else if (file == "pnpm-workspace.yaml") {
            // Unlike `.nvmrc`, a workspace file says nothing about node by itself, so it adds a
            // node check only when it declared a version.
            if (!requirements.empty())
                context.add(
                    "node", "toolchain", file, context.node_candidates, std::move(requirements));
        } else if (const EcosystemFile* row = ecosystem_file(file)) {
            // Tool and commands come from the matching row, so these files need no branch of their
            // own. A null row falls through to the package.json case.
            context.add(row->tool,
                        "toolchain",
                        file,
                        {row->commands.begin(), row->commands.end()},
                        std::move(requirements));
        } else if (file == "package.json") {
            // The mixed list from package.json is split by manager again, and a group that is
            // empty adds no check. A volta entry that names node goes through `add` to the "node"
            // spec, leaving the "volta" spec without that version.
            auto volta = requirements_with_manager(requirements, "volta");
            if (!volta.empty())
                context.add("volta", "toolchain", file, {"volta"}, std::move(volta));
            auto runtime = requirements_with_manager(requirements, "devEngines.runtime");
            if (!runtime.empty())
                context.add("node", "toolchain", file, context.node_candidates, std::move(runtime));
            auto engines = requirements_with_manager(requirements, "engines");
            if (!engines.empty())
                context.add("node", "toolchain", file, context.node_candidates, std::move(engines));
        }
    }

    for (const std::string& file : service_files) {
        // Service files add tools without versions. "docker_compose" is kept apart from "docker"
        // although both accept the `docker` command, so each keeps its own list of files.
        if (file == "Dockerfile")
            add_tool_spec(table, "docker", "service", {file}, {"docker"}, {});
        else if (file == "compose.yml" || file == "compose.yaml" || file == "docker-compose.yml"
                 || file == "docker-compose.yaml")
            add_tool_spec(
                table, "docker_compose", "service", {file}, {"docker", "docker-compose"}, {});
    }
    // Files kept in Git LFS read as pointers until git-lfs fetches them.
    if (auto attributes = lfs_attributes_file(root, tracked))
        add_tool_spec(table, "git_lfs", "toolchain", {std::move(*attributes)}, {"git-lfs"}, {});
    // Whatever a check finds may be a rustup proxy, which runs the pinned toolchain.
    const std::vector<RustToolchainFile> rust_files = read_rust_toolchain_files(root);
    // Has to stay after all add_tool_spec calls, since a spec added later would miss the files.
    // Each spec gets its own copy of the list.
    if (!rust_files.empty()) {
        for (auto& [name, spec] : table)
            spec.rust_toolchain_files = rust_files;
    }
    return table;
}

} // namespace zorvel::setup
