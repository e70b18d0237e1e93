#include "../support/text_format.hpp"

#include <zorvel/support/text.hpp>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <larkspan/desktop/bridge/command_guard.hpp>
#include <larkspan/desktop/daemon/daemon_events.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/transport_text.hpp>

namespace larkspan::desktop::daemon_events {

using zorvel::ZorvelError;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

ZorvelError invalid(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

std::string reason_phrase(long status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "";
    }
}

// The reading state of one stream: the partial line, the pending data texts of the record
// being read and the cursor, which never decreases.
class StreamReader {
public:
    explicit StreamReader(const SubscriptionThreadInput& input)
        : input_(input)
        , cursor_(input.after_id)
        , last_byte_(Clock::now()) {}

    // Feeds received bytes; false once the stream must end (a failure or the stop flag).
    bool feed(std::string_view bytes) {
        last_byte_ = Clock::now();
        for (const char c : bytes) {
            if (c != '\n') {
                if (line_.size() >= k_max_line_bytes)
                    return fail(invalid(detail::format_text(
                        "daemon event stream read failed: line longer than {} bytes",
                        k_max_line_bytes)));
                line_.push_back(c);
                continue;
            }
            if (!take_line())
                return false;
            if (input_.stop->load())
                return false;
        }
        return true;
    }

    // Called about once a second and on progress: stop flag and the silence limit.
    bool keep_going() {
        if (input_.stop->load())
            return false;
        if (Clock::now() - last_byte_ > input_.read_limit)
            return fail(invalid("daemon event stream read failed: operation timed out"));
        return true;
    }

    // End of the stream or stop: a last partial line and the pending record, then the end
    // payload.
    zorvel::Result<void> finish() {
        if (failure_)
            return zorvel::fail(*failure_);
        if (!line_.empty() && !take_line())
            return zorvel::fail(*failure_);
        ZORVEL_TRY(flush());
        DesktopDaemonEventSubscriptionPayload end;
        end.subscription_id = input_.subscription_id;
        end.terminal = true;
        end.result = empty_result(cursor_);
        emit(end);
        return {};
    }

    void set_failure(ZorvelError error) { failure_ = std::move(error); }

    [[nodiscard]] bool failed() const { return failure_.has_value(); }

    [[nodiscard]] const ZorvelError& failure() const { return *failure_; }

private:
    bool fail(ZorvelError error) {
        failure_ = std::move(error);
        return false;
    }

    bool take_line() {
        std::string_view line = line_;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        if (!zorvel::text::is_valid_utf8(line))
            return fail(invalid("daemon event stream read failed: stream did not contain "
                                "valid UTF-8"));
        bool ok = true;
        if (line.empty()) {
            auto flushed = flush();
            if (!flushed)
                ok = fail(flushed.error());
        } else if (line.starts_with("data:")) {
            line.remove_prefix(5);
            while (!line.empty()
                   && (line.front() == ' ' || line.front() == '\t' || line.front() == '\f'
                       || line.front() == '\v'))
                line.remove_prefix(1);
            pending_bytes_ += line.size();
            if (pending_bytes_ > k_max_line_bytes)
                ok = fail(invalid(detail::format_text(
                    "daemon event stream read failed: record longer than {} bytes",
                    k_max_line_bytes)));
            else
                pending_.emplace_back(line);
        }
        line_.clear();
        return ok;
    }

    zorvel::Result<void> flush() {
        std::vector<DaemonEventStreamEnvelope> envelopes;
        pending_bytes_ = 0;
        ZORVEL_TRY(flush_daemon_sse_envelope(pending_, envelopes));
        if (envelopes.empty())
            return {};
        ZORVEL_TRY_ASSIGN(auto summary,
                          desktop_daemon_event_result_from_envelopes(
                              input_.root, cursor_, input_.daemon_auth_used, envelopes));
        DesktopDaemonEventSubscriptionPayload payload;
        payload.subscription_id = input_.subscription_id;
        payload.active = true;
        payload.result = summary;
        emit(payload);
        if (summary.latest_event_id && *summary.latest_event_id > cursor_)
            cursor_ = *summary.latest_event_id;
        return {};
    }

    DesktopDaemonEventPollResult empty_result(std::int64_t after_id) const {
        DesktopDaemonEventPollResult result;
        result.root = zorvel::text::lossy_utf8(input_.root.string());
        result.daemon_endpoint_configured = true;
        result.daemon_auth_used = input_.daemon_auth_used;
        result.after_id = after_id;
        return result;
    }

    void emit(const DesktopDaemonEventSubscriptionPayload& payload) const {
        input_.emit(std::string(k_event_name), zorvel::json::dump_compact(to_json(payload)));
    }

    const SubscriptionThreadInput& input_;
    std::int64_t cursor_;
    Clock::time_point last_byte_;
    std::string line_;
    std::vector<std::string> pending_;
    std::size_t pending_bytes_ = 0;
    std::optional<ZorvelError> failure_;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* reader = static_cast<StreamReader*>(user);
    return reader->feed(std::string_view(data, size * count)) ? size * count : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<StreamReader*>(user)->keep_going() ? 0 : 1;
}

struct HeaderList {
    curl_slist* list = nullptr;

    ~HeaderList() { curl_slist_free_all(list); }
};

} // namespace

zorvel::Result<void>
desktop_daemon_event_subscription_thread(const SubscriptionThreadInput& input) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return zorvel::fail(
            invalid("desktop daemon event stream HTTP client could not be created: out of memory"));
    CURL* h = curl.get();
    StreamReader reader(input);
    HeaderList headers;
    headers.list = curl_slist_append(headers.list, "Accept:");
    if (input.token)
        headers.list =
            curl_slist_append(headers.list, ("Authorization: Bearer " + *input.token).c_str());
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, input.stream_url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 8192L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reader);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &reader);

    // The status is checked before any body byte is read as a record.
    struct StatusGate {
        CURL* h;
        StreamReader* reader;
        bool checked = false;
    } gate{h, &reader};

    curl_easy_setopt(
        h,
        CURLOPT_HEADERFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* user) -> std::size_t {
            auto* g = static_cast<StatusGate*>(user);
            const std::string_view line(data, size * count);
            if (line == "\r\n" || line == "\n") {
                long status = 0;
                curl_easy_getinfo(g->h, CURLINFO_RESPONSE_CODE, &status);
                g->checked = true;
                if (status < 200 || status > 299) {
                    const std::string reason = reason_phrase(status);
                    g->reader->set_failure(invalid(
                        detail::format_text("daemon event stream request failed with status {}{}",
                                            status,
                                            reason.empty() ? "" : " " + reason)));
                    return 0;
                }
            }
            return size * count;
        });
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &gate);

    const CURLcode code = curl_easy_perform(h);
    if (reader.failed())
        return zorvel::fail(reader.failure());
    if (code != CURLE_OK && !input.stop->load()) {
        const std::string description =
            transport_failure_text("the local daemon", input.stream_url, code, h);
        const bool reading = gate.checked;
        return zorvel::fail(
            invalid(detail::format_text(reading ? "daemon event stream read failed: {}"
                                                : "daemon event stream request failed: {}",
                                        redact_error_text(description))));
    }
    return reader.finish();
}

void run_daemon_event_subscription(const SubscriptionThreadInput& input) {
    auto outcome = desktop_daemon_event_subscription_thread(input);
    if (outcome)
        return;
    std::fprintf(stderr,
                 "Larkspan desktop daemon event subscription stopped: %s\n",
                 redact_error_text(outcome.error().message()).c_str());
    DesktopDaemonEventSubscriptionPayload payload;
    payload.subscription_id = input.subscription_id;
    payload.terminal = true;
    payload.result.root = zorvel::text::lossy_utf8(input.root.string());
    payload.result.daemon_endpoint_configured = true;
    payload.result.daemon_auth_used = input.daemon_auth_used;
    payload.result.after_id = input.after_id;
    payload.result.stream_error_count = 1;
    input.emit(std::string(k_event_name), zorvel::json::dump_compact(to_json(payload)));
}

void cancel_existing_daemon_event_subscription(DesktopDaemonEventSubscriptions& state) {
    std::lock_guard guard(state.lock);
    if (state.current) {
        state.current->stop->store(true);
        state.current.reset();
    }
}

namespace {

struct StreamTarget {
    daemon_transport::DaemonEndpointMetadata metadata;
    std::optional<std::string> token;
    std::string url;
};

// The endpoint file (absent: nothing to follow), this root's daemon on loopback, the
// token and the stream URL.
zorvel::Result<std::optional<StreamTarget>> stream_target(const fs::path& root,
                                                          std::int64_t after_id,
                                                          const DesktopDaemonEventInput& input,
                                                          bool once,
                                                          std::string_view operation) {
    ZORVEL_TRY_ASSIGN(auto metadata, daemon_transport::read_daemon_endpoint_metadata(root));
    if (!metadata)
        return std::optional<StreamTarget>();
    if (!daemon_transport::daemon_health_root_matches(root, metadata->root))
        return zorvel::fail(invalid(detail::format_text(
            "daemon endpoint metadata points at a different workspace root; cannot {}",
            operation)));
    // The bearer token only ever goes to a daemon on this machine.
    if (!daemon_transport::is_loopback_http_url(metadata->endpoint))
        return zorvel::fail(invalid(detail::format_text(
            "daemon endpoint metadata must name a loopback http address; cannot {}", operation)));
    ZORVEL_TRY_ASSIGN(auto token, daemon_transport::daemon_auth_token(*metadata, operation));
    ZORVEL_TRY_ASSIGN(auto url,
                      daemon_transport::desktop_daemon_event_stream_url(
                          *metadata, after_id, input.limit, input.interval_ms, once));
    return std::optional<StreamTarget>(
        StreamTarget{std::move(*metadata), std::move(token), std::move(url)});
}

std::string new_subscription_id() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos =
        since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return detail::format_text("daemon-events-{}-{}",
                               static_cast<std::int64_t>(::getpid()),
                               static_cast<std::int64_t>(nanos));
}

} // namespace

zorvel::Result<DesktopDaemonEventSubscriptionStartResult>
start_daemon_event_subscription_for_root(EventEmitter emit,
                                         DesktopDaemonEventSubscriptions& state,
                                         const fs::path& root,
                                         const DesktopDaemonEventInput& input,
                                         std::chrono::milliseconds read_limit) {
    DesktopDaemonEventSubscriptionStartResult result;
    result.root = zorvel::text::lossy_utf8(root.string());
    result.after_id = input.after_id.value_or(0) > 0 ? *input.after_id : 0;
    ZORVEL_TRY_ASSIGN(
        auto target,
        stream_target(root, result.after_id, input, false, "subscribe to daemon events"));
    if (!target)
        return result;

    auto thread_input = std::make_shared<SubscriptionThreadInput>();
    thread_input->emit = std::move(emit);
    thread_input->root = root;
    thread_input->subscription_id = new_subscription_id();
    thread_input->stream_url = target->url;
    thread_input->token = target->token;
    thread_input->daemon_auth_used = target->metadata.auth_required;
    thread_input->after_id = result.after_id;
    thread_input->stop = std::make_shared<std::atomic<bool>>(false);
    thread_input->read_limit = read_limit;

    cancel_existing_daemon_event_subscription(state);
    {
        std::lock_guard guard(state.lock);
        state.current = DesktopDaemonEventSubscriptions::Current{thread_input->subscription_id,
                                                                 thread_input->stop};
    }
    try {
        std::thread([thread_input] {
            // Linux keeps 15 bytes of a thread name.
            pthread_setname_np(pthread_self(), "larkspan-daemon");
            // A throw ends this subscription only, counted as one crash.
            (void)guard_callback("daemon event subscription",
                                 [&] { run_daemon_event_subscription(*thread_input); });
        }).detach();
    } catch (const std::system_error& error) {
        return zorvel::fail(invalid(detail::format_text(
            "desktop daemon event subscription could not start: {}", std::string(error.what()))));
    }
    result.daemon_endpoint_configured = true;
    result.daemon_auth_used = target->metadata.auth_required;
    result.subscription_started = true;
    result.subscription_id = thread_input->subscription_id;
    return result;
}

zorvel::Result<DesktopDaemonEventSubscriptionStopResult>
stop_daemon_event_subscription_for_state(DesktopDaemonEventSubscriptions& state,
                                         const std::optional<std::string>& subscription_id) {
    std::lock_guard guard(state.lock);
    if (!state.current || (subscription_id && *subscription_id != state.current->id))
        return DesktopDaemonEventSubscriptionStopResult{false, subscription_id};
    state.current->stop->store(true);
    DesktopDaemonEventSubscriptionStopResult result{true, state.current->id};
    state.current.reset();
    return result;
}

zorvel::Result<DesktopDaemonEventPollResult>
poll_daemon_events_for_root(const fs::path& root, const DesktopDaemonEventInput& input) {
    const std::int64_t after_id = input.after_id.value_or(0) > 0 ? *input.after_id : 0;
    ZORVEL_TRY_ASSIGN(auto target,
                      stream_target(root, after_id, input, true, "poll daemon events"));
    if (!target) {
        DesktopDaemonEventPollResult empty;
        empty.root = zorvel::text::lossy_utf8(root.string());
        empty.after_id = after_id;
        return empty;
    }
    ZORVEL_TRY_ASSIGN(
        auto text,
        daemon_transport::desktop_daemon_text(
            daemon_transport::HttpMethod::Get, target->url, target->token, "daemon event poll"));
    return desktop_daemon_event_poll_result(root, after_id, text, target->metadata.auth_required);
}

} // namespace larkspan::desktop::daemon_events
