#include "../text_format.hpp"

#include <larkspan/desktop/cloud_sync/workspace_sync.hpp>
#include <larkspan/desktop/daemon_api.hpp>
#include <larkspan/desktop/daemon_transport.hpp>
#include <larkspan/desktop/redaction.hpp>

namespace larkspan::desktop {

namespace {

namespace transport = daemon_transport;
using zorvel::ZorvelError;
using zorvel::json::OrderedJson;

zorvel::Result<OrderedJson> run_sync_request(const std::filesystem::path& root,
                                             const daemon_api::DaemonRequest& request,
                                             const daemon_api::Query& query) {
    const std::string_view label = request.operation_label;
    ZORVEL_TRY_ASSIGN(const auto metadata, transport::daemon_metadata_for_operation(root, label));
    ZORVEL_TRY_ASSIGN(const auto token, transport::daemon_auth_token(metadata, label));
    ZORVEL_TRY_ASSIGN(auto url, transport::desktop_daemon_url(metadata, request.path, label));
    url = query.append_to(std::move(url));
    ZORVEL_TRY_ASSIGN(const auto reply,
                      transport::desktop_daemon_reply(
                          request.method, url, token, request.request_label, request.limit));
    // The body is tested before the status: a non-JSON error page fails here.
    auto parsed = zorvel::json::parse_ordered(reply.body);
    if (!parsed)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "daemon {} response was not valid redacted JSON: {}", label, parsed.error().text())));
    if (reply.status < 200 || reply.status > 299) {
        std::string text = "daemon rejected the request";
        if (parsed->is_object()) {
            const auto error = parsed->find("error");
            if (error != parsed->end() && error->is_string())
                text = error->get<std::string>();
        }
        const std::string status = reply.reason.empty()
                                       ? std::to_string(reply.status)
                                       : std::to_string(reply.status) + " " + reply.reason;
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("daemon {} request failed with status {}: {}",
                                label,
                                status,
                                redact_error_text(text))));
    }
    return std::move(*parsed);
}

} // namespace

zorvel::Result<OrderedJson> run_workspace_sync_now_for_root(const std::filesystem::path& root,
                                                            bool dry_run) {
    daemon_api::Query query;
    query.flag("dry_run", dry_run);
    return run_sync_request(root, daemon_api::k_sync_now, query);
}

zorvel::Result<OrderedJson> run_workspace_sync_pull_for_root(const std::filesystem::path& root) {
    return run_sync_request(root, daemon_api::k_sync_pull, daemon_api::Query{});
}

} // namespace larkspan::desktop
