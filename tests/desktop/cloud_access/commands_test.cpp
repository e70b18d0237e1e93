#include "fake_host.hpp"

#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_hosted.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/cloud_access/sign_in.hpp>
#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/hosted/keychain.hpp>

namespace larkspan::desktop {
namespace {

using test::Answers;
using test::FakeHost;
using zorvel::json::Json;

class CloudAccessCommands : public testing::Test {
protected:
    CloudAccessCommands() {
        cloud::clear_pending_auth_logins();
        hosted.serve_sign_in_flow();
    }

    Answers::Answer call(const std::string& name, Json args) {
        Answers answers;
        handle_invocation(Invocation{name, std::move(args), answers.responder()}, host);
        EXPECT_EQ(answers.all.size(), 1u) << name;
        return answers.all.empty() ? Answers::Answer{} : answers.all[0];
    }

    Json with_root(Json args) const {
        args["root"] = dir.path().string();
        return args;
    }

    zorvel::test::FakeHosted hosted;
    zorvel::test::TempDir dir;
    cloud::MemoryKeychain keychain;
    cloud::ScopedKeychain scope{keychain};
    FakeHost host;
};

TEST_F(CloudAccessCommands, sign_in_through_the_command_surface_answers_metadata_only) {
    // The start takes no root: a number there is never decoded.
    const auto started =
        call("start_auth_login", Json{{"root", 7}, {"input", {{"endpoint", hosted.endpoint()}}}});
    ASSERT_TRUE(started.ok) << started.text;
    const auto done = call("complete_auth_login_callback",
                           with_root({{"input",
                                       {{"endpoint", hosted.endpoint()},
                                        {"state", "state_fake_1"},
                                        {"code", "code_fake_1"},
                                        {"label", "Work laptop"}}}}));
    ASSERT_TRUE(done.ok) << done.text;
    EXPECT_EQ(done.text.find("lq_sess_kkkkkkkkk"), std::string::npos);
    const auto listed = call("list_cloud_access_profiles", with_root(Json::object()));
    ASSERT_TRUE(listed.ok) << listed.text;
    const auto list = *zorvel::json::parse(listed.text);
    EXPECT_EQ(list["profiles"][0]["label"], "Work laptop");

    const auto session = call("get_current_cloud_session",
                              with_root({{"input",
                                          {{"endpoint", hosted.endpoint()},
                                           {"access_profile_id", list["profiles"][0]["profile_id"]},
                                           {"org_id", "org_alpha"}}}}));
    ASSERT_TRUE(session.ok) << session.text;
    EXPECT_NE(session.text.find(R"("session_prefix":"sessp_fake_1")"), std::string::npos);
}

TEST_F(CloudAccessCommands, refusals_reach_the_page_redacted_or_as_invalid_command) {
    const auto foreign = call(
        "complete_auth_login_callback",
        with_root({{"input", {{"endpoint", hosted.endpoint()}, {"state", "s"}, {"code", "c"}}}}));
    EXPECT_FALSE(foreign.ok);
    EXPECT_EQ(foreign.text,
              "invalid command: sign-in callback does not match a sign-in started in this window; "
              "start sign-in again");
    const auto blank = call("check_cloud_access_profile_health", with_root({{"profileId", "  "}}));
    EXPECT_EQ(blank.text, "invalid command: access profile id is required");
    const auto api = call("get_current_cloud_session",
                          with_root({{"input",
                                      {{"endpoint", hosted.endpoint()},
                                       {"access_token", "lq_live_" + std::string(56, 'a')},
                                       {"org_id", "org_alpha"}}}}));
    EXPECT_EQ(api.text,
              "invalid command: current session inspection requires a hosted session token");
    const auto plain_http = call("get_auth_login_config",
                                 Json{{"input", {{"endpoint", "http://cloud.example.invalid"}}}});
    EXPECT_EQ(plain_http.text,
              "invalid command: cloud endpoint must use https unless it is a loopback address");
    const auto no_input = call("get_current_cloud_session", with_root(Json::object()));
    EXPECT_FALSE(no_input.ok);
    EXPECT_NE(no_input.text.find("`input`"), std::string::npos) << no_input.text;
    const auto null_forget = call("logout_current_cloud_session",
                                  with_root({{"input",
                                              {{"endpoint", hosted.endpoint()},
                                               {"org_id", "o"},
                                               {"forget_saved_profile", nullptr}}}}));
    EXPECT_NE(null_forget.text.find("invalid args `input`"), std::string::npos) << null_forget.text;
    const auto missing_root =
        call("list_cloud_access_profiles", Json{{"root", (dir.path() / "gone").string()}});
    EXPECT_NE(missing_root.text.find("does not exist"), std::string::npos) << missing_root.text;
    EXPECT_TRUE(hosted.requests().empty());
}

} // namespace
} // namespace larkspan::desktop
