// A reply rebuilt from its record: what the record declares stays, at every depth; whatever
// else the peer sent is dropped and counted.
#include <zorvel/daemon/reply_members.hpp>

#include <gtest/gtest.h>

#include <array>

namespace zorvel::daemon {
namespace {

using json::Json;

constexpr std::array<ReplyMember, 2> k_action_members{{{"code"}, {"mutates"}}};
constexpr ReplyRecord k_action{k_action_members};
constexpr std::array<ReplyMember, 3> k_item_members{{{"id"}, {"labels"}, {"actions", &k_action}}};
constexpr ReplyRecord k_item{k_item_members};
constexpr std::array<ReplyMember, 3> k_reply_members{
    {{"count"}, {"items", &k_item}, {"first", &k_item}}};
constexpr ReplyRecord k_reply{k_reply_members};

struct ReplyMembersCase {
    const char* name;
    Json sent;
    Json kept; // without the count member, which only an object reply has
    std::uint64_t dropped;
};

class DeclaredMembers : public testing::TestWithParam<ReplyMembersCase> {};

TEST_P(DeclaredMembers, keep_what_the_record_declares_and_count_the_rest) {
    const auto& c = GetParam();
    Json reply = c.sent;
    EXPECT_EQ(keep_declared_members(reply, k_reply), c.dropped);
    Json expected = c.kept;
    if (c.dropped > 0 && expected.is_object())
        expected[std::string(k_undeclared_members_dropped)] = c.dropped;
    EXPECT_EQ(reply, expected) << reply.dump();

    // The desktop's ordered replies keep their order and lose the same members.
    auto ordered = json::OrderedJson::parse(c.sent.dump());
    EXPECT_EQ(keep_declared_members(ordered, k_reply), c.dropped);
    EXPECT_EQ(Json::parse(ordered.dump()), expected);
}

const Json k_whole = {
    {"count", 2},
    {"first", {{"id", "a"}, {"labels", Json::array({"x", 1, nullptr})}}},
    {"items",
     Json::array(
         {{{"id", "b"}, {"actions", Json::array({{{"code", "go"}, {"mutates", false}}})}}, 7})}};

Json with_member(Json value, const Json::json_pointer& at, const std::string& name, Json extra) {
    value[at][name] = std::move(extra);
    return value;
}

INSTANTIATE_TEST_SUITE_P(
    DaemonReply,
    DeclaredMembers,
    testing::Values(
        ReplyMembersCase{"a_declared_reply_is_kept_whole", k_whole, k_whole, 0},
        ReplyMembersCase{"undeclared_at_the_top",
             with_member(k_whole, ""_json_pointer, "password", "p"),
             k_whole,
             1},
        ReplyMembersCase{"undeclared_in_a_nested_record",
             with_member(k_whole, "/first"_json_pointer, "app_key", Json{{"deep", "v"}}),
             k_whole,
             1},
        ReplyMembersCase{"undeclared_in_a_list_of_records",
             with_member(k_whole, "/items/0"_json_pointer, "master_key", 5),
             k_whole,
             1},
        ReplyMembersCase{"undeclared_two_records_down",
             with_member(k_whole, "/items/0/actions/0"_json_pointer, "mnemonic", "w"),
             k_whole,
             1},
        // A member declared plain holds no object, nor a list holding one or a list.
        ReplyMembersCase{"an_object_where_a_plain_value_is_declared",
             with_member(k_whole, "/first"_json_pointer, "id", Json{{"pwd", "v"}}),
             Json{{"count", 2},
                  {"first", {{"labels", Json::array({"x", 1, nullptr})}}},
                  {"items", k_whole["items"]}},
             1},
        ReplyMembersCase{"objects_and_lists_in_a_plain_list",
             with_member(k_whole,
                         "/first"_json_pointer,
                         "labels",
                         Json::array({"x", Json{{"ssh_key", "k"}}, Json::array({"y"})})),
             with_member(k_whole, "/first"_json_pointer, "labels", Json::array({"x"})),
             2},
        ReplyMembersCase{"a_list_inside_a_list_of_records",
             with_member(k_whole,
                         ""_json_pointer,
                         "items",
                         Json::array({Json::array({{{"id", "c"}}}), {{"id", "d"}}})),
             with_member(k_whole, ""_json_pointer, "items", Json::array({{{"id", "d"}}})),
             1},
        // The peer does not say for us how much it lost.
        ReplyMembersCase{"a_count_the_peer_sent",
             with_member(k_whole, ""_json_pointer, std::string(k_undeclared_members_dropped), 0),
             k_whole,
             1},
        ReplyMembersCase{"a_list_reply_follows_the_record_item_by_item",
             Json::array({{{"count", 1}, {"deploy_key", "k"}}, "plain"}),
             Json::array({{{"count", 1}}, "plain"}),
             1}),
    [](const auto& c) { return std::string(c.param.name); });

// A member declared opaque is kept as sent, an object included; its siblings still follow
// the record.
TEST(DeclaredMembers, an_opaque_member_is_kept_as_sent) {
    static constexpr std::array<ReplyMember, 2> k_members{{{"id"}, {"result", nullptr, true}}};
    static constexpr ReplyRecord k_row{k_members};
    Json row = {{"id", 1}, {"result", {{"rows", Json::array({{{"x", 1}}})}}}, {"pwd", "v"}};
    EXPECT_EQ(keep_declared_members(row, k_row), 1U);
    EXPECT_EQ(row["result"]["rows"][0]["x"], 1);
    EXPECT_FALSE(row.contains("pwd"));
}

// Metadata no record declares keeps only plain members whose name and text pass the secret
// test and show as themselves.
struct MetadataCase {
    const char* name;
    Json sent;
    Json kept;
    std::uint64_t dropped;
};

class PlainMetadata : public testing::TestWithParam<MetadataCase> {};

TEST_P(PlainMetadata, keeps_plain_members_that_pass) {
    const auto& c = GetParam();
    Json value = c.sent;
    EXPECT_EQ(keep_plain_metadata(value), c.dropped);
    EXPECT_EQ(value, c.kept) << value.dump();
}

INSTANTIATE_TEST_SUITE_P(
    DaemonReply,
    PlainMetadata,
    testing::Values(MetadataCase{"plain_members_stay",
                                 {{"step", "apply"}, {"count", 3}, {"ok", true}, {"none", nullptr}},
                                 {{"step", "apply"}, {"count", 3}, {"ok", true}, {"none", nullptr}},
                                 0},
                    MetadataCase{"nested_objects_and_lists_go",
                                 {{"step", "apply"},
                                  {"detail", {{"pass", "hunter2"}}},
                                  {"rows", Json::array({{{"pwd", "x"}}})}},
                                 {{"step", "apply"}},
                                 2},
                    MetadataCase{"secret_named_withheld_and_secret_looking_members_go",
                                 {{"db_password", 1},
                                  {"api_token", 7},
                                  {"endpoint", "e"},
                                  {"v", "ghp_abcdefghijklmnopqrstuvwxyz0123456789"},
                                  {"encryption_key", "Zx8Kp3Lm9Qw2Rt7Yv4Bn6Hj1Gf5Ds0Ae"},
                                  {"app_key", 7},
                                  {"n", 1}},
                                 {{"app_key", 7}, {"n", 1}},
                                 5},
                    MetadataCase{"texts_that_do_not_show_as_themselves_go",
                                 {{"note", "ok\u200bthen"}, {"ste\u202ep", "x"}, {"n", "plain"}},
                                 {{"n", "plain"}},
                                 2},
                    MetadataCase{"a_true_flag_of_the_disclosure_form_goes",
                                 {{"file_contents_returned", true},
                                  {"Stdout_Sent", true},
                                  {"bytes_sent", 12},
                                  {"upload_accepted", false}},
                                 {{"bytes_sent", 12}, {"upload_accepted", false}},
                                 2},
                    MetadataCase{"a_list_keeps_its_plain_items",
                                 Json::array({"a", 1, Json::array({"b"}), {{"c", 1}}}),
                                 Json::array({"a", 1}),
                                 2},
                    MetadataCase{"a_plain_value_stays", Json(42), Json(42), 0},
                    MetadataCase{"a_hidden_character_in_a_plain_text_makes_it_null",
                                 Json("a\u2066b"),
                                 Json(nullptr),
                                 1}),
    [](const auto& c) { return std::string(c.param.name); });

} // namespace
} // namespace zorvel::daemon
