/*
 * Checks the MCP server's wire protocol: framing of lines, JSON-RPC errors and ids, the initialize
 * handshake, the tool and resource catalogs, and resource reads. Tests that send raw lines through
 * `replies_to` follow each one with a sentinel request, so silence can be told from slowness and
 * the server is shown to be still serving. Tables of cases feed the parameterised tests, one case
 * per run, with a fresh session or server built inside the test body. The throwing-tool tests call
 * a server object in process, because they need their own tool table, while the others talk to a
 * session or a single `run_mcp` run.
 */
#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

// Served in order behind the line before it (a ping would be answered at once).
constexpr std::string_view k_sentinel =
    R"({"jsonrpc":"2.0","id":"sentinel","method":"resources/templates/list"})";

// The replies to `line`, read up to the sentinel request that follows it; `texts` receives
// them as they came on the wire.
std::vector<Json> replies_to(test::McpSession& session,
                             std::string_view line,
                             std::vector<std::string>* texts = nullptr) {
    // Collects what arrives before the sentinel's reply. An empty vector therefore means the
    // server handled the line and chose to say nothing, which a timeout could not prove. This
    // relies on replies coming back in the order of the requests, and on no tested line using the
    // id "sentinel" itself.
    std::vector<Json> replies;
    // The line goes out as given, so it must bring its own newline; without one the sentinel would
    // be glued to it and both would be read as a single line.
    session.send_raw(line);
    session.send_line(k_sentinel);
    // The loop ends without a return when `read_line` yields nothing or a reply does not parse;
    // both fall through to the failure below.
    while (auto text = session.read_line()) {
        auto reply = zorvel::json::parse(*text);
        // EXPECT rather than ASSERT, because the fatal gtest assertions return without a value and
        // only compile in functions returning void. The explicit check after it is what keeps the
        // code from dereferencing a failed parse.
        EXPECT_TRUE(reply) << *text;
        if (!reply)
            break;
        // The sentinel's own reply is dropped, so callers can count replies to their line alone.
        if ((*reply)["id"] == "sentinel")
            return replies;
        replies.push_back(*reply);
        // Kept beside the parsed reply at the same index, since parsing loses how a number or an
        // escaped string was spelled.
        if (texts != nullptr)
            texts->push_back(*text);
    }
    // Records a failure but does not stop the caller, which still gets the replies read so far.
    // Callers must check the size before indexing into them.
    ADD_FAILURE() << "the server stopped answering";
    return replies;
}

struct LineCase {
    std::string name;
    std::string line; // sent as given, with its own terminator
    // False means that no reply of any kind may come. The id, code and message of such a row are
    // placeholders that the test does not look at.
    bool answered;
    // Compared as a parsed value. Null is expected where the request had no id that could be read
    // or accepted; it is also a mere filler in rows that set `wire_id`.
    Json id;
    std::int64_t code;   // 0: a success reply
    std::string message; // error message, or its prefix when `prefix`
    bool prefix = false;
    Json result = nullptr;    // success result to compare, when not null
    std::string wire_id = {}; // when given: the id's exact text in the reply, instead of `id`
};

// Test names show the case name instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const LineCase& c) {
    return out << c.name;
}

// Holds no state of its own: each case starts its own session, so a line that upsets the server
// cannot affect the next case.
class ProtocolLine : public testing::TestWithParam<LineCase> {};

// Checks a row in stages: silence or exactly one reply, then the id, then either the result or the
// error. That serving goes on needs no check here, because `replies_to` reports a failure when the
// sentinel gets no reply.
TEST_P(ProtocolLine, gets_the_reply_the_protocol_gives_and_serving_goes_on) {
    const auto& c = GetParam();
    test::McpSession session;
    std::vector<std::string> texts;
    auto replies = replies_to(session, c.line, &texts);
    if (!c.answered) {
        // On failure the unexpected replies are printed as one JSON array, which shows at once
        // what the server said when it should have kept quiet.
        EXPECT_TRUE(replies.empty()) << zorvel::json::dump_compact(Json(replies));
        return;
    }
    // Fatal, because the lines below index element 0. It also catches a second reply to the same
    // line, such as one for the `\n` of a `\r\n` ending.
    ASSERT_EQ(replies.size(), 1u);
    const Json& reply = replies[0];
    EXPECT_EQ(reply["jsonrpc"], "2.0");
    // An empty `wire_id` selects the comparison by value, which is enough for ids such as 7 or
    // "a". Numbers that do not survive parsing need the comparison by text instead.
    if (c.wire_id.empty()) {
        EXPECT_EQ(reply["id"], c.id);
    } else {
        // Sorted keys put the id first in a success reply and after `error` otherwise.
        const std::string expected =
            (c.code == 0 ? "{\"id\":" : ",\"id\":") + c.wire_id + ",\"jsonrpc\":\"2.0\"";
        // The match runs on to the `jsonrpc` key so that the id's end is pinned as well as its
        // start. For the id `-1.50E+3` a success reply must contain
        // `{"id":-1.50E+3,"jsonrpc":"2.0"`; a reply that had normalised it to `-1500.0` would not
        // match. An error reply is searched for the same text starting with `,"id":`.
        EXPECT_NE(texts[0].find(expected), std::string::npos) << texts[0];
    }
    // Zero marks success in the table. It cannot clash with an expected error, since the codes
    // used in the rows are all negative.
    if (c.code == 0) {
        ASSERT_TRUE(reply.contains("result")) << reply;
        // A null `result` in the row means that only the presence of a result is checked, as for
        // the tool list with a huge id, whose content another test compares with the catalog.
        if (!c.result.is_null()) {
            EXPECT_EQ(reply["result"], c.result);
        }
        return;
    }
    ASSERT_TRUE(reply.contains("error")) << reply;
    EXPECT_EQ(reply["error"]["code"], c.code);
    const std::string message = reply["error"]["message"];
    if (c.prefix) {
        // Used for parse errors, where the text after "Parse error: " is detail that the row
        // leaves open. `substr` clamps to the message's length, so a message shorter than the
        // prefix simply compares unequal.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
    } else {
        EXPECT_EQ(message, c.message);
    }
}

// Builds the result of a tool call that failed. Such a failure travels inside a successful
// JSON-RPC reply, with `isError` set and the text as content, so a table row expecting it carries
// code 0. Protocol faults such as an unknown tool name use the `error` member instead.
Json tool_error(const std::string& text) {
    return Json{{"content", Json::array({Json{{"text", text}, {"type", "text"}}})},
                {"isError", true}};
}

// Whether silence is right depends on the id: `{"jsonrpc":"1.0","method":"ping"}` has a method and
// no id, so it is a notification and gets no reply even though its version is wrong, while the
// same version with an id is refused with -32600. `{"jsonrpc":"2.0"}` has no method either, so it
// is no notification and is answered with a null id. The last argument turns `name` into the
// test's suffix, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines,
    ProtocolLine,
    testing::Values(
        LineCase{"not_json", "{nope\n", true, nullptr, -32700, "Parse error: ", true},
        LineCase{"invalid_utf8",
                 "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\xff\"}\n",
                 true,
                 nullptr,
                 -32700,
                 "Parse error: ",
                 true},
        LineCase{"two_objects",
                 R"({"jsonrpc":"2.0","id":1,"method":"ping"} {})"
                 "\n",
                 true,
                 nullptr,
                 -32700,
                 "Parse error: ",
                 true},
        // JSON that is no request object is an invalid request, answered with its id when
        // it has a readable one.
        LineCase{"batch",
                 R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"
                 "\n",
                 true,
                 nullptr,
                 -32600,
                 "Invalid Request: invalid type: sequence, expected a JSON-RPC request object at "
                 "line 1 column 1"},
        LineCase{"duplicate_key",
                 R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})"
                 "\n",
                 true,
                 nullptr,
                 -32700,
                 "Parse error: ",
                 true},
        LineCase{"missing_method",
                 R"({"jsonrpc":"2.0","id":7})"
                 "\n",
                 true,
                 7,
                 -32600,
                 "Invalid Request: missing field `method`"},
        LineCase{"missing_method_and_id",
                 R"({"jsonrpc":"2.0"})"
                 "\n",
                 true,
                 nullptr,
                 -32600,
                 "Invalid Request: missing field `method`"},
        LineCase{"missing_method_with_a_huge_id",
                 R"({"id":-123456789012345678901234567890,"jsonrpc":"2.0"})"
                 "\n",
                 true,
                 nullptr,
                 -32600,
                 "Invalid Request: missing field `method`",
                 false,
                 nullptr,
                 "-123456789012345678901234567890"},
        LineCase{"null_method",
                 R"({"jsonrpc":"2.0","id":"m","method":null})"
                 "\n",
                 true,
                 "m",
                 -32600,
                 "Invalid Request: invalid type: null for `method`, expected a string"},
        LineCase{"numeric_jsonrpc",
                 R"({"jsonrpc":2,"id":7,"method":"ping"})"
                 "\n",
                 true,
                 7,
                 -32600,
                 "Invalid Request: invalid type: number for `jsonrpc`, expected a string"},
        LineCase{"missing_jsonrpc",
                 R"({"id":7,"method":"initialize"})"
                 "\n",
                 true,
                 7,
                 -32600,
                 "Invalid Request"},
        LineCase{"null_jsonrpc",
                 R"({"jsonrpc":null,"id":7,"method":"initialize"})"
                 "\n",
                 true,
                 7,
                 -32600,
                 "Invalid Request"},
        LineCase{"padded_jsonrpc",
                 R"({"jsonrpc":" 2.0","id":7,"method":"initialize"})"
                 "\n",
                 true,
                 7,
                 -32600,
                 "Invalid Request"},
        LineCase{"wrong_jsonrpc_without_id",
                 R"({"jsonrpc":"1.0","method":"ping"})"
                 "\n",
                 false,
                 nullptr,
                 0,
                 ""},
        LineCase{"unknown_method",
                 R"({"jsonrpc":"2.0","id":3,"method":"prompts/list"})"
                 "\n",
                 true,
                 3,
                 -32601,
                 "Method not found"},
        LineCase{"method_case_differs",
                 R"({"jsonrpc":"2.0","id":3,"method":"Initialize"})"
                 "\n",
                 true,
                 3,
                 -32601,
                 "Method not found"},
        LineCase{"request_without_id",
                 R"({"jsonrpc":"2.0","method":"tools/list"})"
                 "\n",
                 false,
                 nullptr,
                 0,
                 ""},
        // A null id is no request id: nothing runs.
        LineCase{
            "request_with_null_id",
            R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"create_snapshot"}})"
            "\n",
            true,
            nullptr,
            -32600,
            "Invalid Request: `id` must be a string or a number"},
        LineCase{"ping_with_null_id",
                 R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
                 "\n",
                 true,
                 nullptr,
                 -32600,
                 "Invalid Request: `id` must be a string or a number"},
        // A notification's name with an id is a request, and no such request exists.
        LineCase{"initialized_with_id",
                 R"({"jsonrpc":"2.0","id":4,"method":"notifications/initialized"})"
                 "\n",
                 true,
                 4,
                 -32601,
                 "Method not found: `notifications/initialized` is a notification, sent without "
                 "an id"},
        LineCase{
            "cancelled_with_id",
            R"({"jsonrpc":"2.0","id":"c","method":"notifications/cancelled","params":{"requestId":1}})"
            "\n",
            true,
            "c",
            -32601,
            "Method not found: `notifications/cancelled` is a notification, sent without "
            "an id"},
        // A reply that came to us asks nothing: answering it would start two peers
        // answering each other.
        LineCase{"unasked_result",
                 R"({"jsonrpc":"2.0","id":4,"result":{}})"
                 "\n",
                 false,
                 nullptr,
                 0,
                 ""},
        LineCase{"unasked_error_with_null_id",
                 R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"x"}})"
                 "\n",
                 false,
                 nullptr,
                 0,
                 ""},
        LineCase{
            "cancel_of_no_request",
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"none"}})"
            "\n",
            false,
            nullptr,
            0,
            ""},
        LineCase{"templates_list",
                 R"({"jsonrpc":"2.0","id":5,"method":"resources/templates/list"})"
                 "\n",
                 true,
                 5,
                 0,
                 "",
                 false,
                 Json{{"resourceTemplates", Json::array()}}},
        LineCase{"tools_list_with_a_cursor",
                 R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{"cursor":"x"}})"
                 "\n",
                 true,
                 5,
                 -32602,
                 "Invalid params: cursor `x` is not one this server gave; ask again without a "
                 "cursor for the whole list"},
        LineCase{"resources_list_with_a_numeric_cursor",
                 R"({"jsonrpc":"2.0","id":5,"method":"resources/list","params":{"cursor":2}})"
                 "\n",
                 true,
                 5,
                 -32602,
                 "Invalid params: cursor of type number is not one this server gave; ask again "
                 "without a cursor for the whole list"},
        LineCase{"string_id",
                 R"({"jsonrpc":"2.0","id":"a","method":"ping"})"
                 "\n",
                 true,
                 "a",
                 0,
                 "",
                 false,
                 Json::object()},
        LineCase{"zero_id",
                 R"({"jsonrpc":"2.0","id":0,"method":"ping"})"
                 "\n",
                 true,
                 0,
                 0,
                 ""},
        LineCase{"negative_id",
                 R"({"jsonrpc":"2.0","id":-9,"method":"ping"})"
                 "\n",
                 true,
                 -9,
                 0,
                 ""},
        LineCase{"fraction_id",
                 R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})"
                 "\n",
                 true,
                 1.5,
                 0,
                 ""},
        // Every id comes back as its own text, which a parsed number cannot always keep.
        LineCase{"integer_id_past_64_bits",
                 R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})"
                 "\n",
                 true,
                 nullptr,
                 0,
                 "",
                 false,
                 Json::object(),
                 "123456789012345678901234567890"},
        LineCase{"negative_zero_id",
                 R"({"jsonrpc":"2.0","id":-0,"method":"ping"})"
                 "\n",
                 true,
                 nullptr,
                 0,
                 "",
                 false,
                 Json::object(),
                 "-0"},
        LineCase{"exponent_id",
                 R"({"jsonrpc":"2.0","id":-1.50E+3,"method":"ping"})"
                 "\n",
                 true,
                 nullptr,
                 0,
                 "",
                 false,
                 Json::object(),
                 "-1.50E+3"},
        LineCase{"escaped_string_id",
                 R"({"jsonrpc":"2.0", "id" : "a\u00e9\"\/b" ,"method":"ping"})"
                 "\n",
                 true,
                 nullptr,
                 0,
                 "",
                 false,
                 Json::object(),
                 R"("a\u00e9\"\/b")"},
        LineCase{"escaped_id_key",
                 R"({"jsonrpc":"2.0","\u0069d":1e2,"method":"ping"})"
                 "\n",
                 true,
                 nullptr,
                 0,
                 "",
                 false,
                 Json::object(),
                 "1e2"},
        LineCase{"huge_id_on_the_tool_list",
                 R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"tools/list"})"
                 "\n",
                 true,
                 nullptr,
                 0,
                 "",
                 false,
                 nullptr,
                 "18446744073709551616"},
        LineCase{"huge_id_on_the_wrong_version",
                 R"({"jsonrpc":"1.0","id":98765432109876543210.5,"method":"ping"})"
                 "\n",
                 true,
                 nullptr,
                 -32600,
                 "Invalid Request",
                 false,
                 nullptr,
                 "98765432109876543210.5"},
        LineCase{"false_id",
                 R"({"jsonrpc":"2.0","id":false,"method":"ping"})"
                 "\n",
                 true,
                 nullptr,
                 -32600,
                 "Invalid Request: `id` must be a string or a number"},
        LineCase{"object_id",
                 R"({"jsonrpc":"2.0","id":{"b":[1]},"method":"ping"})"
                 "\n",
                 true,
                 nullptr,
                 -32600,
                 "Invalid Request: `id` must be a string or a number"},
        LineCase{"array_id",
                 R"({"jsonrpc":"2.0","id":[1,"x"],"method":"ping"})"
                 "\n",
                 true,
                 nullptr,
                 -32600,
                 "Invalid Request: `id` must be a string or a number"},
        // The id is checked before anything else the request holds.
        LineCase{"true_id_on_a_notification_method",
                 R"({"jsonrpc":"1.0","id":true,"method":"notifications/initialized"})"
                 "\n",
                 true,
                 nullptr,
                 -32600,
                 "Invalid Request: `id` must be a string or a number"},
        LineCase{"null_id_on_the_wrong_version",
                 R"({"jsonrpc":"1.0","id":null,"method":"ping"})"
                 "\n",
                 true,
                 nullptr,
                 -32600,
                 "Invalid Request: `id` must be a string or a number"},
        LineCase{"unknown_keys_ignored",
                 R"({"jsonrpc":"2.0","id":5,"method":"ping","extra":{"x":1}})"
                 "\n",
                 true,
                 5,
                 0,
                 "",
                 false,
                 Json::object()},
        LineCase{
            "crlf_line", "{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"ping\"}\r\n", true, 6, 0, ""},
        LineCase{"blank_lines", " \t\n\r\n\n", false, nullptr, 0, ""},
        LineCase{"call_without_params",
                 R"({"jsonrpc":"2.0","id":8,"method":"tools/call"})"
                 "\n",
                 true,
                 8,
                 -32602,
                 "Invalid params: `tools/call` needs params with the tool's `name`"},
        LineCase{"call_with_null_params",
                 R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":null})"
                 "\n",
                 true,
                 8,
                 -32602,
                 "Invalid params: `tools/call` needs params with the tool's `name`"},
        // Arguments that are no object are refused, never read as no arguments.
        LineCase{
            "call_with_string_arguments",
            R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"find_project","arguments":"x"}})"
            "\n",
            true,
            8,
            -32602,
            "Invalid params: `arguments` must be an object"},
        LineCase{
            "call_with_null_arguments",
            R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"find_project","arguments":null}})"
            "\n",
            true,
            8,
            -32602,
            "Invalid params: `arguments` must be an object"},
        LineCase{
            "call_with_array_arguments",
            R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"find_project","arguments":[]}})"
            "\n",
            true,
            8,
            -32602,
            "Invalid params: `arguments` must be an object"},
        LineCase{"call_with_numeric_name",
                 R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":5}})"
                 "\n",
                 true,
                 8,
                 -32602,
                 "Invalid params: invalid type: number for `name`, expected a string"},
        LineCase{"call_without_name",
                 R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"arguments":{}}})"
                 "\n",
                 true,
                 8,
                 -32602,
                 "Invalid params: missing field `name`"},
        LineCase{"call_with_string_params",
                 R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":"x"})"
                 "\n",
                 true,
                 8,
                 -32602,
                 "Invalid params: invalid type: string for params, expected a map with the "
                 "tool's `name`"},
        LineCase{"call_with_array_params",
                 R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":["x"]})"
                 "\n",
                 true,
                 8,
                 -32602,
                 "Invalid params: invalid type: sequence for params, expected a map with the "
                 "tool's `name`"},
        LineCase{
            "call_unknown_tool",
            R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"Find_project"}})"
            "\n",
            true,
            8,
            -32602,
            "Invalid params: unknown tool `Find_project`; `tools/list` names every tool"},
        LineCase{"call_empty_name",
                 R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":""}})"
                 "\n",
                 true,
                 8,
                 -32602,
                 "Invalid params: unknown tool ``; `tools/list` names every tool"},
        LineCase{"call_without_required_argument",
                 R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"pin_path"}})"
                 "\n",
                 true,
                 8,
                 0,
                 "",
                 false,
                 tool_error("missing `path` argument")},
        LineCase{"read_without_params",
                 R"({"jsonrpc":"2.0","id":9,"method":"resources/read"})"
                 "\n",
                 true,
                 9,
                 -32602,
                 "missing params"},
        LineCase{"read_without_uri",
                 R"({"jsonrpc":"2.0","id":9,"method":"resources/read","params":{}})"
                 "\n",
                 true,
                 9,
                 -32602,
                 "missing resource uri"},
        LineCase{"read_numeric_uri",
                 R"({"jsonrpc":"2.0","id":9,"method":"resources/read","params":{"uri":5}})"
                 "\n",
                 true,
                 9,
                 -32602,
                 "missing resource uri"},
        LineCase{
            "read_trailing_slash",
            R"({"jsonrpc":"2.0","id":9,"method":"resources/read","params":{"uri":"larkspan://workspace/summary/"}})"
            "\n",
            true,
            9,
            -32002,
            "resource `larkspan://workspace/summary/` was not found"},
        LineCase{
            "read_bare_prefix",
            R"({"jsonrpc":"2.0","id":9,"method":"resources/read","params":{"uri":"larkspan://workspace/"}})"
            "\n",
            true,
            9,
            -32002,
            "resource `larkspan://workspace/` was not found"}),
    [](const auto& c) { return c.param.name; });

// One way for a tool to fail. `thrower` must throw, and `cause` is the text expected between the
// parentheses of the error, after screening, so it can differ from the exception's own message.
struct ThrowCase {
    std::string name;
    std::function<void()> thrower;
    std::string cause;
};

// gtest finds this operator by argument-dependent lookup, so it has to stay in the namespace of
// `ThrowCase`.
std::ostream& operator<<(std::ostream& out, const ThrowCase& c) {
    return out << c.name;
}

class ThrowingTool : public testing::TestWithParam<ThrowCase> {};

// Whatever a tool throws ends that call with its own error, naming the tool, and the next
// request is served as if nothing had happened.
TEST_P(ThrowingTool, ends_its_call_with_an_error_naming_the_tool_and_serving_goes_on) {
    // Gives the server a workspace root of its own, and is declared first so that it outlives the
    // server using it.
    zorvel::test::TempWorkspace workspace;
    ToolTable tools;
    // The handler needs no capture, because `GetParam` is a static member of the fixture and reads
    // the case that is running.
    tools.add("get_repo_status", [](const McpServer&, Context&, const Json&) -> ToolOutcome {
        GetParam().thrower();
        // Reached only if `thrower` returns normally. The call would then succeed and the
        // comparison with `tool_error` below would fail, so a case that forgets to throw cannot
        // pass unnoticed.
        return Json::object();
    });
    // The table is moved into the server, so tools have to be added before this line and `tools`
    // must not be used after it.
    const McpServer server(workspace.root(), McpAccessMode::full, std::move(tools));
    const auto reply = server.handle_line(
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_repo_status"}})");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 3);
    // The whole result is compared, which fixes the tool's name, the cause and the promise to go
    // on serving in one step. For the `not_an_exception` row the parentheses hold "unknown
    // exception".
    EXPECT_EQ((*reply)["result"],
              tool_error("tool `get_repo_status` failed with an internal error (" + GetParam().cause
                         + "); the server goes on serving"));
    // Must be the same server object: a new one would say nothing about the state the exception
    // left behind.
    const auto pong = server.handle_line(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["result"], Json::object());
}

// The rows cover a library exception, one without a message of its own, a thrown value that is no
// `std::exception` and so has no `what()`, and messages whose text has to be altered before it is
// shown.
INSTANTIATE_TEST_SUITE_P(
    Throws,
    ThrowingTool,
    testing::Values(
        ThrowCase{"length_error",
                  [] {
                      // Asking for one element more than `max_size()` makes `reserve` throw
                      // `std::length_error` before it tries to allocate, so the case costs no
                      // memory. The expected "vector::reserve" is the `what()` text of libstdc++;
                      // another standard library may word it differently.
                      std::vector<int> v;
                      v.reserve(v.max_size() + 1);
                  },
                  "vector::reserve"},
        ThrowCase{"out_of_memory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
        ThrowCase{"not_an_exception", [] { throw 7; }, "unknown exception"},
        // A message holding a path outside the workspace or a secret is screened.
        ThrowCase{"path_outside",
                  [] { throw std::runtime_error("cannot open /home/me/private/key"); },
                  "cannot open [local path]"},
        ThrowCase{"secret", [] { throw std::runtime_error("password=hunter2"); }, "[redacted]"}),
    [](const auto& c) { return c.param.name; });

// The end of input has to end the last line as a newline would. Comparing the whole of stdout also
// shows that nothing but the reply is written there, that its keys are sorted and that it ends in
// a newline, while the exit status shows that running out of input is a normal end.
TEST(Protocol, line_without_final_newline_is_answered) {
    test::SessionOptions options;
    auto out = test::run_mcp(options, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(out.exit_status, 0);
    EXPECT_EQ(out.stdout_text, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// The 127 arrays sit inside the request object, which is a level itself, so the line is 127 + 1 =
// 128 levels deep, one past the limit. The brackets are balanced and the rest of the line is a
// valid ping, so depth is the only reason to refuse it.
TEST(Protocol, nesting_deeper_than_127_levels_is_a_parse_error) {
    test::McpSession session;
    std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)";
    deep += std::string(127, '[') + std::string(127, ']') + "}\n";
    auto replies = replies_to(session, deep);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["error"]["code"], -32700);
    // The line does carry id 1, but a line that fails to parse yields no id to answer with.
    EXPECT_EQ(replies[0]["id"], nullptr);
}

// Lines around the 16 MiB bound: a ping padded with blanks to the bound is served; one
// byte more is refused without being parsed, and the next line is served again.
struct LongLineCase {
    std::string name;
    std::size_t length; // bytes before the "\n"
    // True expects the ping's empty result; false expects a parse error with a null id.
    bool served;
};

std::ostream& operator<<(std::ostream& out, const LongLineCase& c) {
    return out << c.name;
}

class LongLine : public testing::TestWithParam<LongLineCase> {};

// Going through `replies_to` means that the sentinel is sent right behind the long line, so the
// rest of a refused line must be skipped up to its newline for the sentinel to be read as a
// request.
TEST_P(LongLine, is_served_up_to_the_bound_and_refused_past_it) {
    std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // JSON allows blanks after the value, so padding changes the line's length but not its
    // meaning. The request is far shorter than the lengths used here, so `resize` only adds
    // characters.
    line.resize(GetParam().length, ' ');
    // Added after the resize because the bound counts the bytes before the newline: at 16777216
    // padded bytes the line sent is 16777217 bytes long and must still be served.
    line.push_back('\n');
    test::McpSession session;
    auto replies = replies_to(session, line);
    // Exactly one reply also rules out a refused line being cut into pieces that are each answered
    // as a line of their own.
    ASSERT_EQ(replies.size(), 1u);
    if (GetParam().served) {
        EXPECT_EQ(replies[0]["id"], 1);
        EXPECT_EQ(replies[0]["result"], Json::object());
    } else {
        // Null although the line holds id 1, because the refusal comes before any parsing.
        EXPECT_EQ(replies[0]["id"], nullptr);
        EXPECT_EQ(replies[0]["error"]["code"], -32700);
        EXPECT_EQ(replies[0]["error"]["message"],
                  "Parse error: line is longer than 16777216 bytes");
    }
}

// The bound is 16 * 1024 * 1024 = 16777216 bytes, the number the error message prints. The first
// two rows pin it to the byte; the third, at 41943040 bytes, is more than twice as long and checks
// that the excess is discarded however far it runs.
INSTANTIATE_TEST_SUITE_P(Bound,
                         LongLine,
                         testing::Values(LongLineCase{"at_the_bound", 16 * 1024 * 1024, true},
                                         LongLineCase{"one_byte_over", 16 * 1024 * 1024 + 1, false},
                                         LongLineCase{"far_over", 40 * 1024 * 1024, false}),
                         [](const auto& c) { return c.param.name; });

// Ties the command-line flags that start a session to what the server then says about itself. No
// flags at all means full access.
struct ModeCase {
    std::string name;
    std::vector<std::string> flags;
    std::string access_mode;
    std::string instructions;
};

// Test names show the case name instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ModeCase& c) {
    return out << c.name;
}

class Initialize : public testing::TestWithParam<ModeCase> {};

// Checks the complete handshake reply for each mode. Clients read these texts, so a change to the
// wording, the capabilities or the server's version has to be made here too.
TEST_P(Initialize, describes_the_server_for_its_access_mode) {
    const auto& c = GetParam();
    zorvel::test::TempDir dir;
    test::McpSession session(dir.path(), c.flags);
    // The second round sends the same request in the same session: initialize may be repeated, and
    // must give the same answer as the first time.
    for (int round = 0; round < 2; ++round) {
        auto reply = session.request("initialize", Json{{"protocolVersion", "2025-06-18"}});
        ASSERT_TRUE(reply);
        const Json& result = (*reply)["result"];
        // The extra parentheses around the braced value keep the preprocessor from splitting it
        // into several macro arguments at its commas. Comparing the whole object means that a
        // capability added to the server fails here until it is listed.
        EXPECT_EQ(result["capabilities"],
                  (Json{{"resources", Json::object()}, {"tools", {{"listChanged", false}}}}));
        EXPECT_EQ(result["instructions"], c.instructions);
        EXPECT_EQ(result["protocolVersion"], "2025-06-18");
        EXPECT_EQ(result["serverInfo"],
                  (Json{{"accessMode", c.access_mode},
                        {"description",
                         "Agent-safe access to Larkspan workspace, Git, env, "
                         "rules, and local state."},
                        {"name", "larkspan-mcp"},
                        {"title", "Larkspan MCP"},
                        {"version", "0.1.7"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes,
    Initialize,
    testing::Values(
        ModeCase{"full",
                 {},
                 "full",
                 "Use Larkspan tools to discover projects, inspect rules/env, and prepare safe "
                 "workspace actions. Secret values are never returned."},
        ModeCase{"read_only",
                 {"--read-only"},
                 "read_only",
                 "Use Larkspan tools in read-only mode for discovery and planning. Mutations, Git "
                 "fetches, lease creation/revocation, persisted snapshots, and sync execution "
                 "are blocked; secret values are never returned."},
        ModeCase{"cloud_agent",
                 {"--cloud-agent"},
                 "cloud_agent",
                 "Use Larkspan tools in cloud-agent mode for safe discovery and planning. Local "
                 "mutations, Git fetches, lease creation/revocation, persisted snapshots, sync "
                 "execution, and command-running setup probes are blocked; secret values are "
                 "never returned."}),
    [](const auto& c) { return c.param.name; });

// A plain TEST that does not use the `Initialize` fixture class. It can share the name because the
// parameterised tests are registered under their prefix, as `Modes/Initialize`.
TEST(Initialize, echoes_known_protocol_versions_and_offers_the_newest_otherwise) {
    test::McpSession session;
    // Each pair holds the version asked for and the one expected back. The four known versions are
    // echoed; "1999-01-01" is well formed but unknown and 5 is not even a string, and both get
    // "2025-11-25" instead of an error.
    const std::vector<std::pair<Json, std::string>> cases = {{"2025-11-25", "2025-11-25"},
                                                             {"2025-06-18", "2025-06-18"},
                                                             {"2025-03-26", "2025-03-26"},
                                                             {"2024-11-05", "2024-11-05"},
                                                             {"1999-01-01", "2025-11-25"},
                                                             {5, "2025-11-25"},
                                                             {nullptr, "2025-11-25"}};
    for (const auto& [asked, answered] : cases) {
        // Null in the table stands for a missing `protocolVersion`, so the params sent are an
        // empty object, not a key holding null.
        Json params = asked.is_null() ? Json::object() : Json{{"protocolVersion", asked}};
        auto reply = session.request("initialize", params);
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["result"]["protocolVersion"], answered) << asked;
    }
}

// The access mode restricts what may be done, not what is listed: the three modes must show the
// same catalogs.
TEST(Catalogs, tools_list_and_resources_list_return_everything_in_every_mode) {
    for (std::vector<std::string> flags :
         {std::vector<std::string>{}, {"--read-only"}, {"--cloud-agent"}}) {
        zorvel::test::TempDir dir;
        test::McpSession session(dir.path(), flags);
        auto tools = session.request("tools/list");
        ASSERT_TRUE(tools);
        const Json& list = (*tools)["result"]["tools"];
        // Fatal because the loop below uses the same index for the reply and for the catalog.
        ASSERT_EQ(list.size(), catalog::k_tool_count);
        // The list comes as one page, which agrees with the table row where `tools/list` refuses a
        // cursor it never handed out.
        EXPECT_FALSE((*tools)["result"].contains("nextCursor"));
        // Each tool is the catalog's own, with its annotations beside it.
        for (std::size_t i = 0; i < list.size(); ++i) {
            // A copy, because the annotations are removed from it before the comparison.
            Json tool = list[i];
            // `erase` returns the number of keys removed, so 1 proves that the annotations were
            // there as well as taking them out.
            EXPECT_EQ(tool.erase("annotations"), 1u);
            // The catalog entry is converted to sorted keys first so that both sides have the same
            // form.
            EXPECT_EQ(tool, zorvel::json::to_sorted(catalog::tools()[i]));
        }

        auto resources = session.request("resources/list");
        ASSERT_TRUE(resources);
        const Json& rows = (*resources)["result"]["resources"];
        ASSERT_EQ(rows.size(), catalog::k_resource_count);
        // Each row is the catalog's own, with a listing's fields and no others.
        const std::set<std::string> listing = {"description", "mimeType", "name", "title", "uri"};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i], zorvel::json::to_sorted(catalog::resources()[i]));
            std::set<std::string> keys;
            for (auto it = rows[i].begin(); it != rows[i].end(); ++it)
                keys.insert(it.key());
            // The comparison with the catalog would still pass if the catalog itself gained a
            // field, since both sides would change together. The fixed key set is what catches
            // that.
            EXPECT_EQ(keys, listing) << rows[i].dump();
        }
    }
}

// Walks the whole catalog and accepts two outcomes for each resource: a readable report, or an
// internal error naming its uri. The uris that were read are collected, so that the ones which
// must work can be checked at the end; without that, a server refusing every read would pass.
TEST(Resources, read_as_compact_json_or_name_the_resource_that_is_not_built) {
    zorvel::test::TempWorkspace workspace;
    test::McpSession session(workspace.root(), {"--read-only"});
    std::set<std::string> read;
    for (const auto& resource : catalog::resources()) {
        const std::string uri = resource["uri"];
        auto reply = session.request("resources/read", Json{{"uri", uri}});
        ASSERT_TRUE(reply);
        if (reply->contains("result")) {
            const Json& content = (*reply)["result"]["contents"][0];
            EXPECT_EQ(content["uri"], uri);
            EXPECT_EQ(content["mimeType"], "application/json");
            auto text = zorvel::json::parse(content["text"].get<std::string>());
            ASSERT_TRUE(text) << uri;
            // Dumping the parsed text again must give the same bytes, which fails if the server
            // sends indented or otherwise spaced JSON.
            EXPECT_EQ(zorvel::json::dump_compact(*text), content["text"].get<std::string>()) << uri;
            read.insert(uri);
            continue;
        }
        // A listed resource that cannot be produced is answered with -32603, not with the -32002
        // used for a uri that does not exist.
        EXPECT_EQ((*reply)["error"]["code"], -32603) << uri;
        EXPECT_NE((*reply)["error"]["message"].get<std::string>().find("`" + uri + "`"),
                  std::string::npos);
    }
    // The reports built so far, in a workspace without a state database.
    for (const char* uri : {"larkspan://workspace/policy",
                            "larkspan://workspace/env",
                            "larkspan://workspace/setup",
                            "larkspan://workspace/vault-pull-audit"})
        EXPECT_TRUE(read.count(uri)) << uri;
    // Checked after all the reads, so it covers every one of them: reading in read-only mode must
    // not create the state directory as a side effect.
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / ".zorvel"));
}

// The counterpart of the test above: here the database exists before the server starts, and the
// reports must take their projects from it.
TEST(Resources, list_the_indexed_projects_when_a_state_database_exists) {
    zorvel::test::TempWorkspace workspace;
    // Gives the project a real directory whose name matches the `path` of the row inserted below.
    workspace.write("web/package.json", "{}\n");
    {
        // The enclosing block ends the life of `state` before the session starts, so the test no
        // longer holds the database when the server comes to read it.
        auto state = zorvel::state::LocalState::open(workspace.root());
        ASSERT_TRUE(state) << state.error().message();
        // The remote and both branches are left NULL, so the reports also have to cope with a
        // project about which only the path is known.
        ASSERT_TRUE(state->db().exec("INSERT INTO projects(path, remote, branch, default_branch, "
                                     "dirty, indexed_at) VALUES('web', NULL, NULL, NULL, 0, 0)"));
    }
    test::McpSession session(workspace.root(), {"--read-only"});
    for (const char* uri : {"larkspan://workspace/env", "larkspan://workspace/setup"}) {
        auto reply = session.request("resources/read", Json{{"uri", uri}});
        ASSERT_TRUE(reply && reply->contains("result")) << uri << ": " << reply->dump();
        // The report is JSON carried as a string inside the reply, so it has to be parsed a second
        // time before its fields can be read.
        auto report =
            zorvel::json::parse((*reply)["result"]["contents"][0]["text"].get<std::string>());
        ASSERT_TRUE(report) << uri;
        // Fatal because element 0 is read next. A count of exactly one shows that the inserted row
        // is reported once, with nothing added to it.
        ASSERT_EQ((*report)["projects"].size(), 1u) << uri;
        EXPECT_EQ((*report)["projects"][0]["project"], "web") << uri;
    }
}

} // namespace
} // namespace larkspan::mcp
