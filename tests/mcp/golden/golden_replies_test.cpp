// Every tool's and resource's reply as it goes on the wire, kept under tests/data/golden/mcp/
// and compared as its ordered JSON: a new, renamed or dropped field, a null that becomes
// absent or a change of order shows in the diff. Each call starts from its own copy of one
// small workspace (two real repositories, indexed), so one reply never depends on another.
//
// A change made on purpose is accepted by running this suite with LARKSPAN_ACCEPT_GOLDEN=1,
// which rewrites the files; review them like code. A tool without a golden fails until then.
#include <zorvel/test/golden.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
namespace golden = zorvel::test::golden;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

const fs::path k_golden = fs::path(LARKSPAN_TEST_DATA_DIR) / "golden" / "mcp";

// Arguments for the tools whose reply would otherwise only name a missing argument; every
// other tool is called with none.
const std::map<std::string, Json>& tool_arguments() {
    static const std::map<std::string, Json> table = {
        {"explain_rules", {{"path", "app/src/main.c"}}},
        {"explain_env_command", {{"command", "npm test"}}},
        {"get_snapshot", {{"snapshot_id", "missing"}}},
        {"hydrate_project", {{"path", "app"}}},
        {"request_project_hydration", {{"path", "app"}}},
        {"materialize_path", {{"path", "app/README.md"}}},
        {"pin_path", {{"path", "app/README.md"}}},
        {"mark_path_evictable", {{"path", "app/README.md"}}},
        {"clear_availability_intent", {{"path", "app/README.md"}}},
        {"request_hydration_lease", {{"path", "app/README.md"}}},
        {"prepare_agent", {{"project", "app"}, {"task", "fix-login"}}},
        {"create_worktree", {{"project", "app"}, {"task", "fix-login"}}},
        {"request_vault_pull", {{"project", "app"}, {"key", "API_KEY"}}},
        {"request_secret_lease", {{"name", "API_KEY"}}},
        {"pin_package_manager", {{"package_manager", "pnpm@9.0.0"}, {"project", "app"}}},
        {"ensure_latest_main", {{"project", "app"}, {"fetch", false}}},
        {"get_sync_readiness", {{"plan_id", 1}}},
    };
    return table;
}

// The reply to one request made in a fresh copy of the template, normalised.
OrderedJson
reply_in_copy(const golden::TemplateWorkspace& from, const fs::path& home, const Json& request) {
    const golden::WorkspaceCopy copy(from);
    const McpServer server(copy.root(), McpAccessMode::full);
    const auto wire = server.handle_line_text(request.dump());
    if (!wire)
        return OrderedJson("no reply");
    const std::string text = wire->head + std::string(wire->body) + wire->tail;
    auto parsed = zorvel::json::parse_ordered(text);
    if (!parsed)
        return OrderedJson("reply is no JSON: " + text);
    auto normaliser = copy.normaliser();
    normaliser.texts.emplace_back(home.string(), "<home>");
    return golden::normalised(*parsed, normaliser);
}

void expect_all_golden(const fs::path& dir, const std::map<std::string, OrderedJson>& replies) {
    for (const auto& [name, reply] : replies) {
        const auto problem = golden::compare(dir / (name + ".json"), reply);
        if (!problem.empty())
            ADD_FAILURE() << name << ": " << problem;
    }
    // A golden whose tool or resource is gone is stale: remove it with the tool.
    std::set<std::string> expected;
    for (const auto& [name, reply] : replies)
        expected.insert(name);
    for (const auto& stored : golden::stored_names(dir))
        EXPECT_TRUE(expected.contains(stored)) << dir / (stored + ".json") << " has no tool";
}

TEST(GoldenReplies, every_tool_answers_as_recorded) {
    // The machine first: the template's state is vouched by the key of the HOME the calls see.
    const zorvel::test::TempDir home;
    const golden::OwnMachine machine(home.path());
    const golden::TemplateWorkspace workspace;
    std::map<std::string, OrderedJson> replies;
    for (const auto& name : catalog::tool_names()) {
        const auto args = tool_arguments().find(name);
        const Json request{
            {"jsonrpc", "2.0"},
            {"id", 1},
            {"method", "tools/call"},
            {"params",
             {{"name", name},
              {"arguments", args == tool_arguments().end() ? Json::object() : args->second}}}};
        replies.emplace(name, reply_in_copy(workspace, home.path(), request));
    }
    // Arguments for a tool the table no longer has would go unnoticed.
    for (const auto& [name, args] : tool_arguments())
        EXPECT_TRUE(catalog::is_tool_name(name)) << name;
    expect_all_golden(k_golden / "tools", replies);
}

TEST(GoldenReplies, every_resource_answers_as_recorded) {
    // The machine first: the template's state is vouched by the key of the HOME the calls see.
    const zorvel::test::TempDir home;
    const golden::OwnMachine machine(home.path());
    const golden::TemplateWorkspace workspace;
    std::map<std::string, OrderedJson> replies;
    for (const auto& resource : catalog::resources()) {
        const std::string uri = resource["uri"].get<std::string>();
        const Json request{{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "resources/read"},
                           {"params", {{"uri", uri}}}};
        replies.emplace(golden::file_name(uri.substr(uri.rfind('/') + 1)),
                        reply_in_copy(workspace, home.path(), request));
    }
    expect_all_golden(k_golden / "resources", replies);
}

} // namespace
} // namespace larkspan::mcp
