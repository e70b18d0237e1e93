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
const std::set<std::string> k_not_built_yet = {
    // Virtual file system: availability intents and native adapters.
    "plan_native_placeholders",
    "preflight_native_adapter",
    "plan_linux_fuse_mount",
    "plan_macos_file_provider_domain",
    "stage_native_adapter_operations",
    "list_native_adapter_operations",
    "claim_native_adapter_operation",
    "refresh_native_adapter_operation",
    "complete_native_adapter_operation",
    "fail_native_adapter_operation",
    "retry_native_adapter_operation",
    "cancel_native_adapter_operation",
    "recover_native_adapter_operations",
    "repair_windows_cloud_files",
    "pin_path",
    "mark_path_evictable",
    "get_availability_intents",
    "clear_availability_intent",
};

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
