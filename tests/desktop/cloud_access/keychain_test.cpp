// Saved cloud access against a real Secret Service (gnome-keyring under its own session bus;
// keychain_test.sh starts both): a profile is saved, listed, used and deleted, and its token
// is in the keychain only, never in a workspace file or an answer to the page.
#include "fake_host.hpp"

#include <zorvel/support/files.hpp>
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

Answers::Answer call(FakeHost& host, const std::string& name, Json args) {
    Answers answers;
    handle_invocation(Invocation{name, std::move(args), answers.responder()}, host);
    EXPECT_EQ(answers.all.size(), 1u) << name;
    return answers.all.empty() ? Answers::Answer{} : answers.all[0];
}

// Every byte of every file under `root` that holds `needle`.
std::vector<std::string> files_holding(const std::filesystem::path& root,
                                       const std::string& needle) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const auto text = zorvel::files::read_file(entry.path());
        if (text && text->find(needle) != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

TEST(SecretServiceKeychain,
     a_profile_is_saved_listed_used_and_deleted_with_its_token_only_in_the_keychain) {
    ASSERT_TRUE(cloud::current_keychain().reachable()) << "no Secret Service on the session bus";
    zorvel::test::FakeHosted hosted;
    hosted.serve_sign_in_flow();
    const zorvel::test::HostedSignInFlow flow;
    zorvel::test::TempDir dir;
    FakeHost host;
    const auto root = dir.path().string();
    std::string answers_text;
    const auto run = [&](const std::string& name, Json args) {
        args["root"] = root;
        auto answer = call(host, name, std::move(args));
        answers_text += answer.text;
        return answer;
    };

    const auto saved = run("save_cloud_access_profile",
                           {{"input",
                             {{"endpoint", hosted.endpoint()},
                              {"org_id", flow.org_id},
                              {"label", "Keychain laptop"},
                              {"access_token", flow.session_token}}}});
    ASSERT_TRUE(saved.ok) << saved.text;
    const std::string id = (*zorvel::json::parse(saved.text))["profile"]["profile_id"];
    const auto stored =
        cloud::current_keychain().read(cloud::desktop_cloud_access_keychain_service(), id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, flow.session_token);

    const auto listed = run("list_cloud_access_profiles", Json::object());
    ASSERT_TRUE(listed.ok) << listed.text;
    EXPECT_EQ((*zorvel::json::parse(listed.text))["profiles"][0]["profile_id"], id);
    const auto health = run("check_cloud_access_profile_health", {{"profileId", id}});
    EXPECT_NE(health.text.find(R"("health":"usable")"), std::string::npos) << health.text;

    // Used: the hosted call gets the keychain's token as bearer.
    const auto session = run(
        "get_current_cloud_session",
        {{"input",
          {{"endpoint", hosted.endpoint()}, {"access_profile_id", id}, {"org_id", flow.org_id}}}});
    ASSERT_TRUE(session.ok) << session.text;
    EXPECT_EQ(hosted.requests_to("/v1/auth/sessions/current").at(0).headers.at("authorization"),
              "Bearer " + flow.session_token);

    EXPECT_TRUE(files_holding(dir.path(), flow.session_token).empty());
    EXPECT_FALSE(files_holding(dir.path(), "Keychain laptop").empty());

    const auto forgotten = run("forget_cloud_access_profile", {{"profileId", id}});
    EXPECT_NE(forgotten.text.find(R"("forgotten":true)"), std::string::npos) << forgotten.text;
    const auto gone =
        cloud::current_keychain().read(cloud::desktop_cloud_access_keychain_service(), id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), cloud::KeychainFailure::missing);
    const auto after = run("check_cloud_access_profile_health", {{"profileId", id}});
    EXPECT_NE(after.text.find(R"("health":"profile_missing")"), std::string::npos) << after.text;
    EXPECT_EQ(answers_text.find(flow.session_token), std::string::npos);
}

TEST(SecretServiceKeychain,
     a_browser_sign_in_lands_in_the_keychain_and_a_deleted_entry_reads_as_missing) {
    cloud::clear_pending_auth_logins();
    zorvel::test::FakeHosted hosted;
    hosted.serve_sign_in_flow();
    const zorvel::test::HostedSignInFlow flow;
    zorvel::test::TempDir dir;
    FakeHost host;
    ASSERT_TRUE(call(host, "start_auth_login", {{"input", {{"endpoint", hosted.endpoint()}}}}).ok);
    const auto done = call(
        host,
        "complete_auth_login_callback",
        {{"root", dir.path().string()},
         {"input", {{"endpoint", hosted.endpoint()}, {"state", flow.state}, {"code", flow.code}}}});
    ASSERT_TRUE(done.ok) << done.text;
    const std::string id = (*zorvel::json::parse(done.text))["saved_profile"]["profile_id"];
    EXPECT_EQ(*cloud::current_keychain().read(cloud::desktop_cloud_access_keychain_service(), id),
              flow.session_token);

    ASSERT_TRUE(
        cloud::current_keychain().remove(cloud::desktop_cloud_access_keychain_service(), id));
    const auto health = call(host,
                             "check_cloud_access_profile_health",
                             {{"root", dir.path().string()}, {"profileId", id}});
    EXPECT_NE(health.text.find(R"("health":"missing_credential")"), std::string::npos)
        << health.text;
    EXPECT_NE(health.text.find(R"("keychain_missing":true)"), std::string::npos);
}

} // namespace
} // namespace larkspan::desktop
