// One verified object download from S3-compatible storage into a new workspace file:
// streamed into an exclusive temporary file beside the target, counted (never past the
// expected size) and hashed, checked, fsynced and hard-linked into place, so nothing is
// ever replaced; each object has a deadline scaled by its size. Also the
// dry run that says whether such a download could be attempted.
#pragma once

#include <zorvel/object_providers/doctor.hpp>
#include <zorvel/provider/client_config.hpp>
#include <zorvel/provider/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::provider {

struct ProviderDownloadOptions {
    std::string provider{};
    std::string bucket{};
    std::string object_key{};
    std::string target_path{};
    std::string access_key_env{};
    std::string secret_key_env{};
    std::optional<std::string> session_token_env{};
    std::optional<std::string> endpoint{};
    std::optional<std::string> region{};
    bool force_path_style = false;
    std::optional<std::string> expected_sha256{};
    std::optional<std::uint64_t> expected_size{};
    S3TransferLimits limits{};
    bool operator==(const ProviderDownloadOptions&) const = default;

    [[nodiscard]] ProviderMultipartRunOptions probe_options() const;
};

struct ProviderDownloadRestore {
    std::string provider{};
    std::string provider_kind{};
    std::string bucket{};
    std::string object_key{};
    std::string object_path{};
    std::string target_path{};
    std::string sha256{};
    std::uint64_t size = 0;
    bool overwrote_existing = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const ProviderDownloadRestore&) const = default;
};

struct ProviderDownloadDryRunReport {
    bool dry_run = true;
    std::string provider{};
    std::string provider_kind{};
    std::string bucket{};
    std::string object_key{};
    std::string target_path{};
    std::optional<std::string> endpoint{};
    std::optional<std::string> region{};
    bool force_path_style = false;
    bool ready = false;
    bool object_key_valid = false;
    std::optional<std::string> object_key_issue{};
    bool expected_sha256_valid = false;
    std::optional<std::string> expected_sha256_issue{};
    // What the real run's own checks refuse before it would send the request.
    std::optional<std::string> request_issue{};
    std::uint64_t issue_count = 0;
    std::uint64_t warning_count = 0;
    object_providers::ObjectProviderDoctorReport doctor{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const ProviderDownloadDryRunReport&) const = default;
};

// Receives (bytes so far, total to show) once before the body and after every chunk;
// an error ends the download and is returned unchanged.
using ProviderDownloadProgress = std::function<ProviderResult<void>(std::uint64_t, std::uint64_t)>;

// Blocks the calling thread for the whole download; each call owns its own transfer
// handle and connection, so calls on different threads share nothing.
// `stop` (optional) is asked about once a second, also while the server sends nothing;
// true ends the download as cancelled.
[[nodiscard]] ProviderResult<ProviderDownloadRestore>
download_provider_object_with_progress(const std::filesystem::path& root,
                                       ProviderDownloadOptions options,
                                       const ProviderDownloadProgress& progress = {},
                                       const std::function<bool()>& stop = {});

// Never fails and touches neither the network nor the file system; runs every check the
// real run makes before it sends the request (`provider_request_check`).
[[nodiscard]] ProviderDownloadDryRunReport
provider_download_dry_run(const ProviderDownloadOptions& options);

// Checks the target without creating anything.
[[nodiscard]] ProviderResult<void>
preflight_provider_download_target(const std::filesystem::path& root, std::string_view target_path);

// Normal names only; anything that could leave the workspace fails with "provider
// download target path must stay inside the workspace".
[[nodiscard]] ProviderResult<std::filesystem::path> relative_path_from_slash(std::string_view text);

[[nodiscard]] ProviderResult<std::filesystem::path>
ensure_safe_provider_restore_parent(const std::filesystem::path& root,
                                    const std::filesystem::path& relative);

// A fresh temporary of ours in `directory` (see `files::temporary_name`), after the dead
// temporaries of ours there were swept away.
[[nodiscard]] std::filesystem::path
provider_download_tmp_path(const std::filesystem::path& directory);

[[nodiscard]] json::OrderedJson to_json(const ProviderDownloadRestore& restore);
[[nodiscard]] json::OrderedJson to_json(const ProviderDownloadDryRunReport& report);

} // namespace zorvel::provider
