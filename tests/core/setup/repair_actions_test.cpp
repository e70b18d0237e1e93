/*
 * Checks how setup repair actions become groups of operations with ready-to-run commands, how
 * those groups are written to JSON and read back, and how each operation reports the local routes
 * it can use. Most tests build small actions with the helpers at the top, pass them to
 * `setup_action_groups`, and compare codes, summaries and command lines in order. Route results
 * depend on the process-wide PATH and on an endpoint file in the workspace, so both must be in
 * place before the groups are built. The route test also keeps a real listening socket and a real
 * child process alive, since availability is probed rather than read from the file.
 */
#include "env/scoped_path.hpp"

#include <zorvel/env/actions.hpp>
#include <zorvel/setup/local_routes.hpp>
#include <zorvel/setup/repair_actions.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/loopback_socket.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is passed to `posix_spawn` so that the child
// gets the test's own environment.
extern char** environ;

namespace zorvel::setup {
namespace {

using Strings = std::vector<std::string>;

// One flag sets both `mutates_local_state` and `requires_user_approval`, so an action from here
// never has them differ. The fixed text `do it` turns up again in the expected `next_actions`
// lines.
SetupRepairAction action(std::string code, std::string target = ".", bool approval = true) {
    return SetupRepairAction{.code = std::move(code),
                             .target = std::move(target),
                             .action = "do it",
                             .mutates_local_state = approval,
                             .requires_user_approval = approval};
}

// Keeps order and repeats, so comparing the result checks the sequence of groups as well as their
// presence.
Strings codes(const std::vector<SetupActionGroup>& groups) {
    Strings out;
    for (const auto& group : groups)
        out.push_back(group.code);
    return out;
}

Strings operation_codes(const SetupActionGroup& group) {
    Strings out;
    for (const auto& op : group.operations)
        out.push_back(op.code);
    return out;
}

struct QuoteCase {
    std::string name;
    std::string value;
    std::string quoted;
};

class QuoteSetupActionArg : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteSetupActionArg, leaves_safe_text_bare_and_quotes_the_rest) {
    EXPECT_EQ(quote_setup_action_arg(GetParam().value), GetParam().quoted);
}

// Letters, digits and the marks in the `safe` case stay bare; a space, backslash, quote, dollar or
// backquote puts the whole value in single quotes, where a shell expands nothing. An empty value
// becomes `''`, or the argument would vanish from the command. A single quote cannot stand inside
// single quotes, so the last case closes them after the second backquote, adds `\'`, and opens
// them again for `s`.
INSTANTIATE_TEST_SUITE_P(
    Values,
    QuoteSetupActionArg,
    ::testing::Values(QuoteCase{"empty", "", "''"},
                      QuoteCase{"safe", "/srv/my-app_1.2/x=y:z", "/srv/my-app_1.2/x=y:z"},
                      QuoteCase{"space", "/srv/my app", "'/srv/my app'"},
                      QuoteCase{"backslash", "C:\\work\\app", "'C:\\work\\app'"},
                      QuoteCase{"double_quote", "/srv/a\"b", "'/srv/a\"b'"},
                      QuoteCase{"dollar", "/srv/$x\\", "'/srv/$x\\'"},
                      QuoteCase{"command_substitution", "/srv/$(id)", "'/srv/$(id)'"},
                      QuoteCase{"backquote_and_quote", "/srv/`id`'s", "'/srv/`id`'\\''s'"}),
    [](const auto& c) { return c.param.name; });

// Builds groups from nothing, then from one action, then from a mix, so that each source of a
// group is seen apart before they are combined.
TEST(SetupActionGroups, form_metadata_machine_and_version_groups) {
    SetupToolCheck with_requirement;
    with_requirement.version_requirements.push_back(
        version_requirement("node", "20", ".nvmrc", std::nullopt));
    const SetupToolCheck without_requirement;

    // A tool check alone makes no group: without actions, it has to carry a version requirement to
    // add anything.
    EXPECT_TRUE(setup_action_groups("/p", {}, {without_requirement}).empty());

    // A single install action yields the machine group alone, with the plan review ahead of the
    // bootstrap review.
    const auto machine = setup_action_groups(
        "/p", {action("install_setup_tool", "node", true)}, {without_requirement});
    ASSERT_EQ(codes(machine), (Strings{"machine_tools"}));
    EXPECT_EQ(operation_codes(machine[0]),
              (Strings{"review_setup_plan", "review_setup_bootstrap"}));
    EXPECT_EQ(machine[0].summary, "1 setup tool(s) are missing from this machine");

    // The space in the path shows up as quoting in the commands below. Of the three actions, two
    // go to the metadata group and one to the machine group, while each of the two checks adds one
    // version requirement.
    const auto all = setup_action_groups("/my p",
                                         {action("pin_package_manager", "package.json"),
                                          action("install_setup_tool", "node"),
                                          action("pin_package_manager", "package.json")},
                                         {with_requirement, with_requirement});
    ASSERT_EQ(codes(all), (Strings{"project_metadata", "machine_tools", "version_verification"}));
    // The pin action was given twice but yields one operation. The summary still counts both, and
    // so do the next actions.
    EXPECT_EQ(operation_codes(all[0]), (Strings{"review_setup_plan", "pin_package_manager"}));
    EXPECT_EQ(all[0].summary, "2 project setup metadata action(s) need user-approved changes");
    // Lines repeat within a group; only the report's list is de-duplicated.
    EXPECT_EQ(all[0].next_actions,
              (Strings{"pin_package_manager package.json: do it",
                       "pin_package_manager package.json: do it"}));
    // The path is quoted because of its space, while `<manager@version>` stays as a placeholder
    // for the user to fill in.
    EXPECT_EQ(all[0].operations[1].cli_command,
              "zorvel setup pin-package-manager <manager@version> '/my p' --apply --json");
    // This group comes from the tool checks, not from repair actions, so its action list is empty.
    // It runs local commands yet needs no approval.
    const SetupActionGroup& version = all[2];
    EXPECT_TRUE(version.actions.empty());
    EXPECT_TRUE(version.runs_local_commands);
    EXPECT_FALSE(version.requires_user_approval);
    EXPECT_EQ(version.summary, "2 declared setup version requirement(s) can be checked locally");
    EXPECT_EQ(version.next_actions, (Strings{"zorvel setup verify '/my p' --json"}));
    // Stops the test here if the count is wrong, since the next lines index the first element.
    ASSERT_EQ(version.operations.size(), 1u);
    EXPECT_EQ(version.operations[0].mcp_tool, "verify_setup_versions");
    EXPECT_FALSE(version.operations[0].cloud_agent_available);
}

// The second `a` is dropped rather than moved to the end, so the list keeps the order in which
// steps first came up.
TEST(PushUniqueAction, keeps_first_appearance) {
    Strings list;
    push_unique_action(list, "a");
    push_unique_action(list, "b");
    push_unique_action(list, "a");
    EXPECT_EQ(list, (Strings{"a", "b"}));
}

TEST(SetupActionJson, round_trips_in_declared_order) {
    // The expected text below says `cli_available` is true, which depends on PATH, so the test
    // sets PATH itself instead of relying on the machine.
    const env::ScopedPath path{{"zorvel"}};
    const auto groups =
        setup_action_groups("/p", {action("pin_package_manager", "package.json")}, {});
    const std::string text = setup_action_groups_json_text(groups);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the group's keys must open in this order.
    EXPECT_EQ(
        text.rfind(
            R"([{"code":"project_metadata","title":"Fix project setup metadata","scope":"project",)",
            0),
        0u);
    // Fixes the key order of a whole operation. The daemon route is named even though the daemon
    // is not available: one says where the route would be, the other whether it answers.
    EXPECT_NE(
        text.find(
            R"("code":"review_setup_plan","label":"Review setup plan","path_argument":"/p",)"
            R"("cli_command":"zorvel setup plan /p --json","cli_available":true,"daemon_method":"GET",)"
            R"("daemon_route":"/setup/plan","daemon_available":false,"mcp_tool":"plan_setup",)"
            R"("mcp_available":true,"cloud_agent_available":true,"requires_user_approval":false,)"
            R"("mutates_local_state":false,"runs_local_commands":false,"file_contents_returned":false,)"
            R"("secret_values_returned":false})"),
        std::string::npos);
    // Equality on the groups read back covers the fields that the two text checks above do not
    // look at.
    auto read = read_setup_action_groups(text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, groups);

    // Actions also have a writer and a reader of their own, used without the surrounding group.
    auto actions = read_setup_repair_actions(setup_repair_actions_json_text(groups[0].actions));
    ASSERT_TRUE(actions);
    EXPECT_EQ(*actions, groups[0].actions);
}

// One stored text and what reading it gives. The error is matched as a part of the message, so
// wording around it may change.
struct ReadCase {
    std::string name;
    std::string text;
    std::string error; // empty: reads
};

class ReadStoredGroups : public testing::TestWithParam<ReadCase> {};

// A complete action, so that in the cases built on it the only irregular part is the one the case
// adds.
constexpr const char* k_action =
    R"({"code":"c","target":".","action":"a","mutates_local_state":true,"requires_user_approval":true,)"
    R"("file_contents_returned":false,"secret_values_returned":false})";

// Splices `extra` in behind the group's last field, so it must be empty or start with a comma.
// With `,"later":1` the object ends in `"secret_values_returned":false,"later":1}`.
std::string group_with(const std::string& extra) {
    return R"([{"code":"g","title":"t","scope":"project","summary":"s","actions":[)"
           + std::string(k_action)
           + R"(],"next_actions":["n"],"requires_user_approval":true,"mutates_local_state":true,)"
             R"("runs_local_commands":false,"file_contents_returned":false,"secret_values_returned":false)"
           + extra + "}]";
}

// Success and failure are exclusive: a case without an error must read, and one with an error must
// fail with that text in its message.
TEST_P(ReadStoredGroups, follow_the_reading_rules) {
    auto read = read_setup_action_groups(GetParam().text);
    if (GetParam().error.empty()) {
        ASSERT_TRUE(read) << read.error().message();
    } else {
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().message().find(GetParam().error), std::string::npos)
            << read.error().message();
    }
}

// A missing `operations` list, an unknown key and null daemon fields are accepted; an omitted
// `mcp_tool` is too. A missing `target`, a repeated key and an element that is no object are
// refused by name. The operation with `"yes"` for a boolean also lacks most other fields, yet the
// wrong type is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Setup,
    ReadStoredGroups,
    testing::Values(
        ReadCase{"without_operations", group_with(""), ""},
        ReadCase{"unknown_key_skipped", group_with(R"(,"later":1)"), ""},
        ReadCase{
            "null_route",
            group_with(
                R"(,"operations":[{"code":"o","label":"l","path_argument":"/p","cli_command":"c",)"
                R"("cli_available":true,"daemon_method":null,"daemon_route":null,"daemon_available":false,)"
                R"("mcp_available":false,"cloud_agent_available":false,"requires_user_approval":false,)"
                R"("mutates_local_state":false,"runs_local_commands":false,"file_contents_returned":false,)"
                R"("secret_values_returned":false}])"),
            ""},
        ReadCase{
            "step_without_target",
            R"([{"code":"g","title":"t","scope":"project","summary":"s","actions":[{"code":"c","action":"a",)"
            R"("mutates_local_state":true,"requires_user_approval":true,"file_contents_returned":false,)"
            R"("secret_values_returned":false}],"next_actions":[],"requires_user_approval":true,)"
            R"("mutates_local_state":true,"runs_local_commands":false,"file_contents_returned":false,)"
            R"("secret_values_returned":false}])",
            "missing field `target`"},
        ReadCase{"string_for_boolean",
                 group_with(R"(,"operations":[{"code":"o","cli_available":"yes"}])"),
                 "JSON error"},
        ReadCase{"duplicate_key", group_with(R"(,"code":"again")"), "duplicate field `code`"},
        ReadCase{"not_an_object", "[7]", "struct SetupActionGroup"}),
    [](const auto& c) { return c.param.name; });

// A loopback listener that accepts connections while it lives.
class Listener {
public:
    // No code here calls `accept`: once `listen` has succeeded, the kernel completes incoming
    // connections into the backlog, which is enough for a probe that only connects.
    Listener() {
        fd_ = zorvel::test::loopback_socket();
        EXPECT_GE(fd_, 0);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        EXPECT_EQ(::listen(fd_, 4), 0);
        // Asks the socket which port it has. The answer is in network byte order, hence the
        // conversion on the next line.
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }

    ~Listener() { ::close(fd_); }

    // A copy would close the same descriptor a second time, by when the number might belong to
    // another file.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    [[nodiscard]] int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A process whose program is named as the daemon's, alive while this lives.
class DaemonNamedProcess {
public:
    // Running `/bin/sleep` through a link named `zorveld` makes the kernel record the link's name
    // as the process name, so a harmless program looks like the daemon to a check by name.
    DaemonNamedProcess() {
        const auto program = dir_.path() / "zorveld";
        std::filesystem::create_symlink("/bin/sleep", program);
        const std::string name = program.string();
        // `argv` takes writable strings, hence an array rather than a literal. The limit of 30
        // seconds also ends the child by itself should the destructor not run.
        char seconds[] = "30";
        char* argv[] = {const_cast<char*>(name.c_str()), seconds, nullptr};
        // Returns 0 on success and fills in the pid. The loop after it polls up to 200 times, 5 ms
        // apart, so about one second at most; an unreadable entry counts as a name not there yet.
        EXPECT_EQ(::posix_spawn(&pid_, name.c_str(), nullptr, nullptr, argv, environ), 0);
        // The name is the kernel's once the program has replaced the spawned copy.
        for (int i = 0; i < 200
                        && files::read_file("/proc/" + std::to_string(pid_) + "/comm").value_or("")
                               != "zorveld\n";
             ++i)
            ::usleep(5000);
    }

    // The kill alone would leave a zombie that still holds its pid, so the wait collects it before
    // the object is gone.
    ~DaemonNamedProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    DaemonNamedProcess(const DaemonNamedProcess&) = delete;
    DaemonNamedProcess& operator=(const DaemonNamedProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    // Holds the link the child was started from. Members are destroyed after the destructor's
    // body, so the folder goes only once the child has been collected.
    zorvel::test::TempDir dir_;
    pid_t pid_ = 0;
};

// The state of the `zorvel` command on PATH. A file that is there without execute permission is
// kept apart from none at all, because finding the name is not enough to run it.
enum class Zorvel { absent, executable, not_executable };

// Operations say which local routes are there, checked rather than believed: an executable
// `zorvel` on PATH for the command line; for the daemon route, the workspace root's endpoint
// answering, or its pid a live process of the daemon's program.
TEST(SetupActionRoutes, report_what_is_on_this_machine) {
    // The inputs of one machine state, then the two answers expected from it in the last two
    // fields.
    struct Case {
        std::string name;
        Zorvel zorvel;
        std::optional<std::string> root_daemon_pid; // endpoint file at the workspace root
        bool listening;                             // something answers at its endpoint
        bool planted_in_project;                    // endpoint file inside the project only
        bool cli;
        bool daemon;
    };

    // Started once and shared by the cases. It comes before the table because its pid is written
    // into one row, and it must live through the loop.
    const DaemonNamedProcess daemon_process;
    // Pid 0 stands for no process, so with it only an answering endpoint can make the route
    // available. 2147483647 is above the highest pid Linux gives out, so it is dead for certain.
    // The test's own pid is alive but belongs to another program, which must not count as the
    // daemon.
    const std::vector<Case> cases{
        {"nothing_there", Zorvel::absent, std::nullopt, false, false, false, false},
        {"cli_only", Zorvel::executable, std::nullopt, false, false, true, false},
        {"cli_file_not_executable",
         Zorvel::not_executable,
         std::nullopt,
         false,
         false,
         false,
         false},
        {"endpoint_answers", Zorvel::absent, "0", true, false, false, true},
        {"live_daemon_process",
         Zorvel::absent,
         std::to_string(daemon_process.pid()),
         false,
         false,
         false,
         true},
        {"pid_held_by_another_program",
         Zorvel::absent,
         std::to_string(::getpid()),
         false,
         false,
         false,
         false},
        {"daemon_naming_no_process", Zorvel::executable, "0", false, false, true, false},
        {"dead_daemon", Zorvel::executable, "2147483647", false, false, true, false},
        {"planted_by_the_project", Zorvel::executable, std::nullopt, true, true, true, false},
    };
    for (const auto& c : cases) {
        zorvel::test::TempDir ws;
        // The calls below ask about `app`, one level under this file, so the workspace root has to
        // be found by going up from the project.
        ws.write(".zorvel/workspace.yaml", "schema_version: 1\n");
        // Opened in each round, but the endpoint file names its port only when the case says
        // something listens. Otherwise the file says port 9, where no answer is expected.
        const Listener listener;
        const std::string port = c.listening ? std::to_string(listener.port()) : "9";
        // The pid is inserted as a bare JSON number, so it has to be passed as digits. The root
        // path goes through the JSON writer, which escapes whatever a path may contain.
        const auto endpoint = [&](const std::string& pid) {
            return R"({"schema_version":1,"endpoint":"http://127.0.0.1:)" + port
                   + R"(","bind_addr":"127.0.0.1:)" + port + R"(","root":)"
                   + json::dump_compact(json::Json(ws.path().string()))
                   + R"(,"auth_required":false,"token_path":null,"pid":)" + pid
                   + R"(,"started_at":0})";
        };
        if (c.root_daemon_pid)
            ws.write(".zorvel/state/daemon-endpoint.json", endpoint(*c.root_daemon_pid));
        // The planted file points at a listener that does answer, yet the daemon is expected to be
        // unavailable: a project cannot announce a daemon for its workspace.
        if (c.planted_in_project)
            ws.write("app/.zorvel/state/daemon-endpoint.json", endpoint("0"));
        // Only the planted case has created this folder so far; where it exists already, the call
        // does nothing.
        std::filesystem::create_directories(ws.path() / "app");
        // The other cases get a PATH with `git` instead, so the lookup has something to search and
        // still finds no `zorvel`.
        const env::ScopedPath path{c.zorvel == Zorvel::executable
                                       ? std::vector<const char*>{"zorvel"}
                                       : std::vector<const char*>{"git"}};
        zorvel::test::TempDir plain;
        if (c.zorvel == Zorvel::not_executable) {
            // Replaces the PATH set just above, so it must come after it. The folder then holds a
            // `zorvel` that is a plain script file, not a command that can be run.
            plain.write("zorvel", "#!/bin/sh\n");
            ::setenv("PATH", plain.path().c_str(), 1);
        }
        const auto groups = setup_action_groups(
            ws.path() / "app", {action("pin_package_manager", "package.json")}, {});
        ASSERT_FALSE(groups.empty()) << c.name;
        // An operation without a daemon route stays unavailable there even with a live daemon, so
        // the expected value combines both conditions.
        for (const auto& op : groups[0].operations) {
            EXPECT_EQ(op.cli_available, c.cli) << c.name << " " << op.code;
            EXPECT_EQ(op.daemon_available, c.daemon && op.daemon_route.has_value())
                << c.name << " " << op.code;
        }
        const std::vector<env::EnvRepairAction> env_actions{
            {.code = "set_local_encrypted", .target = "TOKEN"}};
        // Environment groups get their routes in a second step: the groups are built first, then
        // `apply_local_routes` fills in what `local_routes` found for the same project. Both kinds
        // of group must give the same answers.
        std::vector<env::EnvActionGroup> env_groups = env::env_action_groups("app", env_actions);
        env::apply_local_routes(env_groups, local_routes(ws.path() / "app"));
        for (const auto& op : env_groups.at(0).operations) {
            EXPECT_EQ(op.cli_available, c.cli) << c.name << " " << op.code;
            EXPECT_EQ(op.daemon_available, c.daemon && op.daemon_route.has_value())
                << c.name << " " << op.code;
        }
    }
}

} // namespace
} // namespace zorvel::setup
