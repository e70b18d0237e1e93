/*
 * Pins down the tool and resource catalog that clients are shown. The printed list is compared
 * with the data file byte for byte, and each tool's own schema with its catalog row. One long test
 * sorts every tool property into a small set of allowed schema forms and tallies them, so adding,
 * removing or reshaping a tool or property means updating the totals there. The remaining tests
 * fix single schemas whose order or sharing matters, and the resource list.
 */
#include "mcp_session.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <larkspan/mcp/catalog.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;
using zorvel::json::OrderedJson;

// Binary mode stops line ends from being translated, which a byte for byte comparison needs. A
// file that cannot be opened gives an empty string and no error, so the caller has to check for
// that.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// `LARKSPAN_MCP_CATALOG_DIR` is a macro that must be defined when the test is compiled; it names
// the folder of the data file.
std::string catalog_file(const char* name) {
    return read_text(std::string(LARKSPAN_MCP_CATALOG_DIR) + "/" + name);
}

TEST(ListTools, prints_the_catalog_file_byte_for_byte_in_every_mode) {
    const std::string expected = catalog_file("tools.json");
    // Stops here when the data file could not be read, since comparing against empty text would
    // say nothing about the catalog.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(catalog::list_tools_text(), expected);
    for (const char* flag : {"--list-tools", "--read-only", "--cloud-agent"}) {
        test::SessionOptions options;
        // `--list-tools` is passed on each run and the other flags are added to it, so the second
        // run has `--list-tools --read-only`. The first loop value stands for the plain run and is
        // not added twice. A restricted mode must still print the full list, not a filtered one.
        options.args = {"--list-tools"};
        if (std::string(flag) != "--list-tools")
            options.args.push_back(flag);
        auto out = test::run_mcp(options, "");
        EXPECT_EQ(out.exit_status, 0) << flag;
        EXPECT_EQ(out.stdout_text, expected) << flag;
    }
}

TEST(ToolCatalog, rows_keep_name_title_description_input_schema_order) {
    ASSERT_EQ(catalog::tools().size(), catalog::k_tool_count);
    for (const auto& tool : catalog::tools()) {
        std::vector<std::string> keys;
        for (const auto& item : tool.items())
            keys.push_back(item.key());
        // This order is not alphabetical, so the rows must be kept in a JSON type that preserves
        // insertion order.
        EXPECT_EQ(keys, (std::vector<std::string>{"name", "title", "description", "inputSchema"}));
    }
    EXPECT_EQ(catalog::tool_names().front(), "explain_workspace");
    EXPECT_EQ(catalog::tool_names().back(), "abort_upload_session");
    // A set drops duplicates, so two tools sharing a name would make it smaller than
    // `k_tool_count`.
    std::set<std::string> distinct(catalog::tool_names().begin(), catalog::tool_names().end());
    EXPECT_EQ(distinct.size(), catalog::k_tool_count);
}

// A call finds its tool's schema without the whole catalog, and finds it as the catalog has it.
TEST(ToolCatalog, each_tools_own_schema_is_the_catalogs_in_its_key_order) {
    for (const auto& tool : catalog::tools()) {
        const auto name = tool.at("name").get<std::string>();
        const auto* schema = catalog::input_schema(name);
        ASSERT_NE(schema, nullptr) << name;
        // The schemas are compared as text and not as values, so that a difference in key order
        // alone also fails.
        EXPECT_EQ(zorvel::json::dump_compact(*schema),
                  zorvel::json::dump_compact(tool.at("inputSchema")))
            << name;
        // Compares pointers, not contents: a second lookup must return the very same object.
        EXPECT_EQ(catalog::input_schema(name), schema) << name; // parsed once
        const std::set<std::string> names(catalog::tool_names().begin(),
                                          catalog::tool_names().end());
        // Close misspellings must find nothing, which rules out matching by prefix or after
        // trimming. For `pin_path` these are `pin_pat`, `pin_paths`, the name with a tab after it
        // and the name with a space before it. A variant that happens to be another tool's real
        // name is left out by the check below.
        for (const auto& near :
             {name.substr(0, name.size() - 1), name + "s", name + "\t", " " + name})
            if (!names.contains(near)) {
                EXPECT_EQ(catalog::input_schema(near), nullptr) << near;
            }
    }
    EXPECT_EQ(catalog::input_schema(""), nullptr);
}

// Accepts non-empty printable ASCII without quotes or backslashes, that is, text that reads the
// same inside a JSON string as outside, with no escapes.
bool plain_catalog_text(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\')
            return false;
    return !text.empty();
}

// The property schema form of rule 5, or "" when it is none of them.
std::string property_form(const Json& p) {
    // The forms are matched on the complete set of keys, so one extra keyword is enough to match
    // none of them. A string with both `enum` and `description`, for example, gives "".
    std::set<std::string> keys;
    for (const auto& item : p.items())
        keys.insert(item.key());
    using K = std::set<std::string>;
    // The two alternatives must come in exactly this order, because arrays compare element by
    // element.
    if (keys == K{"oneOf"}
        && p["oneOf"]
               == Json::parse(R"([{"type":"string"},{"items":{"type":"string"},"type":"array"}])"))
        return "string_or_array";
    const std::string type = p.value("type", "");
    if (type == "string" && keys == K{"type"})
        return "string";
    if (type == "string" && keys == K{"type", "description"} && p["description"].is_string())
        return "string_description";
    if (type == "string" && keys == K{"type", "enum"} && p["enum"].is_array() && !p["enum"].empty())
        return "string_enum";
    if (type == "integer" && keys == K{"type"})
        return "integer";
    // A lower bound may stand alone, but an integer with just a `maximum` fits no form and is
    // rejected.
    if (type == "integer" && keys == K{"type", "minimum"})
        return "integer_minimum";
    if (type == "integer" && keys == K{"type", "minimum", "maximum"})
        return "integer_bounds";
    if (type == "boolean" && keys == K{"type"})
        return "boolean";
    if (type == "boolean" && keys == K{"type", "description"})
        return "boolean_description";
    // The caller treats the empty name as a failure, so a new kind of property needs its own
    // branch above and its own entry in the expected tally.
    return "";
}

TEST(ToolCatalog, schemas_follow_the_closed_schema_rules) {
    // Filled across all tools in the loop and compared after it, so a wrong total cannot be traced
    // to one tool by its message alone.
    std::map<std::string, int> forms;
    std::set<std::string> property_names;
    std::set<std::string> empty_schema_tools;
    std::set<std::uint64_t> minimums, maximums;
    int with_properties = 0, with_required = 0, properties = 0, described = 0;
    for (const auto& row : catalog::tools()) {
        const std::string name = row["name"];
        SCOPED_TRACE(name);
        EXPECT_GE(name.size(), 8u);
        EXPECT_LE(name.size(), 37u);
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
        EXPECT_TRUE(plain_catalog_text(row["title"]));
        EXPECT_TRUE(plain_catalog_text(row["description"]));

        // The row is sorted and dumped next to the unsorted one: equal texts prove that the data
        // file already had its keys in order. The later checks use this sorted copy.
        Json schema = zorvel::json::to_sorted(row["inputSchema"]);
        // The data file keeps schema keys sorted, so --list-tools prints them sorted.
        EXPECT_EQ(zorvel::json::dump_compact(row["inputSchema"]),
                  zorvel::json::dump_compact(schema));
        EXPECT_EQ(schema["type"], "object");
        EXPECT_EQ(schema["additionalProperties"], false);
        // Together with the fixed `type` and `additionalProperties` above, this closes the top
        // level of a schema: any other keyword there fails.
        for (const auto& item : schema.items())
            EXPECT_TRUE(item.key() == "type" || item.key() == "additionalProperties"
                        || item.key() == "properties" || item.key() == "required")
                << item.key();
        if (!schema.contains("properties")) {
            // A schema without `properties` must consist of these two members alone, so it cannot
            // carry a `required` list either.
            EXPECT_EQ(zorvel::json::dump_compact(schema),
                      R"({"additionalProperties":false,"type":"object"})");
            empty_schema_tools.insert(name);
            continue;
        }
        // Counts schemas that have the `properties` member, even when it is empty, as in
        // `get_policy_status`. Such a tool adds one here and nothing to the property totals.
        ++with_properties;
        for (const auto& item : schema["properties"].items()) {
            ++properties;
            property_names.insert(item.key());
            EXPECT_EQ(item.key().find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                      std::string::npos);
            const Json& p = item.value();
            std::string form = property_form(p);
            EXPECT_FALSE(form.empty()) << item.key();
            ++forms[form];
            described += p.contains("description") ? 1 : 0;
            if (p.contains("minimum"))
                minimums.insert(p["minimum"].get<std::uint64_t>());
            if (p.contains("maximum"))
                maximums.insert(p["maximum"].get<std::uint64_t>());
        }
        if (schema.contains("required")) {
            ++with_required;
            const Json& required = schema["required"];
            // An ASSERT, because the loop below relies on `required` being an array.
            ASSERT_TRUE(required.is_array());
            EXPECT_GE(required.size(), 1u);
            EXPECT_LE(required.size(), 7u);
            std::set<std::string> seen;
            for (const auto& r : required) {
                // A required name must also be declared as a property. Since
                // `additionalProperties` is false, a required but undeclared name could never be
                // satisfied.
                EXPECT_TRUE(schema["properties"].contains(r.get<std::string>())) << r;
                // `insert` reports false in `second` when the name is already there, so a name
                // listed twice fails.
                EXPECT_TRUE(seen.insert(r.get<std::string>()).second) << r;
            }
        }
    }
    // These 128 tools and the 6 named in `empty_schema_tools` below make up all the rows, 134 in
    // total.
    EXPECT_EQ(with_properties, 128);
    EXPECT_EQ(with_required, 69);
    // hydrate_tree_from_provider lists the download_concurrency it reads; repair_state_index
    // takes the person's word to start afresh.
    EXPECT_EQ(properties, 483);
    EXPECT_EQ(property_names.size(), 105u);
    // Agrees with the tally below: 72 described strings and 12 described booleans make 84.
    EXPECT_EQ(described, 84);
    // The nine counts add up to the 483 properties expected above, so a changed property usually
    // means editing more than one number here.
    EXPECT_EQ(forms,
              (std::map<std::string, int>{{"string", 199},
                                          {"string_description", 72},
                                          {"string_enum", 15},
                                          {"integer", 46},
                                          {"integer_minimum", 72},
                                          {"integer_bounds", 20},
                                          {"boolean", 45},
                                          {"boolean_description", 12},
                                          {"string_or_array", 2}}));
    // These are the distinct bounds in use, not how often each occurs; a new bound has to be added
    // even if the tallies stay the same.
    EXPECT_EQ(minimums, (std::set<std::uint64_t>{0, 1, 30}));
    EXPECT_EQ(maximums, (std::set<std::uint64_t>{25, 50, 500, 1000, 3600, 100000}));
    EXPECT_EQ(empty_schema_tools,
              (std::set<std::string>{"get_tool_policy",
                                     "get_daemon_info",
                                     "get_activity_categories",
                                     "get_git_prefetch_status",
                                     "get_device_doctor",
                                     "get_vfs_capabilities"}));
}

// Searches the rows one by one and returns a copy with sorted object keys. An unknown name gives a
// null Json.
Json schema_of(std::string_view name) {
    for (const auto& row : catalog::tools())
        if (row["name"] == name)
            return zorvel::json::to_sorted(row["inputSchema"]);
    return nullptr;
}

TEST(ToolCatalog, keeps_the_given_required_order_and_shared_schemas) {
    // An empty `properties` object is kept as written and not dropped, which sets this tool apart
    // from those whose schema has no such member.
    EXPECT_EQ(zorvel::json::dump_compact(schema_of("get_policy_status")),
              R"({"additionalProperties":false,"properties":{},"type":"object"})");
    // Sorting a schema orders its object keys but leaves arrays alone. Alphabetical order would
    // put `command_id` first, so this text shows that the given order survives.
    EXPECT_EQ(zorvel::json::dump_compact(schema_of("queue_remote_command_execution")["required"]),
              R"(["endpoint","org_id","command_id","confirmed"])");
    EXPECT_EQ(schema_of("approve_direct_transfer"), schema_of("deny_direct_transfer"));
    EXPECT_EQ(schema_of("approve_direct_transfer"), schema_of("cancel_direct_transfer"));
    EXPECT_EQ(zorvel::json::dump_compact(schema_of("get_activity")["properties"]["kind"]),
              R"({"oneOf":[{"type":"string"},{"items":{"type":"string"},"type":"array"}]})");
}

TEST(ResourceCatalog, lists_twelve_workspace_resources_in_order) {
    const auto& resources = catalog::resources();
    ASSERT_EQ(resources.size(), catalog::k_resource_count);
    const std::vector<std::string> keys = {"summary",
                                           "policy",
                                           "readiness",
                                           "readiness-actions",
                                           "env",
                                           "setup",
                                           "agent-summary",
                                           "daemon-jobs-summary",
                                           "agent-inbox",
                                           "hydration-requests",
                                           "vault-pull-requests",
                                           "vault-pull-audit"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(resources[i]["uri"], "larkspan://workspace/" + keys[i]);
        EXPECT_EQ(resources[i]["name"], "workspace-" + keys[i]);
        EXPECT_EQ(resources[i]["mimeType"], "application/json");
        EXPECT_TRUE(plain_catalog_text(resources[i]["title"]));
        EXPECT_TRUE(plain_catalog_text(resources[i]["description"]));
    }
    EXPECT_EQ(resources[1]["title"], "Workspace Cloud Policy");
}

} // namespace
} // namespace larkspan::mcp
