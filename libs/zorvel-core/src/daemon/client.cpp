// libcurl comes with the program: the server loads it on first use, the desktop links it.
#include "failure.hpp"

#include <zorvel/daemon/client.hpp>
#include <zorvel/support/process_life.hpp>
#include <zorvel/support/text.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include <signal.h>

namespace zorvel::daemon {

namespace fs = std::filesystem;

namespace {

using detail::failure;

// "host:port" of a URL (the scheme's port when none is written); "" when it does not parse.
std::string host_and_port(const std::string& url) {
    // The unique_ptr frees the parse handle on each return below; the strings libcurl hands out
    // are separate and need their own curl_free.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr)
        return {};
    std::string out = host;
    curl_free(host);
    char* port = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK
        && port != nullptr) {
        out += ':';
        out += port;
        curl_free(port);
    }
    return out;
}

// For messages only. An unparsable URL gets neutral words, so no message ends up with a hole where
// the address belongs.
std::string where_of(const std::string& url) {
    const std::string where = host_and_port(url);
    return where.empty() ? "the daemon endpoint" : where;
}

// Whole seconds are shortened and the rest stays in milliseconds: 5000 gives "5 s", 1500 gives
// "1500 ms", 0 gives "0 ms".
std::string duration_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms >= 1000 && ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// Only a pid that surely names no running process counts as gone (none, or a zombie); one
// of another user still runs.
bool process_gone(std::uint32_t pid) {
    // The range test comes before the cast because pid_t is signed: 4294967295 would turn into -1,
    // which is no single process. A pid of 0 or 1, or one too large, answers false, that is "not
    // known to be gone".
    return pid > 1 && pid <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())
           && process_life::gone(static_cast<pid_t>(pid), std::nullopt);
}

// Why a transfer ended without a whole reply, from libcurl's code.
ZorvelError transfer_failure(CURLcode code,
                             const DaemonTarget& target,
                             const std::string& url,
                             std::chrono::milliseconds limit) {
    const std::string where = where_of(url);
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
        // The pid came from the endpoint file. When that process is gone the file is a leftover,
        // which gets a different reason from a daemon that is alive but not reachable.
        if (process_gone(target.pid))
            return failure(FailureReason::daemon_stale_endpoint,
                           "request failed: nothing is listening at " + where
                               + ", and the daemon that wrote the endpoint file has stopped");
        return failure(FailureReason::daemon_refused,
                       "request failed: nothing is listening at " + where);
    // A stream sets a connect timeout but no total one, so there this code speaks of the
    // connection; for other requests the limit covers the whole transfer.
    case CURLE_OPERATION_TIMEDOUT:
        return failure(FailureReason::daemon_timed_out,
                       "request failed: no whole reply from " + where + " within "
                           + duration_text(limit));
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return failure(FailureReason::daemon_broken_off,
                       "request failed: the connection to " + where
                           + " broke off before a whole reply");
    // The scheme was checked before sending, so these say that what answered is not HTTP
    // (an HTTP/0.9 line, a banner, binary).
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
        return failure(FailureReason::daemon_not_http,
                       "request failed: what listens at " + where + " does not speak HTTP");
    // Comes from the CURLOPT_MAXFILESIZE_LARGE set in perform. A body whose length was not
    // announced is caught in receive through too_large instead.
    case CURLE_FILESIZE_EXCEEDED:
        return failure(FailureReason::daemon_reply_too_large, "response was larger than 16 MiB");
    // A callback that stops the transfer also makes libcurl report an error, but perform looks at
    // the Reception flags first, so those stops do not end up here as a network error.
    default:
        return failure(FailureReason::daemon_failed, "request failed: network error");
    }
}

// A refused reply's body is read this far for its words; the rest is not wanted.
constexpr std::size_t k_max_refusal_body_bytes = 64 * 1024;

// What perform and the libcurl callbacks share during one transfer. The caller sets either body or
// handlers, and receive relies on body being set when handlers is null. perform fills in handle
// and limit. The callbacks hold a raw pointer to it, so it must outlive the transfer.
struct Reception {
    CURL* handle = nullptr;
    std::string* body = nullptr;
    const StreamHandlers* handlers = nullptr;
    // A reply outside 2xx is a refusal: its body is kept apart, for its words only.
    bool success_only = false;
    // A callback can tell libcurl no more than "stop", so the flags keep the reason for perform to
    // read afterwards.
    bool too_large = false;
    std::optional<long> refused_status{};
    std::string refusal{};
    // A stream has no overall deadline, so its refusal's words get the connection's time.
    std::chrono::steady_clock::time_point refused_at{};
    std::chrono::milliseconds limit{0};
    bool ended_by_caller = false;
};

// Gives 0 while no status line has arrived, for example after a failed connection.
long status_of(CURL* handle) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// libcurl's write callback: returning fewer bytes than were offered stops the transfer. Bytes go
// to the first place that applies: the refusal's words, then the stream's handler, then the body.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<Reception*>(user);
    const std::size_t bytes = size * count;
    // Looked at until a refusal is noted, and before the bytes are stored, so the first piece of a
    // 404 already goes to refusal and none of it to body. Streams leave success_only off and have
    // their status judged in receive_header.
    if (r->success_only && !r->refused_status) {
        const long status = status_of(r->handle);
        if (status < 200 || status > 299)
            r->refused_status = status;
    }
    if (r->refused_status) {
        // refusal never grows past the limit, so this subtraction cannot wrap. With 60 KiB held
        // and 16 KiB offered, 4 KiB are kept and 0 is returned, which stops the transfer; a piece
        // that fits exactly is accepted whole.
        const std::size_t room = k_max_refusal_body_bytes - r->refusal.size();
        r->refusal.append(data, std::min(bytes, room));
        return bytes <= room ? bytes : 0;
    }
    if (r->handlers != nullptr) {
        // The view points into libcurl's buffer and holds for this call only, so a handler that
        // wants the bytes later must copy them.
        if (!r->handlers->on_data(std::string_view(data, bytes))) {
            r->ended_by_caller = true;
            return 0;
        }
        return bytes;
    }
    // Tested before appending, so body never passes the limit; a reply of exactly
    // k_max_daemon_reply_bytes is accepted.
    if (r->body->size() + bytes > k_max_daemon_reply_bytes) {
        r->too_large = true;
        return 0;
    }
    r->body->append(data, bytes);
    return bytes;
}

// A stream's status is looked at when its headers end, before any body byte.
std::size_t receive_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<Reception*>(user);
    const std::string_view line(data, size * count);
    // libcurl passes one header line per call, its line ending included, so a bare line ending
    // marks the end of a header block. The status is known by then.
    if (line == "\r\n" || line == "\n") {
        const long status = status_of(r->handle);
        // An interim 1xx reply is followed by the real one; a refusal's body is its words.
        if (status >= 300) {
            // From here receive sends the body to refusal and on_data gets none of it. A 3xx lands
            // here too, since redirects are not followed.
            r->refused_status = status;
            r->refused_at = std::chrono::steady_clock::now();
        }
    }
    return size * count;
}

// libcurl calls this regularly even when no bytes arrive, so an idle stream can still be stopped.
// A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* r = static_cast<Reception*>(user);
    // After a refusal keep_going is no longer asked; the clock decides. With a limit of 2000 ms,
    // the first call later than 2000 ms after the headers ended aborts, and perform still reports
    // the refusal with the words received so far.
    if (r->refused_status)
        return std::chrono::steady_clock::now() - r->refused_at > r->limit ? 1 : 0;
    if (r->handlers != nullptr && r->handlers->keep_going && !r->handlers->keep_going()) {
        r->ended_by_caller = true;
        return 1;
    }
    return 0;
}

// Owns the header list. libcurl keeps the pointer without copying the list, so the object must
// live until the transfer is over; it cannot be copied, because two owners would free the same
// list twice.
struct HeaderList {
    curl_slist* list = nullptr;

    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    ~HeaderList() { curl_slist_free_all(list); }

    // On failure curl_slist_append returns null and leaves the old list as it was, so list is
    // replaced only on success and the destructor still frees what was added.
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr)
            return false;
        list = next;
        return true;
    }
};

// libcurl's result and the HTTP status side by side. perform hands one back with code other than
// CURLE_OK only when the caller's own handler ended the transfer.
struct Outcome {
    CURLcode code = CURLE_OK;
    long status = 0;
};

// The one place a request to the daemon is made.
Result<Outcome> perform(const DaemonTarget& target,
                        const DaemonRequest& request,
                        Reception& reception,
                        bool streaming) {
    // The address is judged before a handle or an Authorization header exists, so a bad endpoint
    // fails before the token is put into a request.
    ZORVEL_TRY_ASSIGN(const std::string url, daemon_request_url(target.endpoint, request.target));
    // A request that wants the token while the target has none is still sent, just without the
    // header; the daemon then decides.
    const bool bearer = request.send_token && target.token.has_value();
    // A CR or LF in the token would start another header.
    if (bearer && text::has_control_character(*target.token))
        return fail(failure(FailureReason::daemon_token_missing,
                            "request failed: the daemon token holds control characters"));

    static std::once_flag init;
    // Without this, curl_easy_init would do the global setup itself, which is not thread-safe in
    // every libcurl build. call_once also makes other threads wait until it is done.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    HeaderList headers;
    const bool body = request.method == Method::post && request.json_body.has_value();
    // A name with nothing after the colon removes a header libcurl would add itself: here its
    // default Accept, and the form content type it gives a POST.
    if (!curl || !headers.add("Accept:")
        || !headers.add(body ? "Content-Type: application/json" : "Content-Type:")
        || (bearer && !headers.add("Authorization: Bearer " + *target.token)))
        return fail(failure(FailureReason::daemon_failed,
                            "request failed: the HTTP client could not be created"));
    CURL* h = curl.get();
    reception.handle = h;
    reception.limit = request.limit;
    if (request.method == Method::post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // Both branches yield a temporary string, and binding it to a const reference keeps it
        // alive to the end of this block. A POST without a body sends zero bytes.
        const std::string& fields = body ? *request.json_body : std::string();
        // Must come before CURLOPT_COPYPOSTFIELDS, which copies as many bytes as the size set so
        // far; without it the text would end at its first NUL.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(fields.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, fields.c_str());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    // A redirect could lead to an address daemon_request_url never judged, so a 3xx is taken as
    // the reply itself.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // libcurl takes a proxy from environment variables by default. Both options shut that off, so
    // a request for this machine goes straight to it.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for timeouts, which are shared by the whole process and do
    // not go well with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // libcurl does not read 0 as "at once": a total timeout of 0 means none, and a connect timeout
    // of 0 means its own default.
    const long limit_ms = static_cast<long>(request.limit.count());
    if (streaming) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
        // A cap on the receive buffer, and so on how large a piece reaches on_data at once.
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 8192L);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &receive_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &reception);
        // The progress callback is off by default; without this on_progress would never run, and
        // neither keep_going nor the refusal's deadline would work.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &reception);
    } else {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limit_ms);
        curl_easy_setopt(
            h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(k_max_daemon_reply_bytes));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reception);

    Outcome outcome;
    outcome.code = curl_easy_perform(h);
    outcome.status = status_of(h);
    // These tests come before the one on code, because a callback that stopped the transfer leaves
    // an error code too. A refusal cut off at 64 KiB must be told as a refusal, not as a broken
    // connection.
    if (reception.refused_status)
        return fail(refused_reply_failure(*reception.refused_status,
                                          reception.refusal,
                                          named_record(request.method, request.target)));
    // Ending a stream from its own handler is a normal end, so the error code libcurl gives for it
    // is not turned into a failure.
    if (reception.ended_by_caller)
        return outcome;
    if (reception.too_large)
        return fail(
            failure(FailureReason::daemon_reply_too_large, "response was larger than 16 MiB"));
    if (outcome.code != CURLE_OK)
        return fail(transfer_failure(outcome.code, target, url, request.limit));
    return outcome;
}

} // namespace

bool daemon_serves_root(const fs::path& root, std::string_view daemon_root) {
    return daemon_root_fault(root, daemon_root) == RootFault::none;
}

Result<DaemonEndpointMetadata> workspace_daemon_endpoint(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(auto read, read_daemon_endpoint_record(root));
    // This fault gets its own wording here; the other faults share the words built by
    // unused_endpoint_record.
    if (read.fault == EndpointRecordFault::other_folder)
        return fail(failure(FailureReason::daemon_other_workspace,
                            "found a daemon endpoint file that names a daemon serving another "
                            "folder"));
    // There but not this user's daemon's: said with why, never as "no daemon here".
    if (read.fault != EndpointRecordFault::none)
        return fail(unused_endpoint_record(read));
    // No fault and no record together mean that the file does not exist.
    if (!read.record)
        return fail(failure(FailureReason::daemon_no_endpoint,
                            "found no daemon endpoint file `.zorvel/state/daemon-endpoint.json`"));
    return std::move(*read.record);
}

Result<std::optional<std::string>> endpoint_token(const fs::path& root,
                                                  const DaemonEndpointMetadata& metadata) {
    // Success with an empty optional means "no token needed"; a token_path in the record is then
    // not even looked at.
    if (!metadata.auth_required)
        return std::optional<std::string>{};
    if (!metadata.token_path)
        return fail(failure(FailureReason::daemon_token_missing,
                            "the daemon needs a token, but its endpoint file names no token "
                            "file"));
    // read_daemon_token_text does not judge where a file lies, so the path has to pass here before
    // it is opened.
    if (const auto fault = daemon_token_path_fault(root, *metadata.token_path);
        fault != TokenPathFault::none)
        return fail(
            failure(FailureReason::daemon_token_missing,
                    "the daemon endpoint file " + std::string(daemon_token_path_refusal(fault))));
    auto token = read_daemon_token_text(*metadata.token_path);
    if (token)
        return std::optional<std::string>(std::move(*token));
    switch (token.error()) {
    case TokenFileFault::empty:
        return fail(failure(FailureReason::daemon_token_missing, "the daemon token file is empty"));
    case TokenFileFault::control_character:
        return fail(failure(FailureReason::daemon_token_missing,
                            "the daemon token holds control characters"));
    case TokenFileFault::unreadable:
        break;
    }
    return fail(
        failure(FailureReason::daemon_token_missing, "the daemon token file could not be read"));
}

// A record that cannot be read proves nothing and gives false, while no usable record gives true.
// Otherwise a newer start or a gone process counts: with since 100, a record with started_at 150
// means the daemon asked about has been replaced.
bool daemon_stopped_since(const fs::path& root, std::int64_t since) {
    auto metadata = read_daemon_endpoint_metadata(root);
    if (!metadata)
        return false;
    if (!*metadata)
        return true;
    return (*metadata)->started_at > since || process_gone((*metadata)->pid);
}

// The token is looked up only once the record has been accepted. The pid travels along so that
// transfer_failure can tell a stale endpoint file from a refused connection.
Result<DaemonTarget> workspace_daemon_target(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(auto metadata, workspace_daemon_endpoint(root));
    ZORVEL_TRY_ASSIGN(auto token, endpoint_token(root, metadata));
    return DaemonTarget{
        .endpoint = std::move(metadata.endpoint), .token = std::move(token), .pid = metadata.pid};
}

bool daemon_token_may_go_to(const std::optional<DaemonEndpointMetadata>& record,
                            std::string_view endpoint) {
    const auto destination = host_and_port(std::string(text::trim(endpoint)));
    // Without this, two addresses that do not parse would both be "" and would compare as equal.
    if (destination.empty())
        return false;
    const auto same = [&](std::string_view other) {
        return text::ascii_lower(host_and_port(std::string(text::trim(other))))
               == text::ascii_lower(destination);
    };
    return same(k_default_daemon_endpoint) || (record && same(record->endpoint));
}

DaemonRequest request_for(const Route& route, std::string target, std::chrono::milliseconds limit) {
    return DaemonRequest{.method = route.method, .target = std::move(target), .limit = limit};
}

// Encodes as HTML forms do: key "q" with value "a b&c" becomes "q=a+b%26c". Pairs keep the order
// of the calls, a repeated key is kept twice, and the returned reference allows chaining.
DaemonQuery& DaemonQuery::add(std::string_view key, std::string_view value) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    const auto encode = [this](std::string_view part) {
        for (const char c : part) {
            // char may be signed, and shifting a negative value would index outside k_hex. As
            // unsigned, 0xC3 gives 12 and 3, so "%C3".
            const auto byte = static_cast<unsigned char>(c);
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                               || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.'
                               || c == '_';
            if (plain) {
                text_.push_back(c);
            } else if (c == ' ') {
                text_.push_back('+');
            } else {
                text_.push_back('%');
                text_.push_back(k_hex[byte >> 4]);
                text_.push_back(k_hex[byte & 0xf]);
            }
        }
    };
    if (!text_.empty())
        text_.push_back('&');
    encode(key);
    text_.push_back('=');
    encode(value);
    return *this;
}

// "/x" and "/x?" both become "/x?a=1", and "/x?b=2" becomes "/x?b=2&a=1". With no pairs added the
// path comes back unchanged.
std::string DaemonQuery::after(std::string path) const {
    if (text_.empty())
        return path;
    const auto question = path.find('?');
    if (question == std::string::npos)
        path.push_back('?');
    else if (question + 1 != path.size() && !path.ends_with('&'))
        path.push_back('&');
    return path + text_;
}

Result<std::string> daemon_request_url(std::string_view endpoint, std::string_view target) {
    std::string joined(text::trim(endpoint));
    while (joined.ends_with('/'))
        joined.pop_back();
    joined.append(target);
    const auto invalid = [](std::string why) {
        return fail(
            failure(FailureReason::daemon_endpoint_invalid,
                    "request failed: the daemon endpoint is not a valid URL: " + std::move(why)));
    };
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle)
        return invalid("out of memory");
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, joined.c_str(), 0);
    if (code != CURLUE_OK)
        return invalid(curl_url_strerror(code));
    // The text judged below is libcurl's own normalised form of the joined URL, and the same text
    // is returned and sent, so the address checked and the address used cannot differ.
    char* normalised = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &normalised, 0) != CURLUE_OK
        || normalised == nullptr)
        return invalid("unusable URL");
    std::string url(normalised);
    curl_free(normalised);
    // Tokens only ever go to a daemon on this machine, over plain http.
    if (!validate_daemon_endpoint_url(url))
        return fail(failure(FailureReason::daemon_endpoint_invalid,
                            "request failed: the daemon endpoint must be an http URL on a "
                            "loopback address (127.0.0.0/8, ::1 or localhost)"));
    return url;
}

// Any status counts as a reply here: a 404 comes back as a DaemonReply with its body, and only a
// transfer without a whole reply is a failure.
Result<DaemonReply> exchange(const DaemonTarget& target, const DaemonRequest& request) {
    DaemonReply reply;
    Reception reception{.body = &reply.body};
    ZORVEL_TRY_ASSIGN(const Outcome outcome, perform(target, request, reception, false));
    reply.status = outcome.status;
    return reply;
}

// A reply outside 2xx fails in one of two places: receive notes it when a body arrives, and the
// test after perform catches one without a body, such as a 404 of length zero.
Result<std::string> fetch_text(const DaemonTarget& target, const DaemonRequest& request) {
    std::string body;
    Reception reception{.body = &body, .success_only = true};
    ZORVEL_TRY_ASSIGN(const Outcome outcome, perform(target, request, reception, false));
    // A reply without a body never reaches the write callback.
    if (outcome.status < 200 || outcome.status > 299)
        return fail(refused_reply_failure(
            outcome.status, {}, named_record(request.method, request.target)));
    return body;
}

Result<json::Json> fetch_json(const DaemonTarget& target, const DaemonRequest& request) {
    ZORVEL_TRY_ASSIGN(std::string body, fetch_text(target, request));
    auto parsed = json::parse(body);
    // The parser's words could quote the body: only the failure is said.
    if (!parsed)
        return fail(failure(FailureReason::daemon_reply_invalid, "response was not valid JSON"));
    return std::move(*parsed);
}

// Returns true when a handler ended the stream and false when the daemon closed it. The handlers
// are borrowed and run inside this call, on the caller's thread, which blocks until the stream
// ends.
Result<bool>
stream(const DaemonTarget& target, const DaemonRequest& request, const StreamHandlers& handlers) {
    Reception reception{.handlers = &handlers};
    ZORVEL_TRY(perform(target, request, reception, true));
    return reception.ended_by_caller;
}

} // namespace zorvel::daemon
