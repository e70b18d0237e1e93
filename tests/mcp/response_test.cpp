/*
 * Checks how replies are built and how a finished reply is then altered in place. A report goes
 * through structured into a tool result, which holds it twice, as JSON text and as structured
 * content, and success_response wraps that in a JSON-RPC envelope. screen_reply and
 * add_sandbox_note work on the whole envelope and must keep the two copies in agreement. Their
 * tables cover the shapes a reply can take: an object report, an array report, a tool error, a
 * protocol error and a plain result, with a resource added for the note.
 */
#include <gtest/gtest.h>

#include <larkspan/mcp/reply_bound.hpp>
#include <larkspan/mcp/response.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;
using zorvel::json::OrderedJson;

// OrderedJson keeps the order of insertion, so b is put in before a: only a real sort can give the
// expected text.
TEST(Response, structured_sorts_keys_in_text_and_content) {
    OrderedJson report = OrderedJson::object();
    report["b"] = 1;
    report["a"] = OrderedJson::array();
    auto result = response::structured(report);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["content"][0]["text"], R"({"a":[],"b":1})");
    EXPECT_EQ((*result)["content"][0]["type"], "text");
    EXPECT_EQ((*result)["isError"], false);
    EXPECT_EQ(zorvel::json::dump_compact((*result)["structuredContent"]), R"({"a":[],"b":1})");
    // Parsing the text back shows that both copies hold the same report, which clients may read
    // from either.
    auto parsed = zorvel::json::parse((*result)["content"][0]["text"].get<std::string>());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (*result)["structuredContent"]);
}

// MCP requires structured content to be an object, so an array is wrapped there as items, while
// the text keeps the bare array. The flag also shows that a report can be marked as an error
// without losing its structured copy, unlike the result of tool_error.
TEST(Response, array_report_goes_under_items_while_text_stays_the_array) {
    Json report = Json::array({Json{{"path", "a"}}});
    auto result = response::structured_with_error(report, true);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["isError"], true);
    EXPECT_EQ((*result)["content"][0]["text"], R"([{"path":"a"}])");
    EXPECT_EQ((*result)["structuredContent"], (Json{{"items", report}}));
}

// An empty message still yields one text part, so a reader can always take the first element of
// content.
TEST(Response, tool_error_has_no_structured_content) {
    Json result = response::tool_error("");
    EXPECT_EQ(zorvel::json::dump_compact(result),
              R"({"content":[{"text":"","type":"text"}],"isError":true})");
}

// A failure keeps the core's error as it was decided; the writer alone words it, as the
// site asked (the core's message, its bare text, or the tool's own words), within the bound.
struct FailureCase {
    std::string name;
    ToolFailure failure;
    // The text the reply must show, which need not be the text the failure was made from.
    std::string words;
    zorvel::RefusalCode code;
};

class FailureReply : public testing::TestWithParam<FailureCase> {};

// The reply is compared whole, so nothing but the words may reach the client: the refusal code
// stays inside the failure object.
TEST_P(FailureReply, is_worded_once_by_the_writer) {
    const auto& c = GetParam();
    EXPECT_EQ(c.failure.code(), c.code);
    // The check takes a code of none to mean that no core error is held, so a case built from a
    // ZorvelError has to give it a code with with_code, as the two below do.
    EXPECT_EQ(c.failure.core_error().has_value(), c.code != zorvel::RefusalCode::none);
    const Json reply = response::tool_error(c.failure);
    EXPECT_EQ(reply,
              (Json{{"content", Json::array({Json{{"text", c.words}, {"type", "text"}}})},
                    {"isError", true}}));
}

// The same kind of error can be worded in two ways. By default the category leads, so io("no such
// file") reads "I/O error: no such file"; with Wording::text the prefix is left out and git("git
// timed out") reads just "git timed out". A failure made from a plain string keeps its words and
// has no code.
INSTANTIATE_TEST_SUITE_P(
    Failures,
    FailureReply,
    testing::Values(FailureCase{"own_words",
                                ToolFailure("missing `project` argument"),
                                "missing `project` argument",
                                zorvel::RefusalCode::none},
                    FailureCase{"core_message",
                                ToolFailure(zorvel::ZorvelError::io("no such file")
                                                .with_code(zorvel::RefusalCode::timed_out)),
                                "I/O error: no such file",
                                zorvel::RefusalCode::timed_out},
                    FailureCase{"core_text",
                                ToolFailure(zorvel::ZorvelError::git("git timed out")
                                                .with_code(zorvel::RefusalCode::timed_out),
                                            ToolFailure::Wording::text),
                                "git timed out",
                                zorvel::RefusalCode::timed_out}),
    [](const testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

// The message alone already has the size allowed for a whole reply, so it must be shortened; the
// I/O error adds an 11 character prefix on top. words() gives the uncut text, and the writer's
// result must equal what bounded_message makes of it.
TEST(Response, a_failure_past_the_bound_is_cut_where_it_is_worded) {
    const std::string huge(reply_bound::k_max_reply_bytes, 'x');
    for (const ToolFailure& failure :
         {ToolFailure(huge), ToolFailure(zorvel::ZorvelError::io(huge))}) {
        const Json reply = response::tool_error(failure);
        // Refers to the string inside reply without copying it, so it is valid only while reply
        // lives, here to the end of this pass of the loop.
        const auto& text = reply["content"][0]["text"].get_ref<const std::string&>();
        EXPECT_EQ(text, reply_bound::bounded_message(failure.words()));
        EXPECT_LT(text.size(), huge.size());
    }
}

// An id of null is written out and not dropped: JSON-RPC asks for it when the request's id could
// not be read, as with the parse error -32700.
TEST(Response, envelopes_are_written_with_sorted_keys) {
    EXPECT_EQ(zorvel::json::dump_compact(response::success_response("x", Json::object())),
              R"({"id":"x","jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(zorvel::json::dump_compact(response::error_response(nullptr, -32700, "m")),
              R"({"error":{"code":-32700,"message":"m"},"id":null,"jsonrpc":"2.0"})");
}

struct ScreenCase {
    std::string name;
    Json reply;
    // What the reply holds once screened, read from its structured copy or its messages.
    Json expected;
};

// Lets gtest print a case by its name in place of its raw bytes. It must stay in the namespace of
// the type to be found.
std::ostream& operator<<(std::ostream& out, const ScreenCase& c) {
    return out << c.name;
}

// Wraps a report as a successful tool call with id 1. If the report could not be structured the
// result is null, so a case would fail on its content instead of reading a missing value.
Json tool_reply(const Json& report) {
    auto result = response::structured(report);
    return response::success_response(1, result ? *result : Json());
}

class ScreenReply : public testing::TestWithParam<ScreenCase> {};

// The last screen runs on the report and makes the text anew from it, so the two copies of
// a tool result stay equal; error messages and plain results are screened where they stand.
TEST_P(ScreenReply, screens_every_shape_of_reply_and_keeps_the_copies_equal) {
    const auto& c = GetParam();
    // Screening edits the reply in place, so it works on a copy and the parameter keeps the
    // original id for the comparison.
    Json reply = c.reply;
    response::screen_reply(reply, "/srv/ws");
    // The id must come back untouched even when it looks like a token, as in the rpc_error case,
    // because the client matches replies to requests by it.
    EXPECT_EQ(reply["id"], c.reply["id"]);
    // The shapes are told apart from the outside in: an error has no result, a plain result has no
    // content, and a tool error has content but no structured copy. What is left holds both
    // copies.
    if (reply.contains("error")) {
        EXPECT_EQ(reply["error"]["message"], c.expected);
        return;
    }
    const Json& result = reply["result"];
    if (!result.contains("content")) {
        EXPECT_EQ(result, c.expected);
        return;
    }
    // A tool error's text is not JSON and does not parse, so success is asserted only after that
    // shape has returned.
    const auto text = zorvel::json::parse(result["content"][0]["text"].get<std::string>());
    if (!result.contains("structuredContent")) {
        EXPECT_EQ(result["content"][0]["text"], c.expected);
        return;
    }
    ASSERT_TRUE(text);
    const Json& structured = result["structuredContent"];
    // An array report stands under items in the structured copy, so the member is compared with
    // the text in that case and the whole object otherwise.
    EXPECT_EQ(structured.is_object() && text->is_array() ? structured["items"] : structured, *text);
    EXPECT_EQ(*text, c.expected);
}

// A value can be hidden for its own look, as with reason, or for its key, as with password, whose
// value is just "x". Paths under the root passed in, /srv/ws, are kept, while /usr/lib/x becomes
// [local path]. In the rpc_error case only the path is replaced and the words around it stay, but
// the tool error holding a token is replaced whole.
INSTANTIATE_TEST_SUITE_P(
    Replies,
    ScreenReply,
    testing::Values(
        ScreenCase{"report",
                   tool_reply(Json{{"reason", "ghp_abc123"}, {"password", "x"}, {"ok", true}}),
                   Json{{"reason", "[redacted]"}, {"password", "[redacted]"}, {"ok", true}}},
        ScreenCase{"array_report",
                   tool_reply(Json::array({Json{{"path", "/usr/lib/x"}}})),
                   Json::array({Json{{"path", "[local path]"}}})},
        ScreenCase{"clean_report_kept",
                   tool_reply(Json{{"root", "/srv/ws"}, {"path", "/srv/ws/a"}}),
                   Json{{"root", "/srv/ws"}, {"path", "/srv/ws/a"}}},
        ScreenCase{"tool_error",
                   response::success_response(
                       2, response::tool_error("requested path `sk_live_abc` does not exist")),
                   "[redacted]"},
        ScreenCase{
            "rpc_error",
            response::error_response("id-ghp_abc123", -32700, "Parse error: near /usr/lib/x"),
            "Parse error: near [local path]"},
        ScreenCase{"plain_result",
                   response::success_response(3, Json{{"note", "token: abc123"}}),
                   Json{{"note", "[redacted]"}}}),
    [](const auto& c) { return c.param.name; });

struct SandboxNoteCase {
    std::string name;
    Json reply;
    // The entire reply after the note is added, so a change anywhere else in it also fails the
    // case.
    Json expected;
};

std::ostream& operator<<(std::ostream& out, const SandboxNoteCase& c) {
    return out << c.name;
}

// Builds the expected tool result by hand, so the table does not take its answer from the
// functions that write the copies.
Json text_result(std::string text, bool is_error) {
    return Json{{"content", Json::array({Json{{"text", std::move(text)}, {"type", "text"}}})},
                {"isError", is_error}};
}

// The text and the structured copy are given separately, so each case spells out both and a
// mismatch between them cannot go unseen.
Json report_result(std::string text, Json structured) {
    Json result = text_result(std::move(text), false);
    result["structuredContent"] = std::move(structured);
    return result;
}

class SandboxNoteReply : public testing::TestWithParam<SandboxNoteCase> {};

// One member in every shape a reply has, its copies kept equal; a result that is no answer
// of a tool or resource is left as it is.
TEST_P(SandboxNoteReply, says_the_note_once_in_every_shape) {
    Json reply = GetParam().reply;
    response::add_sandbox_note(reply, "sandbox: N");
    EXPECT_EQ(reply, GetParam().expected) << reply.dump();
}

// The note goes where each shape has room for it. An object gains a member in both copies. An
// array has no members, so [1] becomes an object with items and the note, in the text as well. A
// tool error gets a second text part, a resource gets the member inside its JSON text, and a
// protocol error gets it under data. The plain result must come out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Replies,
    SandboxNoteReply,
    testing::Values(
        SandboxNoteCase{"report",
                        tool_reply(Json{{"ok", true}}),
                        response::success_response(
                            1,
                            report_result(R"({"ok":true,"sandbox_note":"sandbox: N"})",
                                          Json{{"ok", true}, {"sandbox_note", "sandbox: N"}}))},
        SandboxNoteCase{
            "array_report",
            tool_reply(Json::array({1})),
            response::success_response(1,
                                       report_result(R"({"items":[1],"sandbox_note":"sandbox: N"})",
                                                     Json{{"items", Json::array({1})},
                                                          {"sandbox_note", "sandbox: N"}}))},
        SandboxNoteCase{"tool_error",
                        response::success_response(2, response::tool_error("git failed")),
                        response::success_response(
                            2,
                            Json{{"content",
                                  Json::array({Json{{"text", "git failed"}, {"type", "text"}},
                                               Json{{"text", "sandbox: N"}, {"type", "text"}}})},
                                 {"isError", true}})},
        SandboxNoteCase{
            "resource",
            response::success_response(
                3, Json{{"contents", Json::array({Json{{"text", R"({"a":1})"}, {"uri", "u"}}})}}),
            response::success_response(
                3,
                Json{{"contents",
                      Json::array({Json{{"text", R"({"a":1,"sandbox_note":"sandbox: N"})"},
                                        {"uri", "u"}}})}})},
        SandboxNoteCase{"rpc_error",
                        response::error_response(4, -32603, "failed"),
                        Json{{"error",
                              Json{{"code", -32603},
                                   {"data", Json{{"sandbox_note", "sandbox: N"}}},
                                   {"message", "failed"}}},
                             {"id", 4},
                             {"jsonrpc", "2.0"}}},
        SandboxNoteCase{"plain_result",
                        response::success_response(5, Json{{"protocolVersion", "x"}}),
                        response::success_response(5, Json{{"protocolVersion", "x"}})}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::mcp
