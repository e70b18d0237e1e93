// The desktop side of the sync provider settings: read them for the Cloud Sync panel and merge
// the panel's edit over the stored settings and the defaults. Only variable NAMES are kept.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace larkspan::desktop {

struct DesktopSyncProviderConfigInput {
    std::optional<std::string> provider{};
    std::optional<std::string> bucket{};
    std::optional<std::string> key_prefix{};
    std::optional<std::string> endpoint{};
    std::optional<std::string> region{};
    std::optional<std::string> access_key_env{};
    std::optional<std::string> secret_key_env{};
    std::optional<std::string> session_token_env{};
    std::optional<bool> force_path_style{};
    std::optional<std::uint64_t> part_size_mib{};
    std::optional<std::uint64_t> transfer_concurrency{};
    std::optional<std::string> workspace_id{};
    std::optional<std::uint64_t> interval_seconds{};
    std::optional<std::uint64_t> debounce_seconds{};
    std::optional<std::uint64_t> keep_backups{};
    bool operator==(const DesktopSyncProviderConfigInput&) const = default;
};

struct DesktopSyncProviderConfigResult {
    std::optional<zorvel::sync_config::SyncProviderConfig> config{};
    std::filesystem::path path{};
    bool operator==(const DesktopSyncProviderConfigResult&) const = default;
};

// Every key optional (null means absent); unknown keys ignored; a wrong type is the JSON
// reader's reason.
[[nodiscard]] std::expected<DesktopSyncProviderConfigInput, std::string>
decode_desktop_sync_provider_config_input(const zorvel::json::Json& value);

// The input over the stored settings over the defaults; the bucket has no default.
[[nodiscard]] zorvel::Result<zorvel::sync_config::SyncProviderConfig>
merge_sync_provider_config(const std::optional<zorvel::sync_config::SyncProviderConfig>& stored,
                           const DesktopSyncProviderConfigInput& input);

[[nodiscard]] zorvel::Result<DesktopSyncProviderConfigResult>
get_sync_provider_config_for_root(const std::filesystem::path& root);

// Reads the stored settings (a damaged file fails the save), merges, writes, reads back.
[[nodiscard]] zorvel::Result<DesktopSyncProviderConfigResult>
save_sync_provider_config_for_root(const std::filesystem::path& root,
                                   const DesktopSyncProviderConfigInput& input);

[[nodiscard]] std::string to_json_text(const DesktopSyncProviderConfigResult& result);

} // namespace larkspan::desktop
