// Every argument is checked against its schema type before a tool runs: a wrong type is
// refused with the type the schema names, never read as absent and replaced by a default.
#include "mcp_session.hpp"

#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

// Sends one `tools/call` request as a JSON text line through `handle_line`, so the arguments are
// serialised and read back as a client's would be. It returns the reply's `result` member. When
// the server gives no reply, a null Json comes back and the empty reply is never dereferenced.
Json call(const McpServer& server, std::string_view name, Json arguments) {
    const Json request{{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params", {{"name", name}, {"arguments", std::move(arguments)}}}};
    auto reply = server.handle_line(request.dump());
    return reply ? (*reply)["result"] : Json();
}

// Every entry below the root, so a refused call can be shown to have changed nothing.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(entry.path(), root).string());
    // Directory iteration has no specified order, so without the sort two listings of the same
    // unchanged folder could compare unequal.
    std::sort(out.begin(), out.end());
    return out;
}

// `message` is the whole refusal text expected in full mode. `name` becomes part of the test's
// name, so it must be unique in the table and hold just letters, digits and underscores.
struct ArgumentTypesCase {
    std::string name;
    std::string tool;
    Json arguments;
    std::string message;
};

// GoogleTest prints parameters through this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const ArgumentTypesCase& c) {
    return out << c.name;
}

class WrongType : public testing::TestWithParam<ArgumentTypesCase> {};

TEST_P(WrongType, is_refused_before_the_tool_runs) {
    // Each mode gets its own workspace and server, so nothing left by the first pass can hide or
    // cause a difference in the second.
    for (const auto mode : {McpAccessMode::full, McpAccessMode::read_only}) {
        zorvel::test::TempWorkspace workspace;
        workspace.write("app/README", "x");
        // Taken before the server is built, so an entry created by the constructor would count as
        // a change just like one created by the tool.
        const auto before = tree(workspace.root());
        const McpServer server(workspace.root(), mode);
        const Json result = call(server, GetParam().tool, GetParam().arguments);
        EXPECT_EQ(result["isError"], true) << result.dump();
        const std::string text = test::result_text(result);
        // A restricted mode may refuse first; either way nothing ran.
        if (mode == McpAccessMode::full) {
            EXPECT_EQ(text, GetParam().message);
        }
        EXPECT_EQ(tree(workspace.root()), before) << text;
    }
}

// Several rows hold values that a loose reader would accept: "true" for a boolean, 0 for false,
// "10" for an integer. A null `dry_run` is refused as a wrong type and not treated as left out.
// The rows with -5 and -4 have the right type but fall below the minimum, so they get the "at
// least 1" message instead. In `filter_with_a_number_inside` one bad element, the 5 in ["a", 5],
// refuses the whole array.
INSTANTIATE_TEST_SUITE_P(
    Tools,
    WrongType,
    testing::Values(
        ArgumentTypesCase{"dry_run_as_text",
             "hydrate_tree_from_localfs",
             Json{{"dry_run", "true"}},
             "argument `dry_run` must be a boolean"},
        ArgumentTypesCase{"path_as_number",
             "run_project_check",
             Json{{"path", 5}},
             "argument `path` must be a string"},
        ArgumentTypesCase{"persist_as_number",
             "create_snapshot",
             Json{{"persist", 0}},
             "argument `persist` must be a boolean"},
        ArgumentTypesCase{"limit_as_text",
             "get_activity",
             Json{{"limit", "10"}},
             "argument `limit` must be an integer"},
        ArgumentTypesCase{"limit_as_fraction",
             "list_snapshots",
             Json{{"limit", 2.5}},
             "argument `limit` must be an integer"},
        ArgumentTypesCase{"negative_count",
             "get_activity",
             Json{{"limit", -5}},
             "argument `limit` must be at least 1"},
        ArgumentTypesCase{"event_id_as_text",
             "approve_vault_pull",
             Json{{"event_id", "12"}},
             "argument `event_id` must be an integer"},
        ArgumentTypesCase{"flag_as_null",
             "repair_state_index",
             Json{{"prune_missing", true}, {"dry_run", nullptr}},
             "argument `dry_run` must be a boolean"},
        ArgumentTypesCase{"project_as_object",
             "get_env_contract",
             Json{{"project", Json::object()}},
             "argument `project` must be a string"},
        ArgumentTypesCase{"filter_with_a_number_inside",
             "get_activity",
             Json{{"kind", Json::array({"a", 5})}},
             "argument `kind` must be a string or an array of strings"},
        ArgumentTypesCase{"cloud_limit_as_fraction",
             "list_cloud_events",
             Json{{"limit", 2.5}, {"endpoint", "https://cloud.example"}, {"org_id", "o"}},
             "argument `limit` must be an integer"},
        ArgumentTypesCase{"negative_cloud_limit",
             "list_cloud_events",
             Json{{"limit", -4}, {"endpoint", "https://cloud.example"}, {"org_id", "o"}},
             "argument `limit` must be at least 1"},
        ArgumentTypesCase{"filter_as_number",
             "get_activity",
             Json{{"category", 7}},
             "argument `category` must be a string or an array of strings"}),
    [](const auto& c) { return c.param.name; });

// One wrong value per schema type; every property of every tool refuses it.
Json wrong_value(const zorvel::json::OrderedJson& property) {
    // A `oneOf` property takes a string or an array of strings, so both the array and the text
    // used below could be valid here; a bare number matches neither.
    if (property.contains("oneOf"))
        return 5;
    const std::string type = property.value("type", "");
    if (type == "string")
        return Json::array({"x"});
    // Text that looks like a number is chosen on purpose: a server that converted "1" to an
    // integer or a flag would accept it and fail the test.
    if (type == "boolean" || type == "integer" || type == "number")
        return "1";
    return nullptr;
}

// Each call carries a single argument, even for tools that require several. The test therefore
// also fixes the order of the checks: the wrong type has to be reported before any missing
// required argument. A new catalog property is covered without a change here, as long as
// `wrong_value` returns something its schema refuses.
TEST(WrongType, is_refused_for_every_property_of_the_catalog) {
    zorvel::test::TempWorkspace workspace;
    const McpServer server(workspace.root(), McpAccessMode::full);
    for (const auto& tool : catalog::tools()) {
        const std::string name = tool.at("name");
        const auto& schema = tool.at("inputSchema");
        if (!schema.contains("properties"))
            continue;
        for (const auto& property : schema.at("properties").items()) {
            // Failures inside the loop name the tool and property, for example
            // `get_activity.limit`.
            SCOPED_TRACE(name + "." + property.key());
            const Json result =
                call(server, name, Json{{property.key(), wrong_value(property.value())}});
            EXPECT_EQ(result["isError"], true);
            // Just the start of the message is compared, because the words after "must be" depend
            // on the property's type.
            EXPECT_TRUE(
                test::result_text(result).starts_with("argument `" + property.key() + "` must be "))
                << test::result_text(result);
        }
    }
}

// There is no expected message here, unlike in `ArgumentTypesCase`: the test asks for an error and
// an unchanged tree, whatever the wording.
struct PathCase {
    std::string name;
    std::string tool;
    Json arguments;
};

std::ostream& operator<<(std::ostream& out, const PathCase& c) {
    return out << c.name;
}

class PathArgument : public testing::TestWithParam<PathCase> {};

// A path argument with a control character, or one that leaves the root by `..`, an
// absolute path or a link, is refused whatever the tool, and nothing is created.
TEST_P(PathArgument, that_leaves_the_workspace_or_holds_a_control_character_is_refused) {
    zorvel::test::TempDir dir;
    // The root is a subfolder, with `outside` as its sibling, so the listings taken from
    // `dir.path()` also show anything written beyond the workspace.
    const fs::path root = dir.path() / "ws";
    fs::create_directories(root / "app");
    fs::create_directories(dir.path() / "outside");
    // Makes `out/...` look like a path inside the root while it really leads to the sibling
    // folder. The listing shows the link as one entry, since the recursive iterator does not
    // follow directory links by default.
    fs::create_symlink(dir.path() / "outside", root / "out");
    const auto before = tree(dir.path());
    const McpServer server(root, McpAccessMode::full);
    Json arguments = GetParam().arguments;
    // The table is built before the temporary folder exists, so it writes `{outside}` as a
    // placeholder. The placeholder is 9 characters long, hence `substr(9)`: "{outside}/f" keeps
    // "/f" and becomes the absolute path of `outside` followed by "/f". The change is made on a
    // copy, because the parameter itself is const.
    for (auto& [key, value] : arguments.items())
        if (value.is_string() && value.get<std::string>().starts_with("{outside}"))
            value = (dir.path() / "outside").string() + value.get<std::string>().substr(9);
    const Json result = call(server, GetParam().tool, arguments);
    EXPECT_EQ(result["isError"], true) << result.dump();
    EXPECT_EQ(tree(dir.path()), before) << test::result_text(result);
}

// The rows cover a control character (line feed, tab), a climb with `..`, an absolute path, and
// paths through the `out` link. The link rows hold no `..` and are relative, so a check on the
// text alone would let them pass; the link has to be resolved.
INSTANTIATE_TEST_SUITE_P(
    Tools,
    PathArgument,
    testing::Values(
        PathCase{"worktree_target_with_a_line_feed",
                 "create_worktree",
                 Json{{"project", "app"}, {"task", "t"}, {"target", "wt\nx"}, {"execute", true}}},
        PathCase{"worktree_target_through_a_link",
                 "create_worktree",
                 Json{{"project", "app"}, {"task", "t"}, {"target", "out/wt"}, {"execute", true}}},
        PathCase{"rules_path_with_a_tab", "explain_rules", Json{{"path", "a\tb"}}},
        PathCase{"check_path_above_the_root", "run_project_check", Json{{"path", "../outside"}}},
        PathCase{"pin_path_absolute_elsewhere", "pin_path", Json{{"path", "{outside}/f"}}},
        PathCase{"hydration_path_through_a_link",
                 "request_project_hydration",
                 Json{{"path", "out/app"}}}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::mcp
