#include "../support/text_format.hpp"

#include <zorvel/support/text.hpp>

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/support/failure_reason.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/transport_text.hpp>

namespace larkspan::desktop::daemon_transport {

using zorvel::ZorvelError;
namespace detail = larkspan::desktop::detail;
using zorvel::json::Json;

namespace {

std::string_view method_name(HttpMethod method) {
    switch (method) {
    case HttpMethod::Get:
        return "GET";
    case HttpMethod::Post:
        return "POST";
    case HttpMethod::Put:
        return "PUT";
    case HttpMethod::Delete:
        return "DELETE";
    default:
        return "PATCH";
    }
}

std::string_view canonical_reason(long status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "";
    }
}

using Reply = DaemonReply;

// Whether a failed exchange means no daemon is there: nothing listens (the file left behind
// when its process is gone), or nothing answered in time.
FailureReason absence_of(CURLcode code) {
    if (code == CURLE_COULDNT_CONNECT)
        return endpoint_daemon_gone() ? FailureReason::daemon_stale_endpoint
                                      : FailureReason::daemon_refused;
    if (code == CURLE_OPERATION_TIMEDOUT)
        return FailureReason::daemon_timed_out;
    return FailureReason::none;
}

struct Collected {
    std::string* body;
    bool too_large = false;
};

// Stops the transfer at the bound instead of holding whatever the peer sends.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* collected = static_cast<Collected*>(user);
    const std::size_t n = size * count;
    if (collected->body->size() + n > k_max_daemon_reply_bytes) {
        collected->too_large = true;
        return 0;
    }
    collected->body->append(data, n);
    return n;
}

ZorvelError too_large(std::string_view label) {
    return ZorvelError::invalid_command(
        detail::format_text("daemon {} response was larger than 16 MiB", label));
}

struct CurlList {
    curl_slist* list = nullptr;

    ~CurlList() { curl_slist_free_all(list); }

    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// One request with a client of its own; no redirects, no proxy, http only. Any status.
zorvel::Result<Reply> exchange(HttpMethod method,
                               const std::string& url,
                               const std::optional<std::string>& token,
                               const std::string* body,
                               std::string_view label,
                               std::chrono::milliseconds limit) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "desktop {} HTTP client could not be created: out of memory", label)));
    if (method != HttpMethod::Get && method != HttpMethod::Post)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "unsupported daemon HTTP method for desktop {}: {}", label, method_name(method))));

    CURL* h = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Reply reply;
    CurlList headers;
    headers.add("Accept:");
    if (token)
        headers.add("Authorization: Bearer " + *token);
    if (method == HttpMethod::Post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        if (body != nullptr) {
            headers.add("Content-Type: application/json");
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        } else {
            headers.add("Content-Type:");
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        }
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    Collected collected{.body = &reply.body};
    curl_easy_setopt(
        h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(k_max_daemon_reply_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected);

    const CURLcode code = curl_easy_perform(h);
    if (collected.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return zorvel::fail(too_large(label));
    if (code != CURLE_OK) {
        const std::string description = transport_failure_text("the local daemon", url, code, h);
        return zorvel::fail(noted_failure(
            ZorvelError::invalid_command(detail::format_text(
                "daemon {} request failed: {}", label, redact_error_text(description))),
            absence_of(code)));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.reason = std::string(canonical_reason(reply.status));
    return reply;
}

zorvel::Result<Reply> send(HttpMethod method,
                           const std::string& url,
                           const std::optional<std::string>& token,
                           const std::string* body,
                           std::string_view label,
                           std::chrono::milliseconds limit) {
    ZORVEL_TRY_ASSIGN(Reply reply, exchange(method, url, token, body, label, limit));
    if (reply.status < 200 || reply.status > 299) {
        const std::string_view reason = canonical_reason(reply.status);
        return zorvel::fail(ZorvelError::invalid_command(
            reason.empty()
                ? detail::format_text(
                    "daemon {} request failed with status {}", label, reply.status)
                : detail::format_text(
                    "daemon {} request failed with status {} {}", label, reply.status, reason)));
    }
    return reply;
}

zorvel::Result<Json> decode_json(const Reply& reply, std::string_view label) {
    auto parsed = zorvel::json::parse(reply.body);
    if (!parsed)
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("daemon {} response was not valid redacted JSON: {}",
                                label,
                                redact_error_text(parsed.error().text()))));
    return std::move(*parsed);
}

} // namespace

std::string_view http_reason_phrase(long status) {
    return canonical_reason(status);
}

zorvel::Result<Json> desktop_daemon_json(HttpMethod method,
                                         const std::string& url,
                                         const std::optional<std::string>& token,
                                         std::string_view request_label,
                                         std::chrono::milliseconds limit) {
    ZORVEL_TRY_ASSIGN(Reply reply, send(method, url, token, nullptr, request_label, limit));
    return decode_json(reply, request_label);
}

zorvel::Result<Json> desktop_daemon_json_body(HttpMethod method,
                                              const std::string& url,
                                              const std::optional<std::string>& token,
                                              const Json& body,
                                              std::string_view request_label,
                                              std::chrono::milliseconds limit) {
    if (method != HttpMethod::Post)
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("unsupported daemon HTTP method for desktop {}: {}",
                                request_label,
                                method_name(method))));
    const std::string text = zorvel::json::dump_compact(body);
    ZORVEL_TRY_ASSIGN(Reply reply, send(method, url, token, &text, request_label, limit));
    return decode_json(reply, request_label);
}

zorvel::Result<DaemonReply> desktop_daemon_reply(HttpMethod method,
                                                 const std::string& url,
                                                 const std::optional<std::string>& token,
                                                 std::string_view request_label,
                                                 std::chrono::milliseconds limit) {
    return exchange(method, url, token, nullptr, request_label, limit);
}

zorvel::Result<std::string> desktop_daemon_text(HttpMethod method,
                                                const std::string& url,
                                                const std::optional<std::string>& token,
                                                std::string_view request_label,
                                                std::chrono::milliseconds limit) {
    ZORVEL_TRY_ASSIGN(Reply reply, send(method, url, token, nullptr, request_label, limit));
    // Each invalid byte becomes a three-byte replacement, so the text is bounded again.
    std::string text = zorvel::text::lossy_utf8(reply.body);
    if (text.size() > k_max_daemon_reply_bytes)
        return zorvel::fail(too_large(request_label));
    return text;
}

} // namespace larkspan::desktop::daemon_transport
