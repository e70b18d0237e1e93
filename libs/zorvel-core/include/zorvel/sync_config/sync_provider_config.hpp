// The workspace's sync provider settings file (`.zorvel/local/sync-provider.yaml`): which
// object store a sync uses and the NAMES of the environment variables holding its
// credentials. The file never holds a credential; reading, validating, writing, clearing.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvel::sync_config {

struct SyncProviderConfig {
    std::uint32_t schema_version = 1;
    std::string provider{};
    std::string bucket{};
    std::optional<std::string> key_prefix{};
    std::optional<std::string> endpoint{};
    std::optional<std::string> region{};
    std::string access_key_env{};
    std::string secret_key_env{};
    std::optional<std::string> session_token_env{};
    bool force_path_style = false;
    std::uint64_t part_size_mib = 8;
    std::uint64_t transfer_concurrency = 1;
    std::optional<std::string> workspace_id{};
    std::optional<std::uint64_t> interval_seconds{};
    std::optional<std::uint64_t> debounce_seconds{};
    std::optional<std::uint64_t> keep_backups{};
    bool secret_values_stored = false;
    bool operator==(const SyncProviderConfig&) const = default;
};

struct SyncProviderConfigWriteReport {
    std::string path{};
    std::string provider{};
    std::string bucket{};
    bool written = true;
    bool operator==(const SyncProviderConfigWriteReport&) const = default;
};

// root/.zorvel/local/sync-provider.yaml, neither canonicalised nor tested.
[[nodiscard]] std::filesystem::path sync_provider_config_path(const std::filesystem::path& root);

// No settings when nothing is at the path; anything else there that is not a regular file
// fails (`Io`) with why; else the validated settings.
// A symlink, FIFO or device there is refused (`Io`); text that does not parse fails as
// InvalidCommand "sync provider config `{path}` could not be parsed: {e}".
[[nodiscard]] Result<std::optional<SyncProviderConfig>>
read_sync_provider_config(const std::filesystem::path& root);

// Validates, creates `.zorvel/local` when missing and replaces the file whole.
[[nodiscard]] Result<SyncProviderConfigWriteReport>
write_sync_provider_config(const std::filesystem::path& root, const SyncProviderConfig& config);

// Deletes the file when it is a regular file: true when deleted, false when none was there.
[[nodiscard]] Result<bool> clear_sync_provider_config(const std::filesystem::path& root);

// The first rule the settings break, as an InvalidCommand error; the message names the
// key but never repeats its value (except an unsupported schema_version).
[[nodiscard]] Result<void> validate_sync_provider_config(const SyncProviderConfig& config);

// The YAML text as written: keys in declaration order, options that are none left out.
[[nodiscard]] Result<std::string>
render_sync_provider_config_yaml(const SyncProviderConfig& config);

// Parses and validates a settings text; parse failures carry the YAML reader's message.
[[nodiscard]] Result<SyncProviderConfig> parse_sync_provider_config(std::string text);

// The JSON form: the same keys in the same order, options that are none left out.
[[nodiscard]] json::OrderedJson to_json(const SyncProviderConfig& config);

// The body the desktop's sync settings commands answer: `config` (or null), `path` and two
// false disclosure flags.
[[nodiscard]] json::OrderedJson
sync_provider_config_result_json(const std::optional<SyncProviderConfig>& config,
                                 const std::filesystem::path& path);

} // namespace zorvel::sync_config
