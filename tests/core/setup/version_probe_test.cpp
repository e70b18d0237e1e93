#include "fake_tools.hpp"

#include <zorvel/setup/version_probe.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/process_gone.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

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
};

class VersionProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(VersionProbe, maps_the_child_to_an_outcome) {
    zorvel::test::TempDir project;
    zorvel::test::TempDir bin;
    setup::test::write_fake_tool(bin, "tool", GetParam().body);
    EXPECT_EQ(run_version_command(project.path(), "tool", {bin.path()}), GetParam().expected);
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
                  {VersionCommandStatus::TimedOut, ""}}),
    [](const auto& c) { return c.param.name; });

TEST(VersionProbeCommand, runs_the_resolved_shim_with_its_arguments_in_the_project) {
    zorvel::test::TempDir project;
    zorvel::test::TempDir bin;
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
    const auto marker = bin.path() / "pid";
    setup::test::write_fake_tool(bin,
                                 "tool",
                                 "sleep 30 >/dev/null 2>&1 &\necho $! > '" + marker.string()
                                     + "'\necho 1.0.0\n");
    EXPECT_EQ(run_version_command(project.path(), "tool", {bin.path()}).status,
              VersionCommandStatus::Version);
    const auto pid = files::read_file(marker);
    ASSERT_TRUE(pid);
    const pid_t background = std::stoi(*pid);
    const bool gone =
        zorvel::test::process_gone_within(background, std::chrono::milliseconds(2000));
    EXPECT_TRUE(gone);
    if (!gone)
        ::kill(background, SIGKILL);
}

TEST(VersionProbeCommand, withholds_secrets_from_the_environment) {
    zorvel::test::TempDir project;
    zorvel::test::TempDir bin;
    const auto marker = bin.path() / "env";
    setup::test::write_fake_tool(bin, "tool", "env > '" + marker.string() + "'\necho 1.0.0\n");
    ::setenv("ZORVEL_DAEMON_TOKEN", "t0ken", 1);
    ::setenv("ZORVEL_VAULT_PASSPHRASE", "pass", 1);
    ::setenv("ZORVEL_API_KEY_VALUE", "secret", 1);
    ::setenv("ZORVEL_SETUP_PROBE_SEEN", "kept", 1);
    const auto outcome = run_version_command(project.path(), "tool", {bin.path()});
    ::unsetenv("ZORVEL_DAEMON_TOKEN");
    ::unsetenv("ZORVEL_VAULT_PASSPHRASE");
    ::unsetenv("ZORVEL_API_KEY_VALUE");
    ::unsetenv("ZORVEL_SETUP_PROBE_SEEN");
    EXPECT_EQ(outcome.status, VersionCommandStatus::Version);
    auto env = files::read_file(marker);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->find("ZORVEL_DAEMON_TOKEN"), std::string::npos);
    EXPECT_EQ(env->find("ZORVEL_VAULT_PASSPHRASE"), std::string::npos);
    EXPECT_EQ(env->find("ZORVEL_API_KEY_VALUE"), std::string::npos);
    EXPECT_NE(env->find("ZORVEL_SETUP_PROBE_SEEN=kept"), std::string::npos);
}

} // namespace
} // namespace zorvel::setup
