/*
 * Carries a ZorvelFS command to the workspace's daemon and shapes what comes back. A caller opens
 * a call for a root, sends one or more requests through it, and wraps the outcome with
 * result_with. Failures are sorted by whose fault they are: refuse blames the caller's command,
 * refuse_reply blames the daemon.
 */
#include "daemon_call.hpp"

#include <zorvel/support/text.hpp>

namespace larkspan::desktop::zorvelfs::detail {

namespace transport = daemon_transport;
using zorvel::ZorvelError;

zorvel::ZorvelError refuse(std::string message) {
    return ZorvelError::invalid_command(std::move(message));
}

zorvel::ZorvelError refuse_reply(std::string message) {
    return ZorvelError::peer(std::move(message));
}

// Just InvalidCommand is rewritten as a peer failure with the same text; success and errors of
// other kinds pass through unchanged.
Result<void> reply_check(Result<void> checked) {
    if (!checked && checked.error().kind() == zorvel::ErrorKind::InvalidCommand)
        return zorvel::fail(refuse_reply(checked.error().text()));
    return checked;
}

Result<DaemonCall> open_daemon_call(const std::filesystem::path& root,
                                    const DaemonRequest& request) {
    return transport::prepare_daemon_request(root, "", request.operation_label);
}

Result<std::optional<DaemonCall>> open_daemon_call_if_configured(const std::filesystem::path& root,
                                                                 const DaemonRequest& request) {
    auto call = open_daemon_call(root, request);
    // A missing endpoint is a success holding an empty optional. Other failures stay errors, so
    // callers must check the result first and the optional second.
    if (!call && call.error().reason() == zorvel::FailureReason::daemon_no_endpoint)
        return std::optional<DaemonCall>{};
    if (!call)
        return zorvel::fail(std::move(call).error());
    return std::optional<DaemonCall>(std::move(*call));
}

Result<Json> send_daemon_request(const DaemonCall& call,
                                 const DaemonRequest& request,
                                 std::string_view path,
                                 const Query& query) {
    // The path is set on a copy, so one opened call can serve several requests without a path
    // leaking from one to the next.
    DaemonCall sent = call;
    sent.path = query.append_to(std::string(path));
    return transport::desktop_daemon_json(
        sent, request.method, request.request_label, request.limit);
}

zorvel::ZorvelError reply_not_readable(const DaemonRequest& request) {
    return transport::desktop_reply_invalid(request.request_label);
}

std::string display_root(const std::filesystem::path& root) {
    return zorvel::text::lossy_utf8(root.string());
}

namespace {

struct ResultHead {
    std::string root;
    bool daemon_endpoint_configured = false;
    bool daemon_auth_used = false;
};

constexpr auto k_head_fields =
    std::tuple{fields::field("root", &ResultHead::root),
               fields::field("daemon_endpoint_configured", &ResultHead::daemon_endpoint_configured),
               fields::field("daemon_auth_used", &ResultHead::daemon_auth_used)};

} // namespace

OrderedJson result_with(const std::filesystem::path& root,
                        bool endpoint_configured,
                        bool auth_used,
                        const OrderedJson& body) {
    OrderedJson out = fields::write(ResultHead{display_root(root), endpoint_configured, auth_used},
                                    k_head_fields);
    // The order fixes both layout and precedence: body may replace a head member, and the closing
    // flags, written last, replace a body member of the same name.
    out.update(body);
    out.update(fields::write(ResultHead{}, k_closing_fields));
    return out;
}

} // namespace larkspan::desktop::zorvelfs::detail
