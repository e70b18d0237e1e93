#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/text.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/daemon_client.hpp>

namespace larkspan::mcp::daemon {

using zorvel::json::Json;

namespace {

constexpr std::string_view k_token_variable = "ZORVEL_DAEMON_TOKEN";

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

std::string_view reason_phrase(long status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return "<unknown status code>";
    }
}

std::string zero_padded(long status) {
    std::string text = std::to_string(status);
    while (text.size() < 3)
        text.insert(text.begin(), '0');
    return text;
}

// A token value from the environment: "is empty" when blank, refused when it holds a
// control character (a CR or LF would split the header).
Checked<std::optional<std::string>> token_from_variable(const std::string& name,
                                                        const char* value) {
    const std::string token(value);
    if (zorvel::text::trim(token).empty())
        return std::unexpected("daemon token env var " + args::quoted_outside(name) + " is empty");
    if (zorvel::state::has_control_character(token))
        return std::unexpected("daemon token env var " + args::quoted_outside(name)
                               + " holds control characters");
    return std::optional<std::string>(token);
}

struct Reception {
    CURL* handle = nullptr;
    std::string body;
    bool too_large = false;
    bool refused_status = false;
};

// Stops reading as soon as the status is not a success or the body passes the bound.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
    auto* reception = static_cast<Reception*>(user);
    long status = 0;
    curl_easy_getinfo(reception->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        reception->refused_status = true;
        return 0;
    }
    const std::size_t bytes = size * count;
    if (reception->body.size() + bytes > k_max_daemon_reply_bytes) {
        reception->too_large = true;
        return 0;
    }
    reception->body.append(data, bytes);
    return bytes;
}

struct HeaderList {
    curl_slist* list = nullptr;

    ~HeaderList() { curl_slist_free_all(list); }

    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr)
            return false;
        list = next;
        return true;
    }
};

} // namespace

Checked<std::string> mcp_daemon_url(const std::filesystem::path& root,
                                    const Json& arguments,
                                    std::string_view path,
                                    std::string_view label) {
    std::string base;
    const Json* endpoint = args::member(arguments, "daemon_endpoint");
    if (is_explicit_endpoint(endpoint)) {
        base = std::string(zorvel::text::trim(endpoint->get_ref<const std::string&>()));
        if (auto parsed = parse_url(base); !parsed)
            return std::unexpected("daemon_endpoint is not a valid URL: " + parsed.error());
        // Tokens go only to a daemon on this machine, over plain http.
        if (!zorvel::daemon::validate_daemon_endpoint_url(base))
            return std::unexpected(std::string(
                "daemon_endpoint must be an http URL on a loopback address (127.0.0.0/8, ::1 "
                "or localhost)"));
    } else {
        auto metadata = zorvel::daemon::read_daemon_endpoint_metadata(root);
        if (!metadata)
            return std::unexpected(metadata.error().message());
        base = *metadata ? (*metadata)->endpoint : std::string(k_default_daemon_url);
    }
    const std::string url = strip_trailing_slashes(std::move(base)) + std::string(path);
    if (auto parsed = parse_url(url); !parsed)
        return std::unexpected("daemon endpoint is not a valid " + std::string(label)
                               + " URL: " + parsed.error());
    return url;
}

Checked<std::optional<std::string>> mcp_daemon_auth_token(const std::filesystem::path& root,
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
    auto metadata = zorvel::daemon::read_daemon_endpoint_metadata(root);
    if (!metadata)
        return std::unexpected(metadata.error().message());
    if (!*metadata || !(*metadata)->auth_required)
        return std::optional<std::string>{};
    if (!(*metadata)->token_path)
        return std::unexpected("daemon auth is required for " + std::string(label)
                               + ", but endpoint metadata has no token path");
    auto token = zorvel::daemon::read_daemon_token_file(*(*metadata)->token_path, label);
    if (!token)
        return std::unexpected(token.error().text());
    return std::optional<std::string>(std::move(*token));
}

Checked<DaemonCallResult> call_daemon_json(const std::filesystem::path& root,
                                           const Json& arguments,
                                           HttpMethod method,
                                           const std::string& url,
                                           std::string_view label) {
    const std::string op(label);
    auto token = mcp_daemon_auth_token(root, arguments, label);
    if (!token)
        return std::unexpected(std::move(token.error()));
    // The URL was checked when it was built; check again so no path can widen it.
    if (!zorvel::daemon::validate_daemon_endpoint_url(url))
        return std::unexpected("daemon " + op + " request failed");

    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    HeaderList headers;
    if (!curl || !headers.add("Accept:") || !headers.add("Content-Type:")
        || (*token && !headers.add("Authorization: Bearer " + **token)))
        return std::unexpected("daemon " + op + " HTTP client could not be created");

    CURL* h = curl.get();
    Reception reception{.handle = h, .body = {}, .too_large = false, .refused_status = false};
    if (method == HttpMethod::post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h,
                     CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(k_daemon_timeout).count()));
    curl_easy_setopt(
        h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(k_max_daemon_reply_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reception);

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 0 && (status < 200 || status > 299))
        return std::unexpected("daemon " + op + " request failed with status " + zero_padded(status)
                               + " " + std::string(reason_phrase(status)));
    if (reception.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected("daemon " + op + " response was larger than 16 MiB");
    if (code != CURLE_OK) {
        // Headers arrived but the body did not (a time-out while reading, a cut).
        if (status != 0)
            return std::unexpected("daemon " + op + " response was not valid redacted JSON");
        return std::unexpected("daemon " + op + " request failed");
    }
    auto parsed = zorvel::json::parse(reception.body);
    if (!parsed)
        return std::unexpected("daemon " + op + " response was not valid redacted JSON");
    reception.body.clear();
    reception.body.shrink_to_fit();
    if (!clean_daemon_reply(*parsed, root, ReplyControls::keep))
        return std::unexpected("daemon " + op + " response was larger than 16 MiB");
    return DaemonCallResult{.value = std::move(*parsed), .auth_used = token->has_value()};
}

std::string form_encode(std::string_view text) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*'
            || c == '-' || c == '.' || c == '_') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(k_hex[byte >> 4]);
            out.push_back(k_hex[byte & 0x0f]);
        }
    }
    return out;
}

void DaemonQuery::append(std::string_view key, std::string_view value) {
    if (!text_.empty())
        text_.push_back('&');
    text_ += form_encode(key) + "=" + form_encode(value);
}

std::string DaemonQuery::url(const std::string& base) const {
    return text_.empty() ? base : base + "?" + text_;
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
    query.append(query_key, *value);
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
        query.append(key, std::to_string(value->get<std::uint64_t>()));
    else if (value->is_number_integer())
        query.append(key, std::to_string(value->get<std::int64_t>()));
}

void mcp_append_true_flag_pair(DaemonQuery& query, const Json& arguments, std::string_view key) {
    if (args::flag(arguments, key) == true)
        query.append(key, "true");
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
