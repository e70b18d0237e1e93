/*
 * Sends desktop commands through handle_invocation to a FakeHost and checks the exact text they
 * answer. The first tests make commands, callbacks and deferred work throw, then read the crash
 * count back from the telemetry store; the later ones give shell commands missing roots and input
 * of different shapes. Synchronous calls mostly go through one helper, while the async test holds
 * its own Answers so it can look before and after the deferred work runs. The CommandGuard tests
 * share the process's start-up telemetry root, so they compare with counts read at their start.
 */
#include "fake_host.hpp"

#include <zorvel/support/json.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/bridge/command_guard.hpp>
#include <larkspan/desktop/shell/crash_hook.hpp>
#include <larkspan/desktop/shell/telemetry_store.hpp>

namespace larkspan::desktop {
namespace {

using test::Answers;
using test::FakeHost;

// Runs one command and returns its answer. A count other than one fails the test without stopping
// it, and an empty Answer stands in when none came, so the index stays in range. The payload must
// be valid JSON, because the parse result is dereferenced unchecked.
Answers::Answer call(FakeHost& host, const std::string& name, const std::string& payload) {
    Answers answers;
    handle_invocation(Invocation{name, *zorvel::json::parse(payload), answers.responder()}, host);
    EXPECT_EQ(answers.all.size(), 1u) << name;
    return answers.all.empty() ? Answers::Answer{} : answers.all[0];
}

// Dumping through the JSON library adds the quotes and escapes, so the path can be spliced into a
// hand-written payload.
std::string root_arg(const std::filesystem::path& root) {
    return zorvel::json::dump_compact(zorvel::json::Json(root.string()));
}

// The guard's crashes are counted under the start-up root, as the panic hook's are.
TEST(CommandGuard, a_throwing_command_answers_an_error_counts_one_panic_and_the_next_answers) {
    const auto& root = test::startup_telemetry_root();
    // Loads the store again on each call, so the count is the saved one and not an earlier copy.
    const auto crashes = [&] { return load_desktop_telemetry_store(root)->crash_count; };
    // Crashes may already have been counted under this root, so the checks use offsets from this
    // value and not fixed numbers.
    const std::uint64_t before = crashes();
    // The launch count is this user's, shared by every test of the process: a panic adds none.
    const std::uint64_t launches = load_desktop_telemetry_store(root)->launch_count;
    FakeHost host;
    const auto thrown = call(host, std::string(k_test_throw_command), "{}");
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(thrown.text, "command larkspan_test_throw failed unexpectedly");
    // The same host takes a second command, which shows that the throw did not stop dispatch.
    const auto next = call(host, "get_desktop_telemetry", R"({"root":)" + root_arg(root) + "}");
    ASSERT_TRUE(next.ok) << next.text;
    const auto status = *zorvel::json::parse(next.text);
    EXPECT_EQ(status["launch_count"], launches);
    EXPECT_EQ(status["crash_count"], before + 1);

    // A platform callback or thread body that throws is counted and swallowed.
    EXPECT_FALSE(guard_callback("tray menu", [] { throw std::runtime_error("x"); }));
    // A callback that returns normally gives true and adds nothing, so the total is before + 2:
    // one for the command, one for the throwing callback.
    EXPECT_TRUE(guard_callback("tray menu", [] {}));
    EXPECT_EQ(crashes(), before + 2);

    // An answer given before the throw stands; the guard does not answer twice.
    Answers answers;
    guard_command("early", answers.responder(), [](Responder responder) {
        responder.resolve("true");
        throw std::runtime_error("after the answer");
    });
    // The assertion ends the test here if the count is wrong, since the next line indexes the
    // vector.
    ASSERT_EQ(answers.all.size(), 1u);
    EXPECT_TRUE(answers.all[0].ok);
}

TEST(CommandGuard, a_throw_in_async_work_answers_that_command_counts_one_panic_and_the_next_answers) {
    const auto& root = test::startup_telemetry_root();
    const auto crashes = [&] { return load_desktop_telemetry_store(root)->crash_count; };
    const std::uint64_t before = crashes();
    FakeHost host;
    // The host now holds async work until run_pending_async, so the test can see the command
    // unanswered first and answered afterwards.
    host.defer_async = true;
    Answers thrown;
    handle_invocation(Invocation{std::string(k_test_throw_async_command),
                                 zorvel::json::Json::object(),
                                 thrown.responder()},
                      host);
    EXPECT_TRUE(thrown.all.empty());
    host.run_pending_async();
    ASSERT_EQ(thrown.all.size(), 1u);
    EXPECT_FALSE(thrown.all[0].ok);
    EXPECT_EQ(thrown.all[0].text, "command larkspan_test_throw_async failed unexpectedly");
    EXPECT_EQ(crashes(), before + 1);

    // Work that throws outside any command still gets its `done`, once, and is counted.
    int done_calls = 0;
    // This host keeps the default defer_async, and the checks straight after run_async rely on the
    // work and its done having run by then.
    FakeHost direct;
    direct.run_async([]() -> std::string { throw std::runtime_error("worker failed"); },
                     [&](const std::string& text) {
                         ++done_calls;
                         EXPECT_EQ(text, "");
                     });
    EXPECT_EQ(done_calls, 1);
    EXPECT_EQ(crashes(), before + 2);

    // Goes back to the host whose async command threw, to show that it still runs later work. It
    // is still deferring, so the answer is read only after run_pending_async.
    Answers next;
    handle_invocation(Invocation{"get_desktop_overview",
                                 *zorvel::json::parse(R"({"root":)" + root_arg(root) + "}"),
                                 next.responder()},
                      host);
    host.run_pending_async();
    ASSERT_EQ(next.all.size(), 1u);
    EXPECT_TRUE(next.all[0].ok) << next.all[0].text;
}

TEST(ShellCommands, root_taking_commands_refuse_a_missing_root_and_create_nothing) {
    const zorvel::test::StateHome home; // counts of this test's own
    zorvel::test::TempDir dir;
    const auto missing = dir.path() / "gone";
    FakeHost host;
    // All four commands get the same payload, with component and input filled in, so the missing
    // root is what they have to refuse.
    for (const char* command : {"record_desktop_crash",
                                "get_desktop_telemetry",
                                "export_desktop_telemetry",
                                "set_desktop_telemetry_settings"}) {
        const auto answer =
            call(host,
                 command,
                 R"({"component":"frontend_error","input":{"enabled":false},"root":)"
                     + root_arg(missing) + "}");
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer.text,
                  "invalid command: workspace root `" + missing.string() + "` does not exist")
            << command;
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    // The state home is this test's own, so an answer of 1 shows that the refused
    // record_desktop_crash in the loop counted nothing.
    const auto counted =
        call(host,
             "record_desktop_crash",
             R"({"component":"frontend_error","root":)" + root_arg(dir.path()) + "}");
    EXPECT_EQ(counted.text, "1");
}

TEST(ShellCommands, notification_and_tray_commands_decode_their_input) {
    FakeHost host;
    auto answer = call(host, "send_desktop_notification", R"({})");
    EXPECT_EQ(answer.text,
              "invalid args `input` for command `send_desktop_notification`: command "
              "send_desktop_notification missing required key input");
    // Input may also be an array read by position: the kind comes first and the count second, so
    // approval_pending with 3 gives the body "3 agent requests need review."
    answer = call(host,
                  "send_desktop_notification",
                  R"({"input":["approval_pending",3,false,"approval_pending:3",false,false]})");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(host.notification_bodies, std::vector<std::string>{"3 agent requests need review."});
    // In the object form an absent disclosure flag is refused by name; it is not taken as false.
    answer = call(host,
                  "send_desktop_notification",
                  R"({"input":{"kind":"job_failed","count":1,"request_permission":false}})");
    EXPECT_EQ(answer.text,
              "invalid args `input` for command `send_desktop_notification`: "
              "missing field `file_contents_returned`");
    // Input that decodes can still be refused for its values: one disclosure flag set to true is
    // enough, even with the other false.
    answer = call(host,
                  "get_desktop_notification_status",
                  R"({"input":{"request_permission":false,"file_contents_returned":true,)"
                  R"("secret_values_returned":false}})");
    EXPECT_EQ(answer.text,
              "invalid command: notification status input included sensitive disclosure flags");
    answer = call(host, "get_desktop_notification_packaging_preflight", "{}");
    EXPECT_TRUE(answer.ok);

    // The release preflight takes no argument: any argument object gets the same report.
    const auto release = call(host, "get_desktop_release_preflight", "{}");
    ASSERT_TRUE(release.ok) << release.text;
    EXPECT_EQ(call(host, "get_desktop_release_preflight", R"({"root":5,"input":[1]})").text,
              release.text);

    answer = call(host,
                  "update_desktop_tray_status",
                  R"({"input":[false,null,0,0,0,0,0,0,false,0,false,null,false,false]})");
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto tray = *zorvel::json::parse(answer.text);
    // The command succeeds although updated is false, and the label is answered all the same.
    EXPECT_EQ(tray["updated"], false);
    EXPECT_EQ(tray["attention_label"], "Larkspan: setup needed");
}

} // namespace
} // namespace larkspan::desktop
