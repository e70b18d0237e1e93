// Every tool's schema is closed: an argument it does not name is refused before the tool
// runs, with the names the tool takes.
#include "mcp_session.hpp"

#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

// Sends the call as one serialized JSON-RPC line, so the server parses it as it would a client's.
// Gives the reply's `result`, or a null value when the server answers nothing.
Json call_with(const McpServer& server, std::string_view name, Json arguments) {
    // The `id` makes this a request: JSON-RPC gives no answer to a message without one.
    const Json request{{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params", {{"name", name}, {"arguments", std::move(arguments)}}}};
    auto reply = server.handle_line(request.dump());
    return reply ? (*reply)["result"] : Json();
}

// `name` becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
struct UnknownArgumentCase {
    std::string name;
    std::string tool;
    Json arguments;
    std::string message;
};

// GoogleTest prints a failing parameter through this; the name alone keeps the megabyte-long
// argument of one case out of the log.
std::ostream& operator<<(std::ostream& out, const UnknownArgumentCase& c) {
    return out << c.name;
}

class UnknownArgument : public testing::TestWithParam<UnknownArgumentCase> {};

TEST_P(UnknownArgument, is_refused_with_the_names_the_tool_takes) {
    zorvel::test::TempWorkspace workspace;
    const McpServer server(workspace.root(), McpAccessMode::full);
    const Json result = call_with(server, GetParam().tool, GetParam().arguments);
    EXPECT_EQ(result["isError"], true);
    // The whole text is compared, so the order of the listed names, the cut and the replacements
    // are all pinned.
    EXPECT_EQ(test::result_text(result), GetParam().message);
}

// With `org_id` and `statuss` sent together, only `statuss` is reported. A name of 1,048,576
// letters comes back as its first 80 and an ellipsis, and the escape and bell bytes each turn into
// one `?`.
INSTANTIATE_TEST_SUITE_P(
    Tools,
    UnknownArgument,
    testing::Values(
        UnknownArgumentCase{"project_check_with_project",
             "run_project_check",
             Json{{"project", "app"}},
             "unknown argument `project` (this tool takes `path`)"},
        UnknownArgumentCase{"no_argument_tool",
             "get_daemon_info",
             Json{{"verbose", true}},
             "unknown argument `verbose` (this tool takes no arguments)"},
        UnknownArgumentCase{"empty_properties_tool",
             "get_policy_status",
             Json{{"root", "/"}},
             "unknown argument `root` (this tool takes no arguments)"},
        UnknownArgumentCase{"known_beside_unknown",
             "list_direct_transfer_requests",
             Json{{"org_id", "o"}, {"statuss", "pending"}},
             "unknown argument `statuss` (this tool takes `after_created_at`, "
             "`after_transfer_id`, `cloud_endpoint`, `daemon_endpoint`, `daemon_token_env`, "
             "`device_id`, `endpoint`, `limit`, `operation`, `org_id`, `status`, "
             "`target_device_id`, `token_env`, `workspace_id`)"},
        UnknownArgumentCase{"long_name_is_cut",
             "get_env_contract",
             Json{{std::string(1024 * 1024, 'a'), 1}},
             "unknown argument `" + std::string(80, 'a') + "…` (this tool takes `project`)"},
        UnknownArgumentCase{"secret_looking_name_is_redacted",
             "get_env_contract",
             Json{{"ghp_abcdefghijklmnop", 1}},
             "unknown argument `[redacted]` (this tool takes `project`)"},
        UnknownArgumentCase{"control_characters_are_replaced",
             "get_env_contract",
             Json{{"a\x1b]0;x\x07", 1}},
             "unknown argument `a?]0;x?` (this tool takes `project`)"}),
    [](const auto& c) { return c.param.name; });

// The whole catalog, so that no tool reads the arguments object on its own terms.
TEST(UnknownArgument, is_refused_by_every_catalog_tool) {
    zorvel::test::TempWorkspace workspace;
    const McpServer server(workspace.root(), McpAccessMode::full);
    for (const auto& tool : catalog::tools()) {
        const std::string name = tool.at("name").get<std::string>();
        // Required arguments are left out on purpose: the unknown name must be reported ahead of
        // any missing one.
        const Json result = call_with(server, name, Json{{"zz_unlisted", 1}});
        const std::string text = test::result_text(result);
        EXPECT_EQ(result["isError"], true) << name;
        // The prefix ends before the names, so it fits both a list and `no arguments`.
        EXPECT_TRUE(text.starts_with("unknown argument `zz_unlisted` (this tool takes ")) << name;
        const auto properties = tool.at("inputSchema").find("properties");
        // A schema without `properties` has no names to look for; an empty one runs the loop below
        // zero times.
        if (properties == tool.at("inputSchema").end())
            continue;
        for (const auto& property : properties->items()) {
            // The backticks make the match whole: `cloud_endpoint` in the text does not pass for
            // `endpoint`.
            EXPECT_NE(text.find("`" + property.key() + "`"), std::string::npos) << name;
        }
    }
}

} // namespace
} // namespace larkspan::mcp
