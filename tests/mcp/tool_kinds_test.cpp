#include "mcp_session.hpp"
#include "tool_kinds.hpp"

#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <array>

#include <larkspan/mcp/access_gate.hpp>
#include <larkspan/mcp/catalog.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

// Arguments that, between them, set off every rule of the access gate.
std::vector<Json> gate_probes() {
    std::vector<Json> probes = {Json::object()};
    for (const char* flag :
         {"fetch", "dry_run", "apply", "confirmed", "execute", "verify_setup", "fresh", "persist"})
        for (bool value : {true, false})
            probes.push_back(Json{{flag, value}});
    return probes;
}

bool read_only_mode_admits_every_call(const std::string& tool) {
    for (const auto& arguments : gate_probes())
        if (access_gate(McpAccessMode::read_only, tool, arguments))
            return false;
    return true;
}

// An argument that names where a call goes past this machine.
bool takes_an_outside_address(const Json& input_schema) {
    const auto& properties = input_schema.value("properties", Json::object());
    for (const char* name :
         {"daemon_endpoint", "endpoint", "cloud_endpoint", "provider_endpoint", "fetch"})
        if (properties.contains(name))
            return true;
    return false;
}

// What the served tools/list says of each tool is what the access gate does with it and what
// its plainest call writes in the full mode, and the rest of each tool is the catalog's own.
TEST(ToolAnnotations, agree_with_the_access_gate_for_every_tool) {
    zorvel::test::TempDir dir;
    test::McpSession session(dir.path(), {"--read-only"});
    const auto reply = session.request("tools/list");
    ASSERT_TRUE(reply);
    const Json& tools = (*reply)["result"]["tools"];
    ASSERT_EQ(tools.size(), catalog::k_tool_count);
    for (std::size_t i = 0; i < tools.size(); ++i) {
        Json tool = tools[i];
        const std::string name = tool["name"];
        SCOPED_TRACE(name);
        ASSERT_TRUE(tool.contains("annotations"));
        const Json annotations = tool["annotations"];
        tool.erase("annotations");
        EXPECT_EQ(tool, zorvel::json::to_sorted(catalog::tools()[i]));

        EXPECT_EQ(annotations.size(), 5u) << annotations;
        EXPECT_EQ(annotations["title"], tool["title"]);
        const bool read_only = annotations["readOnlyHint"];
        EXPECT_EQ(read_only,
                  read_only_mode_admits_every_call(name) && !tool_kinds::full_mode_writes(name));
        if (read_only) {
            EXPECT_FALSE(annotations["destructiveHint"]);
            EXPECT_TRUE(annotations["idempotentHint"]);
        }
        if (takes_an_outside_address(tool["inputSchema"])) {
            EXPECT_TRUE(annotations["openWorldHint"]);
        }
        const auto kind = tool_kinds::kind(name);
        ASSERT_TRUE(kind);
        EXPECT_EQ(annotations["destructiveHint"], kind->writes == tool_kinds::Writes::removes);
        EXPECT_EQ(annotations["idempotentHint"],
                  kind->writes != tool_kinds::Writes::adds
                      && tool_kinds::full_mode_writes(name) != tool_kinds::Writes::adds);
    }
}

// The table holds every catalog tool once, in catalog order, and nothing else.
TEST(ToolKinds, hold_each_catalog_tool_once_in_catalog_order) {
    const auto& kinds = tool_kinds::kinds();
    ASSERT_EQ(kinds.size(), catalog::tool_names().size());
    for (std::size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(kinds[i].name, catalog::tool_names()[i]);
}

} // namespace
} // namespace larkspan::mcp
