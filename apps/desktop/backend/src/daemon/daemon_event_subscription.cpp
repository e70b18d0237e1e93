#include <zorvel/support/text.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <larkspan/desktop/daemon/daemon_events.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/shell/crash_hook.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::daemon_events {

using zorvel::ZorvelError;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

ZorvelError invalid(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

// What the daemon's stream held that cannot be read as records.
ZorvelError unreadable(std::string text) {
    return ZorvelError::peer(std::move(text), zorvel::FailureReason::daemon_reply_invalid);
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
                    return fail(unreadable(detail::format_text(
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
            return fail(ZorvelError::peer("daemon event stream read failed: operation timed out",
                                          zorvel::FailureReason::daemon_timed_out));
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
            return fail(unreadable("daemon event stream read failed: stream did not contain "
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
                ok = fail(unreadable(detail::format_text(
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

} // namespace

zorvel::Result<void>
desktop_daemon_event_subscription_thread(const SubscriptionThreadInput& input) {
    StreamReader reader(input);
    const zorvel::daemon::StreamHandlers handlers{
        .on_data = [&reader](std::string_view bytes) { return reader.feed(bytes); },
        .keep_going = [&reader] { return reader.keep_going(); }};
    auto streamed = zorvel::daemon::stream(
        input.daemon,
        zorvel::daemon::DaemonRequest{.method = zorvel::daemon::Method::get,
                                      .target = input.stream_path,
                                      .limit = std::chrono::milliseconds(5000)},
        handlers);
    if (reader.failed())
        return zorvel::fail(reader.failure());
    if (!streamed && !input.stop->load())
        return zorvel::fail(
            daemon_transport::desktop_request_failure(streamed.error(), "event stream"));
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

// The workspace's daemon and the stream path; none when the workspace has no endpoint file
// (nothing to follow).
zorvel::Result<std::optional<daemon_transport::DaemonCall>>
stream_target(const fs::path& root,
              std::int64_t after_id,
              const DesktopDaemonEventInput& input,
              bool once,
              std::string_view operation) {
    auto call = daemon_transport::prepare_daemon_request(
        root,
        daemon_transport::desktop_daemon_event_stream_path(
            after_id, input.limit, input.interval_ms, once),
        operation);
    if (!call && call.error().reason() == zorvel::FailureReason::daemon_no_endpoint)
        return std::optional<daemon_transport::DaemonCall>();
    if (!call)
        return zorvel::fail(std::move(call).error());
    return std::optional<daemon_transport::DaemonCall>(std::move(*call));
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
    thread_input->daemon = target->daemon;
    thread_input->stream_path = target->path;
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
    ZORVEL_TRY_ASSIGN(auto text,
                      daemon_transport::desktop_daemon_text(
                          *target, daemon_transport::HttpMethod::get, "daemon event poll"));
    return desktop_daemon_event_poll_result(root, after_id, text, target->metadata.auth_required);
}

} // namespace larkspan::desktop::daemon_events
