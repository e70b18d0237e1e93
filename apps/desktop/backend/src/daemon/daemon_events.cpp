/*
 * Turns the text of a daemon event stream into counts the desktop page can show, and writes those
 * results as JSON. Control starts in desktop_daemon_event_poll_result, which splits the text into
 * lines and gathers "data:" lines in a pending list. At a blank line, and once more at the end,
 * flush_daemon_sse_envelope joins that list and has parse_daemon_event_envelope screen and decode
 * it. The envelopes collected this way go to desktop_daemon_event_result_from_envelopes, which
 * checks them again and tallies them. The first failure at any stage ends the whole poll, so no
 * partial summary is returned.
 */
#include <zorvel/activity/event_catalog.hpp>
#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <larkspan/desktop/daemon/daemon_events.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::daemon_events {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

namespace fields = zorvel::fields;

// Events are counted by category, never passed on.
constexpr auto k_event_flags = std::tuple{detail::k_token_flags,
                                          fields::constant("raw_event_returned", false),
                                          fields::constant("detail_json_returned", false),
                                          fields::nothing_returned()};

using Poll = DesktopDaemonEventPollResult;
using Payload = DesktopDaemonEventSubscriptionPayload;
using Start = DesktopDaemonEventSubscriptionStartResult;
using Stop = DesktopDaemonEventSubscriptionStopResult;

constexpr auto k_bucket_fields = std::tuple{fields::field("name", &CountBucket::name),
                                            fields::field("count", &CountBucket::count)};

// The category buckets are written through k_bucket_fields, so that tuple must stand above this
// one; k_payload_fields in turn nests this one.
constexpr auto k_poll_fields =
    std::tuple{fields::field("root", &Poll::root),
               fields::field("daemon_endpoint_configured", &Poll::daemon_endpoint_configured),
               fields::field("daemon_auth_used", &Poll::daemon_auth_used),
               fields::field("after_id", &Poll::after_id),
               fields::field("latest_event_id", &Poll::latest_event_id),
               fields::field("event_count", &Poll::event_count),
               fields::field("job_event_count", &Poll::job_event_count),
               fields::field("stream_error_count", &Poll::stream_error_count),
               fields::field("refresh_recommended", &Poll::refresh_recommended),
               fields::nested("category_counts", &Poll::category_counts, k_bucket_fields),
               k_event_flags};

constexpr auto k_payload_fields =
    std::tuple{fields::field("subscription_id", &Payload::subscription_id),
               fields::field("active", &Payload::active),
               fields::field("terminal", &Payload::terminal),
               fields::nested("result", &Payload::result, k_poll_fields),
               k_event_flags};

// event_name comes from the constant k_event_name and not from the result, so a caller of Start
// cannot set another name.
constexpr auto k_start_fields =
    std::tuple{fields::field("root", &Start::root),
               fields::field("daemon_endpoint_configured", &Start::daemon_endpoint_configured),
               fields::field("daemon_auth_used", &Start::daemon_auth_used),
               fields::field("subscription_started", &Start::subscription_started),
               fields::field("subscription_id", &Start::subscription_id),
               fields::constant("event_name", k_event_name),
               fields::field("after_id", &Start::after_id),
               k_event_flags};

constexpr auto k_stop_fields = std::tuple{fields::field("stopped", &Stop::stopped),
                                          fields::field("subscription_id", &Stop::subscription_id),
                                          k_event_flags};

// A reply of the daemon refused: the daemon's failure, never the caller's input.
ZorvelError refused_reply(std::string_view message) {
    // Sets no failure reason, unlike the parse failures below, which are marked
    // daemon_reply_invalid.
    return ZorvelError::peer(std::string(message));
}

// Shared by the screen in parse_daemon_event_envelope and the second check over the envelopes, so
// both refusals read the same.
constexpr std::string_view k_unsafe =
    "daemon event stream included unsafe fields; refusing to display it in desktop";

} // namespace

OrderedJson to_json(const DesktopDaemonEventPollResult& r) {
    return fields::write(r, k_poll_fields);
}

OrderedJson to_json(const DesktopDaemonEventSubscriptionPayload& p) {
    return fields::write(p, k_payload_fields);
}

OrderedJson to_json(const DesktopDaemonEventSubscriptionStartResult& r) {
    return fields::write(r, k_start_fields);
}

OrderedJson to_json(const DesktopDaemonEventSubscriptionStopResult& r) {
    return fields::write(r, k_stop_fields);
}

// Accepts the input as an object with named members or as an array read by position. A member that
// is missing leaves the struct's own default in place; the limit and the interval are not narrowed
// here beyond what a u64 holds.
zorvel::Result<DesktopDaemonEventInput> decode_desktop_daemon_event_input(const Json& value) {
    // The order is part of the array form: [7, null, 500] sets after_id to 7, leaves limit at its
    // default and sets interval_ms to 500. Moving a name here would change the meaning of such
    // arrays.
    static constexpr std::string_view k_fields[] = {"after_id", "limit", "interval_ms"};
    auto field = [&](std::size_t index) -> const Json* {
        if (value.is_object())
            return detail::optional(value, k_fields[index]);
        // A short array and an explicit null both count as "not given", so [7] is a valid input
        // that sets after_id alone.
        if (value.is_array() && index < value.size() && !value[index].is_null())
            return &value[index];
        return nullptr;
    };
    if (!value.is_object() && !value.is_array())
        return zorvel::fail(ZorvelError::json(
            detail::format_text("invalid type: {}, expected struct DesktopDaemonEventInput",
                                value.is_null() ? "null" : value.type_name())));
    // Extra elements have no field to go to, so they are refused rather than dropped. Objects are
    // not held to this length.
    if (value.is_array() && value.size() > 3)
        return zorvel::fail(ZorvelError::json("invalid length, expected at most 3 elements"));
    DesktopDaemonEventInput input;
    if (const Json* v = field(0)) {
        ZORVEL_TRY_ASSIGN(input.after_id, detail::read_signed(*v));
    }
    if (const Json* v = field(1)) {
        ZORVEL_TRY_ASSIGN(input.limit, detail::read_unsigned(*v, UINT64_MAX, "u64"));
    }
    if (const Json* v = field(2)) {
        ZORVEL_TRY_ASSIGN(input.interval_ms, detail::read_unsigned(*v, UINT64_MAX, "u64"));
    }
    return input;
}

// Decodes one event's JSON. Text that does not parse, a screen that cannot run and a member of the
// wrong type all end as daemon_reply_invalid with the cause appended; content the screen reports
// as a disclosure is refused with k_unsafe instead.
zorvel::Result<DaemonEventStreamEnvelope> parse_daemon_event_envelope(std::string_view text) {
    auto fail = [](const std::string& why) {
        return zorvel::fail(
            ZorvelError::peer("daemon event stream returned invalid redacted JSON: " + why,
                              zorvel::FailureReason::daemon_reply_invalid));
    };
    auto parsed = zorvel::json::parse(text);
    if (!parsed)
        return fail(parsed.error().text());
    // Each record passes the one reply screen, as every other reply of the daemon does.
    const auto screened = zorvel::daemon::screen_daemon_reply(
        *parsed, {.may_hold_true = daemon_transport::k_shown_true_flags});
    if (!screened)
        return fail(screened.error().text());
    if (screened->disclosure)
        return zorvel::fail(refused_reply(k_unsafe));
    // JSON that is valid but not an object, such as [1] or 7, gets past the parser and is stopped
    // here, before items() is used.
    const Json& object = *parsed;
    if (!object.is_object())
        return fail("invalid type: expected struct DaemonEventStreamEnvelope");
    DaemonEventStreamEnvelope envelope;
    for (const auto& [key, value] : object.items()) {
        // A null leaves the optional empty, the same as a missing member. Whether an event may
        // lack the value is decided later, when the envelopes are tallied.
        auto optional_int = [&](std::optional<std::int64_t>& out) -> zorvel::Result<void> {
            if (value.is_null())
                return {};
            ZORVEL_TRY_ASSIGN(out, detail::read_signed(value));
            return {};
        };
        auto optional_text = [&](std::optional<std::string>& out) -> zorvel::Result<void> {
            if (value.is_null())
                return {};
            ZORVEL_TRY_ASSIGN(out, detail::read_string(value));
            return {};
        };
        // Has no null case of its own: whatever the member holds goes to read_bool.
        auto flag = [&](bool& out) -> zorvel::Result<void> {
            ZORVEL_TRY_ASSIGN(out, detail::read_bool(value));
            return {};
        };
        // Stays a success for keys that land in extra. Those are kept, not ignored, because the
        // tally looks in extra for detail_json, file_contents and secret_values.
        zorvel::Result<void> read{};
        if (key == "id")
            read = optional_int(envelope.id);
        else if (key == "created_at")
            read = optional_int(envelope.created_at);
        else if (key == "kind")
            read = optional_text(envelope.kind);
        else if (key == "subject")
            read = optional_text(envelope.subject);
        else if (key == "code")
            read = optional_text(envelope.code);
        else if (key == "detail_json_returned")
            read = flag(envelope.detail_json_returned);
        else if (key == "file_contents_returned")
            read = flag(envelope.file_contents_returned);
        else if (key == "secret_values_returned")
            read = flag(envelope.secret_values_returned);
        else
            envelope.extra.emplace(key, value);
        if (!read)
            return fail(read.error().text());
    }
    return envelope;
}

// Ends one event: joins its data lines, decodes them and appends the envelope. With nothing
// pending it succeeds without adding anything, so repeated blank lines and the final call are
// harmless.
zorvel::Result<void> flush_daemon_sse_envelope(std::vector<std::string>& pending,
                                               std::vector<DaemonEventStreamEnvelope>& envelopes) {
    if (pending.empty())
        return {};
    std::string joined;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        // The server-sent events format joins the data lines of one event with newlines. JSON
        // split between tokens survives this: the lines {"id": and 7} become one object with a
        // newline before the 7.
        if (i > 0)
            joined.push_back('\n');
        joined += pending[i];
    }
    // Emptied before the parse, so a failed event does not leave its lines behind to be joined
    // with the next one.
    pending.clear();
    ZORVEL_TRY_ASSIGN(auto envelope, parse_daemon_event_envelope(joined));
    envelopes.push_back(std::move(envelope));
    return {};
}

zorvel::Result<DesktopDaemonEventPollResult> desktop_daemon_event_result_from_envelopes(
    const std::filesystem::path& root,
    std::int64_t after_id,
    bool daemon_auth_used,
    const std::vector<DaemonEventStreamEnvelope>& envelopes) {
    DesktopDaemonEventPollResult result;
    std::map<std::string, std::uint64_t, std::less<>> categories;
    for (const auto& e : envelopes) {
        // Runs before the code test, so a stream error is held to the same rule as an ordinary
        // event. One match refuses the whole batch.
        if (e.detail_json_returned || e.file_contents_returned || e.secret_values_returned
            || e.extra.contains("detail_json") || e.extra.contains("file_contents")
            || e.extra.contains("secret_values")
            || (e.subject && desktop_text_contains_secret_value(*e.subject)))
            return zorvel::fail(refused_reply(k_unsafe));
        // An envelope with a code is a stream error. It needs no id, kind or timestamp, and it
        // leaves event_count, the categories and latest_event_id untouched.
        if (e.code) {
            ++result.stream_error_count;
            continue;
        }
        if (!e.id)
            return zorvel::fail(
                refused_reply("daemon event stream returned an event without an id"));
        if (!e.kind)
            return zorvel::fail(
                refused_reply("daemon event stream returned an event without a kind"));
        if (!e.created_at)
            return zorvel::fail(
                refused_reply("daemon event stream returned an event without a created timestamp"));
        if (*e.kind == "daemon_job_status_changed")
            ++result.job_event_count;
        // Keeps the highest id rather than the last one seen: ids 5, 9, 7 give 9. With no events
        // it stays empty and does not fall back to after_id.
        if (!result.latest_event_id || *e.id > *result.latest_event_id)
            result.latest_event_id = e.id;
        // One event adds one to each category returned for its kind, so the bucket counts need not
        // sum to event_count.
        for (const auto category : zorvel::activity::event_filter_categories_for_kind(*e.kind))
            ++categories[std::string(category)];
        ++result.event_count;
    }
    result.root = zorvel::text::lossy_utf8(root.string());
    result.daemon_endpoint_configured = true;
    result.daemon_auth_used = daemon_auth_used;
    result.after_id = after_id;
    // Stream errors alone do not ask for a refresh, as they are left out of event_count.
    result.refresh_recommended = result.event_count > 0;
    // The map is ordered, so buckets come out sorted by name, whatever the order of the events.
    for (const auto& [name, count] : categories)
        result.category_counts.push_back({name, count});
    return result;
}

namespace {

// A "data:" line's text: the prefix and every leading white space dropped.
std::optional<std::string_view> data_text(std::string_view line) {
    // Other lines of the stream, such as "event:", "id:" and comment lines, give no value and are
    // skipped by the caller.
    if (!line.starts_with("data:"))
        return std::nullopt;
    // Five is the length of "data:".
    line.remove_prefix(5);
    // Leading blanks, tabs and the other ASCII white space; no daemon sends wider ones.
    while (!line.empty()
           && (line.front() == ' ' || line.front() == '\t' || line.front() == '\f'
               || line.front() == '\v' || line.front() == '\n' || line.front() == '\r'))
        line.remove_prefix(1);
    return line;
}

} // namespace

zorvel::Result<DesktopDaemonEventPollResult>
desktop_daemon_event_poll_result(const std::filesystem::path& root,
                                 std::int64_t after_id,
                                 std::string_view text,
                                 bool daemon_auth_used) {
    std::vector<std::string> pending;
    std::vector<DaemonEventStreamEnvelope> envelopes;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view piece = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        // Carriage returns go before the empty test. Otherwise the blank line of a CRLF stream
        // would still hold "\r" and would not end its event.
        while (piece.ends_with('\r'))
            piece.remove_suffix(1);
        if (piece.empty()) {
            ZORVEL_TRY(flush_daemon_sse_envelope(pending, envelopes));
        } else if (const auto data = data_text(piece)) {
            // Copied into a string of its own, since the list is joined later.
            pending.emplace_back(*data);
        }
    }
    // Covers text that stops without a closing blank line: the last event is still decoded and
    // counted.
    ZORVEL_TRY(flush_daemon_sse_envelope(pending, envelopes));
    return desktop_daemon_event_result_from_envelopes(root, after_id, daemon_auth_used, envelopes);
}

} // namespace larkspan::desktop::daemon_events
