#include <zorvel/setup/report.hpp>
#include <zorvel/test/fake_tools.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace zorvel::setup {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

std::string joined(const Strings& items, const char* separator = ",") {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? separator : "") + items[i];
    return out;
}

// The report as one row per finding, so a case can state all of it.
Strings rows(const SetupReport& report) {
    Strings out{"package_manager=" + report.package_manager.value_or("null"),
                "package_files=" + joined(report.package_files),
                "toolchain_files=" + joined(report.toolchain_files),
                "service_files=" + joined(report.service_files)};
    for (const auto& check : report.tool_checks) {
        out.push_back("check=" + check.name + "/" + check.source + "/" + joined(check.required_by)
                      + "/" + joined(check.candidate_commands) + "/"
                      + check.available_command.value_or("-"));
        for (const auto& r : check.version_requirements)
            out.push_back("req=" + check.name + ":" + r.tool + " " + r.requirement + " " + r.source
                          + " " + r.manager.value_or("-"));
    }
    for (const auto& issue : report.issues)
        out.push_back("issue=" + issue.kind + ": " + issue.message);
    for (const auto& action : report.repair_actions)
        out.push_back("action=" + action.code + " " + action.target);
    out.push_back("readiness=" + report.readiness_state + ": " + report.readiness_headline);
    const auto& intent = report.javascript_package_manager_intent;
    out.push_back(intent ? "intent=" + intent->manager + " " + intent->source + " "
                               + (intent->pinned ? "pinned " : "unpinned ")
                               + intent->requirement.value_or("-")
                         : "intent=none");
    Strings groups;
    for (const auto& group : report.action_groups)
        groups.push_back(group.code);
    out.push_back("groups=" + joined(groups));
    return out;
}

// A search path on which every candidate program of the detector exists.
class AllToolsPath {
public:
    AllToolsPath() {
        for (const char* tool :
             {"node",    "pnpm",           "corepack", "yarn",  "npm",  "bun",    "python",
              "python3", "rustc",          "rustup",   "mise",  "asdf", "nix",    "devcontainer",
              "docker",  "docker-compose", "volta",    "cargo", "uv",   "poetry", "go",
              "deno"})
            setup::test::write_fake_tool(dir_, tool);
        for (const char* release : {"v1/pnpm/11.9.0", "v1/yarn/4.2.2"})
            fs::create_directories(corepack_.path() / release);
    }

    [[nodiscard]] std::vector<fs::path> entries() const { return {dir_.path()}; }

private:
    zorvel::test::TempDir dir_;
    // The container checks count only with a daemon that answers, the Corepack ones only
    // with the pinned releases downloaded.
    setup::test::ScopedDockerDaemon daemon_;
    zorvel::test::TempDir corepack_;
    setup::test::ScopedVariable corepack_home_{"COREPACK_HOME", corepack_.path().string()};
};

const char* const k_no_manager = "issue=package_manager: no package manager or lockfile detected";
const char* const k_json_without_lockfile =
    "issue=package_manager: package.json exists but no package-manager lockfile was detected";
const char* const k_no_toolchain = "issue=toolchain: no toolchain version file detected";
const char* const k_add_metadata =
    "readiness=missing: Add missing setup metadata so this project can be replayed";
const char* const k_all_ready = "readiness=ready: Setup metadata and machine tools are ready";
const char* const k_conflict =
    "readiness=fix: Fix setup metadata conflicts before this project is reproducible";

struct DetectCase {
    std::string name;
    Files files;
    Strings expected;
};

class Detect : public testing::TestWithParam<DetectCase> {};

TEST_P(Detect, gives_the_exact_report_rows) {
    zorvel::test::TempDir project;
    for (const auto& [path, content] : GetParam().files)
        project.write(path, content);
    const AllToolsPath tools;
    const SetupReport report = detect_setup_with_paths(project.path(), tools.entries());
    EXPECT_EQ(rows(report), GetParam().expected);
    EXPECT_EQ(report.ready, report.issues.empty());
    EXPECT_EQ(report.status, report.ready ? "ready" : "missing");
}

Strings toolchain_only(std::string file, Strings checks, bool has_version) {
    Strings out{
        "package_manager=null", "package_files=", "toolchain_files=" + file, "service_files="};
    out.insert(out.end(), checks.begin(), checks.end());
    out.insert(
        out.end(),
        {k_no_manager,
         "action=add_setup_manifest .",
         k_add_metadata,
         "intent=none",
         has_version ? "groups=project_metadata,version_verification" : "groups=project_metadata"});
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Lockfiles,
    Detect,
    testing::Values(DetectCase{"empty_directory",
                               {},
                               {"package_manager=null",
                                "package_files=",
                                "toolchain_files=",
                                "service_files=",
                                k_no_manager,
                                k_no_toolchain,
                                "action=add_setup_manifest .",
                                "action=add_toolchain_metadata .",
                                k_add_metadata,
                                "intent=none",
                                "groups=project_metadata"}},
                    DetectCase{"every_lockfile_in_table_order",
                               {{"deno.lock", "{}"},
                                {"go.mod", "x"},
                                {"poetry.lock", "[metadata]\n"},
                                {"uv.lock", "version = 1\n"},
                                {"Cargo.lock", "version = 3\n"},
                                {"package-lock.json", "{}"},
                                {"yarn.lock", "x"},
                                {"bun.lockb", "x"},
                                {"bun.lock", "{}"},
                                {"pnpm-lock.yaml", "lockfileVersion: '9.0'\n"},
                                {"package.json", "{}"}},
                               {"package_manager=pnpm",
                                "package_files=pnpm-lock.yaml,bun.lock,bun.lockb,yarn.lock,package-"
                                "lock.json,Cargo.lock,uv.lock,"
                                "poetry.lock,go.mod,deno.lock",
                                // go.mod names the Go it wants: a version file of its own.
                                "toolchain_files=go.mod",
                                "service_files=",
                                // Every other ecosystem's lockfile brings its own tool.
                                "check=cargo/package_manager/Cargo.lock/cargo/cargo",
                                "check=deno/package_manager/deno.lock/deno/deno",
                                "check=go/package_manager/go.mod/go/go",
                                "check=pnpm/package_manager/pnpm-lock.yaml/pnpm,corepack pnpm/pnpm",
                                "check=poetry/package_manager/poetry.lock/poetry/poetry",
                                "check=uv/package_manager/uv.lock/uv/uv",
                                "issue=package_manager_conflict: conflicting JavaScript package "
                                "manager metadata: bun from "
                                "bun.lock; bun from bun.lockb; npm from package-lock.json; pnpm "
                                "from pnpm-lock.yaml; yarn from "
                                "yarn.lock",
                                "action=resolve_package_manager_conflict .",
                                k_conflict,
                                "intent=pnpm pnpm-lock.yaml unpinned -",
                                "groups=project_metadata"}},
                    DetectCase{
                        "yarn_before_npm",
                        {{"yarn.lock", "x"}, {"package-lock.json", "{}"}, {"package.json", "{}"}},
                        {"package_manager=yarn",
                         "package_files=yarn.lock,package-lock.json",
                         "toolchain_files=",
                         "service_files=",
                         "check=yarn/package_manager/yarn.lock/yarn,corepack yarn/yarn",
                         "issue=package_manager_conflict: conflicting JavaScript package manager "
                         "metadata: npm from "
                         "package-lock.json; yarn from yarn.lock",
                         k_no_toolchain,
                         "action=resolve_package_manager_conflict .",
                         "action=add_toolchain_metadata .",
                         k_conflict,
                         "intent=yarn yarn.lock unpinned -",
                         "groups=project_metadata"}},
                    DetectCase{"cargo_lock_alone",
                               {{"Cargo.lock", "version = 3\n"}},
                               {"package_manager=cargo",
                                "package_files=Cargo.lock",
                                "toolchain_files=",
                                "service_files=",
                                "check=cargo/package_manager/Cargo.lock/cargo/cargo",
                                k_no_toolchain,
                                "action=add_toolchain_metadata .",
                                k_add_metadata,
                                "intent=none",
                                "groups=project_metadata"}},
                    DetectCase{"poetry_before_deno",
                               {{"deno.lock", "{}"}, {"poetry.lock", "[metadata]\n"}},
                               {"package_manager=poetry",
                                "package_files=poetry.lock,deno.lock",
                                "toolchain_files=",
                                "service_files=",
                                "check=deno/package_manager/deno.lock/deno/deno",
                                "check=poetry/package_manager/poetry.lock/poetry/poetry",
                                k_no_toolchain,
                                "action=add_toolchain_metadata .",
                                k_add_metadata,
                                "intent=none",
                                "groups=project_metadata"}},
                    DetectCase{"go_mod_with_tool_versions",
                               {{"go.mod", "module x\n"}, {".tool-versions", "golang 1.22.1\n"}},
                               {"package_manager=go",
                                "package_files=go.mod",
                                "toolchain_files=.tool-versions,go.mod",
                                "service_files=",
                                "check=go/package_manager/go.mod,.tool-versions/go/go",
                                "req=go:go 1.22.1 .tool-versions tool-versions",
                                "check=mise_or_asdf/toolchain/.tool-versions/mise,asdf/mise",
                                k_all_ready,
                                "intent=none",
                                "groups=version_verification"}},
                    DetectCase{"legacy_bun_lockfile",
                               {{"bun.lockb", "x"}, {"package.json", "{}"}},
                               {"package_manager=bun",
                                "package_files=bun.lockb",
                                "toolchain_files=",
                                "service_files=",
                                "check=bun/package_manager/bun.lockb/bun/bun",
                                k_no_toolchain,
                                "action=pin_package_manager package.json",
                                "action=modernize_bun_lockfile bun.lockb",
                                "action=add_toolchain_metadata .",
                                k_add_metadata,
                                "intent=bun bun.lockb unpinned -",
                                "groups=project_metadata"}},
                    DetectCase{"uv_lock_with_pyproject",
                               {{"uv.lock", "version = 1\n"},
                                {"poetry.lock", "[metadata]\n"},
                                {"pyproject.toml",
                                 "[project]\nname = \"x\"\nrequires-python = "
                                 "\">=3.10\"\n\n[tool.poetry.dependencies]\npython = "
                                 "\"^3.11\"\n"}},
                               {"package_manager=uv",
                                "package_files=uv.lock,poetry.lock",
                                "toolchain_files=pyproject.toml",
                                "service_files=",
                                "check=poetry/package_manager/poetry.lock/poetry/poetry",
                                "check=python/toolchain/pyproject.toml/python,python3/python",
                                "req=python:python >=3.10 pyproject.toml pyproject",
                                "req=python:python ^3.11 pyproject.toml poetry",
                                "check=uv/package_manager/uv.lock/uv/uv",
                                k_all_ready,
                                "intent=none",
                                "groups=version_verification"}}),
    [](const auto& c) { return c.param.name; });

INSTANTIATE_TEST_SUITE_P(
    ToolchainFiles,
    Detect,
    testing::Values(
        DetectCase{"mise_toml",
                   {{".mise.toml",
                     "[tools]\nnode = \"20.11.1\"\npython = '3.12'\n[env]\nFOO = \"bar\"\n"}},
                   toolchain_only(".mise.toml",
                                  {"check=mise/toolchain/.mise.toml/mise/mise",
                                   "check=node/toolchain/.mise.toml/node/node",
                                   "req=node:node 20.11.1 .mise.toml mise",
                                   "check=python/toolchain/.mise.toml/python,python3/python",
                                   "req=python:python 3.12 .mise.toml mise"},
                                  true)},
        DetectCase{"tool_versions",
                   {{".tool-versions", "nodejs 20.11.1 # lts\nterraform 1.5.0\n"}},
                   toolchain_only(".tool-versions",
                                  {"check=mise_or_asdf/toolchain/.tool-versions/mise,asdf/mise",
                                   "check=node/toolchain/.tool-versions/node/node",
                                   "req=node:node 20.11.1 .tool-versions tool-versions"},
                                  true)},
        DetectCase{"flake_nix",
                   {{"flake.nix", "{ }\n"}},
                   toolchain_only("flake.nix", {"check=nix/toolchain/flake.nix/nix/nix"}, false)},
        DetectCase{"shell_nix",
                   {{"shell.nix", "{ }\n"}},
                   toolchain_only("shell.nix", {"check=nix/toolchain/shell.nix/nix/nix"}, false)},
        DetectCase{"rust_toolchain",
                   {{"rust-toolchain", "stable\n"}},
                   toolchain_only("rust-toolchain",
                                  {"check=rust/toolchain/rust-toolchain/rustc,rustup/rustc",
                                   "req=rust:rust stable rust-toolchain -"},
                                  true)},
        DetectCase{"rust_toolchain_toml",
                   {{"rust-toolchain.toml",
                     "# pin\n[toolchain]\nprofile = \"minimal\"\nchannel = \"1.78.0\"\n"}},
                   toolchain_only("rust-toolchain.toml",
                                  {"check=rust/toolchain/rust-toolchain.toml/rustc,rustup/rustc",
                                   "req=rust:rust 1.78.0 rust-toolchain.toml -"},
                                  true)},
        DetectCase{"node_version",
                   {{".node-version", "v20.11.1\n"}},
                   toolchain_only(".node-version",
                                  {"check=node/toolchain/.node-version/node/node",
                                   "req=node:node v20.11.1 .node-version -"},
                                  true)},
        DetectCase{"python_version",
                   {{".python-version", "# pinned\n\n 3.12.1 \r\n"}},
                   toolchain_only(".python-version",
                                  {"check=python/toolchain/.python-version/python,python3/python",
                                   "req=python:python 3.12.1 .python-version -"},
                                  true)},
        DetectCase{"nvmrc",
                   {{".nvmrc", "20.11.1\n"}},
                   toolchain_only(".nvmrc",
                                  {"check=node/toolchain/.nvmrc/node/node",
                                   "req=node:node 20.11.1 .nvmrc -"},
                                  true)},
        DetectCase{
            "devcontainer_json",
            {{"devcontainer.json", "{}"}},
            toolchain_only(
                "devcontainer.json",
                {"check=devcontainer/toolchain/devcontainer.json/devcontainer,docker/devcontainer"},
                false)},
        DetectCase{
            "devcontainer_folder",
            {{".devcontainer/devcontainer.json", "{}"}},
            toolchain_only(
                ".devcontainer/devcontainer.json",
                {"check=devcontainer/toolchain/.devcontainer/devcontainer.json/devcontainer,docker/"
                 "devcontainer"},
                false)}),
    [](const auto& c) { return c.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Manifests,
    Detect,
    testing::Values(
        DetectCase{"package_manager_field_without_lockfile",
                   {{"package.json", R"({"name": "web", "packageManager": "pnpm@11.9.0"})"}},
                   {"package_manager=pnpm",
                    "package_files=package.json",
                    "toolchain_files=",
                    "service_files=",
                    "check=pnpm/package_manager/package.json/corepack pnpm,pnpm/corepack pnpm",
                    "req=pnpm:pnpm 11.9.0 package.json packageManager",
                    k_json_without_lockfile,
                    k_no_toolchain,
                    "action=create_package_lockfile package.json",
                    "action=add_toolchain_metadata .",
                    k_add_metadata,
                    "intent=pnpm package.json packageManager pinned 11.9.0",
                    "groups=project_metadata,version_verification"}},
        DetectCase{
            "volta_with_pnpm_lockfile",
            {{"pnpm-lock.yaml", "lockfileVersion: '9.0'\n"},
             {"package.json", R"({"volta": {"node": "18.17.0", "pnpm": "8.15.0"}})"}},
            {"package_manager=pnpm",
             "package_files=pnpm-lock.yaml",
             "toolchain_files=package.json",
             "service_files=",
             "check=node/toolchain/package.json/node/node",
             "req=node:node 18.17.0 package.json volta",
             "check=pnpm/package_manager/pnpm-lock.yaml,package.json/pnpm,corepack pnpm/pnpm",
             "req=pnpm:pnpm 8.15.0 package.json volta",
             "check=volta/toolchain/package.json/volta/volta",
             "action=pin_package_manager package.json",
             k_all_ready,
             "intent=pnpm pnpm-lock.yaml unpinned -",
             "groups=project_metadata,version_verification"}},
        DetectCase{"dev_engines_runtime",
                   {{"package.json",
                     R"({"devEngines": {"runtime": {"name": "node", "version": "^20"}}})"}},
                   {"package_manager=null",
                    "package_files=",
                    "toolchain_files=package.json",
                    "service_files=",
                    "check=node/toolchain/package.json/pnpm exec node,corepack pnpm exec "
                    "node,node/pnpm exec node",
                    "req=node:node ^20 package.json devEngines.runtime",
                    k_json_without_lockfile,
                    "action=create_package_lockfile package.json",
                    k_add_metadata,
                    "intent=none",
                    "groups=project_metadata,version_verification"}},
        // `engines.node` is a pin like any other: the node check carries it.
        DetectCase{"engines_node_is_a_declaration",
                   {{"package.json", R"({"engines": {"node": ">=18"}})"}},
                   {"package_manager=null",
                    "package_files=",
                    "toolchain_files=package.json",
                    "service_files=",
                    "check=node/toolchain/package.json/node/node",
                    "req=node:node >=18 package.json engines",
                    k_json_without_lockfile,
                    "action=create_package_lockfile package.json",
                    k_add_metadata,
                    "intent=none",
                    "groups=project_metadata,version_verification"}},
        DetectCase{"pnpm_workspace_node_version",
                   {{"pnpm-workspace.yaml", "packages:\n  - apps/*\nnodeVersion: 20.11.1\n"},
                    {"pnpm-lock.yaml", "lockfileVersion: '9.0'\n"},
                    {"package.json", R"({"packageManager": "pnpm@11.9.0"})"}},
                   {"package_manager=pnpm",
                    "package_files=pnpm-lock.yaml,package.json",
                    "toolchain_files=pnpm-workspace.yaml",
                    "service_files=",
                    "check=node/toolchain/pnpm-workspace.yaml/corepack pnpm exec node,pnpm exec "
                    "node,node/corepack "
                    "pnpm exec node",
                    "req=node:node 20.11.1 pnpm-workspace.yaml pnpm nodeVersion",
                    "check=pnpm/package_manager/pnpm-lock.yaml,package.json/corepack "
                    "pnpm,pnpm/corepack pnpm",
                    "req=pnpm:pnpm 11.9.0 package.json packageManager",
                    k_all_ready,
                    "intent=pnpm package.json packageManager pinned 11.9.0",
                    "groups=version_verification"}},
        DetectCase{"compose_and_docker_files",
                   {{"Dockerfile", "FROM x\n"},
                    {"compose.yaml", "services: {}\n"},
                    {"compose.yml", "services: {}\n"},
                    {"docker-compose.yaml", "services: {}\n"},
                    {"docker-compose.yml", "services: {}\n"}},
                   {"package_manager=null",
                    "package_files=",
                    "toolchain_files=",
                    "service_files=docker-compose.yml,docker-compose.yaml,compose.yml,compose.yaml,"
                    "Dockerfile",
                    "check=docker/service/Dockerfile/docker/docker",
                    "check=docker_compose/service/"
                    "docker-compose.yml,docker-compose.yaml,compose.yml,compose.yaml/"
                    "docker,docker-compose/docker",
                    k_no_manager,
                    k_no_toolchain,
                    "action=add_setup_manifest .",
                    "action=add_toolchain_metadata .",
                    k_add_metadata,
                    "intent=none",
                    "groups=project_metadata"}},
        DetectCase{"conflicting_node_versions",
                   {{".nvmrc", "20.11.1\n"},
                    {".node-version", "v20.11.1\n"},
                    {"package.json", R"({"volta": {"node": "18.17.0"}})"}},
                   {"package_manager=null",
                    "package_files=",
                    "toolchain_files=.node-version,.nvmrc,package.json",
                    "service_files=",
                    "check=node/toolchain/.node-version,.nvmrc,package.json/node/node",
                    "req=node:node v20.11.1 .node-version -",
                    "req=node:node 20.11.1 .nvmrc -",
                    "req=node:node 18.17.0 package.json volta",
                    "check=volta/toolchain/package.json/volta/volta",
                    k_json_without_lockfile,
                    "issue=version_conflict: conflicting exact node version declarations: 18.17.0 "
                    "from package.json "
                    "via volta; 20.11.1 from .nvmrc; v20.11.1 from .node-version",
                    "action=create_package_lockfile package.json",
                    "action=resolve_version_conflict node",
                    k_conflict,
                    "intent=none",
                    "groups=project_metadata,version_verification"}},
        DetectCase{
            "declared_manager_conflicts_with_lockfile",
            {{"pnpm-lock.yaml", "lockfileVersion: '9.0'\n"},
             {".nvmrc", "20\n"},
             {"package.json", R"({"packageManager": "yarn@4.2.2"})"}},
            {"package_manager=pnpm",
             "package_files=pnpm-lock.yaml,package.json",
             "toolchain_files=.nvmrc",
             "service_files=",
             "check=node/toolchain/.nvmrc/node/node",
             "req=node:node 20 .nvmrc -",
             "check=pnpm/package_manager/pnpm-lock.yaml,package.json/pnpm,corepack pnpm/pnpm",
             "issue=package_manager_conflict: conflicting JavaScript package manager metadata: "
             "pnpm from "
             "pnpm-lock.yaml; yarn packageManager yarn@4.2.2 from package.json",
             "action=resolve_package_manager_conflict package.json",
             k_conflict,
             "intent=yarn package.json packageManager pinned 4.2.2",
             "groups=project_metadata,version_verification"}}),
    [](const auto& c) { return c.param.name; });

TEST(DetectTexts, fill_fixes_pin_texts_and_next_actions) {
    zorvel::test::TempDir project;
    project.write(".nvmrc", "20.11.1\n");
    project.write("package.json", R"({"volta": {"node": "18.17.0"}})");
    project.write("yarn.lock", "x");
    const SetupReport report = detect_setup_with_paths(project.path(), {});
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0].fix,
              "align declared node versions across .nvmrc, package.json or remove duplicate "
              "version metadata");
    EXPECT_EQ(report.repair_actions[0].action,
              "add package.json packageManager if this project intentionally stays on Yarn; "
              "Corepack can then "
              "activate the pinned release for yarn.lock");
    EXPECT_EQ(report.next_actions[0],
              "pin_package_manager package.json: " + report.repair_actions[0].action);
    // Three tools are missing on an empty search path; the note of each follows the issue.
    EXPECT_EQ(report.tool_unavailable_count, 3u);
    EXPECT_EQ(report.notes.size(), 4u);
    EXPECT_EQ(report.readiness_state, "fix");
    EXPECT_EQ(report.readiness_headline,
              "Fix setup metadata conflicts and install or activate 3 missing setup tool(s)");
    const auto& install = report.repair_actions.back();
    EXPECT_EQ(install.code, "install_setup_tool");
    EXPECT_EQ(install.target, "yarn");
    EXPECT_EQ(install.action,
              "install or activate `yarn or corepack yarn` for yarn.lock; enable or install "
              "Corepack for pinned "
              "package managers, or install the package manager directly");
    EXPECT_FALSE(install.mutates_local_state);
    EXPECT_TRUE(install.requires_user_approval);
}

TEST(DetectTexts, with_no_repair_action_suggest_verification) {
    zorvel::test::TempDir project;
    project.write("go.mod", "module x\n");
    project.write(".tool-versions", "golang 1.22.1\n");
    const AllToolsPath tools;
    const SetupReport ready = detect_setup_with_paths(project.path(), tools.entries());
    EXPECT_EQ(ready.next_actions,
              (Strings{"zorvel setup verify " + project.path().string() + " --json"}));

    // Without tools the report stays "ready" (no issue) while the machine is not.
    const SetupReport missing = detect_setup_with_paths(project.path(), {});
    EXPECT_TRUE(missing.ready);
    EXPECT_EQ(missing.status, "ready");
    EXPECT_FALSE(missing.machine_ready);
    EXPECT_EQ(missing.readiness_state, "missing");
    EXPECT_EQ(missing.readiness_headline, "Install or activate 2 missing setup tool(s)");

    zorvel::test::TempDir empty;
    const SetupReport bare = detect_setup_with_paths(empty.path(), {});
    EXPECT_EQ(bare.next_actions[0],
              "add_setup_manifest .: add a lockfile or setup manifest so Larkspan can replay "
              "install steps");
    // Nothing was checked, so nothing reads ready.
    EXPECT_FALSE(bare.machine_ready);
    EXPECT_EQ(bare.machine_state, "not_checked");
    EXPECT_EQ(bare.not_checked, (Strings{"no setup tool was checked for this project"}));
    EXPECT_TRUE(json::to_sorted(to_json(bare)).contains("package_manager"));
    EXPECT_FALSE(to_json(bare).contains("javascript_package_manager_intent"));
}

TEST(DetectProjectFiles, skip_links_out_fifos_and_large_files_as_absent) {
    zorvel::test::TempDir outside;
    const fs::path secret = outside.write("nvmrc", "20.11.1\n");
    zorvel::test::TempDir project;
    fs::create_symlink(secret, project.path() / ".nvmrc");
    ASSERT_EQ(::mkfifo((project.path() / ".python-version").c_str(), 0644), 0);
    project.write("package.json",
                  R"({"volta": {"node": "18.17.0"}, "pad": ")" + std::string(70 * 1024, 'x')
                      + "\"}");
    project.write("inner", "3.12.1\n");
    fs::create_symlink("inner", project.path() / ".node-version");

    const SetupReport report = detect_setup_with_paths(project.path(), {});
    // The files exist, so they are listed, but nothing is read through the link that leaves,
    // the FIFO or the oversized manifest; a link that stays inside is read.
    EXPECT_EQ(report.toolchain_files, (Strings{".node-version", ".python-version", ".nvmrc"}));
    Strings requirements;
    for (const auto& check : report.tool_checks)
        for (const auto& r : check.version_requirements)
            requirements.push_back(r.requirement + " " + r.source);
    EXPECT_EQ(requirements, (Strings{"3.12.1 .node-version"}));
}

// A dangling link is something there: never advised to be made over, and asks for its
// ecosystem's tool like the file it stands for.
TEST(DetectProjectFiles, a_dangling_link_counts_as_there) {
    zorvel::test::TempDir project;
    project.write("package.json", "{\"name\": \"app\"}\n");
    fs::create_symlink(project.path() / "gone.lock", project.path() / "package-lock.json");
    fs::create_symlink(project.path() / "gone", project.path() / "Gemfile");

    const SetupReport report = detect_setup_with_paths(project.path(), {});
    EXPECT_NE(
        std::find(report.package_files.begin(), report.package_files.end(), "package-lock.json"),
        report.package_files.end())
        << testing::PrintToString(report.package_files);
    for (const auto& issue : report.issues)
        EXPECT_NE(issue.kind, "package_manager") << issue.message;
    EXPECT_NE(std::find(report.toolchain_files.begin(), report.toolchain_files.end(), "Gemfile"),
              report.toolchain_files.end())
        << testing::PrintToString(report.toolchain_files);
    EXPECT_FALSE(report.machine_ready);
}

TEST(CurrentPathEntries, keep_empty_pieces) {
    EXPECT_EQ(split_path_list("/a::/b"), (std::vector<fs::path>{"/a", "", "/b"}));
    EXPECT_EQ(split_path_list(""), (std::vector<fs::path>{""}));
}

} // namespace
} // namespace zorvel::setup
