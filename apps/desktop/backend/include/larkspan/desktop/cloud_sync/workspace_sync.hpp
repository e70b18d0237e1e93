// Sync now and pull: one authenticated POST to the local daemon, which does the sync; its JSON
// reply comes back unchanged (key order kept), or the failure as a redacted message naming the
// operation.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>

namespace larkspan::desktop {

// Everything found before the request is sent: the daemon's URL with the query and the token.
struct PreparedSyncRequest {
    const daemon_api::DaemonRequest* request = nullptr;
    daemon_transport::DaemonCall call{};
};

// Finds the daemon, reads its token and builds the URL; fails as the transport does.
[[nodiscard]] zorvel::Result<PreparedSyncRequest>
prepare_workspace_sync_now(const std::filesystem::path& root, bool dry_run);
[[nodiscard]] zorvel::Result<PreparedSyncRequest>
prepare_workspace_sync_pull(const std::filesystem::path& root);

// Sends the POST and reads the reply: JSON first, then the status.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
send_workspace_sync_request(const PreparedSyncRequest& prepared);

// POST /sync/now?dry_run=true|false, waiting at most 600 seconds.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
run_workspace_sync_now_for_root(const std::filesystem::path& root, bool dry_run);

// POST /sync/pull, waiting at most 600 seconds.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
run_workspace_sync_pull_for_root(const std::filesystem::path& root);

} // namespace larkspan::desktop
