#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;

TEST(StateAccess, a_fresh_workspace_reads_empty_and_records_nothing) {
    zorvel::test::TempWorkspace ws;
    const McpServer server(ws.root(), McpAccessMode::full);
    const auto projects = state_access::projects_for_read(server);
    ASSERT_TRUE(projects.has_value());
    EXPECT_TRUE(projects->empty());
    EXPECT_TRUE(
        state_access::record_event_if_state_exists(server, "x", "s", zorvel::json::Json::object())
            .has_value());
    EXPECT_FALSE(fs::exists(ws.root() / ".zorvel" / "state"));
}

TEST(StateAccess, records_into_an_existing_database_only_when_writing_is_allowed) {
    zorvel::test::TempWorkspace ws;
    ASSERT_TRUE(zorvel::state::LocalState::open(ws.root()).has_value());
    const McpServer read_only(ws.root(), McpAccessMode::read_only);
    ASSERT_TRUE(state_access::record_event_if_state_exists(
                    read_only, "x", "s", zorvel::json::Json::object())
                    .has_value());
    const McpServer full(ws.root(), McpAccessMode::full);
    ASSERT_TRUE(state_access::record_event_if_state_exists(full, "x", "s", {{"n", 1}}).has_value());
    auto state = zorvel::state::LocalState::open_read_only(ws.root());
    ASSERT_TRUE(state.has_value() && state->has_value());
    const auto events = (*state)->events_of_kind("x", 10);
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 1U);
    EXPECT_EQ((*events)[0].detail_json, R"({"n":1})");
}

} // namespace
} // namespace larkspan::mcp
