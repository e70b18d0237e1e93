#include "raw_member.hpp"
#include "resources.hpp"

#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/reply_screen.hpp>
#include <zorvel/support/sandbox.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <map>
#include <optional>
#include <utility>

#include <larkspan/mcp/access_gate.hpp>
#include <larkspan/mcp/agent_policy.hpp>
#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/reply_bound.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {

using zorvel::json::Json;

namespace {

constexpr std::string_view k_server_version = LARKSPAN_VERSION;
constexpr std::string_view k_default_protocol_version = "2025-11-25";
constexpr std::array<std::string_view, 4> k_protocol_versions = {
    "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

std::string_view instructions(McpAccessMode mode) {
    switch (mode) {
    case McpAccessMode::full:
        break;
    case McpAccessMode::read_only:
        return "Use Larkspan tools in read-only mode for discovery and planning. Mutations, Git "
               "fetches, lease creation/revocation, persisted snapshots, and sync execution are "
               "blocked; secret values are never returned.";
    case McpAccessMode::cloud_agent:
        return "Use Larkspan tools in cloud-agent mode for safe discovery and planning. Local "
               "mutations, Git fetches, lease creation/revocation, persisted snapshots, sync "
               "execution, and command-running setup probes are blocked; secret values are never "
               "returned.";
    }
    return "Use Larkspan tools to discover projects, inspect rules/env, and prepare safe "
           "workspace actions. Secret values are never returned.";
}

// The client's version when we speak it, else our newest.
std::string_view negotiated_version(const Json& params) {
    if (params.is_object()) {
        auto it = params.find("protocolVersion");
        if (it != params.end() && it->is_string()) {
            const auto& asked = it->get_ref<const std::string&>();
            for (auto version : k_protocol_versions)
                if (asked == version)
                    return version;
        }
    }
    return k_default_protocol_version;
}

// What `initialize` answers: resources and tools offered (the tool list never changes), how
// to use them, the version spoken and who speaks it.
struct ResourcesCapability {};

struct ToolsCapability {};

struct Capabilities {
    ResourcesCapability resources{};
    ToolsCapability tools{};
};

struct ServerInfo {
    std::string access_mode{};
};

struct InitializeResult {
    Capabilities capabilities{};
    std::string instructions{};
    std::string protocol_version{};
    ServerInfo server_info{};
};

constexpr auto k_capabilities_fields = std::tuple{
    zorvel::fields::nested("resources", &Capabilities::resources, std::tuple<>{}),
    zorvel::fields::nested(
        "tools", &Capabilities::tools, std::tuple{zorvel::fields::constant("listChanged", false)})};

constexpr auto k_server_info_fields =
    std::tuple{zorvel::fields::field("accessMode", &ServerInfo::access_mode),
               zorvel::fields::constant(
                   "description",
                   "Agent-safe access to Larkspan workspace, Git, env, rules, and local state."),
               zorvel::fields::constant("name", "larkspan-mcp"),
               zorvel::fields::constant("title", "Larkspan MCP"),
               zorvel::fields::constant("version", k_server_version)};

constexpr auto k_initialize_result_fields = std::tuple{
    zorvel::fields::nested("capabilities", &InitializeResult::capabilities, k_capabilities_fields),
    zorvel::fields::field("instructions", &InitializeResult::instructions),
    zorvel::fields::field("protocolVersion", &InitializeResult::protocol_version),
    zorvel::fields::nested("serverInfo", &InitializeResult::server_info, k_server_info_fields)};

Json initialize_result(McpAccessMode mode, const Json& params) {
    const InitializeResult result{
        .instructions = std::string(instructions(mode)),
        .protocol_version = std::string(negotiated_version(params)),
        .server_info = {.access_mode = std::string(access_mode_json(mode))}};
    return zorvel::fields::write<Json>(result, k_initialize_result_fields);
}

// As a value only for in-process callers; the wire reply copies the bytes themselves.
const Json& tools_list_result() {
    static const Json result = [] {
        auto parsed = zorvel::json::parse(catalog::tools_list_result_text());
        return parsed ? std::move(*parsed) : Json{{"tools", Json::array()}};
    }();
    return result;
}

std::string_view type_word(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean";
    case Json::value_t::string:
        return "string";
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "number";
    }
}

struct Request {
    // Absent for a notification; `"id": null` is present (a request, answered with null).
    std::optional<Json> id;
    std::optional<std::string> jsonrpc;
    std::string method;
    Json params; // null when absent
};

// The methods answered from the catalog alone: they start no child and read no workspace.
bool is_catalog_method(std::string_view method) {
    return method == "initialize" || method == "ping" || method == "tools/list"
           || method == "resources/list" || method == "resources/templates/list";
}

// JSON-RPC 2.0 ids are strings, numbers or null; MCP takes null from no request.
bool is_valid_id(const Json& id) {
    return id.is_string() || id.is_number();
}

// A reply that came to us: it has no method and a result or an error. Nothing is asked of
// us, so nothing is answered; answering it would start two peers answering each other.
bool is_unasked_response(const Json& value) {
    return value.is_object() && !value.contains("method")
           && (value.contains("result") || value.contains("error"));
}

// Why the list's params cannot be served: this server never hands out a cursor, so any
// cursor a client sends is not one of ours.
std::optional<std::string> cursor_refusal(const Json& params) {
    if (!params.is_object())
        return std::nullopt;
    const auto it = params.find("cursor");
    if (it == params.end() || it->is_null())
        return std::nullopt;
    return "Invalid params: cursor "
           + (it->is_string() ? args::quoted_outside(it->get_ref<const std::string&>())
                              : std::string("of type ") + std::string(type_word(*it)))
           + " is not one this server gave; ask again without a cursor for the whole list";
}

// The tool a tools/call names, as a message may quote it; "" when it names none.
std::string called_tool(const Json& params) {
    if (!params.is_object())
        return {};
    const auto it = params.find("name");
    if (it == params.end() || !it->is_string())
        return {};
    return args::quoted_outside(it->get_ref<const std::string&>());
}

// The resource a resources/read names, as a message may quote it.
std::string read_uri(const Json& params) {
    if (!params.is_object())
        return "`?`";
    const auto it = params.find("uri");
    if (it == params.end() || !it->is_string())
        return "`?`";
    return args::quoted_outside(it->get_ref<const std::string&>());
}

// The reply to a request whose handler threw: the request ends with its own error and the
// server goes on with the next line. `what` is outside text as far as a reply goes.
Json failure_reply(const Request& request, Json id, std::string_view what) {
    const std::string cause = zorvel::secrets::shown_text(what);
    if (request.method == "tools/call") {
        const std::string tool = called_tool(request.params);
        return response::success_response(
            std::move(id),
            response::tool_error("tool " + (tool.empty() ? std::string("call") : tool)
                                 + " failed with an internal error (" + cause
                                 + "); the server goes on serving"));
    }
    if (request.method == "resources/read")
        return response::error_response(std::move(id),
                                        -32603,
                                        "resource " + read_uri(request.params)
                                            + " failed with an internal error (" + cause + ")");
    return response::error_response(std::move(id), -32603, "Internal error: " + cause);
}

// The shape check of a JSON object the reader accepted, its id already taken out: the
// text of a -32600 reply on failure.
std::expected<Request, std::string> read_request(Json& value) {
    Request request;
    if (auto it = value.find("jsonrpc"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            return std::unexpected("invalid type: " + std::string(type_word(*it))
                                   + " for `jsonrpc`, expected a string");
        request.jsonrpc = it->get<std::string>();
    }
    auto method = value.find("method");
    if (method == value.end())
        return std::unexpected("missing field `method`");
    if (!method->is_string())
        return std::unexpected("invalid type: " + std::string(type_word(*method))
                               + " for `method`, expected a string");
    request.method = method->get<std::string>();
    if (auto it = value.find("params"); it != value.end())
        request.params = std::move(*it);
    return request;
}

// Why tools/call params cannot be handed to a tool: `arguments` given as anything but an
// object (null included) is refused, never read as no arguments.
std::optional<std::string> arguments_refusal(const Json& params) {
    if (!params.is_object())
        return std::nullopt;
    const auto it = params.find("arguments");
    if (it == params.end() || it->is_object())
        return std::nullopt;
    return std::string("Invalid params: `arguments` must be an object");
}

// Why tools/call params name no tool this server has, the protocol error's text: params
// that are no object, a name that is missing or no string, a name of no tool, arguments
// that are no object. Nothing runs for any of them.
std::optional<std::string> call_params_refusal(const McpServer& server, const Json& params) {
    if (params.is_null())
        return std::string("Invalid params: `tools/call` needs params with the tool's `name`");
    if (!params.is_object())
        return "Invalid params: invalid type: " + std::string(type_word(params))
               + " for params, expected a map with the tool's `name`";
    const auto it = params.find("name");
    if (it == params.end())
        return std::string("Invalid params: missing field `name`");
    if (!it->is_string())
        return "Invalid params: invalid type: " + std::string(type_word(*it))
               + " for `name`, expected a string";
    const std::string& name = it->get_ref<const std::string&>();
    if (!catalog::is_tool_name(name) && server.tool_table().find(name) == nullptr)
        return "Invalid params: unknown tool " + args::quoted_outside(name)
               + "; `tools/list` names every tool";
    return arguments_refusal(params);
}

// The reply as compact text, its `id` written as the request's own token.
std::string wire_text(const Json& reply, std::string_view id_text) {
    if (id_text.empty() || !reply.is_object())
        return zorvel::json::dump_compact(reply);
    std::string text = "{";
    for (auto it = reply.begin(); it != reply.end(); ++it) {
        if (text.size() > 1)
            text += ',';
        text += zorvel::json::dump_compact(Json(it.key()));
        text += ':';
        text += it.key() == "id" ? std::string(id_text) : zorvel::json::dump_compact(it.value());
    }
    text += '}';
    return text;
}

// The reply to one well-formed request (nothing for a tools/list whose id is taken, see
// `handle_line_text`).
std::optional<Json> answer_request(const McpServer& server,
                                   Request& request,
                                   Json* tools_list_id,
                                   const zorvel::process::SandboxRecord& sandbox) {
    const std::string& method = request.method;
    Json id = std::move(*request.id);
    if (method == "initialize") {
        Json result = initialize_result(server.mode(), request.params);
        // Only the revision that has batches gets them.
        server.speak_batches(result["protocolVersion"] == "2025-03-26");
        return response::success_response(std::move(id), std::move(result));
    }
    if (method == "ping")
        return response::success_response(std::move(id), Json::object());
    if (method == "tools/list" || method == "resources/list"
        || method == "resources/templates/list")
        if (auto refusal = cursor_refusal(request.params))
            return response::error_response(std::move(id), -32602, std::move(*refusal));
    if (method == "resources/templates/list")
        return response::success_response(std::move(id),
                                          Json{{"resourceTemplates", Json::array()}});
    if (method == "tools/list") {
        if (tools_list_id != nullptr) {
            *tools_list_id = std::move(id);
            return std::nullopt;
        }
        return response::success_response(std::move(id), tools_list_result());
    }
    if (method == "tools/call") {
        if (auto refusal = call_params_refusal(server, request.params))
            return response::error_response(std::move(id), -32602, std::move(*refusal));
        auto outcome = server.call_tool(request.params, sandbox);
        Json result = outcome ? std::move(*outcome) : response::tool_error(outcome.error());
        return response::success_response(std::move(id), std::move(result));
    }
    if (method == "resources/list")
        return response::success_response(std::move(id), resources_list_result());
    if (method == "resources/read") {
        auto context = server.request_context(method, sandbox);
        auto contents = read_resource(server, context, request.params);
        if (!contents)
            return response::error_response(
                std::move(id), contents.error().code, std::move(contents.error().message));
        return response::success_response(std::move(id), std::move(*contents));
    }
    return response::error_response(std::move(id), -32601, "Method not found");
}

} // namespace

std::string_view access_mode_json(McpAccessMode mode) {
    switch (mode) {
    case McpAccessMode::full:
        break;
    case McpAccessMode::read_only:
        return "read_only";
    case McpAccessMode::cloud_agent:
        return "cloud_agent";
    }
    return "full";
}

std::string_view access_mode_label(McpAccessMode mode) {
    switch (mode) {
    case McpAccessMode::full:
        break;
    case McpAccessMode::read_only:
        return "read-only";
    case McpAccessMode::cloud_agent:
        return "cloud-agent";
    }
    return "full";
}

McpServer::McpServer(std::filesystem::path root, McpAccessMode mode)
    : root_(std::move(root))
    , mode_(mode) {
    zorvel::state::set_tracked_probe(&zorvel::daemon::workspace_file_tracking);
}

McpServer::McpServer(std::filesystem::path root, McpAccessMode mode, ToolTable tools)
    : root_(std::move(root))
    , mode_(mode)
    , tools_(std::move(tools)) {
    zorvel::state::set_tracked_probe(&zorvel::daemon::workspace_file_tracking);
}

const ToolTable& McpServer::tool_table() const {
    if (!tools_) {
        tools_.emplace();
        register_all_tools(*tools_);
    }
    return *tools_;
}

void McpServer::before_first_call(std::function<void()> prepare) {
    before_first_call_ = std::move(prepare);
}

namespace {

// The array a batch line holds, when it is a batch worth serving as one: valid, and not
// empty (an empty array is one invalid request).
std::optional<std::vector<std::string_view>> batch_of(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || line[first] != '[' || !zorvel::text::is_valid_utf8(line))
        return std::nullopt;
    const auto parsed = zorvel::json::parse(line);
    if (!parsed || !parsed->is_array() || parsed->empty())
        return std::nullopt;
    return array_element_texts(line);
}

} // namespace

McpServer::Inbound McpServer::inbound(std::string_view line) {
    if (!zorvel::text::is_valid_utf8(line))
        return {};
    const auto parsed = zorvel::json::parse(line);
    if (!parsed || !parsed->is_object())
        return {};
    const Json& value = *parsed;
    const auto method = value.find("method");
    if (method == value.end() || !method->is_string())
        return {};
    const auto id = value.find("id");
    if (*method == "ping" && id != value.end())
        return {.kind = Inbound::Kind::at_once, .id = std::nullopt};
    if (*method == "notifications/cancelled" && id == value.end()) {
        const auto params = value.find("params");
        if (params == value.end() || !params->is_object())
            return {.kind = Inbound::Kind::cancel, .id = std::nullopt};
        const auto target = params->find("requestId");
        if (target == params->end() || !is_valid_id(*target))
            return {.kind = Inbound::Kind::cancel, .id = std::nullopt};
        return {.kind = Inbound::Kind::cancel, .id = *target};
    }
    // The client may not cancel `initialize`.
    if (id == value.end() || !is_valid_id(*id) || *method == "initialize")
        return {};
    return {.kind = Inbound::Kind::in_order, .id = *id};
}

std::optional<Json> McpServer::handle_line(std::string_view line) const {
    if (batches_.load() && batch_of(line)) {
        const auto wire = handle_line_text(line);
        if (!wire)
            return std::nullopt;
        auto parsed = zorvel::json::parse(wire->head);
        return parsed ? std::optional<Json>(std::move(*parsed)) : std::nullopt;
    }
    auto reply = dispatch(line, nullptr, nullptr);
    if (reply)
        response::screen_reply(*reply, root_);
    return reply;
}

std::optional<McpServer::WireReply> McpServer::handle_line_text(std::string_view line) const {
    if (!batches_.load())
        return single_text(line);
    const auto batch = batch_of(line);
    if (!batch)
        return single_text(line);
    // One reply line holding the replies to the batch's requests, in its order; nothing
    // when it held notifications only. A batch inside a batch is one invalid request.
    std::string joined;
    for (const auto element : *batch) {
        const auto reply = single_text(element);
        if (!reply)
            continue;
        joined += joined.empty() ? "[" : ",";
        joined += reply->head;
        joined += reply->body;
        joined += reply->tail;
        while (!joined.empty() && joined.back() == '\n')
            joined.pop_back();
    }
    if (joined.empty())
        return std::nullopt;
    joined += "]\n";
    return WireReply{.head = std::move(joined), .body = {}, .tail = {}};
}

std::optional<McpServer::WireReply> McpServer::single_text(std::string_view line) const {
    // Stays discarded unless dispatch hands over a tools/list request's id.
    Json tools_list_id(Json::value_t::discarded);
    std::string id_text;
    if (auto reply = dispatch(line, &tools_list_id, &id_text)) {
        response::screen_reply(*reply, root_);
        WireReply wire{.head = wire_text(*reply, id_text), .body = {}, .tail = {}};
        wire.head.push_back('\n');
        return wire;
    }
    if (tools_list_id.is_discarded())
        return std::nullopt;
    // The keys of a success reply in sorted order: id, jsonrpc, result.
    WireReply wire{.head = R"({"id":)", .body = catalog::tools_list_result_text(), .tail = "}\n"};
    wire.head += id_text.empty() ? zorvel::json::dump_compact(tools_list_id) : id_text;
    wire.head += R"(,"jsonrpc":"2.0","result":)";
    return wire;
}

std::optional<Json>
McpServer::dispatch(std::string_view line, Json* tools_list_id, std::string* id_text) const {
    // Invalid UTF-8 is answered like any other unreadable line; serving goes on.
    if (!zorvel::text::is_valid_utf8(line))
        return response::error_response(nullptr, -32700, "Parse error: line is not valid UTF-8");
    auto parsed = zorvel::json::parse(line);
    if (!parsed)
        return response::error_response(nullptr, -32700, "Parse error: " + parsed.error().text());
    // Read JSON that is not a request is an invalid request, answered with its id when it
    // has a readable one.
    Json& value = *parsed;
    if (is_unasked_response(value))
        return std::nullopt;
    if (!value.is_object())
        return response::error_response(
            nullptr,
            -32600,
            "Invalid Request: invalid type: " + std::string(type_word(value))
                + ", expected a JSON-RPC request object at line 1 column 1");
    std::optional<Json> id;
    if (auto it = value.find("id"); it != value.end())
        id = std::move(*it);
    if (id && !is_valid_id(*id))
        return response::error_response(
            nullptr, -32600, "Invalid Request: `id` must be a string or a number");
    // The id goes back as it came: a parsed number cannot hold every token a client sends.
    if (id && id_text != nullptr)
        *id_text = top_level_member_text(line, "id").value_or("");
    auto request = read_request(value);
    if (!request)
        return response::error_response(
            id.value_or(nullptr), -32600, "Invalid Request: " + request.error());
    request->id = std::move(id);

    // A notification (no id at all) is never answered, whatever it holds.
    if (!request->id)
        return std::nullopt;
    if (request->jsonrpc != "2.0")
        return response::error_response(std::move(*request->id), -32600, "Invalid Request");
    // A notification's name sent with an id is a request, and no such request exists.
    if (request->method.starts_with("notifications/"))
        return response::error_response(std::move(*request->id),
                                        -32601,
                                        "Method not found: " + args::quoted_outside(request->method)
                                            + " is a notification, sent without an id");
    // Answered before any budget or workspace guard is set: a ping may come in while a call
    // holds them.
    if (request->method == "ping")
        return response::success_response(std::move(*request->id), Json::object());
    if (before_first_call_ && !is_catalog_method(request->method))
        std::exchange(before_first_call_, {})();

    // One budget and one catch for every method: whatever a handler does, the request ends
    // within the budget and with its own answer, and the next line is served.
    const zorvel::budget::Scope budget(zorvel::budget::request_budget());
    // In a restricted mode no child writes the workspace, whatever a handler asks of it.
    std::optional<zorvel::process::ReadOnlyWorkspace> read_only;
    if (mode_ != McpAccessMode::full)
        read_only.emplace(root_, std::string(access_mode_label(mode_)));
    // What its children met of the sandbox, for the reply to say.
    const zorvel::process::SandboxRecord sandbox;
    const zorvel::process::SandboxRecord::Scope in_sandbox_record(sandbox);
    const auto noted = [this, &sandbox](std::optional<Json> reply) {
        // Screened here: a resource's text and an error's data pass no later screen.
        if (reply)
            if (const auto note = sandbox.note())
                response::add_sandbox_note(
                    *reply,
                    zorvel::secrets::screened_text(*note,
                                                   zorvel::secrets::workspace_reply_paths(root_)));
        return reply;
    };
    const Json id_value = *request->id;
    try {
        return noted(answer_request(*this, *request, tools_list_id, sandbox));
    } catch (const std::exception& e) {
        return noted(failure_reply(*request, id_value, e.what()));
    } catch (...) {
        return noted(failure_reply(*request, id_value, "unknown exception"));
    }
}

namespace {

// The catalog's input schema of a tool; null for a name the catalog does not hold.
const zorvel::json::OrderedJson* input_schema_of(std::string_view name) {
    return catalog::input_schema(name);
}

zorvel::request::AccessMode request_mode(McpAccessMode mode) {
    switch (mode) {
    case McpAccessMode::full:
        break;
    case McpAccessMode::read_only:
        return zorvel::request::AccessMode::read_only;
    case McpAccessMode::cloud_agent:
        return zorvel::request::AccessMode::cloud_agent;
    }
    return zorvel::request::AccessMode::full;
}

} // namespace

Context McpServer::request_context(std::string name,
                                   const zorvel::process::SandboxRecord& sandbox) const {
    return Context(zorvel::request::Origin{
        .root = root_,
        .mode = request_mode(mode_),
        .voice = mode_ == McpAccessMode::full ? zorvel::state::Voice::person
                                              : zorvel::state::Voice::agent,
        .name = std::move(name),
        .budget = zorvel::budget::request_budget(),
        .sandbox_record = sandbox,
    });
}

ToolOutcome McpServer::call_tool(const Json& params) const {
    return call_tool(params, zorvel::process::SandboxRecord());
}

ToolOutcome McpServer::call_tool(const Json& params,
                                 const zorvel::process::SandboxRecord& sandbox) const {
    if (params.is_null())
        return std::unexpected(std::string("missing params"));
    const Json* name_value = nullptr;
    if (params.is_object())
        if (auto it = params.find("name"); it != params.end() && it->is_string())
            name_value = &*it;
    if (name_value == nullptr)
        return std::unexpected(std::string("missing tool name"));
    const std::string& name = name_value->get_ref<const std::string&>();

    // The wire answers this -32602 before a call; an in-process caller gets it as the error.
    if (auto refusal = arguments_refusal(params))
        return std::unexpected(std::move(*refusal));
    Json arguments = Json::object();
    if (auto it = params.find("arguments"); it != params.end())
        arguments = *it;

    if (auto refusal = args::nul_refusal(arguments))
        return std::unexpected(std::move(*refusal));
    // The call's one context: the rows it vouches for name the tool that wrote them, and the
    // policy reads a request's kind through the handle the tool then uses.
    auto context = request_context(name, sandbox);
    if (name != "get_tool_policy")
        if (auto reason = agent_policy::evaluate_agent_tool_policy(context, name, arguments))
            return std::unexpected("tool `" + name + "` is blocked: " + *reason);
    if (auto refusal = access_gate(mode_, name, arguments))
        return std::unexpected(std::move(*refusal));
    if (const auto* schema = input_schema_of(name)) {
        if (auto refusal = args::unknown_argument_refusal(arguments, *schema))
            return std::unexpected(std::move(*refusal));
        if (auto refusal = args::type_refusal(arguments, *schema))
            return std::unexpected(std::move(*refusal));
        if (auto refusal = args::path_argument_refusal(root_, arguments))
            return std::unexpected(std::move(*refusal));
    }
    if (const ToolHandler* handler = tool_table().find(name)) {
        auto outcome = (*handler)(*this, context, arguments);
        // A failure is bounded where it is worded (`response::tool_error`).
        if (outcome)
            reply_bound::bound_tool_result(*outcome, name, arguments);
        return outcome;
    }
    if (catalog::is_tool_name(name))
        return std::unexpected("tool `" + name + "` is not available in this build yet");
    return std::unexpected("unknown tool " + args::quoted_outside(name));
}

} // namespace larkspan::mcp
