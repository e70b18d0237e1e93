/*
 * Checks how a tool spec and a list of search directories become a tool check: whether the tool is
 * available, through which command, and which hint and activation options are offered when it is
 * not. Table-driven cases build specs with `spec`, lay fake programs in temporary directories and
 * compare the check field by field. A second table runs version pins through the same function to
 * see which may appear in an offered command. Later tests cover the executable lookup by itself,
 * the JSON form of a check, the Docker case, which also depends on a daemon answering, and
 * platform matching. Directories are passed in explicitly, so tools installed on the machine do
 * not decide the lookups.
 */
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/test/fake_tools.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::setup {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// One spec with the full check expected for it. `name` is used directly as the gtest name, so it
// has to be unique and made of letters, digits and underscores.
struct CheckCase {
    std::string name;
    SetupToolSpec spec;
    Strings tools_on_path; // fake programs placed in the second PATH directory
    // Empty means the tool must not be found; the test derives the expected `available` flag from
    // this, so the two cannot disagree in a row.
    std::optional<std::string> available_command;
    std::string message;
    std::optional<std::string> hint;
    // Codes of the activation options in the order they are offered. An option may be listed here
    // and still add nothing to `commands`.
    Strings option_codes;
    Strings commands; // every command of every option, in order
};

// Builds a spec with a fixed `source`. Fields not named in the initializer keep their defaults,
// and designated initializers have to follow the order in which the struct declares its members.
SetupToolSpec spec(std::string name,
                   Strings required_by,
                   Strings candidates,
                   std::vector<SetupVersionRequirement> reqs = {}) {
    return SetupToolSpec{.name = std::move(name),
                         .source = "toolchain",
                         .required_by = std::move(required_by),
                         .candidate_commands = std::move(candidates),
                         .version_requirements = std::move(reqs)};
}

// A Node.js requirement as if read from `.nvmrc`, with the fourth argument left empty.
SetupVersionRequirement node_req(std::string text) {
    return version_requirement("node", text, ".nvmrc", std::nullopt);
}

class ToolChecks : public testing::TestWithParam<CheckCase> {};

TEST_P(ToolChecks, look_tools_up_on_the_given_path_only) {
    const CheckCase& c = GetParam();
    zorvel::test::TempDir empty_dir;
    zorvel::test::TempDir tools_dir;
    // A directory named like a tool in the first entry must not count as the tool.
    fs::create_directories(empty_dir.path() / "pnpm");
    // Fake programs go into `tools_dir` alone, so a tool can be found only by getting past the
    // earlier entries.
    for (const auto& tool : c.tools_on_path)
        setup::test::write_fake_tool(tools_dir, tool);
    // The list opens with a directory that does not exist, then the one where `pnpm` is a
    // directory, and ends with the fake tools. Neither of the first two may stop the search or
    // count as a hit.
    const SetupToolCheck check = tool_check_from_spec(
        c.spec, {empty_dir.path() / "missing", empty_dir.path(), tools_dir.path()});
    EXPECT_EQ(check.available, c.available_command.has_value());
    EXPECT_EQ(check.available_command, c.available_command);
    EXPECT_EQ(check.message, c.message);
    EXPECT_EQ(check.activation_hint, c.hint);
    Strings codes;
    Strings commands;
    // Commands of all options are flattened into one list, which pins their order across options
    // as well as within each. Every option must also ask for the user's approval, whether or not
    // it has commands.
    for (const auto& option : check.activation_options) {
        codes.push_back(option.code);
        commands.insert(commands.end(), option.commands.begin(), option.commands.end());
        EXPECT_TRUE(option.requires_user_approval);
    }
    EXPECT_EQ(codes, c.option_codes);
    // An option with no commands may not claim to run any. This matters for pins that are refused,
    // where the option stays but its command list is emptied.
    for (const auto& option : check.activation_options)
        EXPECT_FALSE(option.commands.empty() && option.runs_local_commands) << option.code;
    EXPECT_EQ(commands, c.commands);
    // Where the requirement came from and its version pins must pass through unchanged, whether or
    // not the tool was found.
    EXPECT_EQ(check.required_by, c.spec.required_by);
    EXPECT_EQ(check.version_requirements, c.spec.version_requirements);
}

// Candidates are in order of preference. With only `node` present, both pnpm forms are passed over
// and plain `node` is reported.
const Strings k_pnpm_node = {"corepack pnpm exec node", "pnpm exec node", "node"};

INSTANTIATE_TEST_SUITE_P(
    Setup,
    ToolChecks,
    testing::Values(
        CheckCase{"pnpm_via_corepack",
                  spec("pnpm", {"pnpm-lock.yaml", "package.json"}, {"corepack pnpm", "pnpm"}),
                  {"corepack", "pnpm"},
                  "corepack pnpm",
                  "setup tool `pnpm` is available via `corepack pnpm`",
                  std::nullopt,
                  {},
                  {}},
        CheckCase{"pnpm_directory_is_not_a_tool",
                  spec("pnpm", {"pnpm-lock.yaml", "package.json"}, {"corepack pnpm", "pnpm"}),
                  {},
                  std::nullopt,
                  "setup tool `pnpm` was not found on PATH; expected corepack pnpm or pnpm for "
                  "pnpm-lock.yaml, "
                  "package.json",
                  "enable or install Corepack for pinned package managers, or install the package "
                  "manager directly",
                  {"enable_corepack"},
                  {"corepack enable pnpm", "corepack pnpm --version"}},
        CheckCase{"pnpm_based_node_missing",
                  spec("node", {"package.json"}, k_pnpm_node),
                  {},
                  std::nullopt,
                  "setup tool `node` was not found on PATH; expected corepack pnpm exec node or "
                  "pnpm exec node or "
                  "node for package.json",
                  "enable or install Corepack for pinned package managers, or install the package "
                  "manager directly",
                  {"enable_corepack", "activate_node_mise", "activate_node_volta"},
                  {"corepack enable pnpm",
                   "corepack pnpm --version",
                   "mise use -g node@lts",
                   "volta install node@lts"}},
        CheckCase{"node_found_late_in_candidates",
                  spec("node", {"package.json"}, k_pnpm_node),
                  {"node"},
                  "node",
                  "setup tool `node` is available via `node`",
                  std::nullopt,
                  {},
                  {}},
        CheckCase{"node_exact_version",
                  spec("node", {".nvmrc"}, {"node"}, {node_req("20.11.1")}),
                  {},
                  std::nullopt,
                  "setup tool `node` was not found on PATH; expected node for .nvmrc",
                  "install or activate Node.js through mise, asdf, Volta, nvm, or the system "
                  "package manager",
                  {"activate_node_mise", "activate_node_volta"},
                  {"mise use -g node@20.11.1", "volta install node@20.11.1"}},
        CheckCase{"node_channel_uses_default",
                  spec("node", {".nvmrc"}, {"node"}, {node_req("lts/iron")}),
                  {},
                  std::nullopt,
                  "setup tool `node` was not found on PATH; expected node for .nvmrc",
                  "install or activate Node.js through mise, asdf, Volta, nvm, or the system "
                  "package manager",
                  {"activate_node_mise", "activate_node_volta"},
                  {"mise use -g node@lts", "volta install node@lts"}},
        CheckCase{"node_keeps_stored_v",
                  spec("node", {".nvmrc"}, {"node"}, {node_req("v20.11.1")}),
                  {},
                  std::nullopt,
                  "setup tool `node` was not found on PATH; expected node for .nvmrc",
                  "install or activate Node.js through mise, asdf, Volta, nvm, or the system "
                  "package manager",
                  {"activate_node_mise", "activate_node_volta"},
                  {"mise use -g node@v20.11.1", "volta install node@v20.11.1"}},
        CheckCase{"node_command_substitution_offers_no_command",
                  spec("node", {".nvmrc"}, {"node"}, {node_req("20`id`")}),
                  {},
                  std::nullopt,
                  "setup tool `node` was not found on PATH; expected node for .nvmrc",
                  "install or activate Node.js through mise, asdf, Volta, nvm, or the system "
                  "package manager",
                  {"activate_node_mise", "activate_node_volta"},
                  {}},
        CheckCase{"python_separator_offers_no_command",
                  spec("python",
                       {".python-version"},
                       {"python"},
                       {version_requirement("python", "3.11;id", ".python-version", std::nullopt)}),
                  {},
                  std::nullopt,
                  "setup tool `python` was not found on PATH; expected python for .python-version",
                  "install or activate Python through mise, asdf, pyenv, uv, or the system package "
                  "manager",
                  {"activate_python_mise", "activate_python_pyenv"},
                  {}},
        CheckCase{"python_default",
                  spec("python", {".python-version"}, {"python", "python3"}),
                  {},
                  std::nullopt,
                  "setup tool `python` was not found on PATH; expected python or python3 for "
                  ".python-version",
                  "install or activate Python through mise, asdf, pyenv, uv, or the system package "
                  "manager",
                  {"activate_python_mise", "activate_python_pyenv"},
                  {"mise use -g python@3", "pyenv install -s 3", "pyenv global 3"}},
        CheckCase{"python3_found",
                  spec("python", {".python-version"}, {"python", "python3"}),
                  {"python3"},
                  "python3",
                  "setup tool `python` is available via `python3`",
                  std::nullopt,
                  {},
                  {}},
        CheckCase{
            "rust_stable",
            spec("rust",
                 {"rust-toolchain"},
                 {"rustc", "rustup"},
                 {version_requirement("rust", "stable", "rust-toolchain", std::nullopt)}),
            {},
            std::nullopt,
            "setup tool `rust` was not found on PATH; expected rustc or rustup for rust-toolchain",
            "install Rust with rustup or activate a rustc toolchain matching the project pin",
            {"activate_rust_rustup"},
            {"rustup toolchain install stable", "rustup default stable"}},
        CheckCase{"docker_compose",
                  spec("docker_compose", {"compose.yml"}, {"docker", "docker-compose"}),
                  {},
                  std::nullopt,
                  "setup tool `docker_compose` was not found on PATH; expected docker or "
                  "docker-compose for "
                  "compose.yml",
                  "install or activate docker or docker-compose on PATH",
                  {"install_or_activate_on_path"},
                  {}},
        CheckCase{"mise_own_hint",
                  spec("mise", {".mise.toml"}, {"mise"}),
                  {},
                  std::nullopt,
                  "setup tool `mise` was not found on PATH; expected mise for .mise.toml",
                  "install mise or activate a shell where mise is on PATH",
                  {"install_or_activate_on_path"},
                  {}},
        // A package manager with an official installer is offered that, never a version
        // command as an install step.
        CheckCase{"go_installer",
                  spec("go", {"go.mod"}, {"go"}),
                  {},
                  std::nullopt,
                  "setup tool `go` was not found on PATH; expected go for go.mod",
                  "install or activate go on PATH",
                  {"install_go"},
                  {}},
        CheckCase{"uv_installer",
                  spec("uv", {"uv.lock"}, {"uv"}),
                  {},
                  std::nullopt,
                  "setup tool `uv` was not found on PATH; expected uv for uv.lock",
                  "install or activate uv on PATH",
                  {"install_uv"},
                  {}},
        CheckCase{"poetry_installer",
                  spec("poetry", {"poetry.lock"}, {"poetry"}),
                  {},
                  std::nullopt,
                  "setup tool `poetry` was not found on PATH; expected poetry for poetry.lock",
                  "install or activate poetry on PATH",
                  {"install_poetry"},
                  {}},
        CheckCase{"deno_falls_back_without_commands",
                  spec("deno", {"deno.lock"}, {"deno"}),
                  {},
                  std::nullopt,
                  "setup tool `deno` was not found on PATH; expected deno for deno.lock",
                  "install or activate deno on PATH",
                  {"install_or_activate_on_path"},
                  {}},
        CheckCase{"mise_or_asdf_finds_asdf",
                  spec("mise_or_asdf", {".tool-versions"}, {"mise", "asdf"}),
                  {"asdf"},
                  "asdf",
                  "setup tool `mise_or_asdf` is available via `asdf`",
                  std::nullopt,
                  {},
                  {}},
        CheckCase{
            "bun_nix_docker_devcontainer_have_no_commands",
            spec("devcontainer", {"devcontainer.json"}, {"devcontainer", "docker"}),
            {},
            std::nullopt,
            "setup tool `devcontainer` was not found on PATH; expected devcontainer or docker for "
            "devcontainer.json",
            "install the Dev Containers CLI and Docker, or open the project in a "
            "devcontainer-capable editor",
            {"install_devcontainer_cli"},
            {}}),
    [](const auto& c) { return c.param.name; });

// A Rust version pin and whether it may be placed in an offered command.
struct PlausibleCase {
    std::string name;
    std::string version;
    bool offered;
};

class PlausibleVersion : public testing::TestWithParam<PlausibleCase> {};

// The directory list is empty, so `rustc` is never found and the check has to offer activation.
// Rust without a refused pin gives two commands, which makes it easy to see whether the version
// was accepted.
TEST_P(PlausibleVersion, decides_whether_a_rust_pin_is_offered_as_a_command) {
    const PlausibleCase& c = GetParam();
    const SetupToolCheck check = tool_check_from_spec(
        spec("rust",
             {"rust-toolchain"},
             {"rustc"},
             {version_requirement("rust", c.version, "rust-toolchain", std::nullopt)}),
        {});
    // A refused version still leaves the one option in place. The check is fatal because the
    // comparison below reads entry 0.
    ASSERT_EQ(check.activation_options.size(), 1U);
    // An accepted version appears in both commands exactly as written; a refused one yields no
    // command at all, not a cleaned-up or default version.
    const Strings expected =
        c.offered ? Strings{"rustup toolchain install " + c.version, "rustup default " + c.version}
                  : Strings{};
    EXPECT_EQ(check.activation_options[0].commands, expected);
}

// Dots, a hyphen, a plus sign and a leading `v` are accepted. The refused pins hold characters a
// shell gives meaning to, such as `;`, `$` and `&`, or a tab, which would split the argument. The
// last row has harmless characters only and is refused for its length: 2 characters plus 70 digits
// make 72.
INSTANTIATE_TEST_SUITE_P(Setup,
                         PlausibleVersion,
                         testing::Values(PlausibleCase{"exact", "1.75.0", true},
                                         PlausibleCase{"prerelease", "1.76.0-beta.1+b2", true},
                                         PlausibleCase{"leading_v", "v1.75", true},
                                         PlausibleCase{"semicolon", "1.75.0;id", false},
                                         PlausibleCase{"backquote", "1`id`", false},
                                         PlausibleCase{"dollar", "1$HOME", false},
                                         PlausibleCase{"tab", "1\tid", false},
                                         PlausibleCase{"ampersand", "1&id", false},
                                         PlausibleCase{
                                             "overlong", "1." + std::string(70, '1'), false}),
                         [](const auto& c) { return c.param.name; });

// A full path is taken as it is and needs no directory list. A relative name with a slash is not
// joined to the listed directories, so `bin/tool` is not found although it exists under `dir`. A
// bare name is looked up in the list alone, and an empty list finds nothing, with no fallback to
// the process's own PATH.
TEST(ResolveExecutable, takes_a_path_with_a_slash_by_itself) {
    zorvel::test::TempDir dir;
    const fs::path tool = setup::test::write_fake_tool(dir, "bin/tool");
    EXPECT_EQ(resolve_executable_in_paths(tool.string(), {}), tool);
    EXPECT_EQ(resolve_executable_in_paths("bin/tool", {dir.path()}), std::nullopt);
    EXPECT_EQ(resolve_executable_in_paths("tool", {dir.path() / "bin"}),
              dir.path() / "bin" / "tool");
    EXPECT_EQ(resolve_executable_in_paths("tool", {}), std::nullopt);
}

// Relative entries would make the result depend on the current directory, so a lookup must pass
// over them even when they lead to a real program.
TEST(ResolveExecutable, ignores_relative_and_empty_entries) {
    zorvel::test::TempDir dir;
    const fs::path tool = setup::test::write_fake_tool(dir, "bin/tool");
    const fs::path relative = fs::relative(dir.path() / "bin", fs::current_path());
    // Proves that the relative path does reach the tool from here. Without this, the empty results
    // below could just mean that the file was not there.
    ASSERT_TRUE(fs::exists(relative / "tool"));
    // Covers three entries that depend on the current directory: a relative path, an empty path
    // and a single dot.
    EXPECT_EQ(resolve_executable_in_paths("tool", {relative, fs::path(), fs::path(".")}),
              std::nullopt);
    EXPECT_EQ(resolve_executable_in_paths((relative / "tool").string(), {}), std::nullopt);
    // A relative entry is skipped without ending the search: the absolute one after it still
    // matches, and the result is the absolute path although both lead to the same file.
    EXPECT_EQ(resolve_executable_in_paths("tool", {relative, dir.path() / "bin"}), tool);
}

// The two states differ in shape. An available tool has no hint or options keys at all, while a
// missing tool keeps the `available_command` key and sets it to null, so readers of the JSON can
// count on that key in both.
TEST(ToolCheckJson, leaves_out_hint_and_options_of_an_available_tool) {
    zorvel::test::TempDir dir;
    setup::test::write_fake_tool(dir, "docker");
    // Has to stay alive until the first check is done, since finding the `docker` program is not
    // enough for the tool to count as available.
    const setup::test::ScopedDockerDaemon daemon;
    const auto found =
        to_json(tool_check_from_spec(spec("docker", {"Dockerfile"}, {"docker"}), {dir.path()}));
    EXPECT_FALSE(found.contains("activation_hint"));
    EXPECT_FALSE(found.contains("activation_options"));
    EXPECT_EQ(found["available_command"], "docker");
    // With no directories the client itself is missing, so this result does not depend on the
    // daemon that is still in scope.
    const auto missing =
        to_json(tool_check_from_spec(spec("docker", {"Dockerfile"}, {"docker"}), {}));
    EXPECT_TRUE(missing["available_command"].is_null());
    ASSERT_EQ(missing["activation_options"].size(), 1u);
    EXPECT_EQ(missing["activation_options"][0]["code"], "install_docker_desktop");
    EXPECT_EQ(missing["activation_options"][0]["docs_url"], "https://docs.docker.com/get-docker/");
}

// A container check counts only where a Docker daemon answers, whatever client is found.
TEST(DockerCheck, counts_only_with_a_daemon_that_answers) {
    // The fake client stays in place for the whole test, so the blocks below differ only in the
    // daemon.
    zorvel::test::TempDir dir;
    setup::test::write_fake_tool(dir, "docker");
    // A lambda, so that every call runs the check anew under the environment of the block it is
    // in; a result stored once would be the same in all three.
    const auto check = [&] {
        return tool_check_from_spec(spec("docker_compose", {"compose.yaml"}, {"docker"}),
                                    {dir.path()});
    };
    {
        // Lives only to the end of this block, so no daemon set up here is left to answer in the
        // blocks that follow.
        const setup::test::ScopedDockerDaemon daemon;
        EXPECT_TRUE(check().available) << check().message;
    }
    {
        // The directory exists but holds no socket, so the address is well formed and nothing can
        // answer on it.
        zorvel::test::TempDir nowhere;
        const setup::test::ScopedVariable host(
            "DOCKER_HOST", "unix://" + (nowhere.path() / "docker.sock").string());
        const auto silent = check();
        EXPECT_FALSE(silent.available);
        EXPECT_EQ(silent.unavailable_reason,
                  "no Docker daemon answered at `" + (nowhere.path() / "docker.sock").string()
                      + "`");
        // A client without a daemon is treated like a missing tool in that the user is still
        // offered a way forward.
        ASSERT_FALSE(silent.activation_options.empty());
    }
    {
        const setup::test::ScopedVariable host("DOCKER_HOST", "tcp://127.0.0.1:1");
        EXPECT_FALSE(check().available) << "a daemon Larkspan does not ask is not counted";
    }
}

// `all` matches from either side, and `unix` covers `macos` and `linux` but not `windows`. Names
// are compared with case, so `Linux` does not match `linux`; callers have to pass lower-case
// names.
TEST(PlatformMatch, accepts_all_equal_and_unix_family) {
    EXPECT_TRUE(setup_platform_matches("unix", "macos"));
    EXPECT_TRUE(setup_platform_matches("unix", "linux"));
    EXPECT_FALSE(setup_platform_matches("unix", "windows"));
    EXPECT_TRUE(setup_platform_matches("all", "windows"));
    EXPECT_TRUE(setup_platform_matches("unix", "all"));
    EXPECT_TRUE(setup_platform_matches("unix", "unix"));
    EXPECT_FALSE(setup_platform_matches("Linux", "linux"));
}

} // namespace
} // namespace zorvel::setup
