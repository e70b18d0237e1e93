/*
 * Checks how records described by a table of member pointers and keys are read from JSON and
 * written back. One table, k_reply, drives both directions: read_record turns an object or an
 * array into a Reply, and write_record turns a Reply into an object. The parameterised cases
 * flatten what was read into one line of text, with the reader's error text in its place on
 * failure, so that a case needs just a body and an expected string.
 */
#include "zorvelfs/record_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::desktop::zorvelfs::detail {
namespace {

// A reply shaped like the daemon's: a nested member, an optional, a raw value and
// defaulted flags and lists at the end.
struct Inner {
    std::uint64_t inode = 0;
    std::optional<std::string> name;
};

struct Reply {
    Inner inner;
    std::string status;
    std::optional<std::int64_t> finished_at;
    std::optional<Json> detail;
    std::vector<Json> actions;
    bool flag = false;
};

// The order of entries gives both the array positions on reading and the key order on writing. In
// [4, "a", "ok", 9, null] the 9 lands in finished_at because that is the fourth entry. Entries
// with two pointers reach through inner, so inode and name sit at the top level of the JSON.
constexpr auto k_reply = std::to_array<Field<Reply>>({req<&Reply::inner, &Inner::inode>("inode"),
                                                      opt<&Reply::inner, &Inner::name>("name"),
                                                      req<&Reply::status>("status"),
                                                      opt<&Reply::finished_at>("finished_at"),
                                                      opt<&Reply::detail>("detail"),
                                                      def<&Reply::actions>("actions"),
                                                      def<&Reply::flag>("flag")});

// The reply as the fields a case looks at, or the reader's error text.
std::string shown(const Json& body) {
    const auto reply = read_record<Reply>(body, "Reply", k_reply);
    if (!reply)
        return reply.error().text();
    // An empty optional shows as a dash and actions as its size, so two actions and no finish time
    // give 4|a|ok|-|{"k":1}|2|false.
    return std::to_string(reply->inner.inode) + "|" + reply->inner.name.value_or("-") + "|"
           + reply->status + "|" + (reply->finished_at ? std::to_string(*reply->finished_at) : "-")
           + "|" + (reply->detail ? reply->detail->dump() : "-") + "|"
           + std::to_string(reply->actions.size()) + "|" + (reply->flag ? "true" : "false");
}

struct RecordTableCase {
    std::string name;
    std::string body;
    std::string expected;
};

class RecordTable : public ::testing::TestWithParam<RecordTableCase> {};

TEST_P(RecordTable, reads_a_reply_by_key_or_by_position) {
    const RecordTableCase& c = GetParam();
    EXPECT_EQ(shown(Json::parse(c.body)), c.expected);
}

// The defaulted tail starts after the fifth entry: an array of five passes, four are refused, and
// eight overrun the seven entries. The case name becomes the test name, so it must be unique and
// hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Replies,
    RecordTable,
    ::testing::Values(
        RecordTableCase{"object_fills_the_nested_member_and_ignores_unknown_keys",
             R"({"inode":4,"name":"a","status":"ok","detail":{"k":1},"actions":[1,2],"x":0})",
             R"(4|a|ok|-|{"k":1}|2|false)"},
        RecordTableCase{"absent_and_null_optionals_read_as_none",
             R"({"inode":4,"name":null,"status":"ok"})",
             "4|-|ok|-|-|0|false"},
        RecordTableCase{"array_may_end_before_the_defaulted_fields",
             R"([4, "a", "ok", 9, null])",
             "4|a|ok|9|-|0|false"},
        RecordTableCase{"array_must_give_every_optional_before_them",
             R"([4, "a", "ok", 9])",
             "invalid length 4, expected struct Reply with 7 elements"},
        RecordTableCase{"array_longer_than_the_table_is_refused",
             R"([4, "a", "ok", 9, null, [], true, 0])",
             "invalid length 8, expected fewer elements in array"},
        RecordTableCase{"defaulted_flag_refuses_null",
             R"({"inode":4,"status":"ok","flag":null})",
             "invalid type: null, expected a boolean"},
        RecordTableCase{"defaulted_list_must_be_a_sequence",
             R"({"inode":4,"status":"ok","actions":{}})",
             "invalid type, expected a sequence"},
        RecordTableCase{"missing_required_field_is_named", R"({"inode":4})", "missing field `status`"},
        RecordTableCase{"not_a_record_names_the_record",
             R"("reply")",
             "invalid type: string \"reply\", expected struct Reply"}),
    [](const auto& param_info) { return param_info.param.name; });

// Written back in the table's order, with the empty optionals as the caller asks.
TEST(RecordTable, writes_a_record_in_table_order) {
    // Keys come in a different order from the table, and name, finished_at and flag are absent.
    const auto reply = read_record<Reply>(
        Json::parse(R"({"status":"ok","inode":4,"detail":[true],"actions":[1]})"),
        "Reply",
        k_reply);
    // Stops the test here on failure, since the next lines dereference the reply.
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(write_record<Reply>(*reply, k_reply, Absent::Null).dump(),
              R"({"inode":4,"name":null,"status":"ok","finished_at":null,"detail":[true],)"
              R"("actions":[1],"flag":false})");
    // Omit drops the two empty optionals, but flag stays although it holds its default.
    EXPECT_EQ(write_record<Reply>(*reply, k_reply, Absent::Omit).dump(),
              R"({"inode":4,"status":"ok","detail":[true],"actions":[1],"flag":false})");
}

} // namespace
} // namespace larkspan::desktop::zorvelfs::detail
