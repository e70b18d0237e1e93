// The hosted workspace list and workspace replay: listing an organisation's workspaces,
// fetching one workspace's replay, checking it and writing it into the local workspace.
// Results are the command's records as ordered JSON, keys in declaration order.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::desktop::replay {

struct DesktopWorkspaceListInput {
    std::string endpoint;
    std::optional<std::string> access_token;
    std::optional<std::string> access_profile_id;
    std::string org_id;
    std::optional<std::string> query;
    std::optional<std::uint64_t> limit;
};

struct DesktopWorkspaceReplayInput {
    std::string endpoint;
    std::optional<std::string> access_token;
    std::optional<std::string> access_profile_id;
    std::string workspace_id;
    bool dry_run = true;
    bool force_env_contracts = false;
    bool merge_policy = false;
};

[[nodiscard]] zorvel::Result<DesktopWorkspaceListInput>
decode_desktop_workspace_list_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopWorkspaceReplayInput>
decode_desktop_workspace_replay_input(const zorvel::json::Json& value);

// Reads a hosted reply body; `Json` errors with the reader's texts.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
read_desktop_workspace_list_response(std::string_view body);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
read_desktop_workspace_replay_response(std::string_view body);

// POST /v1/workspaces/list; the `DesktopWorkspaceListResult`.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
list_cloud_workspaces_for_root(const std::filesystem::path& root, DesktopWorkspaceListInput input);

// True when the reply or a project's package-manager intent declares file or secret
// material, or an intent's texts look like a secret value.
[[nodiscard]] bool
desktop_workspace_replay_has_unsafe_material(const zorvel::json::OrderedJson& reply);

// GET /v1/workspaces/{id}/replay, the checks, then `apply_desktop_workspace_replay`.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
apply_workspace_replay_for_root(const std::filesystem::path& root,
                                DesktopWorkspaceReplayInput input);

// Writes (or, in a dry run, plans) an accepted reply into the workspace at `root`; the
// `DesktopWorkspaceReplayResult`. Every outside path and text is checked before the first
// write, so a refused reply leaves the folder as it was.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
apply_desktop_workspace_replay(const std::filesystem::path& root,
                               const std::string& endpoint,
                               const zorvel::json::OrderedJson& reply,
                               bool dry_run,
                               bool force_env_contracts,
                               bool merge_policy);

// True for names that hold a secret by their wording (`API_KEY`, `DATABASE_URL`, `*_DSN`).
[[nodiscard]] bool desktop_cloud_env_key_is_secret(std::string_view key);

// The replayed rules (trimmed, blanks dropped, repeats kept) that the text lacks.
[[nodiscard]] std::vector<std::string>
desktop_missing_policy_rules(std::string_view existing, const std::vector<std::string>& rules);

} // namespace larkspan::desktop::replay
