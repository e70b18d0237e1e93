// How often one desktop command opens the workspace's state database, as the kernel sees it:
// this test program answers the command in a child of its own under `strace -f -e
// trace=openat`, and the opens of the database file are counted. A command opens it once:
// as often as one read handle (or one write handle) of a command's context does on its own.
#include "fake_host.hpp"
#include "golden_peers.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/golden.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/hydration_requests.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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

// Every command of the table, one after the other on one workspace.
constexpr std::string_view k_every_command = "every command";

// Before each step of the child's work it names the step by trying to open a file that is
// never there: strace writes the try in order with the opens, so each open is the step's.
constexpr std::string_view k_step_mark = "/nonexistent-larkspan-step/";

void mark_step(std::string_view step) {
    const std::string path = std::string(k_step_mark) + std::string(step);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

// A command's arguments as its row asks for them: the root, `false` for flags, 1 for numbers,
// `{}` for an input record.
Json arguments_of(const CommandSpec& command, const std::string& root) {
    Json args = Json::object();
    for (const ArgSpec& arg : command.args) {
        const std::string key(arg.key);
        if (key == "root")
            args[key] = root;
        else if (arg.presence == Presence::Optional)
            continue;
        else if (arg.type == ArgType::Text)
            args[key] = "x";
        else if (arg.type == ArgType::Bool)
            args[key] = false;
        else if (arg.type == ArgType::Input)
            args[key] = Json::object();
        else if (arg.type == ArgType::U64 || arg.type == ArgType::I64 || arg.type == ArgType::Usize)
            args[key] = 1;
    }
    return args;
}

// The agent-inbox commands name a real request: the peers' pending vault pull, and an agent's
// hydration request of `lib` (a project the manifest names, still to be cloned) for the
// fulfilment.
struct RealRequests {
    std::int64_t vault_pull = 0;
    std::int64_t hydration = 0;
};

RealRequests record_requests(const std::string& root, const test::GoldenPeers& peers) {
    RealRequests ids{.vault_pull = peers.agent_request};
    {
        std::ofstream manifest(fs::path(root) / ".zorvel/workspace.yaml", std::ios::app);
        manifest << "  - path: lib\n    remote: https://git.example.com/team/lib.git\n";
    }
    const auto report =
        zorvel::workspace::project_hydration_request_report(root, "lib", {}, {}, {});
    EXPECT_TRUE(report) << report.error().message();
    auto state = zorvel::state::LocalState::open(root);
    EXPECT_TRUE(state) << state.error().message();
    if (report && state)
        ids.hydration =
            state
                ->record_event("project_hydration_requested",
                               "lib",
                               zorvel::workspace::project_hydration_request_audit_detail(
                                   "mcp-cloud-agent", *report))
                .value_or(0);
    EXPECT_GT(ids.hydration, 0);
    return ids;
}

void name_real_requests(std::string_view command, const RealRequests& ids, Json& args) {
    if (command == "submit_agent_fulfillment")
        args["eventId"] = ids.hydration;
    else if (command == "submit_agent_approval")
        args.update(Json{{"eventId", ids.vault_pull}, {"decision", "approve"}});
    else if (command == "check_vault_fulfillment_policy")
        args["input"] = Json{{"event_id", ids.vault_pull}};
}

void answer_every_command(const std::string& root) {
    // The peers the goldens speak to, and the requests they hold.
    const test::GoldenPeers peers(root, true);
    const auto ids = record_requests(root, peers);
    for (const auto baseline : {k_one_read, k_one_write}) {
        mark_step(baseline);
        auto context = command_context(std::string(baseline), root);
        (void)(baseline == k_one_read ? context.state_for_read() : context.state_for_write());
    }
    for (const CommandSpec& command : command_table()) {
        auto args = arguments_of(command, root);
        name_real_requests(command.name, ids, args);
        mark_step(command.name);
        test::FakeHost host;
        test::Answers answers;
        handle_invocation(
            Invocation{std::string(command.name), std::move(args), answers.responder()}, host);
        if (answers.all.empty() && host.pending_pick)
            host.pending_pick(std::nullopt);
    }
    mark_step("end");
    std::cout << k_answer_mark << "ok\n";
}

// The child's side, run only when the parent names a command: answers it once and prints
// whether it resolved and its text.
TEST(StateOpensChild, DISABLED_answers_the_named_command) {
    const char* command = std::getenv(k_command_variable);
    const char* args = std::getenv(k_args_variable);
    const char* root = std::getenv(k_root_variable);
    if (command == nullptr || args == nullptr || root == nullptr)
        GTEST_SKIP() << "run by StateOpens only";
    if (command == k_every_command) {
        answer_every_command(root);
        return;
    }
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

// strace as this process found it on its PATH when first asked.
const std::optional<fs::path>& strace_program() {
    static const auto k_found = [] {
        const char* path = std::getenv("PATH");
        return zorvel::process::find_executable("strace", path != nullptr ? path : "");
    }();
    return k_found;
}

// Why this machine cannot count opens: no strace, or one that may not trace here.
std::optional<std::string> strace_missing() {
    if (!strace_program())
        return "strace is not installed (scripts/packages/base.list lists it)";
    auto probe = zorvel::process::run({.argv = {strace_program()->string(),
                                                "-f",
                                                "-qq",
                                                "-e",
                                                "trace=openat",
                                                "-o",
                                                "/dev/null",
                                                "/bin/true"}});
    if (!probe || probe->exit_code != 0)
        return "strace cannot trace here: "
               + (probe ? probe->stderr_data : probe.error().message());
    return std::nullopt;
}

// What the child printed as its answer, and strace's lines: each open, in order.
struct Traced {
    std::string answer;
    std::vector<std::string> lines;
};

Traced traced(const std::string& command, const Json& args, const fs::path& root) {
    const zorvel::test::TempDir logs;
    const fs::path log = logs.path() / "openat.log";
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    auto ran = zorvel::process::run(
        {.argv = {strace_program().value_or("strace").string(),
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
                 {k_root_variable, root.string()},
                 {"GTEST_SHARD_INDEX", std::nullopt},
                 {"GTEST_TOTAL_SHARDS", std::nullopt},
                 {"GTEST_SHARD_STATUS_FILE", std::nullopt}},
         .pass_env = {"*"},
         .timeout = std::chrono::minutes(3)});
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message());
    Traced out;
    if (!ran)
        return out;
    EXPECT_EQ(ran->exit_code, 0) << ran->stdout_data << ran->stderr_data;
    std::istringstream printed(ran->stdout_data);
    for (std::string line; std::getline(printed, line);)
        if (line.starts_with(k_answer_mark))
            out.answer = line.substr(k_answer_mark.size());
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        out.lines.push_back(std::move(line));
    return out;
}

// The lines that open the database itself, not its `-wal`, `-shm` or `-journal` beside it.
bool opens_database(const std::string& line, const fs::path& root) {
    const auto db = root / ".zorvel" / "state" / "larkspan.sqlite";
    return line.find("\"" + db.string() + "\"") != std::string::npos;
}

int opens_in(const Traced& run, const fs::path& root) {
    return static_cast<int>(std::ranges::count_if(
        run.lines, [&](const std::string& line) { return opens_database(line, root); }));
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

    static zorvel::test::TempWorkspace* workspace_;
    static std::string skip_reason_;
};

zorvel::test::TempWorkspace* StateOpens::workspace_ = nullptr;
std::string StateOpens::skip_reason_;

TEST_P(StateOpens, a_command_opens_the_database_once) {
    const fs::path& root = workspace_->root();
    Json args = GetParam().args;
    args["root"] = root.string();
    const auto baseline = traced(std::string(GetParam().baseline), Json{}, root);
    ASSERT_EQ(baseline.answer, "ok");
    ASSERT_GE(opens_in(baseline, root), 1) << "strace saw no open of the database";
    const auto run = traced(GetParam().command, args, root);
    EXPECT_TRUE(run.answer.starts_with("ok ")) << run.answer;
    EXPECT_EQ(opens_in(run, root), opens_in(baseline, root))
        << GetParam().command << " answered " << run.answer.substr(0, 200);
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

namespace larkspan::desktop {
namespace {

// Every command of the table, answered in one child on the golden calls' workspace (its
// arguments made from its row, as those calls make them), opens the database at most once:
// as often as one read handle or one write handle does, or not at all.
TEST(StateOpensEveryCommand, no_command_opens_the_database_twice) {
    if (auto why = strace_missing())
        GTEST_SKIP() << *why;
    const zorvel::test::TempDir home;
    const zorvel::test::golden::OwnMachine machine(home.path());
    const zorvel::test::golden::TemplateWorkspace workspace;
    const fs::path& root = workspace.root();
    const auto run = traced(std::string(k_every_command), Json::object(), root);
    ASSERT_EQ(run.answer, "ok");
    // The opens of each step, by the name its mark gave it.
    std::map<std::string, int> opens;
    std::string step;
    for (const auto& line : run.lines) {
        if (const auto at = line.find(k_step_mark); at != std::string::npos) {
            const auto name = line.substr(at + k_step_mark.size());
            step = name.substr(0, name.find('"'));
            opens[step] = 0;
        } else if (!step.empty() && opens_database(line, root)) {
            ++opens[step];
        }
    }
    ASSERT_TRUE(opens.contains("end")) << "the child did not get through the table";
    const int read = opens[std::string(k_one_read)];
    const int write = opens[std::string(k_one_write)];
    ASSERT_GE(read, 1) << "strace saw no open of the database";
    std::string twice;
    for (const CommandSpec& command : command_table()) {
        const int n = opens[std::string(command.name)];
        if (n != 0 && n != read && n != write)
            twice += std::string(command.name) + " (" + std::to_string(n) + ") ";
    }
    EXPECT_EQ(twice, "") << "one read handle opens " << read << " times, one write handle "
                         << write;
}

} // namespace
} // namespace larkspan::desktop
