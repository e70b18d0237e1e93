#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

class AgentTools : public testing::Test {
protected:
    std::int64_t record_session(const fs::path& target, bool ready) {
        auto state = zorvel::state::LocalState::open(ws_.root());
        EXPECT_TRUE(state.has_value());
        zorvel::state::StateWorktreeReadiness readiness;
        readiness.ready = ready;
        readiness.fetch_status = "not_requested";
        readiness.next_actions = {"zorvel env check app --json"};
        const auto id =
            state->record_worktree_session_with_readiness({.repo = (ws_.root() / "app").string(),
                                                           .task = "fix-login",
                                                           .base = "main",
                                                           .target = target.string(),
                                                           .fresh = true},
                                                          readiness);
        EXPECT_TRUE(id.has_value());
        return id.value_or(-1);
    }

    std::size_t event_count(const std::string& kind) {
        auto state = zorvel::state::LocalState::open(ws_.root());
        const auto events = state->recent_events(100);
        std::size_t n = 0;
        for (const auto& e : *events)
            n += e.kind == kind ? 1 : 0;
        return n;
    }

    Json call(const std::string& tool, Json arguments, std::vector<std::string> flags = {}) {
        test::McpSession session(ws_.root(), std::move(flags));
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value());
        return result.value_or(Json::object());
    }

    static std::string error_text(const Json& result) {
        EXPECT_EQ(result.value("isError", false), true) << result.dump();
        return result["content"][0].value("text", "");
    }

    zorvel::test::TempWorkspace ws_;
};

TEST_F(AgentTools, without_a_database_nothing_is_found_or_created) {
    EXPECT_EQ(error_text(call("get_worktree_session", Json::object())),
              "worktree session was not found");
    EXPECT_EQ(error_text(call("handoff_agent", {{"id", 1}})), "worktree session was not found");
    EXPECT_FALSE(fs::exists(ws_.state_db()));
}

TEST_F(AgentTools, sessions_are_found_by_id_or_by_target) {
    const fs::path target = ws_.root() / ".zorvel" / "worktrees" / "app-fix";
    const auto id = record_session(target, true);

    const Json by_id = call("get_worktree_session", {{"id", id}, {"target", "nowhere"}});
    ASSERT_TRUE(by_id.contains("structuredContent")) << by_id.dump();
    EXPECT_EQ(by_id["structuredContent"]["session"]["id"], id) << by_id.dump();
    EXPECT_EQ(by_id["structuredContent"]["secret_values_returned"], false);

    const Json by_relative =
        call("get_worktree_session", {{"id", 5.5}, {"target", ".zorvel/worktrees/app-fix"}});
    EXPECT_EQ(by_relative["structuredContent"]["session"]["target"], target.string())
        << by_relative.dump();

    EXPECT_EQ(error_text(call("get_worktree_session", {{"id", id + 1}})),
              "worktree session was not found");
    EXPECT_EQ(error_text(call("get_worktree_session", {{"task", "x"}})),
              "missing `id` or `target` argument");
}

TEST_F(AgentTools, handoff_reports_and_records_only_in_full_access) {
    const fs::path target = ws_.root() / ".zorvel" / "worktrees" / "app-fix";
    fs::create_directories(target);
    const auto id = record_session(target, true);

    const Json read_only = call("handoff_agent", {{"id", id}}, {"--read-only"});
    EXPECT_EQ(read_only["structuredContent"]["ready"], true) << read_only.dump();
    EXPECT_EQ(event_count("agent_handoff_requested"), 0U);

    const Json full = call("handoff_agent", {{"target", target.string()}});
    const Json& report = full["structuredContent"];
    EXPECT_EQ(report["ready"], true);
    EXPECT_EQ(report["target_exists"], true);
    EXPECT_EQ(report["next_actions"], Json::array({"cd " + target.string()}));
    EXPECT_EQ(report["commands"]["inspect_session"],
              "zorvel worktree inspect --id " + std::to_string(id) + " --root "
                  + ws_.root().string());
    EXPECT_EQ(report["session"]["readiness"]["ready"], true);
    EXPECT_EQ(report["file_contents_returned"], false);
    EXPECT_EQ(event_count("agent_handoff_requested"), 1U);

    fs::remove_all(target);
    const Json gone = call("handoff_agent", {{"id", id}});
    EXPECT_EQ(gone["structuredContent"]["ready"], false);
    EXPECT_EQ(gone["structuredContent"]["next_actions"][0],
              "worktree target is not present on this machine");
}

} // namespace
} // namespace larkspan::mcp
