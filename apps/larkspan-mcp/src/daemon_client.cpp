#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <tuple>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/daemon_client.hpp>
#include <larkspan/mcp/daemon_screening.hpp>

namespace larkspan::mcp::daemon {

using zorvel::FailureReason;
using zorvel::ZorvelError;
using zorvel::json::Json;
namespace core = zorvel::daemon;

namespace {

constexpr std::string_view k_token_variable = "ZORVEL_DAEMON_TOKEN";
constexpr std::string_view k_endpoint_file = "`.zorvel/state/daemon-endpoint.json`";

std::string strip_trailing_slashes(std::string text) {
    while (text.ends_with('/'))
        text.pop_back();
    return text;
}

// Parses an absolute URL; the parser's own error text otherwise.
Checked<void> parse_url(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle)
        return std::unexpected(std::string("out of memory"));
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0);
    if (code != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(code)));
    return {};
}

bool is_explicit_endpoint(const Json* value) {
    if (value == nullptr || !value->is_string())
        return false;
    const auto trimmed = zorvel::text::trim(value->get_ref<const std::string&>());
    return !trimmed.empty() && zorvel::text::ascii_lower(trimmed) != "auto";
}

// A token value from the environment: "is empty" when blank, refused when it holds a
// control character (a CR or LF would split the header).
Checked<std::optional<std::string>> token_from_variable(const std::string& name,
                                                        const char* value) {
    const std::string token(value);
    if (zorvel::text::trim(token).empty())
        return std::unexpected("daemon token env var " + args::quoted_outside(name) + " is empty");
    if (zorvel::text::has_control_character(token))
        return std::unexpected("daemon token env var " + args::quoted_outside(name)
                               + " holds control characters");
    return std::optional<std::string>(token);
}

// The endpoint file could not be used: said with what to do.
std::string endpoint_file_failure(const ZorvelError& error) {
    switch (error.reason()) {
    case FailureReason::daemon_endpoint_half_written:
        return "the daemon endpoint file " + std::string(k_endpoint_file)
               + " is empty or cut short (zorveld may still be writing it; try again, or restart "
                 "zorveld): "
               + error.message();
    case FailureReason::daemon_other_workspace:
        return "the daemon endpoint file " + std::string(k_endpoint_file)
               + " names a daemon serving another folder; start zorveld in this workspace";
    default:
        return error.message();
    }
}

// The bearer token: a named daemon token variable, else ZORVEL_DAEMON_TOKEN, else the
// endpoint file's token file; nothing when none applies.
Checked<std::optional<std::string>>
auth_token(const std::filesystem::path& root,
           const std::optional<core::DaemonEndpointMetadata>& metadata,
           const Json& arguments,
           std::string_view label) {
    if (auto named = optional_string_argument(arguments, "daemon_token_env")) {
        // Only a daemon token variable may be named: the argument must not turn any
        // other secret of this process into a bearer token.
        if (!named->ends_with("DAEMON_TOKEN"))
            return std::unexpected("daemon token env var " + args::quoted_outside(*named)
                                   + " is not a daemon token variable (its name must end "
                                     "in DAEMON_TOKEN)");
        const char* value = std::getenv(named->c_str());
        if (value == nullptr || !zorvel::text::is_valid_utf8(value))
            return std::unexpected("daemon token env var " + args::quoted_outside(*named)
                                   + " is not available");
        return token_from_variable(*named, value);
    }
    const std::string variable(k_token_variable);
    if (const char* value = std::getenv(variable.c_str())) {
        if (!zorvel::text::is_valid_utf8(value))
            return std::unexpected("daemon token env var `" + variable + "` could not be read");
        return token_from_variable(variable, value);
    }
    if (!metadata || !metadata->auth_required)
        return std::optional<std::string>{};
    if (!metadata->token_path)
        return std::unexpected("daemon auth is required for " + std::string(label)
                               + ", but endpoint metadata has no token path");
    if (const auto fault = core::daemon_token_path_fault(root, *metadata->token_path);
        fault != core::TokenPathFault::none)
        return std::unexpected("daemon auth is required for " + std::string(label)
                               + ", but endpoint metadata "
                               + std::string(core::daemon_token_path_refusal(fault)));
    auto token = core::read_daemon_token_file(*metadata->token_path, label);
    if (!token)
        return std::unexpected(token.error().text());
    return std::optional<std::string>(std::move(*token));
}

} // namespace

Checked<DaemonCall> mcp_daemon_call(const std::filesystem::path& root,
                                    const Json& arguments,
                                    const core::Route& route,
                                    std::string path,
                                    std::string_view label) {
    DaemonCall call{.target = {}, .method = route.method, .path = std::move(path)};
    std::optional<core::DaemonEndpointMetadata> metadata;
    const Json* endpoint = args::member(arguments, "daemon_endpoint");
    if (is_explicit_endpoint(endpoint)) {
        std::string base(zorvel::text::trim(endpoint->get_ref<const std::string&>()));
        if (auto parsed = parse_url(base); !parsed)
            return std::unexpected("daemon_endpoint is not a valid URL: " + parsed.error());
        // Tokens go only to a daemon on this machine, over plain http.
        if (!core::validate_daemon_endpoint_url(base))
            return std::unexpected(std::string(
                "daemon_endpoint must be an http URL on a loopback address (127.0.0.0/8, ::1 "
                "or localhost)"));
        // The record names the daemon the token is for; one that cannot be read or serves
        // another folder names none, and the call still goes, without a token.
        if (auto read = core::read_daemon_endpoint_metadata(root);
            read && *read && core::daemon_serves_root(root, (*read)->root))
            metadata = std::move(*read);
        call.token_withheld = !core::daemon_token_may_go_to(metadata, base);
        call.target.endpoint = std::move(base);
    } else {
        auto read = core::read_daemon_endpoint_record(root);
        if (!read)
            return std::unexpected(endpoint_file_failure(read.error()));
        // A record there that this user's daemon did not write, or that names another
        // folder, is said with why; nothing goes to the port it names.
        if (read->fault != core::EndpointRecordFault::none)
            return std::unexpected(endpoint_file_failure(core::unused_endpoint_record(*read)));
        metadata = std::move(read->record);
        if (metadata) {
            call.target.endpoint = metadata->endpoint;
            call.target.pid = metadata->pid;
        } else {
            call.target.endpoint = std::string(k_default_daemon_url);
            call.default_endpoint = true;
        }
    }
    if (auto url = core::daemon_request_url(call.target.endpoint, call.path); !url)
        return std::unexpected(mcp_daemon_failure_text(url.error(), label, call.default_endpoint));
    // An endpoint the arguments chose gets no token of this workspace's daemon.
    if (call.token_withheld)
        return call;
    auto token = auth_token(root, metadata, arguments, label);
    if (!token)
        return std::unexpected(std::move(token.error()));
    call.target.token = std::move(*token);
    return call;
}

Checked<DaemonCallResult> call_daemon_json(const std::filesystem::path& root,
                                           const DaemonCall& call,
                                           const DaemonQuery& query,
                                           std::string_view label) {
    const core::DaemonRequest request{
        .method = call.method,
        .target = query.after(call.path),
        .limit = std::chrono::duration_cast<std::chrono::milliseconds>(k_daemon_timeout)};
    auto reply = core::fetch_json(call.target, request);
    if (!reply)
        return std::unexpected(mcp_daemon_failure_text(reply.error(),
                                                       label,
                                                       call.default_endpoint,
                                                       core::named_record(call.method, call.path)));
    auto screened =
        core::screen_daemon_reply(*reply, {.root = root, .controls = ReplyControls::keep});
    if (!screened)
        return std::unexpected(mcp_daemon_failure_text(screened.error(), label, false));
    // A flag held true anywhere, even where no tool reads, refuses the whole reply.
    if (screened->disclosure)
        return std::unexpected(refusal(label, "reported sensitive disclosure"));
    return DaemonCallResult{.value = std::move(*reply),
                            .auth_used = call.target.token.has_value(),
                            .auth_withheld = call.token_withheld};
}

namespace {

// What a report adds when the call went to a daemon the agent named, without the token.
struct WithheldAuthNote {};

constexpr auto k_withheld_auth_note_fields = std::tuple{
    zorvel::fields::constant("daemon_auth_withheld", true),
    zorvel::fields::constant("daemon_endpoint_note",
                             "the named daemon_endpoint is not this workspace's daemon, so the "
                             "call went without its token")};

} // namespace

void note_daemon_auth(Json& report, const DaemonCallResult& reply) {
    if (!reply.auth_withheld)
        return;
    report.update(zorvel::fields::write<Json>(WithheldAuthNote{}, k_withheld_auth_note_fields));
}

std::string mcp_daemon_failure_text(const ZorvelError& error,
                                    std::string_view label,
                                    bool default_endpoint,
                                    std::string_view record) {
    const std::string said = "daemon " + std::string(label) + " " + error.text();
    switch (error.reason()) {
    case FailureReason::daemon_reply_invalid:
        return "daemon " + std::string(label) + " response was not valid redacted JSON";
    case FailureReason::daemon_refused:
        if (default_endpoint)
            return "daemon " + std::string(label)
                   + " request failed: this workspace has no daemon endpoint file "
                   + std::string(k_endpoint_file)
                   + " and nothing is listening at the default address; start zorveld in this "
                     "workspace";
        return said + "; start zorveld in this workspace";
    case FailureReason::daemon_stale_endpoint:
        return said + "; start zorveld again";
    case FailureReason::daemon_timed_out:
        return said + "; zorveld may be busy, try again";
    case FailureReason::daemon_broken_off:
        return said + "; check that zorveld is running and try again";
    case FailureReason::daemon_not_http:
        return said + "; another program holds that port, so check the daemon endpoint";
    case FailureReason::daemon_token_refused:
        return said
               + ": the daemon refused the token; pass its current token (`daemon_token_env`) or "
                 "restart zorveld";
    case FailureReason::daemon_route_missing:
        return said + ": this daemon does not know the route; update zorveld";
    case FailureReason::daemon_record_missing: {
        const std::string kind = record.empty() ? "record" : std::string(record);
        return said + ": zorveld holds no such " + kind + "; check the "
               + (record.empty() ? "id" : kind + " id");
    }
    case FailureReason::daemon_starting:
        return said + ": zorveld is still starting; try again in a moment";
    default:
        return said;
    }
}

std::optional<std::string> optional_string_argument(const Json& arguments, std::string_view key) {
    const Json* value = args::member(arguments, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    const auto trimmed = zorvel::text::trim(value->get_ref<const std::string&>());
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

Checked<void> mcp_append_optional_pair_as(DaemonQuery& query,
                                          const Json& arguments,
                                          std::string_view key,
                                          std::string_view query_key) {
    auto value = optional_string_argument(arguments, key);
    if (!value)
        return {};
    if (auto checked = mcp_validate_public_metadata(*value, key); !checked)
        return checked;
    query.add(query_key, *value);
    return {};
}

Checked<void>
mcp_append_optional_pair(DaemonQuery& query, const Json& arguments, std::string_view key) {
    return mcp_append_optional_pair_as(query, arguments, key, key);
}

void mcp_append_optional_number_pair(DaemonQuery& query,
                                     const Json& arguments,
                                     std::string_view key) {
    const Json* value = args::member(arguments, key);
    if (value == nullptr)
        return;
    if (value->is_number_unsigned())
        query.add(key, std::to_string(value->get<std::uint64_t>()));
    else if (value->is_number_integer())
        query.add(key, std::to_string(value->get<std::int64_t>()));
}

void mcp_append_true_flag_pair(DaemonQuery& query, const Json& arguments, std::string_view key) {
    if (args::flag(arguments, key) == true)
        query.add(key, "true");
}

Checked<std::string> mcp_cloud_endpoint_argument(const Json& arguments) {
    auto text = optional_string_argument(arguments, "endpoint");
    if (!text)
        text = optional_string_argument(arguments, "cloud_endpoint");
    if (!text)
        return std::unexpected(args::missing_argument("endpoint"));
    std::string endpoint = strip_trailing_slashes(std::move(*text));
    if (auto parsed = parse_url(endpoint); !parsed)
        return std::unexpected("endpoint is not a valid URL: " + parsed.error());
    // The hosted service is reached over https; plain http only for a local test server.
    const std::string lower = zorvel::text::ascii_lower(endpoint);
    const auto authority_end = endpoint.find_first_of("/?#", lower.find("://") + 3);
    const auto authority = endpoint.substr(0, authority_end);
    if (authority.find('@') != std::string::npos)
        return std::unexpected(std::string("endpoint must not carry credentials"));
    if (!lower.starts_with("https://") && !zorvel::daemon::validate_daemon_endpoint_url(endpoint))
        return std::unexpected(
            std::string("endpoint must be an https URL (http only on a loopback address)"));
    return endpoint;
}

std::uint64_t clamped_limit(const Json& arguments,
                            std::string_view key,
                            std::uint64_t low,
                            std::uint64_t high,
                            std::uint64_t fallback) {
    const auto value = args::count(arguments, key);
    if (!value)
        return fallback;
    return std::clamp(*value, low, high);
}

bool confirmed(const Json& arguments) {
    return args::flag(arguments, "confirmed") == true;
}

} // namespace larkspan::mcp::daemon
