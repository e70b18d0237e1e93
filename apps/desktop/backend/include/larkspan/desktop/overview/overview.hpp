// The dashboard snapshot of one workspace: the daemon's health, the manifest doctor and the
// summaries read from the state database. Read-only: never writes or creates anything.
#pragma once

#include <zorvel/activity/agent_inbox.hpp>
#include <zorvel/activity/daemon_job_summary.hpp>
#include <zorvel/error.hpp>
#include <zorvel/setup/package_manager.hpp>
#include <zorvel/setup/repair_actions.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/state/secret_leases.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vfs/native_preflight.hpp>
#include <zorvel/workspace/status.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <larkspan/desktop/support/command_context.hpp>

namespace larkspan::desktop {

struct DesktopOverview {
    std::string root;
    bool root_exists = false;
    bool workspace_manifest_exists = false;
    zorvel::workspace::WorkspaceManifestDoctorReport manifest;
    std::int64_t generated_at = 0;
    zorvel::json::OrderedJson daemon;
    zorvel::json::OrderedJson projects;
    zorvel::activity::StateAgentApprovalSummaryReport agents;
    zorvel::activity::StateAgentApprovalInboxReport agent_inbox;
    zorvel::activity::StateDaemonJobSummary jobs;
    zorvel::json::OrderedJson readiness;
    zorvel::json::OrderedJson secret_access;
    zorvel::json::OrderedJson setup_bootstrap_history;
    zorvel::json::OrderedJson vault_fulfillment_history;
    zorvel::json::OrderedJson cloud_sync;
    std::vector<std::string> warnings;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopOverview& overview);

// The dashboard of the context's workspace, every tile read through its one read handle.
[[nodiscard]] zorvel::Result<DesktopOverview> desktop_overview_for_root(CommandContext& context);

// The indexed projects as the dashboard's `projects` tile holds them (`state`: the workspace's
// read handle, null when it has none); `rows` gets the index's rows the tile was made from.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_projects_summary(const std::filesystem::path& root,
                         zorvel::state::LocalState* state,
                         std::vector<zorvel::state::StateProject>& rows);

// The same list on its own, for the Projects panel: one read of the index, no daemon asked.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_projects_for_root(CommandContext& context);

// The daemon tile: the endpoint file's metadata (never the token), the health probe's verdict
// and why it failed; an unreadable endpoint file adds a warning.
[[nodiscard]] zorvel::json::OrderedJson
desktop_overview_daemon_tile(const std::filesystem::path& root, std::vector<std::string>& warnings);

// True when the text, ASCII lower-cased, holds a secret-looking word or value.
[[nodiscard]] bool setup_bootstrap_command_looks_sensitive(std::string_view text);

// The newest 20 bootstrap run, step and version-check events as dashboard rows; events
// that carry command text, output or secret-looking values are left out.
// `state` is the workspace's read handle, null when it has none.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
setup_bootstrap_history_summary(zorvel::state::LocalState* state);

// The newest 20 vault-pull events as dashboard rows; details that show a disclosure marker
// are withheld and counted.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
vault_fulfillment_history_summary(zorvel::state::LocalState* state);

// A detail's text value trimmed, or nothing when it is empty, over 256 bytes, holds a
// control character or looks like a secret.
[[nodiscard]] std::optional<std::string>
vault_fulfillment_history_string(const zorvel::json::Json& detail, const char* key);

// The page's lease row: the command only through `redacted_command_label`, `active` when
// unrevoked and `now` is before the expiry.
[[nodiscard]] zorvel::json::OrderedJson
desktop_secret_lease(const zorvel::state::StateSecretLease& lease, std::int64_t now);

// "command redacted" for a command line that looks sensitive, else the trimmed line cut
// to 80 characters; empty for a blank line.
[[nodiscard]] std::string redacted_command_label(std::string_view command);

// One machine tool a project needs, with its activation options and version requirements.
[[nodiscard]] zorvel::json::OrderedJson
desktop_setup_tool_summary(const zorvel::setup::SetupToolCheck& check);

// The page's summary of a setup action group; none when the group or anything in it is
// flagged as disclosing or looks sensitive.
[[nodiscard]] std::optional<zorvel::json::OrderedJson>
desktop_setup_action_group_summary(const zorvel::setup::SetupActionGroup& group);

// The package-manager intent row, or null without one.
[[nodiscard]] zorvel::json::OrderedJson desktop_javascript_package_manager_intent(
    const std::optional<zorvel::setup::SetupJavascriptPackageManagerIntent>& intent);

// The ZorvelFS panel's row of one native adapter preflight; the per-platform details and
// the current platform stay out.
[[nodiscard]] zorvel::json::OrderedJson
desktop_zorvelfs_adapter_preflight(const zorvel::vfs::NativeAdapterPreflight& preflight);

} // namespace larkspan::desktop
