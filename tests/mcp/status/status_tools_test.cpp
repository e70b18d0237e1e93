#include "mcp_session.hpp"

#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace larkspan::mcp::test {
namespace {

using zorvel::json::Json;

const std::vector<std::string> k_planted = {"hunter2", "ghp_plantedtoken", "PLANTED_VALUE"};

// A workspace with two repositories (one with a credential in its origin), a manifest
// with a bad remote and a project that is not cloned, and a local env file.
class StatusTools : public testing::Test {
protected:
    void SetUp() override {
        ws_.write(".zorvel/workspace.yaml",
                  "schema_version: 1\nname: w\nroot: /w\nprojects:\n"
                  "  - path: api\n    remote: https://host/ghp_plantedtoken/api.git\n"
                  "  - path: absent\n");
        ws_.write("api/.env", "TOKEN=PLANTED_VALUE\n");
        api_.git({"remote", "add", "origin", "https://me:hunter2@host/o/api.git"});
    }

    static void expect_no_planted_text(const std::string& text) {
        for (const auto& planted : k_planted)
            EXPECT_EQ(text.find(planted), std::string::npos) << planted;
    }

    static void expect_status(const Json& status) {
        // Its fields and their order are pinned by the explain_workspace golden.
        for (const char* key : {"manifest", "projects", "root", "rules", "setup"})
            EXPECT_TRUE(status.contains(key)) << key;
        ASSERT_EQ(status["projects"].size(), 2u);
        EXPECT_EQ(status["projects"][0]["path"], "api");
        EXPECT_EQ(status["projects"][0]["remote"], "https://***@host/o/api.git");
        EXPECT_EQ(status["projects"][1]["path"], "web");
        EXPECT_EQ(status["manifest"]["project_count"], 2);
        EXPECT_EQ(status["manifest"]["unsafe_remote_count"], 1);
        EXPECT_EQ(status["manifest"]["issues"][0]["code"], "project_remote_secret_material");
        EXPECT_EQ(status["manifest"]["issues"][0]["project"], "api");
    }

    zorvel::test::TempWorkspace ws_;
    zorvel::test::GitRepo api_{zorvel::test::GitRepo::InDirectory{ws_.root() / "api"}};
    zorvel::test::GitRepo web_{zorvel::test::GitRepo::InDirectory{ws_.root() / "web"}};
};

TEST_F(StatusTools, explain_workspace_and_summary_give_the_same_status) {
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{}, std::vector<std::string>{"--read-only"}}) {
        McpSession session{ws_.root(), flags};
        const auto result = session.call_tool("explain_workspace");
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ((*result)["isError"], false) << result_text(*result);
        const Json& status = (*result)["structuredContent"];
        expect_status(status);
        EXPECT_EQ(result_text(*result), zorvel::json::dump_compact(status));
        expect_no_planted_text(result_text(*result));

        const auto read =
            session.request("resources/read", {{"uri", "larkspan://workspace/summary"}});
        ASSERT_TRUE(read.has_value());
        const Json& content = (*read)["result"]["contents"][0];
        EXPECT_EQ(content["uri"], "larkspan://workspace/summary");
        EXPECT_EQ(content["mimeType"], "application/json");
        const std::string text = content["text"];
        expect_no_planted_text(text);
        const auto summary = zorvel::json::parse(text);
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(*summary, status);
        EXPECT_EQ(text, zorvel::json::dump_compact(*summary));
        EXPECT_EQ(session.finish(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(ws_.state_db()));
}

TEST_F(StatusTools, a_remote_repair_counts_what_the_doctor_still_finds) {
    McpSession session{ws_.root(), {}};
    const auto repaired = session.call_tool(
        "repair_project_remote",
        {{"confirmed", true}, {"path", "absent"}, {"remote", "git@host:o/x.git"}});
    ASSERT_TRUE(repaired.has_value());
    ASSERT_EQ((*repaired)["isError"], false) << result_text(*repaired);
    EXPECT_EQ((*repaired)["structuredContent"]["remaining_manifest_issue_count"], 1);
    EXPECT_EQ((*repaired)["structuredContent"]["remaining_unsafe_remote_count"], 1);
    expect_no_planted_text(result_text(*repaired));
    EXPECT_EQ(session.finish(), 0);
}

TEST_F(StatusTools, an_invalid_manifest_is_an_error_for_both) {
    ws_.write(".zorvel/workspace.yaml", "schema_version: 1\nname: w\nroot: /w\nprojects: null\n");
    McpSession session{ws_.root(), {}};
    const auto result = session.call_tool("explain_workspace");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["isError"], true);
    EXPECT_EQ(result_text(*result).rfind("YAML error: ", 0), 0u) << result_text(*result);

    const auto read = session.request("resources/read", {{"uri", "larkspan://workspace/summary"}});
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ((*read)["error"]["code"], -32603);
    EXPECT_EQ(session.finish(), 0);
}

} // namespace
} // namespace larkspan::mcp::test
