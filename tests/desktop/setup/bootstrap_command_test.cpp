#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <larkspan/desktop/setup/bootstrap_command.hpp>

namespace larkspan::desktop::setup {
namespace {

namespace zs = zorvel::setup;
using zorvel::json::Json;
using Strings = std::vector<std::string>;

struct SplitCase {
    std::string name{};
    std::string line{};
    Strings words{};
    std::string error{};
};

class SplitBootstrapCommand : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitBootstrapCommand, splits_without_a_shell) {
    const auto& c = GetParam();
    const auto words = split_setup_bootstrap_command(c.line);
    if (c.error.empty()) {
        ASSERT_TRUE(words) << words.error().message();
        EXPECT_EQ(*words, c.words);
    } else {
        ASSERT_FALSE(words);
        EXPECT_EQ(words.error().message(), "invalid command: " + c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines,
    SplitBootstrapCommand,
    testing::Values(
        SplitCase{.name = "plain", .line = "npm install", .words = {"npm", "install"}},
        SplitCase{.name = "quoted_argument",
                  .line = "pip install 'requests>=2'",
                  .words = {"pip", "install", "requests>=2"}},
        SplitCase{.name = "operator_inside_a_word", .line = "echo a>b", .words = {"echo", "a>b"}},
        SplitCase{.name = "adjacent_quotes_join", .line = "echo 'it''s'", .words = {"echo", "its"}},
        SplitCase{.name = "empty_quotes_add_nothing", .line = "echo \"\"", .words = {"echo"}},
        SplitCase{.name = "backslash_is_plain", .line = "a\\ b", .words = {"a\\", "b"}},
        SplitCase{.name = "unicode_blank_splits",
                  .line = "mise\u00a0use\u3000-g",
                  .words = {"mise", "use", "-g"}},
        SplitCase{.name = "lone_ampersand_passes", .line = "echo &", .words = {"echo", "&"}},
        SplitCase{.name = "lone_operator",
                  .line = "echo a > b",
                  .error = "bootstrap command must not use shell control operators"},
        SplitCase{.name = "and_operator",
                  .line = "true && rm -rf x",
                  .error = "bootstrap command must not use shell control operators"},
        SplitCase{.name = "unterminated_quote",
                  .line = "npm install 'left open",
                  .error = "bootstrap command has an unterminated quote"},
        SplitCase{.name = "backquote",
                  .line = "echo '`id`'",
                  .error = "bootstrap command contains shell interpolation syntax"},
        SplitCase{.name = "command_substitution",
                  .line = "echo $(id)",
                  .error = "bootstrap command contains shell interpolation syntax"},
        SplitCase{.name = "two_lines",
                  .line = "npm install\nrm -rf x",
                  .error = "bootstrap command must be a single line"},
        SplitCase{.name = "blank", .line = "   ", .error = "bootstrap command is required"},
        SplitCase{
            .name = "only_quotes", .line = "'' \"\"", .error = "bootstrap command is required"}),
    [](const auto& param_info) { return param_info.param.name; });

zs::SetupBootstrapPlanReport plan_with_one_step(std::string command) {
    zs::SetupBootstrapPlanReport plan;
    plan.tools.emplace_back().name = "node";
    plan.groups.emplace_back().code = "language_runtimes";
    auto& step = plan.steps.emplace_back();
    step.tool = "node";
    step.option_code = "activate_node_mise";
    step.platform = "all";
    step.commands = {std::move(command)};
    step.runs_local_commands = true;
    return plan;
}

TEST(ValidateSetupBootstrapPlan, refuses_disclosure_flags_and_secret_looking_commands) {
    EXPECT_TRUE(validate_setup_bootstrap_plan({}));
    // A credential in a command line is secret-looking like any other.
    EXPECT_FALSE(validate_setup_bootstrap_plan(
        plan_with_one_step("curl -H 'Authorization: Bearer abc' https://example.invalid")));
    EXPECT_TRUE(validate_setup_bootstrap_plan(plan_with_one_step("mise use -g node@20")));

    const auto message = [](const zs::SetupBootstrapPlanReport& plan) {
        const auto checked = validate_setup_bootstrap_plan(plan);
        return checked ? std::string("passed") : checked.error().text();
    };
    auto flagged = plan_with_one_step("mise use -g node@20");
    flagged.secret_values_returned = true;
    EXPECT_EQ(message(flagged), "setup bootstrap response included sensitive disclosure flags");
    auto group = plan_with_one_step("mise use -g node@20");
    group.groups[0].file_contents_returned = true;
    EXPECT_EQ(message(group), "setup bootstrap response included unsafe tool metadata");
    EXPECT_EQ(message(plan_with_one_step("export API_KEY=abc")),
              "setup bootstrap response included unsafe tool metadata");
}

TEST(SetupBootstrapStep, keys_keep_colons_and_only_exact_platform_words_run_here) {
    EXPECT_EQ(setup_bootstrap_step_key("node", "opt:with:colons"), "node:opt:with:colons");
    EXPECT_TRUE(setup_bootstrap_platform_matches_current("linux"));
    EXPECT_TRUE(setup_bootstrap_platform_matches_current("unix"));
    EXPECT_TRUE(setup_bootstrap_platform_matches_current("all"));
    EXPECT_FALSE(setup_bootstrap_platform_matches_current("Linux"));
    EXPECT_FALSE(setup_bootstrap_platform_matches_current(" linux"));
    EXPECT_FALSE(setup_bootstrap_platform_matches_current("macos"));
}

TEST(SetupBootstrapCommandInput, reads_objects_and_five_value_arrays) {
    const auto input = decode_setup_bootstrap_command_input(Json::parse(
        R"({"tool":"node","option_code":"activate_node_mise","command":"mise use","confirmed":true,"extra":1})"));
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->platform, std::nullopt);
    EXPECT_TRUE(input->confirmed);
    EXPECT_EQ(
        zorvel::json::dump_compact(to_json(*input)),
        R"({"platform":null,"tool":"node","option_code":"activate_node_mise","command":"mise use","confirmed":true})");

    const auto array =
        decode_setup_bootstrap_command_input(Json::parse(R"(["macos","node","x","y",false])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->platform, "macos");

    const auto error = [](const char* text) {
        const auto decoded = decode_setup_bootstrap_command_input(Json::parse(text));
        return decoded ? std::string("decoded") : decoded.error();
    };
    EXPECT_NE(error(R"({"tool":"a","option_code":"b","command":"c"})").find("confirmed"),
              std::string::npos);
    EXPECT_NE(error(R"({"tool":"a","option_code":"b","command":"c","confirmed":"true"})"),
              "decoded");
    EXPECT_NE(error(R"(["p","a","b"])")
                  .find("struct SetupBootstrapCommandExecutionInput with 6 elements"),
              std::string::npos);

    // The project its plan was reviewed in is read, and never sent on to the daemon.
    const auto in_project = decode_setup_bootstrap_command_input(Json::parse(
        R"({"tool":"node","option_code":"o","command":"c","confirmed":true,"project":"web"})"));
    ASSERT_TRUE(in_project) << in_project.error();
    EXPECT_EQ(in_project->project, "web");
    EXPECT_FALSE(to_json(*in_project).contains("project"));
}

class BootstrapProcess : public testing::Test {
protected:
    std::filesystem::path script(const std::string& name, const std::string& body) {
        const auto path = dir_.write(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    SetupBootstrapProcessRun run(const Strings& argv,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return run_setup_bootstrap_process(dir_.path(), argv, limit, [] { return false; });
    }

    std::string read(const std::string& name) {
        std::ifstream in(dir_.path() / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    zorvel::test::TempDir dir_;
};

TEST_F(BootstrapProcess, reports_exit_codes_signals_timeouts_and_start_failures) {
    const auto ok = run({script("ok", "exit 0").string()});
    EXPECT_EQ(ok.status, "completed");
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.error, std::nullopt);

    const auto three = run({script("three", "exit 3").string()});
    EXPECT_EQ(three.status, "failed");
    EXPECT_EQ(three.exit_code, 3);
    EXPECT_EQ(three.error, "bootstrap command exited with non-zero status");

    const auto killed = run({script("killed", "kill -9 $$").string()});
    EXPECT_EQ(killed.status, "failed");
    EXPECT_EQ(killed.exit_code, std::nullopt);

    const auto slow = run({script("slow", "sleep 5").string()}, std::chrono::milliseconds(300));
    EXPECT_EQ(slow.status, "timed_out");
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.exit_code, std::nullopt);
    EXPECT_LT(slow.duration_ms, 4000U);

    const auto missing = run({"larkspan-no-such-program-anywhere"});
    EXPECT_EQ(missing.status, "failed");
    EXPECT_EQ(missing.exit_code, std::nullopt);
    ASSERT_TRUE(missing.error);
    EXPECT_FALSE(missing.error->empty());

    const auto canceled = run_setup_bootstrap_process(
        dir_.path(), {"true"}, std::chrono::seconds(1), [] { return true; });
    EXPECT_EQ(canceled.status, "canceled");
    EXPECT_EQ(canceled.error, "bootstrap command canceled");
}

TEST_F(BootstrapProcess, gets_its_words_unchanged_and_never_the_secret_variables) {
    ::setenv("ZORVEL_DAEMON_TOKEN", "tok", 1);
    ::setenv("ZORVEL_OPENAI_KEY_VALUE", "val", 1);
    const auto probe =
        script("probe",
               "printf '%s|' \"$@\" > args.txt\n"
               "echo \"${ZORVEL_DAEMON_TOKEN:-none} ${ZORVEL_OPENAI_KEY_VALUE:-none}\" > env.txt\n"
               "echo noise; echo more >&2");
    const auto words = split_setup_bootstrap_command(probe.string() + " 'a b' $HOME ;x");
    ASSERT_TRUE(words);
    const auto outcome = run(*words);
    ::unsetenv("ZORVEL_DAEMON_TOKEN");
    ::unsetenv("ZORVEL_OPENAI_KEY_VALUE");
    EXPECT_EQ(outcome.status, "completed");
    EXPECT_EQ(read("args.txt"), "a b|$HOME|;x|");
    EXPECT_EQ(read("env.txt"), "none none\n");
}

TEST(RedactSetupBootstrapErrorText, hides_texts_that_name_secrets) {
    EXPECT_EQ(redact_setup_bootstrap_error_text("No such file or directory"),
              "No such file or directory");
    EXPECT_EQ(redact_setup_bootstrap_error_text("bad TOKEN file"),
              "bootstrap command failed; sensitive details were redacted");
    EXPECT_EQ(redact_setup_bootstrap_error_text("wrong Password"),
              "bootstrap command failed; sensitive details were redacted");
}

} // namespace
} // namespace larkspan::desktop::setup
