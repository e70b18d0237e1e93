/*
 * Checks the layer around the tools: how handlers are registered, how simple replies are shaped,
 * and when the state database is read, written or left alone. Some tests build an `McpServer`
 * directly to reach its tool table and request contexts, while the others go through a client
 * session. Several share one rule: a workspace without `.zorvel` stays without it, whatever is
 * read or recorded, until something opens the state for writing.
 */
#include "mcp_session.hpp"

#include <zorvel/activity/event_catalog.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

TEST(ToolTable, every_registration_names_a_catalog_tool_once) {
    McpServer server(".", McpAccessMode::full);
    // `front()` is evaluated only when the expectation fails, and then the list has at least one
    // entry, so the message never touches an empty list.
    EXPECT_TRUE(server.tool_table().problems().empty()) << server.tool_table().problems().front();
    EXPECT_TRUE(server.tool_table().contains("get_tool_policy"));

    ToolTable table;
    auto handler = [](const McpServer&, Context&, const Json&) -> ToolOutcome {
        return Json::object();
    };
    table.add("find_project", handler);
    table.add("find_project", handler);
    table.add("Find_project", handler);
    // Of the three additions the first is accepted. The second repeats its name and the third
    // differs in case, and each leaves one problem, in the order of the calls.
    ASSERT_EQ(table.problems().size(), 2u);
    EXPECT_EQ(table.problems()[0], "`find_project` was registered twice");
    EXPECT_EQ(table.problems()[1], "`Find_project` is not a catalog tool name");
    EXPECT_TRUE(table.contains("find_project"));
}

TEST(ServerTools, get_activity_categories_returns_the_catalog_report) {
    zorvel::test::TempWorkspace workspace;
    test::McpSession session(workspace.root(), {"--cloud-agent"});
    auto result = session.call_tool("get_activity_categories");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["isError"], false);
    // The expected catalog is passed through `to_sorted` before the comparison, to match the form
    // in which the server returns it.
    EXPECT_EQ((*result)["structuredContent"],
              zorvel::json::to_sorted(zorvel::activity::event_filter_category_catalog()));
    EXPECT_EQ(test::result_text(*result),
              zorvel::json::dump_compact((*result)["structuredContent"]));
}

TEST(ServerTools, get_tool_policy_reports_a_missing_policy) {
    zorvel::test::TempWorkspace workspace;
    test::McpSession session(workspace.root(), {"--read-only"});
    auto result = session.call_tool("get_tool_policy");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["isError"], false);
    EXPECT_EQ((*result)["structuredContent"]["policy_exists"], false);
    // A missing policy still counts as valid; only `policy_exists` tells it apart from one that is
    // present.
    EXPECT_EQ((*result)["structuredContent"]["policy_valid"], true);
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / ".zorvel"));
}

} // namespace
} // namespace larkspan::mcp

namespace larkspan::mcp {
namespace {

TEST(ToolPlumbing, records_events_only_where_state_exists_and_only_in_full_mode) {
    zorvel::test::TempWorkspace workspace;
    McpServer server(workspace.root(), McpAccessMode::full);
    McpServer read_only(workspace.root(), McpAccessMode::read_only);
    // Each call its own context, as the server makes one per call.
    const auto record = [](const McpServer& on) {
        auto context = on.request_context("prepare_agent_work", zorvel::process::SandboxRecord());
        return state_access::record_event_if_state_exists(
            context, "agent_prepare_requested", "app", Json{{"surface", "mcp"}});
    };
    {
        auto context = server.request_context("get_activity", zorvel::process::SandboxRecord());
        auto missing = state_access::open_state_for_read(context);
        // The outer result says that the read went well, the inner one whether a database was
        // there. No database is a normal answer, not an error.
        ASSERT_TRUE(missing);
        EXPECT_FALSE(missing->has_value());
    }
    // Recording reports success even though there is nowhere to write, so callers need not check
    // for state first.
    EXPECT_TRUE(record(server));
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / ".zorvel"));

    // Opening the state for writing creates the database, which is what lets the next call record
    // its event.
    ASSERT_TRUE(zorvel::state::LocalState::open(workspace.root()));
    EXPECT_TRUE(record(server));
    EXPECT_TRUE(record(read_only));
    auto context = server.request_context("get_activity", zorvel::process::SandboxRecord());
    auto state = state_access::open_state_for_read(context);
    ASSERT_TRUE(state && state->has_value());
    auto events = (*state)->recent_events(10);
    ASSERT_TRUE(events);
    // Three calls reported success but one event exists: the first had no database and the last
    // came from the read-only server.
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().kind, "agent_prepare_requested");
}

TEST(ToolPlumbing, vault_pull_audit_is_empty_without_state_database) {
    zorvel::test::TempWorkspace workspace;
    test::McpSession session(workspace.root(), {"--cloud-agent"});
    auto reply =
        session.request("resources/read", Json{{"uri", "larkspan://workspace/vault-pull-audit"}});
    ASSERT_TRUE(reply);
    // The resource carries its JSON as a string inside the reply, so it needs a second parse
    // before its fields can be checked.
    auto text = zorvel::json::parse((*reply)["result"]["contents"][0]["text"].get<std::string>());
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)["event_count"], 0);
    EXPECT_EQ((*text)["events"], Json::array());
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / ".zorvel"));
}

} // namespace
} // namespace larkspan::mcp
