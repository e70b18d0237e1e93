#include <zorvel/support/clock.hpp>
#include <zorvel/sync/lifecycle.hpp>

#include <algorithm>

#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::daemon_transport {

using zorvel::FailureReason;
using zorvel::ZorvelError;
namespace core = zorvel::daemon;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_endpoint_file = "`.zorvel/state/daemon-endpoint.json`";

// Why the workspace's daemon cannot be asked, in the desktop's words; the reason stays.
ZorvelError target_failure(const ZorvelError& error, std::string_view operation) {
    switch (error.reason()) {
    case FailureReason::daemon_no_endpoint:
        return error.with_text(detail::format_text(
            "zorveld endpoint metadata was not found; start the local daemon before {}",
            operation));
    case FailureReason::daemon_other_workspace:
        return error.with_text(
            detail::format_text("the daemon endpoint file {} names a daemon that serves another "
                                "folder; cannot {} until zorveld runs in this workspace",
                                k_endpoint_file,
                                operation));
    case FailureReason::daemon_endpoint_half_written:
        return ZorvelError::peer(
            detail::format_text("the daemon endpoint file {} is empty or only partly written; "
                                "cannot {} until zorveld has written it",
                                k_endpoint_file,
                                operation),
            error.reason());
    case FailureReason::daemon_endpoint_unreadable:
        return ZorvelError::peer(
            // Unreadable, or not this machine's (git tracks it or cannot say): the text says which.
            detail::format_text("the daemon endpoint file {} cannot be used ({}); cannot {}",
                                k_endpoint_file,
                                redacted_error(error),
                                operation),
            error.reason());
    case FailureReason::daemon_endpoint_invalid:
        return ZorvelError::peer(
            detail::format_text("the daemon endpoint file {} does not hold a usable record ({}); "
                                "cannot {}",
                                k_endpoint_file,
                                redacted_error(error),
                                operation),
            error.reason());
    default:
        return error.with_text(detail::format_text("{}; cannot {}", error.text(), operation));
    }
}

} // namespace

zorvel::Result<DaemonCall>
prepare_daemon_request(const fs::path& root, std::string path, std::string_view operation) {
    DaemonCall call;
    auto metadata = core::workspace_daemon_endpoint(root);
    if (!metadata)
        return zorvel::fail(target_failure(metadata.error(), operation));
    auto token = core::endpoint_token(root, *metadata);
    if (!token)
        return zorvel::fail(target_failure(token.error(), operation));
    call.daemon = core::DaemonTarget{
        .endpoint = metadata->endpoint, .token = std::move(*token), .pid = metadata->pid};
    call.metadata = std::move(*metadata);
    // The URL is checked now, so a bad endpoint is said before anything is sent.
    if (auto url = core::daemon_request_url(call.daemon.endpoint, path); !url)
        return zorvel::fail(target_failure(url.error(), operation));
    call.path = std::move(path);
    return call;
}

bool daemon_health_root_matches(const fs::path& root, std::string_view daemon_root) {
    return core::daemon_serves_root(root, daemon_root);
}

bool is_loopback_http_url(std::string_view url) {
    // One rule for every loopback check, the core's: userinfo, control characters and any
    // host outside 127.0.0.0/8, ::1 and localhost are refused alike.
    return core::validate_daemon_endpoint_url(url).has_value();
}

std::string append_query(std::string path,
                         const std::vector<std::pair<std::string, std::string>>& pairs) {
    core::DaemonQuery query;
    for (const auto& [key, value] : pairs)
        query.add(key, value);
    return query.after(std::move(path));
}

std::string desktop_daemon_event_stream_path(std::int64_t after_id,
                                             std::optional<std::uint64_t> limit,
                                             std::optional<std::uint64_t> interval_ms,
                                             bool once) {
    const std::uint64_t limit_value = !limit        ? 50
                                      : *limit == 0 ? 1
                                                    : std::min<std::uint64_t>(*limit, 200);
    const std::uint64_t interval_value =
        !interval_ms ? 250 : std::clamp<std::uint64_t>(*interval_ms, 250, 5000);
    return append_query(std::string(core::routes::k_event_stream.path),
                        {{"after_id", std::to_string(after_id)},
                         {"limit", std::to_string(limit_value)},
                         {"interval_ms", std::to_string(interval_value)},
                         {"once", once ? "true" : "false"}});
}

std::optional<std::string> shown_sync_status(const std::filesystem::path& root,
                                             std::optional<std::string> status,
                                             std::optional<std::int64_t> started_at) {
    if (status != "running")
        return status;
    if (zorvel::daemon::daemon_stopped_since(root, started_at.value_or(0)))
        return std::string(k_sync_daemon_stopped);
    const std::int64_t now = zorvel::clock::unix_timestamp();
    if (!started_at || now - *started_at > zorvel::sync::k_max_lease_seconds)
        return std::string(k_sync_run_stale);
    return status;
}

} // namespace larkspan::desktop::daemon_transport
