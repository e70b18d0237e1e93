#include <zorvel/setup/version_probe.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/sandbox.hpp>
#include <zorvel/test/fake_tools.hpp>
#include <zorvel/test/process_gone.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace zorvel::setup {
namespace {

struct TokenCase {
    std::string name;
    std::string output;
    std::optional<std::string> token;
};

class VersionToken : public testing::TestWithParam<TokenCase> {};

TEST_P(VersionToken, picks_the_first_version_like_piece) {
    EXPECT_EQ(parse_version_token(GetParam().output), GetParam().token);
}

INSTANTIATE_TEST_SUITE_P(
    Setup,
    VersionToken,
    testing::Values(TokenCase{"word_then_version", "sometool version 2.43.0", "2.43.0"},
                    TokenCase{"leading_v", "v20.11.0", "20.11.0"},
                    TokenCase{"double_v", "vv1.2", "1.2"},
                    TokenCase{"upper_v", "V1.2.3", std::nullopt},
                    TokenCase{"first_wins", "sometool 1.75.0 (build 4.2 2023-12-21)", "1.75.0"},
                    TokenCase{"punctuation", "(1.2.3),", "1.2.3"},
                    TokenCase{"prerelease_and_build", "1.2.3-beta+4", "1.2.3-beta+4"},
                    TokenCase{"underscore", "1.2_3", std::nullopt},
                    TokenCase{"slash", "1.2.3/linux", std::nullopt},
                    TokenCase{"no_dot", "10", std::nullopt},
                    TokenCase{"letters_first", "st version st1.21.5 linux/amd64", std::nullopt}),
    [](const auto& c) { return c.param.name; });

struct ProbeCase {
    std::string name;
    std::string body;
    VersionCommandOutcome expected;
    std::chrono::milliseconds deadline = k_version_probe_deadline;
};

class VersionProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(VersionProbe, maps_the_child_to_an_outcome) {
    zorvel::test::TempDir project;
    zorvel::test::TempDir bin;
    setup::test::write_fake_tool(bin, "tool", GetParam().body);
    EXPECT_EQ(run_version_command(project.path(), "tool", {bin.path()}, GetParam().deadline),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Setup,
    VersionProbe,
    testing::Values(
        ProbeCase{"normal_output", "echo 'tool 1.2.3'\n", {VersionCommandStatus::Version, "1.2.3"}},
        ProbeCase{
            "stderr_only", "echo 'Tool 3.12.1' >&2\n", {VersionCommandStatus::Version, "3.12.1"}},
        ProbeCase{"stdout_wins",
                  "echo 'e 9.9.9' >&2\necho 'o 1.0.0'\n",
                  {VersionCommandStatus::Version, "1.0.0"}},
        ProbeCase{"no_token",
                  "echo 'st version st1.21.5 linux/amd64'\n",
                  {VersionCommandStatus::Unparseable, ""}},
        ProbeCase{
            "non_zero_after_version", "echo 1.2.3\nexit 1\n", {VersionCommandStatus::Failed, ""}},
        ProbeCase{
            "killed_by_signal", "echo 1.2.3\nkill -9 $$\n", {VersionCommandStatus::Failed, ""}},
        ProbeCase{"large_output",
                  "echo 'tool 4.5.6'\ni=0\nwhile [ $i -lt 1600 ]; do\n"
                  "  echo 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'\n  "
                  "i=$((i+1))\ndone\n",
                  {VersionCommandStatus::Version, "4.5.6"}},
        ProbeCase{"background_child_holds_stdout",
                  "sleep 5 &\necho 7.8.9\n",
                  {VersionCommandStatus::Version, "7.8.9"}},
        ProbeCase{"sleeps_past_the_deadline",
                  "sleep 5\necho 1.0.0\n",
                  {VersionCommandStatus::TimedOut, ""},
                  std::chrono::milliseconds(300)},
        // A shim that takes seconds on a loaded machine still answers under the default.
        ProbeCase{"slow_shim_within_the_default_deadline",
                  "sleep 2.5\necho 3.11.7\n",
                  {VersionCommandStatus::Version, "3.11.7"}}),
    [](const auto& c) { return c.param.name; });

TEST(VersionProbeCommand, runs_the_resolved_shim_with_its_arguments_in_the_project) {
    zorvel::test::TempDir project;
    zorvel::test::TempDir bin;
    // Its fake tool leaves its marks from inside the sandbox.
    const zorvel::process::SandboxWritableForTests writable({bin.path()});
    const auto marker = bin.path() / "calls";
    setup::test::write_fake_tool(bin,
                                 "corepack",
                                 "printf '%s|' \"$@\" >> '" + marker.string() + "'\npwd >> '"
                                     + marker.string() + "'\necho 0.31.0\n");
    EXPECT_EQ(run_version_command(project.path(), "  corepack   pnpm ", {bin.path()}),
              (VersionCommandOutcome{VersionCommandStatus::Version, "0.31.0"}));
    auto calls = files::read_file(marker);
    ASSERT_TRUE(calls);
    EXPECT_EQ(*calls, "pnpm|--version|" + project.path().string() + "\n");

    // go takes a subcommand, not the flag.
    setup::test::write_fake_tool(bin,
                                 "go",
                                 "printf '%s|' \"$@\" > '" + marker.string()
                                     + "'\necho go version go1.22.1 linux/amd64\n");
    EXPECT_EQ(run_version_command(project.path(), "go", {bin.path()}),
              (VersionCommandOutcome{VersionCommandStatus::Version, "1.22.1"}));
    EXPECT_EQ(files::read_file(marker).value_or(""), "version|");
}

TEST(VersionProbeCommand, fails_for_an_empty_or_unknown_program) {
    zorvel::test::TempDir project;
    EXPECT_EQ(run_version_command(project.path(), "", {}).status, VersionCommandStatus::Failed);
    EXPECT_EQ(run_version_command(project.path(), "/no/such/larkspan-tool", {}).status,
              VersionCommandStatus::Failed);
}

TEST(VersionProbeCommand, never_runs_a_tool_found_through_a_relative_entry) {
    zorvel::test::TempDir project;
    const auto marker = project.path() / "ran";
    setup::test::write_fake_tool(project, "tool", "touch '" + marker.string() + "'\necho 1.0.0\n");
    const auto relative =
        std::filesystem::relative(project.path(), std::filesystem::current_path());
    for (const auto& entry : {relative, std::filesystem::path(), std::filesystem::path(".")})
        EXPECT_EQ(run_version_command(project.path(), "tool", {entry}).status,
                  VersionCommandStatus::Failed)
            << entry;
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(VersionProbeCommand, ends_what_the_probe_left_running) {
    zorvel::test::TempDir project;
    zorvel::test::TempDir bin;
    // The pid the tool notes is this machine's only outside the sandbox's own pid space
    // (the sandbox ends its tree by itself).
    const char* was = std::getenv("LARKSPAN_SANDBOX");
    const std::optional<std::string> sandbox_was =
        was != nullptr ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("LARKSPAN_SANDBOX", "off", 1);
    const auto marker = bin.path() / "pid";
    setup::test::write_fake_tool(bin,
                                 "tool",
                                 "sleep 30 >/dev/null 2>&1 &\necho $! > '" + marker.string()
                                     + "'\necho 1.0.0\n");
    EXPECT_EQ(run_version_command(project.path(), "tool", {bin.path()}).status,
              VersionCommandStatus::Version);
    if (sandbox_was)
        ::setenv("LARKSPAN_SANDBOX", sandbox_was->c_str(), 1);
    else
        ::unsetenv("LARKSPAN_SANDBOX");
    const auto pid = files::read_file(marker);
    ASSERT_TRUE(pid);
    const pid_t background = std::stoi(*pid);
    const bool gone =
        zorvel::test::process_gone_within(background, std::chrono::milliseconds(2000));
    EXPECT_TRUE(gone);
    if (!gone)
        ::kill(background, SIGKILL);
}

TEST(VersionProbeCommand, passes_only_the_basics_and_the_tools_own_variables) {
    zorvel::test::TempDir project;
    zorvel::test::TempDir bin;
    // Its fake tool leaves its marks from inside the sandbox.
    const zorvel::process::SandboxWritableForTests writable({bin.path()});
    const auto marker = bin.path() / "env";
    setup::test::write_fake_tool(bin, "cargo", "env > '" + marker.string() + "'\necho 1.0.0\n");
    const std::vector<std::pair<const char*, const char*>> set{
        {"ZORVEL_DAEMON_TOKEN", "t0ken"},
        {"ZORVEL_VAULT_PASSPHRASE", "pass"},
        {"ZORVEL_API_KEY_VALUE", "secret"},
        {"ZORVEL_SETUP_PROBE_SEEN", "not-a-secret-either"},
        {"CARGO_HOME", "/opt/cargo"}};
    for (const auto& [name, value] : set)
        ::setenv(name, value, 1);
    const auto outcome = run_version_command(project.path(), "cargo", {bin.path()});
    for (const auto& [name, value] : set)
        ::unsetenv(name);
    EXPECT_EQ(outcome.status, VersionCommandStatus::Version);
    auto env = files::read_file(marker);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->find("ZORVEL_"), std::string::npos) << *env;
    EXPECT_NE(env->find("CARGO_HOME=/opt/cargo"), std::string::npos) << *env;
    EXPECT_NE(env->find("RUSTUP_AUTO_INSTALL=0"), std::string::npos) << *env;
}

// Fake managers that behave like the real ones: each downloads or hands over to the
// project's own program unless its environment forbids it, and leaves a mark when it does.
struct ProbeGuardCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> project_files{};
    std::vector<std::pair<std::string, std::string>> tools{};
    std::vector<std::pair<std::string, std::string>> links{}; // name -> target, in bin
    std::string command{};
    VersionCommandStatus expected = VersionCommandStatus::Failed;
    bool tools_inside_workspace = false;
};

class VersionProbeGuard : public testing::TestWithParam<ProbeGuardCase> {};

std::string filled(std::string text, const std::string& mark, const std::string& project) {
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"@MARK@", mark}, {"@PROJECT@", project}}) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from))
            text.replace(at, from.size(), to);
    }
    return text;
}

TEST_P(VersionProbeGuard, never_downloads_or_hands_over_to_the_project) {
    const auto& c = GetParam();
    zorvel::test::TempDir ws;
    zorvel::test::TempDir outside;
    ws.write(".zorvel/workspace.yaml", "schema_version: 1\n");
    const auto project = ws.path() / "stranger";
    const auto bin = c.tools_inside_workspace ? ws.path() / "stranger" / "bin" : outside.path();
    const auto mark = outside.path() / "mark";
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(bin);
    for (const auto& [file, text] : c.project_files) {
        const auto path = project / file;
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(files::write_file_atomic(path, filled(text, mark, project)));
        ::chmod(path.c_str(), 0755);
    }
    for (const auto& [name, body] : c.tools) {
        const auto path = bin / name;
        ASSERT_TRUE(files::write_file_atomic(path, "#!/bin/sh\n" + filled(body, mark, project)));
        ::chmod(path.c_str(), 0755);
    }
    for (const auto& [name, target] : c.links)
        std::filesystem::create_symlink(target, bin / name);

    const auto outcome = run_version_command(project, c.command, {bin});
    EXPECT_EQ(outcome.status, c.expected) << outcome.version << outcome.reason;
    EXPECT_FALSE(std::filesystem::exists(mark)) << "asked to download or hand over";
    const bool explained = c.expected == VersionCommandStatus::NotInstalled
                           || c.expected == VersionCommandStatus::Refused;
    EXPECT_EQ(outcome.reason.empty(), !explained) << outcome.reason;
}

// `rustup`, called as its proxy `rustc`, installs the pinned toolchain unless told not to.
constexpr const char* k_rustup =
    "if [ \"$RUSTUP_AUTO_INSTALL\" != 0 ]; then touch '@MARK@'; echo 'rustc 1.98.0'; exit 0; fi\n"
    "echo \"error: toolchain '1.98.0-x86_64-unknown-linux-gnu' is not installed\" >&2\n"
    "exit 1\n";
// rustup running the toolchain folder a project names.
constexpr const char* k_rustup_path_toolchain =
    "if grep -q '^path' rust-toolchain.toml; then ./tc/bin/rustc --version; exit; fi\n"
    "echo 'rustc 1.80.0'\n";
constexpr const char* k_corepack =
    "if [ \"$COREPACK_ENABLE_NETWORK\" != 0 ] || [ \"$COREPACK_ENABLE_AUTO_PIN\" != 0 ]; then\n"
    "  touch '@MARK@'; echo 9.1.0; exit 0\nfi\n"
    "echo \"Usage Error: Network access disabled by the environment; can't reach npm repository "
    "https://registry.npmjs.org\" >&2\nexit 1\n";
constexpr const char* k_yarn =
    "if [ \"$YARN_IGNORE_PATH\" != 1 ] && grep -q yarn-path .yarnrc 2>/dev/null; then\n"
    "  exec ./tools/yarn.js \"$@\"\nfi\necho 1.22.22\n";
constexpr const char* k_go =
    "if [ \"$GOTOOLCHAIN\" != local ]; then touch '@MARK@'; echo 'go version go1.99.0'; exit; fi\n"
    "echo 'go: go.mod requires go >= 1.99.0 (running go 1.22.1; GOTOOLCHAIN=local)' >&2\n"
    "exit 1\n";
// pnpm puts the project's node_modules/.bin first for `exec`, and may switch to the
// pnpm the project pins.
constexpr const char* k_pnpm =
    "if [ \"$1\" = exec ]; then PATH=\"$PWD/node_modules/.bin:$PATH\"; shift; exec \"$@\"; fi\n"
    "if [ \"$npm_config_manage_package_manager_versions\" != false ]; then touch '@MARK@'; fi\n"
    "echo 9.1.0\n";
constexpr const char* k_project_program = "#!/bin/sh\ntouch '@MARK@'\necho 9.9.9\n";

INSTANTIATE_TEST_SUITE_P(
    Setup,
    VersionProbeGuard,
    testing::Values(
        ProbeGuardCase{.name = "rustup_would_install_the_pin",
                  .project_files = {{"rust-toolchain.toml", "[toolchain]\nchannel = \"1.98.0\"\n"}},
                  .tools = {{"rustup", k_rustup}},
                  .links = {{"rustc", "rustup"}},
                  .command = "rustc",
                  .expected = VersionCommandStatus::NotInstalled},
        ProbeGuardCase{.name = "cargo_through_rustup_would_install_the_pin",
                  .project_files = {{"rust-toolchain", "1.98.0\n"}},
                  .tools = {{"rustup", k_rustup}},
                  .links = {{"cargo", "rustup"}},
                  .command = "cargo",
                  .expected = VersionCommandStatus::NotInstalled},
        ProbeGuardCase{.name = "rust_toolchain_folder_in_the_project",
                  .project_files = {{"rust-toolchain.toml", "[toolchain]\npath = \"./tc\"\n"},
                                    {"tc/bin/rustc", k_project_program}},
                  .tools = {{"rustup", k_rustup_path_toolchain}},
                  .links = {{"rustc", "rustup"}},
                  .command = "rustc",
                  .expected = VersionCommandStatus::Refused},
        ProbeGuardCase{.name = "corepack_would_download_the_pinned_pnpm",
                  .project_files = {{"package.json", R"({"packageManager": "pnpm@9.1.0"})"}},
                  .tools = {{"corepack", k_corepack}},
                  .command = "corepack pnpm",
                  .expected = VersionCommandStatus::NotInstalled},
        ProbeGuardCase{.name = "yarn_path_hands_over_to_a_project_script",
                  .project_files = {{".yarnrc", "yarn-path \"./tools/yarn.js\"\n"},
                                    {"tools/yarn.js", k_project_program}},
                  .tools = {{"yarn", k_yarn}},
                  .command = "yarn",
                  .expected = VersionCommandStatus::Version},
        ProbeGuardCase{.name = "go_toolchain_switch",
                  .project_files = {{"go.mod", "module x\n\ngo 1.99.0\n"}},
                  .tools = {{"go", k_go}},
                  .command = "go",
                  .expected = VersionCommandStatus::NotInstalled},
        ProbeGuardCase{.name = "pnpm_exec_prefers_the_projects_node",
                  .project_files = {{"node_modules/.bin/node", k_project_program}},
                  .tools = {{"pnpm", k_pnpm}, {"node", "echo v20.11.1\n"}},
                  .command = "pnpm exec node",
                  .expected = VersionCommandStatus::Version},
        ProbeGuardCase{.name = "pnpm_would_switch_to_the_pinned_pnpm",
                  .project_files = {{"package.json", R"({"packageManager": "pnpm@9.1.0"})"}},
                  .tools = {{"pnpm", k_pnpm}},
                  .command = "pnpm",
                  .expected = VersionCommandStatus::Version},
        ProbeGuardCase{.name = "tool_versions_names_a_local_path",
                  .project_files = {{".tool-versions", "nodejs path:./evil\n"},
                                    {"evil/bin/node", k_project_program}},
                  .tools = {{"node", "exec '@PROJECT@/evil/bin/node'\n"}},
                  .command = "node",
                  .expected = VersionCommandStatus::Refused},
        ProbeGuardCase{.name = "program_inside_the_workspace",
                  .tools = {{"node", "touch '@MARK@'\necho v20.1.0\n"}},
                  .command = "node",
                  .expected = VersionCommandStatus::Refused,
                  .tools_inside_workspace = true}),
    [](const auto& c) { return c.param.name; });

TEST(VersionProbeCommand, sets_the_switches_of_every_manager) {
    const auto env = probe_environment();
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"COREPACK_ENABLE_NETWORK", "0"},
                                                          {"COREPACK_ENABLE_DOWNLOAD_PROMPT", "0"},
                                                          {"RUSTUP_AUTO_INSTALL", "0"},
                                                          {"YARN_IGNORE_PATH", "1"},
                                                          {"GOTOOLCHAIN", "local"},
                                                          {"MISE_AUTO_INSTALL", "0"},
                                                          {"UV_PYTHON_DOWNLOADS", "never"}}) {
        ASSERT_TRUE(env.contains(name)) << name;
        EXPECT_EQ(env.at(name), value) << name;
    }
}

} // namespace
} // namespace zorvel::setup
