/*
 * Drives desktop commands through handle_invocation with a fake host and records what each
 * responder is told. The central rule is that an invocation gets exactly one answer, whether it
 * succeeds, is refused, or its responder is dropped. Table-driven cases pin the exact answer
 * texts, and a second group sets defer_async so that worker commands wait in the host until
 * run_pending_async, which shows where each body runs. One test adds fake hosted and daemon peers
 * to prove that no request leaves before then. The final cases cover picking a deep link out of
 * the program's arguments.
 */
#include "fake_host.hpp"

#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/fake_hosted.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/bridge/commands.hpp>
#include <larkspan/desktop/embedded/plugins.hpp>

namespace larkspan::desktop {
namespace {

using test::Answers;
using test::FakeHost;
using zorvel::json::Json;

// Suits commands that answer before handle_invocation returns. Tests of the folder picker and of
// deferred work keep their own Answers, because they must look at it both before and after the
// answer arrives.
Answers invoke(FakeHost& host, const std::string& name, Payload payload) {
    Answers answers;
    handle_invocation(Invocation{name, std::move(payload), answers.responder()}, host);
    return answers;
}

// The text must be valid JSON, since the parse result is dereferenced unchecked.
Payload json(const char* text) {
    return *zorvel::json::parse(text);
}

// On success the text is serialized JSON, so a string result carries its own quotes and an empty
// one is "null". On refusal it is the bare message.
struct BridgeCase {
    std::string name;
    std::string command;
    Payload payload;
    bool ok = false;
    std::string text;
};

class BridgeAnswers : public ::testing::TestWithParam<BridgeCase> {};

// HOME is overwritten for the whole process, so the suggested root does not depend on the machine
// running the tests. The count is asserted before all[0] is read, as indexing an empty list would
// be undefined.
TEST_P(BridgeAnswers, answers_once_with_the_expected_text) {
    ::setenv("HOME", "/home/larkspan-test", 1);
    FakeHost host;
    const BridgeCase& c = GetParam();
    const Answers answers = invoke(host, c.command, c.payload);
    ASSERT_EQ(answers.all.size(), 1u);
    EXPECT_EQ(answers.all[0].ok, c.ok);
    EXPECT_EQ(answers.all[0].text, c.text);
}

// Compared as text, so the order of the keys and the absence of blanks matter as much as the
// values.
const std::string k_fixed_domains =
    R"({"os_supported":false,"extension_bundle_embedded":false,"list_available":false,)"
    R"("domain_count":0,"domains":[],"outcome":null,"native_api_called":false,)"
    R"("mutates_filesystem":false,"token_path_returned":false,"token_value_returned":false,)"
    R"("file_contents_returned":false,"secret_values_returned":false})";

// Names match exactly: a trailing blank is kept, hence two spaces before "not found". Keys are
// checked in order, so {"root":7} is refused for root although input is missing too. A null value
// is a type mismatch, not a missing key, and {"jobId":3} is refused because an absent confirmed
// does not count as false. Bytes fail only when a command asks for a key;
// suggest_desktop_workspace_root asks for none and answers normally.
INSTANTIATE_TEST_SUITE_P(
    Bridge,
    BridgeAnswers,
    ::testing::Values(
        BridgeCase{.name = "capitalised_name_not_found",
             .command = "Get_desktop_overview",
             .payload = json("{}"),
             .ok = false,
             .text = "Command Get_desktop_overview not found"},
        BridgeCase{.name = "trailing_blank_not_found",
             .command = "get_desktop_overview ",
             .payload = json("{}"),
             .ok = false,
             .text = "Command get_desktop_overview  not found"},
        BridgeCase{.name = "missing_input",
             .command = "set_desktop_telemetry_settings",
             .payload = json(R"({"root":"/w"})"),
             .ok = false,
             .text = "invalid args `input` for command `set_desktop_telemetry_settings`: command "
                     "set_desktop_telemetry_settings missing required key input"},
        BridgeCase{.name = "null_component_is_a_type_mismatch",
             .command = "record_desktop_crash",
             .payload = json(R"({"component":null})"),
             .ok = false,
             .text = "invalid args `component` for command `record_desktop_crash`: invalid "
                     "type: null, expected a string"},
        BridgeCase{.name = "number_root_fails_before_input",
             .command = "stop_zorvelfs_linux_fuse_mount",
             .payload = json(R"({"root":7})"),
             .ok = false,
             .text = "invalid args `root` for command `stop_zorvelfs_linux_fuse_mount`: invalid "
                     "type: integer `7`, expected a string"},
        BridgeCase{.name = "array_payload_misses_required_keys",
             .command = "cancel_setup_bootstrap_command_job",
             .payload = json("[1,2]"),
             .ok = false,
             .text = "invalid args `jobId` for command `cancel_setup_bootstrap_command_job`: "
                     "command cancel_setup_bootstrap_command_job missing required key jobId"},
        BridgeCase{.name = "missing_confirmed_is_not_false",
             .command = "cancel_setup_bootstrap_command_job",
             .payload = json(R"({"jobId":3})"),
             .ok = false,
             .text = "invalid args `confirmed` for command `cancel_setup_bootstrap_command_job`: "
                     "command cancel_setup_bootstrap_command_job missing required key confirmed"},
        BridgeCase{.name = "negative_job_id",
             .command = "get_project_hydrate_ready_job",
             .payload = json(R"({"jobId":-1})"),
             .ok = false,
             .text = "invalid args `jobId` for command `get_project_hydrate_ready_job`: invalid "
                     "value: integer `-1`, expected u64"},
        BridgeCase{.name = "fractional_connection_id",
             .command = "disconnect_zorvelfs_windows_cloud_connection",
             .payload = json(R"({"connectionId":1.5,"confirmed":true})"),
             .ok = false,
             .text = "invalid args `connectionId` for command "
                     "`disconnect_zorvelfs_windows_cloud_connection`: invalid type: floating "
                     "point `1.5`, expected u64"},
        BridgeCase{.name = "string_connection_id",
             .command = "disconnect_zorvelfs_windows_cloud_connection",
             .payload = json(R"({"connectionId":"7","confirmed":true})"),
             .ok = false,
             .text = "invalid args `connectionId` for command "
                     "`disconnect_zorvelfs_windows_cloud_connection`: invalid type: string \"7\", "
                     "expected u64"},
        BridgeCase{.name = "input_that_is_not_an_object",
             .command = "pin_package_manager",
             .payload = json(R"({"input":"npm"})"),
             .ok = false,
             .text = "invalid args `input` for command `pin_package_manager`: invalid type: "
                     "string \"npm\", expected a map"},
        BridgeCase{.name = "bytes_payload_for_a_payload_key",
             .command = "get_desktop_overview",
             .payload = RawBytes{"abc"},
             .ok = false,
             .text = "invalid args `root` for command `get_desktop_overview`: command "
                     "get_desktop_overview expected a value for key root but the IPC call used "
                     "a bytes payload"},
        BridgeCase{.name = "string_confirmed_for_update_install",
             .command = "install_desktop_update",
             .payload = json(R"({"confirmed":"yes"})"),
             .ok = false,
             .text = "invalid args `confirmed` for command `install_desktop_update`: invalid "
                     "type: string \"yes\", expected a boolean"},
        BridgeCase{.name = "command_without_keys_runs_on_bytes",
             .command = "suggest_desktop_workspace_root",
             .payload = RawBytes{"abc"},
             .ok = true,
             .text = R"("/home/larkspan-test")"},
        BridgeCase{.name = "home_is_suggested",
             .command = "suggest_desktop_workspace_root",
             .payload = json("{}"),
             .ok = true,
             .text = R"("/home/larkspan-test")"},
        BridgeCase{.name = "fixed_domain_list_ignores_a_number_root",
             .command = "list_zorvelfs_macos_file_provider_domains",
             .payload = json(R"({"root":5})"),
             .ok = true,
             .text = k_fixed_domains},
        BridgeCase{.name = "notification_plugin_refused",
             .command = "plugin:notification|notify",
             .payload = json("{}"),
             .ok = false,
             .text = "Command plugin:notification|notify not allowed by ACL"},
        BridgeCase{.name = "updater_plugin_refused",
             .command = "plugin:updater|check",
             .payload = json("{}"),
             .ok = false,
             .text = "Command plugin:updater|check not allowed by ACL"},
        BridgeCase{.name = "opener_refuses_file_urls",
             .command = "plugin:opener|open_url",
             .payload = json(R"({"url":"file:///etc/passwd"})"),
             .ok = false,
             // The refusal names a path of this machine only as the last screen shows one.
             .text = "Not allowed to open url [local path]"},
        BridgeCase{.name = "opener_opens_https",
             .command = "plugin:opener|open_url",
             .payload = json(R"({"url":"https://example.com/login"})"),
             .ok = true,
             .text = "null"},
        BridgeCase{.name = "no_deep_link_yet",
             .command = "plugin:deep-link|get_current",
             .payload = json("{}"),
             .ok = true,
             .text = "null"}),
    [](const auto& c) { return c.param.name; });

// Walks the whole command table, so a newly added command is covered without touching this test.
// The empty object mostly exercises missing keys; the fuller one gets commands further into their
// work. Only the number of answers matters here, not whether they succeed.
TEST(Bridge, every_command_answers_exactly_once) {
    FakeHost host;
    for (const CommandSpec& command : command_table()) {
        for (const char* payload :
             {"{}", R"({"root":"/w","input":{},"jobId":1,"confirmed":true})"}) {
            Answers answers;
            {
                // One host serves every round, so a picker callback left in it would still hold
                // its responder and that command would count zero answers. Clearing it drops the
                // responder, which then rejects.
                handle_invocation(
                    Invocation{std::string(command.name), json(payload), answers.responder()},
                    host);
                // The folder picker answers when its dialog closes; close it unanswered.
                host.pending_pick = nullptr;
            }
            EXPECT_EQ(answers.all.size(), 1u) << command.name << " " << payload;
        }
    }
}

// The picker can end in three ways: a folder was chosen, the user cancelled, or the callback was
// destroyed without being called. The first two resolve, the last one rejects.
TEST(Bridge, folder_picker_answers_the_folder_null_or_the_dismissed_text) {
    ::setenv("HOME", "/home/larkspan-test", 1);
    FakeHost host;
    Answers chosen;
    handle_invocation(Invocation{"pick_desktop_workspace_root", json("{}"), chosen.responder()},
                      host);
    // The answer has to wait for the dialog: after the invocation only the title and the starting
    // folder have reached the host.
    EXPECT_TRUE(chosen.all.empty());
    EXPECT_EQ(host.picker_title, "Choose your code folder");
    EXPECT_EQ(host.picker_start, "/home/larkspan-test");
    // The callback is moved out, called and then destroyed, so that its responder goes away after
    // it has answered. The count of one shows that this destruction adds no second answer.
    auto done = std::move(host.pending_pick);
    done(std::string("/home/larkspan-test/code"));
    done = nullptr;
    ASSERT_EQ(chosen.all.size(), 1u);
    EXPECT_TRUE(chosen.all[0].ok);
    EXPECT_EQ(chosen.all[0].text, R"("/home/larkspan-test/code")");

    Answers cancelled;
    handle_invocation(Invocation{"pick_desktop_workspace_root", json("{}"), cancelled.responder()},
                      host);
    // An empty optional means the user cancelled. That is a normal outcome, so the page receives
    // null and not an error.
    host.pending_pick(std::nullopt);
    host.pending_pick = nullptr;
    ASSERT_EQ(cancelled.all.size(), 1u);
    EXPECT_EQ(cancelled.all[0].text, "null");

    Answers dismissed;
    handle_invocation(Invocation{"pick_desktop_workspace_root", json("{}"), dismissed.responder()},
                      host);
    // Here the callback is never called. Destroying it is what produces the answer, so the page is
    // not left waiting.
    host.pending_pick = nullptr;
    ASSERT_EQ(dismissed.all.size(), 1u);
    EXPECT_FALSE(dismissed.all[0].ok);
    EXPECT_EQ(dismissed.all[0].text, "folder picker was dismissed unexpectedly");
}

TEST(Bridge, deep_links_reach_the_page_as_they_were_taken) {
    FakeHost host;
    // With links set, the answer is a JSON array holding the text unchanged. The no_deep_link_yet
    // case above covers the host without links, which answers null.
    host.links = std::vector<std::string>{"larkspan://auth/callback?code=1"};
    const Answers answers = invoke(host, "plugin:deep-link|get_current", json("{}"));
    ASSERT_EQ(answers.all.size(), 1u);
    EXPECT_EQ(answers.all[0].text, R"(["larkspan://auth/callback?code=1"])");
    EXPECT_TRUE(
        invoke(host, "plugin:opener|open_url", json(R"({"url":"https://x.test"})")).all[0].ok);
    // An accepted URL must reach the host once and unaltered; the answer alone would not show that
    // anything was opened.
    EXPECT_EQ(host.opened, std::vector<std::string>{"https://x.test"});
}

TEST(Responder, a_dropped_responder_rejects_once_and_later_answers_are_ignored) {
    Answers answers;
    {
        // Both objects are destroyed at the closing brace. Only the one that was moved into may
        // reject; if the moved-from one did so as well, the list would hold two answers.
        Responder responder = answers.responder();
        Responder moved = std::move(responder);
    }
    ASSERT_EQ(answers.all.size(), 1u);
    EXPECT_FALSE(answers.all[0].ok);

    Answers twice;
    Responder responder = twice.responder();
    // The first answer wins. The later reject is dropped silently, so code that reports an error
    // after already answering does not send the page a second result.
    responder.resolve("1");
    responder.reject("late");
    EXPECT_EQ(twice.all.size(), 1u);
}

// Where a command's body runs, seen through a host that keeps async work waiting.
struct PlaceCase {
    std::string name;
    std::string command;
    std::string payload; // `ROOT` stands for an existing workspace root
    // Left false for commands expected to run on the loop.
    bool worker = false;
};

class CommandPlace : public ::testing::TestWithParam<PlaceCase> {};

// For a worker command the invocation must leave one queued task and no answer; running the queue
// then brings the answer. For a loop command it is the reverse: nothing is queued and the answer
// is already there, and running the empty queue must not add another. The table's runs_on is
// compared last, so the declared place and the observed one cannot drift apart.
TEST_P(CommandPlace, runs_off_the_loop_when_the_table_says_and_answers_once_on_return) {
    const PlaceCase& c = GetParam();
    zorvel::test::TempWorkspace workspace;
    std::string payload = c.payload;
    // The dumped value brings its own quotes and escapes, which is why the cases write ROOT
    // unquoted: {"root":ROOT} becomes {"root":"/tmp/x"}. Only the first occurrence is replaced.
    if (const auto at = payload.find("ROOT"); at != std::string::npos)
        payload.replace(at, 4, zorvel::json::dump_compact(Json(workspace.root().string())));
    FakeHost host;
    // Must be set before the invocation, as the queue is inspected right after it.
    host.defer_async = true;
    Answers answers;
    handle_invocation(Invocation{c.command, json(payload.c_str()), answers.responder()}, host);
    EXPECT_EQ(host.pending_async.size(), c.worker ? 1u : 0u);
    EXPECT_EQ(answers.all.size(), c.worker ? 0u : 1u);
    host.run_pending_async();
    EXPECT_EQ(answers.all.size(), 1u);
    const auto index = find_command(c.command);
    // Stops here for an unknown command, because the next line dereferences the index.
    ASSERT_TRUE(index);
    EXPECT_EQ(command_table()[*index].runs_on == RunsOn::Worker, c.worker);
}

// The tray update is the single case expected on the loop. The get_auth_login_config case sends an
// empty input: even when the outcome is a refusal, it is the worker that delivers it, so the loop
// queues the task and answers nothing itself.
INSTANTIATE_TEST_SUITE_P(
    Bridge,
    CommandPlace,
    ::testing::Values(PlaceCase{.name = "telemetry_read_off_the_loop",
                                .command = "get_desktop_telemetry",
                                .payload = R"({"root":ROOT})",
                                .worker = true},
                      PlaceCase{.name = "notification_over_dbus_off_the_loop",
                                .command = "send_desktop_notification",
                                .payload = R"({"input":{"title":"t","body":"b"}})",
                                .worker = true},
                      PlaceCase{.name = "lease_revoke_in_the_state_database_off_the_loop",
                                .command = "revoke_secret_lease",
                                .payload = R"({"root":ROOT,"leaseId":1})",
                                .worker = true},
                      PlaceCase{.name = "package_smoke_check_of_a_folder_off_the_loop",
                                .command = "check_desktop_release_package_smoke",
                                .payload = R"({"input":{"bundle_dir":"/"}})",
                                .worker = true},
                      PlaceCase{.name = "tray_update_on_the_loop",
                                .command = "update_desktop_tray_status",
                                .payload = R"({"input":{}})"},
                      PlaceCase{.name = "overview_with_its_daemon_probe_off_the_loop",
                                .command = "get_desktop_overview",
                                .payload = R"({"root":ROOT})",
                                .worker = true},
                      PlaceCase{.name = "env_apply_off_the_loop",
                                .command = "apply_env_setup",
                                .payload = R"({"root":ROOT,"input":{}})",
                                .worker = true},
                      PlaceCase{.name = "sync_now_off_the_loop",
                                .command = "run_workspace_sync_now",
                                .payload = R"({"root":ROOT})",
                                .worker = true},
                      PlaceCase{.name = "a_refused_input_is_answered_from_the_worker",
                                .command = "get_auth_login_config",
                                .payload = R"({"input":{}})",
                                .worker = true}),
    [](const auto& c) { return c.param.name; });

// The loop keeps only the window's own work and answers made from built-in data; every other
// row (disk, state database, D-Bus, network) runs on a worker.
TEST(CommandPlace, only_window_work_and_built_in_answers_stay_on_the_loop) {
    const std::set<std::string_view> loop = {
        "pick_desktop_workspace_root",                  // the GTK folder dialog
        "suggest_desktop_workspace_root",               // HOME from the environment
        "update_desktop_tray_status",                   // the GTK tray
        "get_desktop_release_preflight",                // the embedded configuration
        "get_desktop_notification_packaging_preflight", // the embedded configuration
        "get_desktop_notification_status",              // the embedded configuration
        "list_zorvelfs_macos_file_provider_domains",    // a fixed answer on this platform
    };
    // Checked in both directions: a command listed above must be on the loop, and one not listed
    // must be on a worker. A new command therefore fails this test if it is put on the loop
    // without being added to the set.
    for (const CommandSpec& command : command_table())
        EXPECT_EQ(command.runs_on, loop.contains(command.name) ? RunsOn::Loop : RunsOn::Worker)
            << command.name;
}

// The peer is asked only once the worker runs: nothing on the loop waits for it.
TEST(CommandPlace, hosted_and_daemon_requests_are_made_by_the_worker) {
    // Both peers are running and reachable before any command is invoked, so an early request
    // would be recorded and not merely fail to connect.
    zorvel::test::TempWorkspace workspace;
    zorvel::test::FakeHosted hosted;
    hosted.serve_sign_in_flow();
    zorvel::test::FakeDaemon daemon;
    daemon.route("GET", "/readiness/project-health", {.body = R"({"projects":[]})"});
    // Written into the workspace before the invocation, so that the root in the payload is enough
    // to lead the command to this daemon.
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    // Already quoted and escaped, so it is spliced into the payload below without quotes. The
    // hosted endpoint is raw text and gets its quotes from the literal around it.
    const std::string root = zorvel::json::dump_compact(Json(workspace.root().string()));
    FakeHost host;
    host.defer_async = true;
    Answers answers;
    handle_invocation(Invocation{"get_auth_login_config",
                                 json((R"({"input":{"endpoint":")" + hosted.endpoint() + R"("}})")
                                          .c_str()),
                                 answers.responder()},
                      host);
    handle_invocation(Invocation{"get_desktop_project_health",
                                 json((R"({"root":)" + root + R"(,"input":{"fetch":false}})").c_str()),
                                 answers.responder()},
                      host);
    // Both commands have been accepted by now, yet neither peer has seen a request and nobody has
    // been answered.
    EXPECT_TRUE(hosted.requests().empty());
    EXPECT_TRUE(daemon.requests().empty());
    EXPECT_TRUE(answers.all.empty());
    host.run_pending_async();
    // After the queue has run, each peer has been asked once. For the daemon every request counts,
    // so an extra probe would fail the test too. The list must hold two answers before its first
    // element is read.
    EXPECT_EQ(hosted.requests_to("/v1/auth/login/config").size(), 1u);
    EXPECT_EQ(daemon.requests().size(), 1u);
    ASSERT_EQ(answers.all.size(), 2u);
    EXPECT_TRUE(answers.all[0].ok) << answers.all[0].text;
}

// argv includes the program name as its first element, as main receives it, so a link can only be
// the second.
struct LinkCase {
    std::string name;
    std::vector<std::string> argv;
    std::optional<std::string> link;
};

class DeepLinkArgs : public ::testing::TestWithParam<LinkCase> {};

TEST_P(DeepLinkArgs, takes_a_single_larkspan_url_only) {
    EXPECT_EQ(deep_link_from_args(GetParam().argv), GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(
    Plugins,
    DeepLinkArgs,
    ::testing::Values(
        LinkCase{.name = "single_url",
                 .argv = {"larkspan-desktop", "larkspan://auth/callback?code=1"},
                 .link = "larkspan://auth/callback?code=1"},
        LinkCase{.name = "scheme_case_folds",
                 .argv = {"larkspan-desktop", "LARKSPAN://workspace/replay"},
                 .link = "LARKSPAN://workspace/replay"},
        LinkCase{.name = "no_argument", .argv = {"larkspan-desktop"}, .link = std::nullopt},
        LinkCase{.name = "two_arguments",
                 .argv = {"larkspan-desktop", "larkspan://a", "larkspan://b"},
                 .link = std::nullopt},
        LinkCase{.name = "other_scheme",
                 .argv = {"larkspan-desktop", "https://example.com"},
                 .link = std::nullopt},
        LinkCase{
            .name = "not_a_url", .argv = {"larkspan-desktop", "larkspan"}, .link = std::nullopt}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::desktop
