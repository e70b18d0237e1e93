#include <zorvel/daemon/reply_screen.hpp>

#include <larkspan/desktop/cloud_sync/workspace_sync.hpp>
#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop {

namespace {

namespace transport = daemon_transport;
using zorvel::ZorvelError;
using zorvel::json::OrderedJson;

zorvel::Result<PreparedSyncRequest> prepare(const std::filesystem::path& root,
                                            const daemon_api::DaemonRequest& request,
                                            const daemon_api::Query& query) {
    ZORVEL_TRY_ASSIGN(auto call,
                      transport::prepare_daemon_request(root,
                                                        query.append_to(std::string(request.path)),
                                                        request.operation_label));
    return PreparedSyncRequest{.request = &request, .call = std::move(call)};
}

} // namespace

zorvel::Result<PreparedSyncRequest> prepare_workspace_sync_now(const std::filesystem::path& root,
                                                               bool dry_run) {
    daemon_api::Query query;
    query.flag("dry_run", dry_run);
    return prepare(root, daemon_api::k_sync_now, query);
}

zorvel::Result<PreparedSyncRequest> prepare_workspace_sync_pull(const std::filesystem::path& root) {
    return prepare(root, daemon_api::k_sync_pull, daemon_api::Query{});
}

zorvel::Result<OrderedJson> send_workspace_sync_request(const PreparedSyncRequest& prepared) {
    const auto& request = *prepared.request;
    const std::string_view label = request.operation_label;
    ZORVEL_TRY_ASSIGN(const auto reply,
                      transport::desktop_daemon_reply(
                          prepared.call, request.method, request.request_label, request.limit));
    // The body is tested before the status: a non-JSON error page fails here.
    auto parsed = zorvel::json::parse_ordered(reply.body);
    if (!parsed)
        return zorvel::fail(ZorvelError::peer(
            detail::format_text("daemon {} response was not valid redacted JSON: {}",
                                label,
                                redact_error_text(parsed.error().text())),
            zorvel::FailureReason::daemon_reply_invalid));
    // The same screen as every other daemon reply, keeping the daemon's member order.
    if (auto screened = zorvel::daemon::screen_daemon_reply(*parsed, {}); !screened)
        return zorvel::fail(transport::desktop_request_failure(screened.error(), label));
    if (reply.status < 200 || reply.status > 299) {
        std::string text = "daemon rejected the request";
        if (parsed->is_object()) {
            const auto error = parsed->find("error");
            if (error != parsed->end() && error->is_string())
                text = error->get<std::string>();
        }
        const std::string_view phrase = transport::http_reason_phrase(reply.status);
        const std::string status = phrase.empty()
                                       ? std::to_string(reply.status)
                                       : std::to_string(reply.status) + " " + std::string(phrase);
        return zorvel::fail(
            ZorvelError::peer(detail::format_text("daemon {} request failed with status {}: {}",
                                                  label,
                                                  status,
                                                  redact_error_text(text)),
                              zorvel::daemon::status_reason(reply.status)));
    }
    return std::move(*parsed);
}

zorvel::Result<OrderedJson> run_workspace_sync_now_for_root(const std::filesystem::path& root,
                                                            bool dry_run) {
    ZORVEL_TRY_ASSIGN(const auto prepared, prepare_workspace_sync_now(root, dry_run));
    return send_workspace_sync_request(prepared);
}

zorvel::Result<OrderedJson> run_workspace_sync_pull_for_root(const std::filesystem::path& root) {
    ZORVEL_TRY_ASSIGN(const auto prepared, prepare_workspace_sync_pull(root));
    return send_workspace_sync_request(prepared);
}

} // namespace larkspan::desktop
