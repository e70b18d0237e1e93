/*
 * Checks that listing projects from the state index creates nothing when there is no state, and
 * that, once rows exist, each is shown as its folder stands now rather than as it was stored.
 */
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;

TEST(StateAccess, projects_for_read_lists_nothing_without_creating_state) {
    zorvel::test::TempWorkspace ws;
    const McpServer server(ws.root(), McpAccessMode::full);
    auto context = server.request_context("find_project", zorvel::process::SandboxRecord());
    const auto empty = state_access::projects_for_read(context);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(fs::exists(ws.root() / ".zorvel" / "state"));

    // `b` is there, `a` is gone: the index's rows are read as the folders stand.
    fs::create_directories(ws.root() / "b");
    // Raw SQL lets the rows disagree with the disk: `a` is stored as clean but has no folder, so
    // its `dirty` must come back empty. `b` goes in first, yet the list is expected in path order.
    auto state = state_access::open_state_for_write(context);
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE(
        state->get()
            .db()
            .exec("INSERT INTO projects(path, dirty, indexed_at) VALUES ('b', 1, 7), ('a', 0, 7);")
            .has_value());
    const auto listed = state_access::projects_for_read(context);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2U);
    EXPECT_EQ((*listed)[0].path, "a");
    EXPECT_EQ((*listed)[0].dirty, std::nullopt);
    EXPECT_EQ((*listed)[0].status_reason, "indexed project path is missing");
    EXPECT_EQ((*listed)[1].dirty, true);
}

} // namespace
} // namespace larkspan::mcp
