#include "fake_host.hpp"

#include <zorvel/support/json.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

#include <larkspan/desktop/bridge.hpp>
#include <larkspan/desktop/command_guard.hpp>
#include <larkspan/desktop/crash_hook.hpp>
#include <larkspan/desktop/telemetry_store.hpp>

namespace larkspan::desktop {
namespace {

using test::Answers;
using test::FakeHost;

Answers::Answer call(FakeHost& host, const std::string& name, const std::string& payload) {
    Answers answers;
    handle_invocation(Invocation{name, *zorvel::json::parse(payload), answers.responder()}, host);
    EXPECT_EQ(answers.all.size(), 1u) << name;
    return answers.all.empty() ? Answers::Answer{} : answers.all[0];
}

std::string root_arg(const std::filesystem::path& root) {
    return zorvel::json::dump_compact(zorvel::json::Json(root.string()));
}

// The guard's crashes are counted under the start-up root, as the panic hook's are.
TEST(CommandGuard, a_throwing_command_answers_an_error_counts_one_panic_and_the_next_answers) {
    zorvel::test::TempDir dir;
    start_desktop_telemetry(dir.path());
    FakeHost host;
    const auto thrown = call(host, std::string(k_test_throw_command), "{}");
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(thrown.text, "command larkspan_test_throw failed unexpectedly");
    const auto next =
        call(host, "get_desktop_telemetry", R"({"root":)" + root_arg(dir.path()) + "}");
    ASSERT_TRUE(next.ok) << next.text;
    const auto status = *zorvel::json::parse(next.text);
    EXPECT_EQ(status["launch_count"], 1);
    EXPECT_EQ(status["crash_count"], 1);

    // A platform callback or thread body that throws is counted and swallowed.
    EXPECT_FALSE(guard_callback("tray menu", [] { throw std::runtime_error("x"); }));
    EXPECT_TRUE(guard_callback("tray menu", [] {}));
    EXPECT_EQ(load_desktop_telemetry_store(dir.path())->crash_count, 2u);

    // An answer given before the throw stands; the guard does not answer twice.
    Answers answers;
    guard_command("early", answers.responder(), [](Responder responder) {
        responder.resolve("true");
        throw std::runtime_error("after the answer");
    });
    ASSERT_EQ(answers.all.size(), 1u);
    EXPECT_TRUE(answers.all[0].ok);
}

TEST(ShellCommands, root_taking_commands_refuse_a_missing_root_and_create_nothing) {
    zorvel::test::TempDir dir;
    const auto missing = dir.path() / "gone";
    FakeHost host;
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
    answer = call(host,
                  "send_desktop_notification",
                  R"({"input":["approval_pending",3,false,"approval_pending:3",false,false]})");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(host.notification_bodies, std::vector<std::string>{"3 agent requests need review."});
    answer = call(host,
                  "send_desktop_notification",
                  R"({"input":{"kind":"job_failed","count":1,"request_permission":false}})");
    EXPECT_EQ(answer.text,
              "invalid args `input` for command `send_desktop_notification`: "
              "missing field `file_contents_returned`");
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
    EXPECT_EQ(tray["updated"], false);
    EXPECT_EQ(tray["attention_label"], "Larkspan: setup needed");
}

} // namespace
} // namespace larkspan::desktop
