/*
 * Sends the desktop's requests to the daemon and gives their failures wording that names the
 * request. desktop_daemon_json and desktop_daemon_text both build the request with request_of,
 * fetch, and pass a failure through sent_failure, which sorts out a refused token before handing
 * other errors to desktop_request_failure. JSON replies are then screened before they are
 * returned, while text is made valid UTF-8 and measured again. desktop_daemon_reply returns the
 * plain exchange, leaving its content to the caller.
 */
#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/support/text.hpp>

#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::daemon_transport {

using zorvel::FailureReason;
using zorvel::ZorvelError;
using zorvel::json::Json;
namespace core = zorvel::daemon;

namespace {

// A null body means no JSON body is set at all, which differs from a body holding the JSON value
// null: that one is sent as the text "null".
core::DaemonRequest request_of(const DaemonCall& call,
                               HttpMethod method,
                               std::chrono::milliseconds limit,
                               const Json* body) {
    core::DaemonRequest request{.method = method, .target = call.path, .limit = limit};
    if (body != nullptr)
        request.json_body = zorvel::json::dump_compact(*body);
    return request;
}

// One body for both JSON types, so plain and ordered replies are held to the same rule. The reply
// is taken by mutable reference and screened in place.
template <class J>
zorvel::Result<void> screen_reply(J& reply, std::string_view request_label) {
    // The page is this machine's user's own: paths stay, secret-named members do not.
    auto findings = core::screen_daemon_reply(reply, {.may_hold_true = k_shown_true_flags});
    // Two different outcomes: an error means the screening itself failed, while a disclosure means
    // it worked and found something the page must not get.
    if (!findings)
        return zorvel::fail(desktop_request_failure(findings.error(), request_label));
    if (findings->disclosure)
        return zorvel::fail(ZorvelError::peer(
            detail::format_text("daemon {} response included unsafe fields; refusing to display "
                                "it in desktop",
                                request_label),
            FailureReason::daemon_reply_unsafe));
    return {};
}

} // namespace

zorvel::Result<void> screen_desktop_reply(Json& reply, std::string_view request_label) {
    return screen_reply(reply, request_label);
}

zorvel::Result<void> screen_desktop_reply(zorvel::json::OrderedJson& reply,
                                          std::string_view request_label) {
    return screen_reply(reply, request_label);
}

// For an unreadable reply the original text is replaced by a fixed message. Other errors keep
// their text behind the label: "jobs" and "timed out" give "daemon jobs timed out".
ZorvelError desktop_request_failure(const ZorvelError& error, std::string_view request_label) {
    if (error.reason() == FailureReason::daemon_reply_invalid)
        return desktop_reply_invalid(request_label);
    return error.with_text(detail::format_text("daemon {} {}", request_label, error.text()));
}

ZorvelError desktop_reply_invalid(std::string_view request_label) {
    return ZorvelError::peer(
        detail::format_text("daemon {} reply could not be read: zorveld did not send the JSON "
                            "this app expects",
                            request_label),
        FailureReason::daemon_reply_invalid);
}

namespace {

// A 401 blames the token only when one was sent: a daemon whose endpoint file says it needs
// none and that refuses anyway is not running as its file says.
ZorvelError sent_failure(const DaemonCall& call,
                         const ZorvelError& error,
                         std::string_view request_label) {
    // An empty token counts as none sent, the same as a missing one.
    const bool sent = call.daemon.token.has_value() && !call.daemon.token->empty();
    if (error.reason() != FailureReason::daemon_token_refused || sent)
        return desktop_request_failure(error, request_label);
    return ZorvelError::peer(
        detail::format_text("daemon {} was refused as unauthorized, though its endpoint file "
                            "says it needs no token and none was sent; restart zorveld so it "
                            "writes its endpoint file again",
                            request_label),
        FailureReason::daemon_request_rejected);
}

} // namespace

zorvel::Result<Json> desktop_daemon_json(const DaemonCall& call,
                                         HttpMethod method,
                                         std::string_view request_label,
                                         std::chrono::milliseconds limit,
                                         const Json* body) {
    // The fetch error is worded first, because the screen needs a reply to work on. Callers
    // receive the JSON after screening, so they need not call screen_desktop_reply again.
    auto reply = core::fetch_json(call.daemon, request_of(call, method, limit, body));
    if (!reply)
        return zorvel::fail(sent_failure(call, reply.error(), request_label));
    ZORVEL_TRY(screen_desktop_reply(*reply, request_label));
    return std::move(*reply);
}

zorvel::Result<std::string> desktop_daemon_text(const DaemonCall& call,
                                                HttpMethod method,
                                                std::string_view request_label,
                                                std::chrono::milliseconds limit) {
    auto body = core::fetch_text(call.daemon, request_of(call, method, limit, nullptr));
    if (!body)
        return zorvel::fail(sent_failure(call, body.error(), request_label));
    // Each invalid byte becomes a three-byte replacement, so the text is bounded again.
    std::string text = zorvel::text::lossy_utf8(*body);
    // For example, 6 MiB of invalid bytes grows to 18 MiB, over the limit even though the body
    // received was well under it.
    if (text.size() > k_max_daemon_reply_bytes)
        return zorvel::fail(ZorvelError::peer(
            detail::format_text("daemon {} response was larger than 16 MiB", request_label),
            FailureReason::daemon_reply_too_large));
    return text;
}

// Neither parses nor screens what came back, and words a failure without the token check in
// sent_failure. A caller that decodes JSON from it can pass that through screen_desktop_reply.
zorvel::Result<DaemonReply> desktop_daemon_reply(const DaemonCall& call,
                                                 HttpMethod method,
                                                 std::string_view request_label,
                                                 std::chrono::milliseconds limit) {
    auto reply = core::exchange(call.daemon, request_of(call, method, limit, nullptr));
    if (!reply)
        return zorvel::fail(desktop_request_failure(reply.error(), request_label));
    return std::move(*reply);
}

} // namespace larkspan::desktop::daemon_transport
