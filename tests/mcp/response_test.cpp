#include <gtest/gtest.h>

#include <larkspan/mcp/response.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;
using zorvel::json::OrderedJson;

TEST(Response, structured_sorts_keys_in_text_and_content) {
    OrderedJson report = OrderedJson::object();
    report["b"] = 1;
    report["a"] = OrderedJson::array();
    auto result = response::structured(report);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["content"][0]["text"], "{\n  \"a\": [],\n  \"b\": 1\n}");
    EXPECT_EQ((*result)["content"][0]["type"], "text");
    EXPECT_EQ((*result)["isError"], false);
    EXPECT_EQ(zorvel::json::dump_compact((*result)["structuredContent"]), R"({"a":[],"b":1})");
    auto parsed = zorvel::json::parse((*result)["content"][0]["text"].get<std::string>());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (*result)["structuredContent"]);
}

TEST(Response, array_report_goes_under_items_while_text_stays_the_array) {
    Json report = Json::array({Json{{"path", "a"}}});
    auto result = response::structured_with_error(report, true);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["isError"], true);
    EXPECT_EQ((*result)["content"][0]["text"], "[\n  {\n    \"path\": \"a\"\n  }\n]");
    EXPECT_EQ((*result)["structuredContent"], (Json{{"items", report}}));
}

TEST(Response, tool_error_has_no_structured_content) {
    Json result = response::tool_error("");
    EXPECT_EQ(zorvel::json::dump_compact(result),
              R"({"content":[{"text":"","type":"text"}],"isError":true})");
}

TEST(Response, envelopes_are_written_with_sorted_keys) {
    EXPECT_EQ(zorvel::json::dump_compact(response::success_response("x", Json::object())),
              R"({"id":"x","jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(zorvel::json::dump_compact(response::error_response(nullptr, -32700, "m")),
              R"({"error":{"code":-32700,"message":"m"},"id":null,"jsonrpc":"2.0"})");
}

} // namespace
} // namespace larkspan::mcp
