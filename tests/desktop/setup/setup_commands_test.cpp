/*
 * Sends setup commands by name through handle_invocation with a fake host, and judges them only by
 * the ok flag and the text of the answer. The calls cover arguments that decode and succeed,
 * arguments that do not decode, and refusals that come from the setup code itself.
 */
#include "fake_host.hpp"
#include "setup_fixture.hpp"

#include <zorvel/support/json.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/dispatch/dispatch.hpp>

namespace larkspan::desktop {
namespace {

using zorvel::json::Json;

// The answer has to be there when handle_invocation returns, and exactly once. With no answer the
// check fails and a default one is returned, as front() on an empty list would be undefined.
test::Answers::Answer invoke_setup(const std::string& name, const Json& payload) {
    test::FakeHost host;
    test::Answers answers;
    handle_invocation(Invocation{name, payload, answers.responder()}, host);
    EXPECT_EQ(answers.all.size(), 1U);
    return answers.all.empty() ? test::Answers::Answer{} : answers.all.front();
}

TEST(SetupCommands, decode_their_arguments_then_answer_records_or_redacted_errors) {
    setup::test::NodeProjectWorkspace workspace;
    const std::string root = workspace.root().string();

    const auto plan = invoke_setup("review_setup_plan", {{"root", root}, {"input", Json::object()}});
    ASSERT_TRUE(plan.ok) << plan.text;
    const auto body = Json::parse(plan.text);
    EXPECT_EQ(body["project_path"], ".");
    EXPECT_TRUE(body["project"].is_null());
    // rfind from position 0 can match only at the start, so this checks that `root` is the first
    // key of the text.
    EXPECT_EQ(plan.text.rfind(R"({"root":)", 0), 0U);

    const auto review =
        invoke_setup("review_setup_bootstrap", {{"root", root}, {"input", {{"platform", nullptr}}}});
    ASSERT_TRUE(review.ok) << review.text;
    EXPECT_EQ(review.text.rfind(R"({"current_platform":"linux","plan":{"path":)", 0), 0U);

    // A missing `confirmed` is an error in the arguments and is named as such; it is not read as
    // false. The cancel below does pass false, which decodes and then meets the refusal.
    const auto no_confirmation = invoke_setup(
        "run_setup_bootstrap_command",
        {{"root", root}, {"input", {{"tool", "node"}, {"option_code", "x"}, {"command", "y"}}}});
    EXPECT_FALSE(no_confirmation.ok);
    EXPECT_NE(
        no_confirmation.text.find("invalid args `input` for command `run_setup_bootstrap_command`"),
        std::string::npos);
    EXPECT_NE(no_confirmation.text.find("confirmed"), std::string::npos);

    const auto cancel = invoke_setup("cancel_setup_bootstrap_command_job",
                               {{"root", root}, {"jobId", 3U}, {"confirmed", false}});
    EXPECT_FALSE(cancel.ok);
    EXPECT_EQ(
        cancel.text,
        "invalid command: confirmed approval is required before canceling a setup bootstrap job");

    const auto pin_without_input = invoke_setup("pin_package_manager", {{"root", root}});
    EXPECT_FALSE(pin_without_input.ok);
    EXPECT_NE(pin_without_input.text.find("`input`"), std::string::npos);

    // Our own refusal reaches the page as it is, though its words name a token.
    const auto secret =
        invoke_setup("verify_setup_versions", {{"root", root}, {"input", {{"project", "../token"}}}});
    EXPECT_FALSE(secret.ok);
    EXPECT_EQ(secret.text,
              "invalid command: setup verify project path `../token` must stay inside the "
              "workspace");
}

} // namespace
} // namespace larkspan::desktop
