// Which catalog tools still answer "not available in this build": the list below is kept
// by hand, so a tool that gains or loses a handler without the list changing fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

// Tools whose work is not built yet. Remove a name when its handler lands.
const std::set<std::string> k_not_built_yet = {};

TEST(HandlerCoverage, only_the_tools_not_built_yet_lack_a_handler) {
    const McpServer server("/nonexistent-root", McpAccessMode::full);
    EXPECT_TRUE(server.tool_table().problems().empty());
    std::set<std::string> without_handler;
    for (const auto& name : catalog::tool_names())
        if (!server.tool_table().contains(name))
            without_handler.insert(name);
    EXPECT_EQ(without_handler, k_not_built_yet);
    for (const auto& name : k_not_built_yet)
        EXPECT_TRUE(catalog::is_tool_name(name)) << name;
}

} // namespace
} // namespace larkspan::mcp
