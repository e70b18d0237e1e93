// The daemon's live event feed as the desktop reads it: the stream records, their
// metadata-only summary, the subscription thread that emits "larkspan-daemon-events", and
// the start, stop and poll operations behind the three commands.
#pragma once

#include <zorvel/daemon/client.hpp>
#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <larkspan/desktop/daemon/event_subscriptions.hpp>

namespace larkspan::desktop::daemon_events {

inline constexpr std::string_view k_event_name = "larkspan-daemon-events";
// A longer line or record is refused as a read failure instead of growing without end.
inline constexpr std::size_t k_max_line_bytes = 1 << 20;

struct DaemonEventStreamEnvelope {
    std::optional<std::int64_t> id;
    std::optional<std::string> kind;
    std::optional<std::string> subject;
    std::optional<std::int64_t> created_at;
    std::optional<std::string> code;
    bool detail_json_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    std::map<std::string, zorvel::json::Json> extra;
};

struct CountBucket {
    std::string name;
    std::uint64_t count = 0;
};

struct DesktopDaemonEventPollResult {
    std::string root;
    bool daemon_endpoint_configured = false;
    bool daemon_auth_used = false;
    std::int64_t after_id = 0;
    std::optional<std::int64_t> latest_event_id;
    std::uint64_t event_count = 0;
    std::uint64_t job_event_count = 0;
    std::uint64_t stream_error_count = 0;
    bool refresh_recommended = false;
    std::vector<CountBucket> category_counts;
};

struct DesktopDaemonEventSubscriptionPayload {
    std::string subscription_id;
    bool active = false;
    bool terminal = false;
    DesktopDaemonEventPollResult result;
};

struct DesktopDaemonEventInput {
    std::optional<std::int64_t> after_id{};
    std::optional<std::uint64_t> limit{};
    std::optional<std::uint64_t> interval_ms{};
};

struct DesktopDaemonEventSubscriptionStartResult {
    std::string root;
    bool daemon_endpoint_configured = false;
    bool daemon_auth_used = false;
    bool subscription_started = false;
    std::optional<std::string> subscription_id;
    std::int64_t after_id = 0;
};

struct DesktopDaemonEventSubscriptionStopResult {
    bool stopped = false;
    std::optional<std::string> subscription_id;
};

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopDaemonEventPollResult& result);
[[nodiscard]] zorvel::json::OrderedJson
to_json(const DesktopDaemonEventSubscriptionPayload& payload);
[[nodiscard]] zorvel::json::OrderedJson
to_json(const DesktopDaemonEventSubscriptionStartResult& result);
[[nodiscard]] zorvel::json::OrderedJson
to_json(const DesktopDaemonEventSubscriptionStopResult& result);

// The command input (an object or the array of its three fields); the reader's errors.
[[nodiscard]] zorvel::Result<DesktopDaemonEventInput>
decode_desktop_daemon_event_input(const zorvel::json::Json& value);

// One record's text: exactly one JSON object, white space around it allowed.
[[nodiscard]] zorvel::Result<DaemonEventStreamEnvelope>
parse_daemon_event_envelope(std::string_view text);

// Joins the pending data texts with "\n", empties them, and appends the parsed record.
[[nodiscard]] zorvel::Result<void>
flush_daemon_sse_envelope(std::vector<std::string>& pending,
                          std::vector<DaemonEventStreamEnvelope>& envelopes);

// The metadata summary of a batch, or the first refusal.
[[nodiscard]] zorvel::Result<DesktopDaemonEventPollResult>
desktop_daemon_event_result_from_envelopes(const std::filesystem::path& root,
                                           std::int64_t after_id,
                                           bool daemon_auth_used,
                                           const std::vector<DaemonEventStreamEnvelope>& envelopes);

// The summary of a finished stream text (the one-shot poll's body).
[[nodiscard]] zorvel::Result<DesktopDaemonEventPollResult>
desktop_daemon_event_poll_result(const std::filesystem::path& root,
                                 std::int64_t after_id,
                                 std::string_view text,
                                 bool daemon_auth_used);

// Sends one event to the page; callable from any thread.
using EventEmitter = std::function<void(std::string event, std::string payload_json)>;

struct SubscriptionThreadInput {
    EventEmitter emit;
    std::filesystem::path root;
    std::string subscription_id;
    // The daemon to read from (with its token) and the stream's path and query.
    zorvel::daemon::DaemonTarget daemon;
    std::string stream_path;
    bool daemon_auth_used = false;
    std::int64_t after_id = 0;
    std::shared_ptr<std::atomic<bool>> stop;
    // How long the stream may send nothing before the read fails.
    std::chrono::milliseconds read_limit{30'000};
};

// Reads the stream to its end and emits one payload per record and the end payload;
// returns the failure otherwise (the caller emits the failure payload).
[[nodiscard]] zorvel::Result<void>
desktop_daemon_event_subscription_thread(const SubscriptionThreadInput& input);

// The thread body: the reader, then on a failure one standard-error line and the failure
// payload.
void run_daemon_event_subscription(const SubscriptionThreadInput& input);

// Takes the current subscription out of the state and sets its stop flag.
void cancel_existing_daemon_event_subscription(DesktopDaemonEventSubscriptions& state);

[[nodiscard]] zorvel::Result<DesktopDaemonEventSubscriptionStartResult>
start_daemon_event_subscription_for_root(
    EventEmitter emit,
    DesktopDaemonEventSubscriptions& state,
    const std::filesystem::path& root,
    const DesktopDaemonEventInput& input,
    std::chrono::milliseconds read_limit = std::chrono::milliseconds(30'000));

[[nodiscard]] zorvel::Result<DesktopDaemonEventSubscriptionStopResult>
stop_daemon_event_subscription_for_state(DesktopDaemonEventSubscriptions& state,
                                         const std::optional<std::string>& subscription_id);

[[nodiscard]] zorvel::Result<DesktopDaemonEventPollResult>
poll_daemon_events_for_root(const std::filesystem::path& root,
                            const DesktopDaemonEventInput& input);

} // namespace larkspan::desktop::daemon_events
