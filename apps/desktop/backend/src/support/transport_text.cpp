/*
 * Turns a failed curl transfer into one sentence for the person. The overload taking a handle asks
 * curl whether a request was sent: if so the peer counts as reached and the answer as lost,
 * otherwise the sentence says the peer could not be reached. Both forms name the host and port
 * when the URL parses and take their cause from `reason`.
 */
#include <cerrno>
#include <memory>

#include <larkspan/desktop/support/transport_text.hpp>

namespace larkspan::desktop {
namespace {

// "host:port" of the URL (IPv6 hosts in brackets, the scheme's port when none is written);
// empty when the URL does not parse.
std::string host_and_port(std::string_view url) {
    // The smart pointer frees the parsed URL on every return path. The host and port strings are
    // separate curl allocations, so each is copied and then released with `curl_free`.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return {};
    std::string out;
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr)
        return {};
    // Only host and port are taken, so a user name, password, path or query in the URL does not
    // reach the message.
    out = host;
    curl_free(host);
    char* port = nullptr;
    // An `https` URL with no port gives ":443" here; if no port can be had, the host stands alone.
    if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
        port != nullptr) {
        out += ':';
        out += port;
        curl_free(port);
    }
    return out;
}

std::string_view connect_reason(long os_errno) {
    switch (os_errno) {
    case ECONNREFUSED:
        return "connection refused";
    case ENETUNREACH:
        return "network unreachable";
    case EHOSTUNREACH:
        return "host unreachable";
    case ETIMEDOUT:
        return "no answer in time";
    // Also the answer for 0, which callers pass when no system error is known.
    default:
        return "could not connect";
    }
}

std::string_view reason(CURLcode code, long os_errno) {
    switch (code) {
    // The system error is used only for a failed connection; every other code has one fixed text.
    case CURLE_COULDNT_CONNECT:
        return connect_reason(os_errno);
    case CURLE_COULDNT_RESOLVE_HOST:
        return "host name not found";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "proxy name not found";
    case CURLE_OPERATION_TIMEDOUT:
        return "no answer in time";
    case CURLE_SSL_CONNECT_ERROR:
        return "secure connection failed";
    case CURLE_PEER_FAILED_VERIFICATION:
        return "its certificate is not trusted";
    case CURLE_GOT_NOTHING:
        return "it closed the connection without answering";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return "the connection broke off";
    // Curl reports this when the receiving side stops taking data, so the cause is on this end,
    // not the peer's.
    case CURLE_WRITE_ERROR:
        return "the answer was cut off";
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "address scheme not allowed";
    case CURLE_URL_MALFORMAT:
        return "the address is not valid";
    case CURLE_TOO_MANY_REDIRECTS:
        return "redirected";
    default:
        return "network error";
    }
}

// "reached {peer} at {where}, but {reason}": the request went out, the answer did not come.
std::string reached_failure_text(std::string_view peer, std::string_view url, CURLcode code) {
    const std::string where = host_and_port(url);
    std::string out = "reached ";
    out += peer;
    if (!where.empty()) {
        out += " at ";
        out += where;
    }
    out += ", but ";
    // No system error is passed, since the connection had already been made.
    out += reason(code, 0);
    return out;
}

} // namespace

std::string
transport_failure_text(std::string_view peer, std::string_view url, CURLcode code, long os_errno) {
    const std::string where = host_and_port(url);
    std::string out = "could not reach ";
    out += peer;
    if (!where.empty()) {
        out += " at ";
        out += where;
    }
    out += " (";
    out += reason(code, os_errno);
    out += ')';
    return out;
}

std::string
transport_failure_text(std::string_view peer, std::string_view url, CURLcode code, CURL* handle) {
    // A request that went out reached its peer: what failed is the answer, not the way there.
    long sent = 0;
    // The handle must be the one that ran the transfer, asked before it is reset or reused, as
    // curl keeps these figures per handle. If the query fails, the peer is treated as not reached.
    if (handle != nullptr && curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK
        && sent > 0)
        return reached_failure_text(peer, url, code);
    long os_errno = 0;
    if (handle != nullptr && curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno) != CURLE_OK)
        os_errno = 0;
    // The `long` variable picks the other overload; a bare 0 would fit both `long` and a pointer
    // and be ambiguous.
    return transport_failure_text(peer, url, code, os_errno);
}

} // namespace larkspan::desktop
