// Every integer argument of the catalog, and the paging of every paged tool, at the edges
// of what JSON carries: each call is answered (refused in the schema's words where the
// schema's bounds or the 64-bit range say so) and the server answers `ping` after it, in
// the full and the read-only mode.
#include "mcp_session.hpp"

#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/reply_bound.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;
using zorvel::json::OrderedJson;

constexpr std::int64_t k_int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_int64_min = std::numeric_limits<std::int64_t>::min();

struct Edge {
    std::string name;
    Json value;
};

const std::vector<Edge>& edges() {
    static const std::vector<Edge> values = {
        {"zero", 0},
        {"minus_one", -1},
        {"two_to_53", std::uint64_t{1} << 53},
        {"int64_max", k_int64_max},
        {"two_to_63", std::uint64_t{1} << 63},
        {"uint64_max", std::numeric_limits<std::uint64_t>::max()},
        {"int64_min", k_int64_min},
        {"huge_float", 1e300},
    };
    return values;
}

std::optional<std::int64_t> bound(const OrderedJson& property, const char* word) {
    if (!property.contains(word))
        return std::nullopt;
    return property.at(word).get<std::int64_t>();
}

// The refusal the schema asks for, or nothing when the value is in range.
std::optional<std::string>
expected_refusal(const std::string& key, const OrderedJson& property, const Json& value) {
    const std::string head = "argument `" + key + "` must be ";
    if (!value.is_number_integer())
        return head + "an integer";
    const std::int64_t maximum = bound(property, "maximum").value_or(k_int64_max);
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(k_int64_max))
        return head + "at most " + std::to_string(maximum);
    const auto number = value.get<std::int64_t>();
    if (const auto minimum = bound(property, "minimum"); minimum && number < *minimum)
        return head + "at least " + std::to_string(*minimum);
    if (number > maximum)
        return head + "at most " + std::to_string(maximum);
    return std::nullopt;
}

// A plausible value for each required argument, so a call reaches the arithmetic behind it.
Json required_arguments(const OrderedJson& schema) {
    Json out = Json::object();
    if (!schema.contains("required"))
        return out;
    for (const auto& name : schema.at("required")) {
        const std::string key = name.get<std::string>();
        const std::string type = schema.at("properties").at(key).value("type", "string");
        if (type == "integer")
            out[key] = 1;
        else if (type == "boolean")
            out[key] = false;
        else if (type == "array")
            out[key] = Json::array();
        else if (key == "project")
            out[key] = "app";
        else if (key == "path")
            out[key] = "app/README.md";
        else
            out[key] = "x";
    }
    return out;
}

bool pings(test::McpSession& session) {
    const auto pong = session.request("ping");
    return pong && (*pong).contains("result");
}

class IntegerBounds : public testing::TestWithParam<std::string> {};

TEST_P(IntegerBounds, every_integer_argument_is_answered_and_serving_goes_on) {
    zorvel::test::TempWorkspace workspace;
    zorvel::test::GitRepo app(zorvel::test::GitRepo::InDirectory{workspace.root() / "app"});
    app.write("README.md", "hello\n");
    app.commit_all("first");
    const bool full = GetParam() == "full";
    test::McpSession session(workspace.root(),
                             full ? std::vector<std::string>{}
                                  : std::vector<std::string>{"--read-only"});
    for (const auto& tool : catalog::tools()) {
        const std::string name = tool.at("name");
        const auto& schema = tool.at("inputSchema");
        if (!schema.contains("properties"))
            continue;
        for (const auto& [key, property] : schema.at("properties").items()) {
            if (property.value("type", "") != "integer")
                continue;
            for (const auto& edge : edges()) {
                SCOPED_TRACE(name + "." + key + " = " + edge.name);
                Json arguments = required_arguments(schema);
                arguments[key] = edge.value;
                const auto result = session.call_tool(name, arguments);
                ASSERT_TRUE(result) << "no answer; the server said: " << session.stderr_text();
                const auto refusal = expected_refusal(key, property, edge.value);
                // In the read-only mode the access gate may refuse first.
                if (refusal && full) {
                    EXPECT_EQ((*result)["isError"], true);
                    EXPECT_EQ(test::result_text(*result), *refusal);
                }
                ASSERT_TRUE(pings(session));
            }
        }
    }
}

// A page that starts or runs past every list, with numbers that overflowed when added.
TEST_P(IntegerBounds, pages_at_the_edges_keep_their_counts) {
    zorvel::test::TempWorkspace workspace;
    zorvel::test::GitRepo app(zorvel::test::GitRepo::InDirectory{workspace.root() / "app"});
    app.write("README.md", "hello\n");
    app.commit_all("first");
    const bool full = GetParam() == "full";
    test::McpSession session(workspace.root(),
                             full ? std::vector<std::string>{}
                                  : std::vector<std::string>{"--read-only"});
    const std::vector<Json> pages = {
        {{"offset", 1}, {"limit", k_int64_max}},
        {{"offset", k_int64_max}, {"limit", 1}},
        {{"offset", k_int64_max}, {"limit", k_int64_max}},
        {{"offset", 1}, {"limit", std::numeric_limits<std::uint64_t>::max()}},
    };
    for (const auto& name : catalog::tool_names()) {
        const auto list = reply_bound::paged_list(name);
        if (!list)
            continue;
        const auto plain = session.call_tool(name);
        ASSERT_TRUE(plain) << name;
        for (const auto& page : pages) {
            SCOPED_TRACE(name + " " + page.dump());
            const auto result = session.call_tool(name, page);
            ASSERT_TRUE(result) << "no answer; the server said: " << session.stderr_text();
            const bool beyond_range =
                page["limit"].is_number_unsigned()
                && page["limit"].get<std::uint64_t>() > std::uint64_t(k_int64_max);
            if (beyond_range) {
                EXPECT_EQ((*result)["isError"], true);
                // In the read-only mode the access gate may refuse first.
                if (full) {
                    EXPECT_EQ(test::result_text(*result),
                              "argument `limit` must be at most " + std::to_string(k_int64_max));
                }
            } else if ((*plain)["isError"] == false) {
                // What answered without paging answers with it, and counts the whole list.
                ASSERT_EQ((*result)["isError"], false) << test::result_text(*result);
                const Json& holder = (*result)["structuredContent"];
                const auto total = holder.value("entries_total", std::uint64_t{0});
                const auto returned = holder.value("entries_returned", std::uint64_t{0});
                EXPECT_LE(returned, total);
                if (page["offset"] == k_int64_max) {
                    EXPECT_EQ(returned, 0u);
                }
            }
            ASSERT_TRUE(pings(session));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         IntegerBounds,
                         testing::Values("full", "read_only"),
                         [](const auto& c) { return c.param; });

} // namespace
} // namespace larkspan::mcp
