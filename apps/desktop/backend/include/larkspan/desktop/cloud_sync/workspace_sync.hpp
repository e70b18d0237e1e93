// Sync now and pull: one authenticated POST to the local daemon, which does the sync; its JSON
// reply comes back unchanged (key order kept), or the failure as a redacted message naming the
// operation.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <filesystem>

namespace larkspan::desktop {

// POST /sync/now?dry_run=true|false, waiting at most 600 seconds.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
run_workspace_sync_now_for_root(const std::filesystem::path& root, bool dry_run);

// POST /sync/pull, waiting at most 600 seconds.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
run_workspace_sync_pull_for_root(const std::filesystem::path& root);

} // namespace larkspan::desktop
