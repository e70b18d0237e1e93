#include <zorvel/daemon/client.hpp>
#include <zorvel/daemon/reply_screen.hpp>

#include <larkspan/desktop/cloud_sync/workspace_sync.hpp>
#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>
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
    // A refusal says the daemon's own words, as every other daemon request does.
    if (reply.status < 200 || reply.status > 299)
        return zorvel::fail(transport::desktop_request_failure(
            zorvel::daemon::refused_reply_failure(
                reply.status,
                reply.body,
                zorvel::daemon::named_record(request.method, prepared.call.path)),
            label));
    auto parsed = zorvel::json::parse_ordered(reply.body);
    if (!parsed)
        return zorvel::fail(transport::desktop_reply_invalid(label));
    // The same screen as every other daemon reply, keeping the daemon's member order.
    ZORVEL_TRY(transport::screen_desktop_reply(*parsed, label));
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
