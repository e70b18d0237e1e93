// How often one desktop command opens the workspace's state database, as the kernel sees it:
// this test program answers the command in a child of its own under `strace -f -e
// trace=openat`, and the opens of the database file are counted. A command opens it once:
// as often as one read handle (or one write handle) of a command's context does on its own.
#include "fake_host.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/support/command_context.hpp>

namespace larkspan::desktop {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

constexpr const char* k_command_variable = "LARKSPAN_TEST_OPENS_COMMAND";
constexpr const char* k_args_variable = "LARKSPAN_TEST_OPENS_ARGS";
constexpr const char* k_root_variable = "LARKSPAN_TEST_OPENS_ROOT";
constexpr std::string_view k_answer_mark = "answer: ";

// The two baselines: one handle of a context, opened and let go.
constexpr std::string_view k_one_read = "one read handle";
constexpr std::string_view k_one_write = "one write handle";

// The child's part, run only when the parent names a command: answers it once and prints
// whether it resolved and its text.
TEST(StateOpensChild, DISABLED_answers_the_named_command) {
    const char* command = std::getenv(k_command_variable);
    const char* args = std::getenv(k_args_variable);
    const char* root = std::getenv(k_root_variable);
    if (command == nullptr || args == nullptr || root == nullptr)
        GTEST_SKIP() << "run by StateOpens only";
    if (command == k_one_read || command == k_one_write) {
        auto context = command_context(command, root);
        const auto state =
            command == k_one_read ? context.state_for_read() : context.state_for_write();
        std::cout << k_answer_mark << (state && *state != nullptr ? "ok" : "none") << "\n";
        return;
    }
    test::FakeHost host;
    test::Answers answers;
    handle_invocation(Invocation{command, *zorvel::json::parse(args), answers.responder()}, host);
    ASSERT_EQ(answers.all.size(), 1u);
    std::cout << k_answer_mark << (answers.all[0].ok ? "ok " : "failed ") << answers.all[0].text
              << "\n";
}

struct OpensCase {
    std::string name;
    std::string command;
    Json args; // "root" is the workspace's
    std::string_view baseline;
};

void PrintTo(const OpensCase& c, std::ostream* out) {
    *out << c.command;
}

// A workspace with its state, two indexed repositories, a lease and a third repository the
// index lacks.
class StateOpens : public testing::TestWithParam<OpensCase> {
protected:
    static void SetUpTestSuite() {
        if (auto why = strace_missing()) {
            skip_reason_ = *why;
            return;
        }
        workspace_ = new zorvel::test::TempWorkspace();
        for (const char* name : {"api", "web"}) {
            zorvel::test::GitRepo repo(
                zorvel::test::GitRepo::InDirectory{workspace_->root() / name});
            repo.write("README.md", name);
            repo.commit_all();
        }
        test::FakeHost host;
        test::Answers answers;
        handle_invocation(Invocation{"index_desktop_projects",
                                     Json{{"root", workspace_->root().string()}},
                                     answers.responder()},
                          host);
        ASSERT_EQ(answers.all.size(), 1u);
        ASSERT_TRUE(answers.all[0].ok) << answers.all[0].text;
        auto state = zorvel::state::LocalState::open(workspace_->root());
        ASSERT_TRUE(state) << state.error().message();
        ASSERT_TRUE(state->db().exec(
            "INSERT INTO secret_leases (project, key, command, created_at, expires_at) VALUES "
            "('api', 'TOKEN', 'npm test', strftime('%s','now') - 10, strftime('%s','now') + 600)"));
        zorvel::test::GitRepo docs(zorvel::test::GitRepo::InDirectory{workspace_->root() / "docs"});
        docs.write("README.md", "docs");
        docs.commit_all();
    }

    static void TearDownTestSuite() {
        delete workspace_;
        workspace_ = nullptr;
    }

    void SetUp() override {
        if (!skip_reason_.empty())
            GTEST_SKIP() << skip_reason_;
    }

    // Why this machine cannot count opens: no strace, or one that may not trace here.
    static std::optional<std::string> strace_missing() {
        const char* path = std::getenv("PATH");
        if (!zorvel::process::find_executable("strace", path != nullptr ? path : ""))
            return "strace is not installed (scripts/packages/base.list lists it)";
        auto probe = zorvel::process::run(
            {.argv = {"strace", "-f", "-qq", "-e", "trace=openat", "-o", "/dev/null", "true"}});
        if (!probe || probe->exit_code != 0)
            return "strace cannot trace here: "
                   + (probe ? probe->stderr_data : probe.error().message());
        return std::nullopt;
    }

    // The opens of the database file while the child answers `command`; the answer's line.
    static std::pair<int, std::string> opens_of(const std::string& command, const Json& args) {
        const zorvel::test::TempDir logs;
        const fs::path log = logs.path() / "openat.log";
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        auto ran = zorvel::process::run(
            {.argv = {"strace",
                      "-f",
                      "-qq",
                      "-e",
                      "trace=openat",
                      "-o",
                      log.string(),
                      self.string(),
                      "--gtest_filter=StateOpensChild.DISABLED_answers_the_named_command",
                      "--gtest_also_run_disabled_tests"},
             // The child runs its one test whichever shard this one is.
             .env = {{k_command_variable, command},
                     {k_args_variable, zorvel::json::dump_compact(args)},
                     {k_root_variable, workspace_->root().string()},
                     {"GTEST_SHARD_INDEX", std::nullopt},
                     {"GTEST_TOTAL_SHARDS", std::nullopt},
                     {"GTEST_SHARD_STATUS_FILE", std::nullopt}},
             .pass_env = {"*"},
             .timeout = std::chrono::minutes(2)});
        EXPECT_TRUE(ran) << (ran ? "" : ran.error().message());
        if (!ran)
            return {0, ""};
        std::string answer;
        for (std::size_t at = 0; at < ran->stdout_data.size();) {
            const auto end = ran->stdout_data.find('\n', at);
            const auto line = ran->stdout_data.substr(at, end - at);
            if (line.starts_with(k_answer_mark))
                answer = line.substr(k_answer_mark.size());
            at = end == std::string::npos ? end : end + 1;
        }
        EXPECT_EQ(ran->exit_code, 0) << ran->stdout_data << ran->stderr_data;
        // The database itself, not its `-wal`, `-shm` or `-journal` beside it.
        const std::string file = "\"" + workspace_->state_db().string() + "\"";
        std::ifstream in(log);
        int opens = 0;
        for (std::string line; std::getline(in, line);)
            opens += line.find(file) != std::string::npos ? 1 : 0;
        return {opens, answer};
    }

    static zorvel::test::TempWorkspace* workspace_;
    static std::string skip_reason_;
};

zorvel::test::TempWorkspace* StateOpens::workspace_ = nullptr;
std::string StateOpens::skip_reason_;

TEST_P(StateOpens, a_command_opens_the_database_once) {
    Json args = GetParam().args;
    args["root"] = workspace_->root().string();
    const auto [baseline, baseline_answer] = opens_of(std::string(GetParam().baseline), Json{});
    ASSERT_EQ(baseline_answer, "ok");
    ASSERT_GE(baseline, 1) << "strace saw no open of the database";
    const auto [opens, answer] = opens_of(GetParam().command, args);
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    EXPECT_EQ(opens, baseline) << GetParam().command << " answered " << answer.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Commands,
    StateOpens,
    testing::Values(
        OpensCase{"overview", "get_desktop_overview", Json::object(), k_one_read},
        OpensCase{"project_list", "list_desktop_projects", Json::object(), k_one_read},
        OpensCase{"lease_list", "list_secret_leases", Json{{"includeInactive", true}}, k_one_read},
        OpensCase{"lease_revoke", "revoke_secret_lease", Json{{"leaseId", 1}}, k_one_write},
        OpensCase{"index_new_repository", "index_desktop_projects", Json::object(), k_one_write},
        OpensCase{"bootstrap_review",
                  "review_setup_bootstrap",
                  Json{{"input", {{"project", "api"}}}},
                  k_one_read},
        OpensCase{"version_check",
                  "verify_setup_versions",
                  Json{{"input", {{"project", "api"}}}},
                  k_one_write},
        OpensCase{"registration",
                  "register_desktop_project",
                  Json{{"input",
                        {{"path", "tools"},
                         {"remote", "https://example.test/acme/tools.git"},
                         {"confirmed", true}}}},
                  k_one_write}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::desktop
