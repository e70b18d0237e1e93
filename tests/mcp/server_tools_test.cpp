#include "event_categories.hpp"
#include "mcp_session.hpp"

#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

TEST(ToolTable, every_registration_names_a_catalog_tool_once) {
    McpServer server(".", McpAccessMode::full);
    EXPECT_TRUE(server.tool_table().problems().empty()) << server.tool_table().problems().front();
    EXPECT_TRUE(server.tool_table().contains("get_tool_policy"));

    ToolTable table;
    auto handler = [](const McpServer&, const Json&) -> ToolOutcome { return Json::object(); };
    table.add("find_project", handler);
    table.add("find_project", handler);
    table.add("Find_project", handler);
    ASSERT_EQ(table.problems().size(), 2u);
    EXPECT_EQ(table.problems()[0], "`find_project` was registered twice");
    EXPECT_EQ(table.problems()[1], "`Find_project` is not a catalog tool name");
    EXPECT_TRUE(table.contains("find_project"));
}

TEST(ServerTools, get_activity_categories_returns_the_catalog_report) {
    zorvel::test::TempWorkspace workspace;
    test::McpSession session(workspace.root(), {"--cloud-agent"});
    auto result = session.call_tool("get_activity_categories", Json{{"ignored", 1}});
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["isError"], false);
    EXPECT_EQ((*result)["structuredContent"],
              zorvel::json::to_sorted(activity::event_filter_category_catalog()));
    EXPECT_EQ(test::result_text(*result),
              zorvel::json::dump_pretty((*result)["structuredContent"]));
}

TEST(ServerTools, get_tool_policy_reports_a_missing_policy) {
    zorvel::test::TempWorkspace workspace;
    test::McpSession session(workspace.root(), {"--read-only"});
    auto result = session.call_tool("get_tool_policy");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["isError"], false);
    EXPECT_EQ((*result)["structuredContent"]["policy_exists"], false);
    EXPECT_EQ((*result)["structuredContent"]["policy_valid"], true);
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / ".zorvel"));
}

} // namespace
} // namespace larkspan::mcp
