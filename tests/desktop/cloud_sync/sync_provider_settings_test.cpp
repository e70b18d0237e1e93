// The sync provider settings commands through the bridge: merge over stored settings and
// defaults, refusals as the page sees them, clear, and the overview's cloud sync summary.
#include "fake_host.hpp"

#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/support/redaction.hpp>

namespace larkspan::desktop {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using zorvel::json::Json;

class SyncSettingsCommands : public ::testing::Test {
protected:
    test::Answers::Answer call(const std::string& name, Json args = Json::object()) {
        args["root"] = workspace.root().string();
        test::Answers answers;
        handle_invocation(Invocation{name, args, answers.responder()}, host);
        EXPECT_EQ(answers.all.size(), 1u);
        return answers.all.empty() ? test::Answers::Answer{} : answers.all[0];
    }

    Json save(Json input) {
        const auto answer = call("save_sync_provider_config", Json{{"input", std::move(input)}});
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? *zorvel::json::parse(answer.text) : Json();
    }

    std::string refused(Json input) {
        const auto answer = call("save_sync_provider_config", Json{{"input", std::move(input)}});
        EXPECT_FALSE(answer.ok);
        return answer.text;
    }

    fs::path file() const { return workspace.root() / ".zorvel" / "local" / "sync-provider.yaml"; }

    zorvel::test::TempWorkspace workspace;
    test::FakeHost host;
};

TEST_F(SyncSettingsCommands, a_first_save_with_a_bucket_fills_the_defaults_and_a_later_one_merges) {
    const auto none = call("get_sync_provider_config");
    ASSERT_TRUE(none.ok);
    const auto empty = *zorvel::json::parse(none.text);
    EXPECT_TRUE(empty["config"].is_null());
    EXPECT_THAT(empty["path"].get<std::string>(), EndsWith(".zorvel/local/sync-provider.yaml"));

    EXPECT_EQ(refused(Json::object()),
              "invalid command: a bucket is required to configure cloud sync");
    EXPECT_FALSE(fs::exists(file()));

    const auto first = save({{"bucket", "team"}, {"region", nullptr}});
    EXPECT_EQ(zorvel::json::dump_compact(first["config"]),
              R"({"access_key_env":"AWS_ACCESS_KEY_ID","bucket":"team","force_path_style":false,)"
              R"("part_size_mib":8,"provider":"s3","schema_version":1,)"
              R"("secret_key_env":"AWS_SECRET_ACCESS_KEY","secret_values_stored":false,)"
              R"("transfer_concurrency":1})");
    EXPECT_EQ(first["file_contents_returned"], false);
    EXPECT_EQ(first["secret_values_returned"], false);

    save({{"endpoint", "http://127.0.0.1:9"},
          {"interval_seconds", 300u},
          {"secret_key_env", "MY_S3_SECRET"}});
    const auto later = save({{"region", "eu-west-1"}, {"unknown", 1}});
    EXPECT_EQ(later["config"]["region"], "eu-west-1");
    EXPECT_EQ(later["config"]["endpoint"], "http://127.0.0.1:9");
    EXPECT_EQ(later["config"]["interval_seconds"], 300);
    EXPECT_EQ(later["config"]["secret_key_env"], "MY_S3_SECRET");
    // The file keeps names only.
    EXPECT_THAT(*zorvel::files::read_file(file()), HasSubstr("secret_key_env: MY_S3_SECRET\n"));

    const auto cleared = call("clear_sync_provider_config");
    ASSERT_TRUE(cleared.ok);
    EXPECT_TRUE((*zorvel::json::parse(cleared.text))["config"].is_null());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(call("clear_sync_provider_config").ok);
}

TEST_F(SyncSettingsCommands, refusals_name_the_field_and_every_variable_field_takes_only_a_name) {
    EXPECT_EQ(refused({{"bucket", "  "}}),
              "invalid command: sync provider config bucket must not be empty");
    EXPECT_EQ(refused({{"bucket", "b"}, {"access_key_env", ""}}),
              "invalid command: sync provider config access_key_env must not be empty");
    // Our own refusals reach the page as they are, though they name a secret key.
    EXPECT_EQ(refused({{"bucket", "b"}, {"secret_key_env", " "}}),
              "invalid command: sync provider config secret_key_env must not be empty");
    const std::string not_a_name = " must be an environment variable name";
    EXPECT_EQ(refused({{"bucket", "b"}, {"access_key_env", "MY-KEY"}}),
              "invalid command: sync provider config access_key_env" + not_a_name);
    EXPECT_EQ(refused({{"bucket", "b"}, {"access_key_env", "CLÉ"}}),
              "invalid command: sync provider config access_key_env" + not_a_name);
    EXPECT_EQ(refused({{"bucket", "b"}, {"session_token_env", "not a name"}}),
              "invalid command: sync provider config session_token_env" + not_a_name);
    // A saved name becomes the person's credential: the system's own never does.
    EXPECT_EQ(refused({{"bucket", "b"}, {"secret_key_env", "ZORVEL_DAEMON_TOKEN"}}),
              "invalid command: sync provider config secret_key_env must not name one of "
              "Larkspan's own variables (`ZORVEL_*`)");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_THAT(
        refused({{"bucket", 3}}),
        HasSubstr("invalid args `input` for command `save_sync_provider_config`: invalid type"));
}

TEST_F(SyncSettingsCommands, a_file_of_an_unknown_version_fails_get_and_save_until_cleared) {
    workspace.write_settings("sync-provider.yaml",
                             "schema_version: 2\nprovider: s3\nbucket: b\naccess_key_env: A\n"
                             "secret_key_env: S\nsecret_values_stored: false\n");
    const std::string message =
        "invalid command: sync provider config schema_version 2 is not supported (expected 1)";
    EXPECT_EQ(call("get_sync_provider_config").text, message);
    EXPECT_EQ(refused({{"bucket", "new"}}), message);
    EXPECT_TRUE(call("clear_sync_provider_config").ok);
    EXPECT_EQ(save({{"bucket", "new"}})["config"]["bucket"], "new");
}

TEST_F(SyncSettingsCommands, the_overview_summary_shows_provider_and_bucket_only) {
    auto before = call("get_desktop_overview");
    ASSERT_TRUE(before.ok) << before.text;
    EXPECT_EQ((*zorvel::json::parse(before.text))["cloud_sync"]["configured"], false);
    save({{"provider", "minio"}, {"bucket", "team"}, {"endpoint", "http://127.0.0.1:9"}});
    const auto after = call("get_desktop_overview");
    ASSERT_TRUE(after.ok) << after.text;
    const auto summary = (*zorvel::json::parse(after.text))["cloud_sync"];
    EXPECT_EQ(summary["configured"], true);
    EXPECT_EQ(summary["provider"], "minio");
    EXPECT_EQ(summary["bucket"], "team");
    EXPECT_EQ(zorvel::json::dump_compact(summary).find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(zorvel::json::dump_compact(summary).find("AWS_"), std::string::npos);
}

TEST_F(SyncSettingsCommands, the_sync_now_status_reads_without_creating_the_state_database) {
    const auto status = call("get_sync_now_status");
    ASSERT_TRUE(status.ok) << status.text;
    const auto body = *zorvel::json::parse(status.text);
    EXPECT_EQ(body["state_exists"], false);
    EXPECT_TRUE(body["run_metadata"]["last_status"].is_null());
    EXPECT_FALSE(fs::exists(workspace.root() / ".zorvel" / "state"));
}

} // namespace
} // namespace larkspan::desktop
