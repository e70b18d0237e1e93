#include "daemon_call.hpp"

#include <zorvel/support/text.hpp>

namespace larkspan::desktop::zorvelfs::detail {

namespace transport = daemon_transport;
using zorvel::ZorvelError;

zorvel::ZorvelError refuse(std::string message) {
    return ZorvelError::invalid_command(std::move(message));
}

Result<DaemonCall> open_daemon_call(const std::filesystem::path& root,
                                    const DaemonRequest& request) {
    DaemonCall call;
    ZORVEL_TRY_ASSIGN(call.metadata,
                      transport::daemon_metadata_for_operation(root, request.operation_label));
    ZORVEL_TRY_ASSIGN(call.token,
                      transport::daemon_auth_token(call.metadata, request.operation_label));
    return call;
}

Result<std::optional<DaemonCall>> open_daemon_call_if_configured(const std::filesystem::path& root,
                                                                 const DaemonRequest& request) {
    ZORVEL_TRY_ASSIGN(const auto metadata, transport::read_daemon_endpoint_metadata(root));
    if (!metadata)
        return std::optional<DaemonCall>{};
    if (!transport::daemon_health_root_matches(root, metadata->root))
        return zorvel::fail(refuse(larkspan::desktop::detail::format_text(
            "daemon endpoint metadata points at a different workspace root; cannot {}",
            request.operation_label)));
    ZORVEL_TRY_ASSIGN(DaemonCall call, open_daemon_call(root, request));
    return std::optional<DaemonCall>(std::move(call));
}

Result<Json> send_daemon_request(const DaemonCall& call,
                                 const DaemonRequest& request,
                                 std::string_view path,
                                 const Query& query) {
    ZORVEL_TRY_ASSIGN(const std::string url,
                      transport::desktop_daemon_url(call.metadata, path, request.request_label));
    return transport::desktop_daemon_json(
        request.method, query.append_to(url), call.token, request.request_label, request.limit);
}

zorvel::ZorvelError reply_not_readable(const DaemonRequest& request) {
    return refuse(larkspan::desktop::detail::format_text(
        "daemon {} response was not valid redacted JSON: error decoding response body",
        request.request_label));
}

std::string display_root(const std::filesystem::path& root) {
    return zorvel::text::lossy_utf8(root.string());
}

OrderedJson
result_head(const std::filesystem::path& root, bool endpoint_configured, bool auth_used) {
    OrderedJson out = OrderedJson::object();
    out["root"] = display_root(root);
    out["daemon_endpoint_configured"] = endpoint_configured;
    out["daemon_auth_used"] = auth_used;
    return out;
}

void close_result(OrderedJson& result) {
    result["token_path_returned"] = false;
    result["token_value_returned"] = false;
    result["file_contents_returned"] = false;
    result["secret_values_returned"] = false;
}

} // namespace larkspan::desktop::zorvelfs::detail
