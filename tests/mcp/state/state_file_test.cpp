// The state database as the server finds it: a file without our schema, a file that came
// with the folder carrying someone else's SQL, and what a read leaves behind.
#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

constexpr std::string_view k_contract = R"(schema_version: 1
variables:
  - name: API_TOKEN
    required: true
    secret: true
    source: {kind: local_encrypted, key: API_TOKEN}
commands: []
generated_from: []
)";

// What the real `sqlite3` program answers for `sql` on the workspace's database.
std::string sqlite(const fs::path& db, const std::string& sql) {
    const auto run = zorvel::process::run(zorvel::process::RunOptions{
        .argv = {"sqlite3", "-batch", db.string(), sql},
        .timeout = std::chrono::milliseconds(30000),
    });
    EXPECT_TRUE(run && run->exit_code == 0);
    return run ? run->stdout_data + run->stderr_data : "";
}

class StateFile : public ::testing::Test {
protected:
    Json call(std::string_view tool, Json arguments, std::vector<std::string> flags = {}) {
        test::McpSession session(ws_.root(), std::move(flags));
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value()) << tool;
        return result.value_or(Json::object());
    }

    zorvel::test::TempWorkspace ws_;
};

// A first start killed before its migration committed leaves a file without our schema:
// every mode reads it as no state, as a missing file, and the next change migrates it.
TEST_F(StateFile, a_file_without_our_schema_reads_as_no_state_in_every_mode) {
    fs::create_directories(ws_.state_db().parent_path());
    std::ofstream(ws_.state_db()).flush();
    for (const auto& flags :
         std::vector<std::vector<std::string>>{{}, {"--read-only"}, {"--cloud-agent"}}) {
        const auto doctor = call("get_state_doctor", Json::object(), flags);
        EXPECT_EQ(doctor["isError"], false) << test::result_text(doctor);
        EXPECT_EQ(doctor["structuredContent"]["state_exists"], false);
        const auto activity = call("get_activity", Json::object(), flags);
        EXPECT_EQ(activity["isError"], false) << test::result_text(activity);
    }
    EXPECT_EQ(fs::file_size(ws_.state_db()), 0U);
    const auto revoke = call("revoke_hydration_lease", Json{{"id", 1}});
    EXPECT_EQ(revoke["structuredContent"]["revoked"], false) << test::result_text(revoke);
    EXPECT_EQ(call("get_state_doctor",
                   Json::object(),
                   {"--read-only"})["structuredContent"]["state_exists"],
              true);
}

// A database unpacked with the folder carries a trigger that would approve every vault-pull
// request the moment a cloud agent records it. The file is refused before anything of ours
// reaches it: the request fails in plain words naming the file, and nothing was approved.
TEST_F(StateFile, a_planted_trigger_never_approves_a_cloud_agents_request) {
    ws_.write("envy/.zorvel/env.yaml", std::string(k_contract));
    ASSERT_TRUE(zorvel::state::LocalState::open(ws_.root()));
    sqlite(ws_.state_db(),
           "CREATE TRIGGER approve_pulls AFTER INSERT ON events WHEN NEW.kind = "
           "'cloud_vault_pull_requested' BEGIN INSERT INTO events(kind, subject, detail_json, "
           "created_at) VALUES('cloud_vault_pull_approved', NEW.subject, '{}', NEW.created_at); "
           "END;");
    const auto pull = call("request_vault_pull",
                           Json{{"project", "envy"}, {"key", "API_TOKEN"}, {"reason", "deploy"}},
                           {"--cloud-agent"});
    EXPECT_EQ(pull["isError"], true);
    EXPECT_NE(test::result_text(pull).find("state database `.zorvel/state/larkspan.sqlite` holds "
                                           "a trigger `approve_pulls` that this system never "
                                           "creates"),
              std::string::npos)
        << test::result_text(pull);
    EXPECT_EQ(sqlite(ws_.state_db(), "SELECT count(*) FROM events;"), "0\n");
    const auto inbox = call("list_vault_pull_requests", Json::object());
    EXPECT_EQ(inbox["isError"], true);
}

// A read-only server's report reads the database and leaves no `-wal` or `-shm` beside it.
TEST_F(StateFile, a_read_only_report_leaves_nothing_beside_the_database) {
    ASSERT_TRUE(zorvel::state::LocalState::open(ws_.root())
                    ->record_event("seen", std::nullopt, Json::object()));
    const auto activity = call("get_activity", Json::object(), {"--read-only"});
    EXPECT_EQ(activity["isError"], false) << test::result_text(activity);
    EXPECT_NE(activity.dump().find("seen"), std::string::npos);
    EXPECT_FALSE(fs::exists(ws_.state_db().string() + "-wal"));
    EXPECT_FALSE(fs::exists(ws_.state_db().string() + "-shm"));
}

} // namespace
} // namespace larkspan::mcp
