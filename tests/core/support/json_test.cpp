/*
 * Pins down the JSON layer: strict parsing, dumping in sorted or declared order, field lookup with
 * errors, and implicit conversion of records. Parsing is table-driven, with each text going
 * through the sorted parser, the ordered parser and the plain check, which must agree. The record
 * part defines small types with their own to_json writers, asserts at compile time which types
 * count as having one, then compares the dumped text at run time.
 */
#include <zorvel/support/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvel::json {
namespace {

// Builds arrays nested the given number of levels deep, so nested(2) is "[[]]". The count must not
// be negative, because it is cast to an unsigned size.
std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[')
           + std::string(static_cast<std::size_t>(levels), ']');
}

// A case expects rejection unless it sets ok, and should then name a message_part, since an empty
// one is found in every text.
struct ParseCase {
    std::string name;
    std::string text;
    bool ok = false;
    std::string message_part{}; // expected inside the error text
};

class JsonParse : public testing::TestWithParam<ParseCase> {};

TEST_P(JsonParse, is_strict) {
    const auto& c = GetParam();
    const auto sorted = parse(c.text);
    const auto ordered = parse_ordered(c.text);
    // These two checks are fatal because error() is read below, which is only meaningful when
    // parsing failed.
    ASSERT_EQ(sorted.has_value(), c.ok);
    ASSERT_EQ(ordered.has_value(), c.ok);
    EXPECT_EQ(check(c.text).has_value(), c.ok);
    if (!c.ok) {
        EXPECT_EQ(sorted.error().kind(), ErrorKind::Json);
        EXPECT_NE(sorted.error().text().find(c.message_part), std::string::npos)
            << sorted.error().text();
        EXPECT_NE(ordered.error().text().find(c.message_part), std::string::npos);
        EXPECT_TRUE(sorted.error().message().starts_with("JSON error: "));
    }
}

// Expected positions can be counted by hand: in "{} x" the stray x is the fourth character, and
// {"a":1} is seven bytes long, so the NUL after it sits at offset 7. The texts with a NUL pass
// their length (7 + 1 + 7 = 15), because a string built from a bare literal would end at the NUL.
// In the screened case the key holds an escaped line feed, which the message must show as "?". The
// two depth cases sit on either side of the limit: 127 levels pass, 128 fail.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    JsonParse,
    testing::Values(
        ParseCase{.name = "object", .text = R"({"b":1,"a":[true,null,"x"]})", .ok = true},
        ParseCase{.name = "duplicate_key",
                  .text = R"({"a":1,"b":{"c":1,"c":2}})",
                  .message_part = "duplicate field `c`"},
        ParseCase{.name = "duplicate_key_is_screened",
                  .text = "{\"a\\nb\":1,\"a\\nb\":2}",
                  .message_part = "duplicate field `a?b`"},
        ParseCase{
            .name = "same_key_in_sibling_objects", .text = R"([{"a":1},{"a":2}])", .ok = true},
        ParseCase{.name = "depth_127", .text = nested(127), .ok = true},
        ParseCase{.name = "depth_128", .text = nested(128), .message_part = "127"},
        ParseCase{.name = "trailing_garbage", .text = "{} x", .message_part = "column 4"},
        ParseCase{
            .name = "syntax_error_position", .text = "{\n\"a\": tru}", .message_part = "line 2"},
        ParseCase{.name = "comment", .text = "// c\n{}", .message_part = "line 1"},
        ParseCase{.name = "empty", .text = "", .message_part = "line 1"},
        // The library's reader would stop at a NUL and take what came before it.
        ParseCase{.name = "nul_after_a_value",
                  .text = std::string("{\"a\":1}\0{\"a\":2}", 15),
                  .message_part = "NUL byte at offset 7"},
        ParseCase{.name = "nul_in_a_string",
                  .text = std::string("[\"a\0b\"]", 7),
                  .message_part = "NUL byte at offset 3"}),
    [](const auto& c) { return c.param.name; });

TEST(JsonDump, sorts_keys_and_indents_two_spaces) {
    const auto value = parse(R"({"b":{"z":1,"y":2},"a":[1]})");
    ASSERT_TRUE(value);
    EXPECT_EQ(dump_compact(*value), R"({"a":[1],"b":{"y":2,"z":1}})");
    EXPECT_EQ(dump_pretty(*value),
              "{\n  \"a\": [\n    1\n  ],\n  \"b\": {\n    \"y\": 2,\n"
              "    \"z\": 1\n  }\n}");
}

TEST(JsonDump, ordered_values_keep_declared_order_until_sorted) {
    OrderedJson record;
    record["zeta"] = 1;
    record["alpha"] = OrderedJson::object({{"k", 2}, {"b", 3}});
    EXPECT_EQ(dump_compact(record), R"({"zeta":1,"alpha":{"k":2,"b":3}})");
    EXPECT_EQ(dump_compact(to_sorted(record)), R"({"alpha":{"b":3,"k":2},"zeta":1})");
    // Equality here also covers key order, as the ordered object is a vector of pairs: the pretty
    // text must bring zeta back before alpha.
    const auto reread = parse_ordered(dump_pretty(record));
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, record);
}

TEST(JsonDump, invalid_utf8_is_replaced_not_thrown) {
    // The literal is split because a hex escape takes every hex digit after it, and "b" is one.
    // The byte 0xFF never occurs in valid UTF-8, so the dump puts U+FFFD (EF BF BD) in its place.
    Json value = {{"name",
                   std::string("a\xFF"
                               "b")}};
    EXPECT_EQ(dump_compact(value),
              "{\"name\":\"a\xEF\xBF\xBD"
              "b\"}");
    EXPECT_NE(dump_pretty(value).find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(JsonField, reports_missing_and_wrong_type) {
    const auto value = parse(R"({"a":1})");
    ASSERT_TRUE(value);
    const auto found = required_field(*value, "a");
    ASSERT_TRUE(found);
    // The first dereference opens the result, the second reaches the field's value.
    EXPECT_EQ(**found, 1);
    const auto missing = required_field(*value, "b");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "JSON error: missing field `b`");
    const auto not_object = required_field(Json::array(), "a");
    ASSERT_FALSE(not_object);
    EXPECT_TRUE(not_object.error().text().starts_with("invalid type: array"));
}

// A const lookup of a missing key is a failure the caller can catch, in every build, never a
// read past the end of the object (both flavours; the ordered one is a vector underneath).
TEST(JsonField, a_const_lookup_of_a_missing_key_fails_instead_of_reading_past_the_end) {
    const Json sorted = Json{{"a", 1}};
    const OrderedJson ordered = OrderedJson{{"a", 1}};
    EXPECT_EQ(sorted["a"], 1);
    EXPECT_THROW(static_cast<void>(sorted["b"]), std::logic_error);
    EXPECT_THROW(static_cast<void>(ordered["b"]), std::logic_error);
    // The first lookup must already throw, so the second never runs on a value that does not
    // exist.
    EXPECT_THROW(static_cast<void>(ordered["inputSchema"]["properties"]), std::logic_error);
}

namespace hooked {

struct Point {
    int x = 0;
    int y = 0;
    std::string label;
};

enum class Side { left, right };

// Writes y, x, label, which is neither the declared nor the alphabetical order, so a dump shows
// whether the writer's order was kept or the keys were sorted.
OrderedJson to_json(const Point& p) {
    return OrderedJson{{"y", p.y}, {"x", p.x}, {"label", p.label}};
}

OrderedJson to_json(Side side) {
    return side == Side::left ? "left" : "right";
}

// A list writer beside the element type must not take the list over from nlohmann
// (whose packaged version converts no `std::optional`: `optional_json` does that).
[[maybe_unused]] OrderedJson to_json(const std::vector<Point>&) {
    // If this overload were ever chosen, a list of points would dump as this string instead of an
    // array.
    return "list writer";
}

} // namespace hooked

// Only the two types with a writer of their own may match. JSON values, strings, numbers and
// containers must not, even when a container's elements have a writer.
static_assert(detail::has_writer<hooked::Point> && detail::has_writer<hooked::Side>);
static_assert(!detail::has_writer<Json> && !detail::has_writer<OrderedJson>);
static_assert(!detail::has_writer<std::string> && !detail::has_writer<const char*>);
static_assert(!detail::has_writer<int> && !detail::has_writer<bool> && !detail::has_writer<double>);
static_assert(!detail::has_writer<std::optional<hooked::Point>>);
static_assert(!detail::has_writer<std::vector<hooked::Point>>);
static_assert(!detail::has_writer<std::map<std::string, hooked::Point>>);

TEST(JsonRecord, converts_implicitly_in_both_flavours_with_the_same_values) {
    const hooked::Point p{.x = 1, .y = 2, .label = "a"};
    const OrderedJson ordered = p;
    const Json sorted = p;
    EXPECT_EQ(dump_compact(ordered), R"({"y":2,"x":1,"label":"a"})");
    EXPECT_EQ(dump_compact(sorted), R"({"label":"a","x":1,"y":2})");
    EXPECT_EQ(sorted, Json(hooked::to_json(p)));

    OrderedJson out = OrderedJson::object();
    out["side"] = hooked::Side::right;
    out["points"] = std::vector<hooked::Point>{p};
    out["by_name"] = std::map<std::string, hooked::Point>{{"k", p}};
    const std::string each = R"({"y":2,"x":1,"label":"a"})";
    // The writer's key order has to survive inside a vector and a map too, so the same text is
    // expected in both places.
    EXPECT_EQ(dump_compact(out),
              R"({"side":"right","points":[)" + each + R"(],"by_name":{"k":)" + each + "}}");
    EXPECT_EQ(dump_compact(Json(out)), dump_compact(to_sorted(out)));
}

} // namespace
} // namespace zorvel::json
