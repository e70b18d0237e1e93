// Whether a release build's bundle directory holds what a package smoke test needs:
// installers for the platform and, for signed self-update, updater payloads with their
// detached signatures. Reads metadata only; reports counts, flags and coded issues.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::release {

struct AppPackageSmokeIssue {
    std::string code;
    std::string severity; // "blocker" or "warning"
    std::optional<std::string> artifact_kind;

    bool operator==(const AppPackageSmokeIssue&) const = default;
};

struct AppPackageArtifact {
    std::string key; // relative path, '/'-joined, ASCII lower-cased
    bool installer = false;
    bool updater = false;
    bool signature = false;
    bool zero_byte = false;

    bool operator==(const AppPackageArtifact&) const = default;
};

struct AppPackageSmokeCheckReport {
    std::string manifest_kind = "app-package-smoke";
    bool valid = false;
    std::string platform;
    bool require_updater_signatures = false;
    bool bundle_dir_exists = false;
    std::uint64_t artifact_count = 0;
    std::uint64_t installer_artifact_count = 0;
    std::uint64_t updater_artifact_count = 0;
    std::uint64_t updater_signature_count = 0;
    std::uint64_t signed_updater_pair_count = 0;
    std::uint64_t zero_byte_artifact_count = 0;
    std::uint64_t blocker_count = 0;
    std::uint64_t warning_count = 0;
    bool ready_for_installer_smoke = false;
    bool ready_for_signed_update_smoke = false;
    std::vector<AppPackageSmokeIssue> issues{};

    bool operator==(const AppPackageSmokeCheckReport&) const = default;
};

struct AppPackageArtifactRoles {
    bool installer = false;
    bool updater = false;
};

// Never fails: every problem is an issue of the report.
[[nodiscard]] AppPackageSmokeCheckReport check_app_package_smoke_dir(
    const std::filesystem::path& bundle_dir, std::string_view platform_key,
    bool require_updater_signatures);

// "linux", "darwin" or "windows", '-', then "i686", "armv7", "x86_64" or "aarch64".
[[nodiscard]] bool app_updater_platform_key_is_supported(std::string_view platform_key);

// The roles of an entry by the key's operating-system part and how the artifact key ends.
[[nodiscard]] AppPackageArtifactRoles
app_package_artifact_roles(std::string_view platform_key, std::string_view artifact_key,
                           bool is_directory);

// Walks `directory` (at `depth` below the bundle directory), appending what it finds.
void collect_app_package_artifacts(const std::filesystem::path& bundle_dir,
                                   const std::filesystem::path& directory, unsigned depth,
                                   std::string_view platform_key,
                                   std::vector<AppPackageArtifact>& artifacts,
                                   std::vector<AppPackageSmokeIssue>& issues);

// The artifact key of a path relative to the bundle directory; none when it is empty or
// longer than 512 bytes.
[[nodiscard]] std::optional<std::string>
safe_app_package_artifact_key(const std::filesystem::path& relative);

[[nodiscard]] AppPackageSmokeIssue app_package_smoke_issue(std::string code,
                                                           std::string severity,
                                                           std::optional<std::string> kind);

// The report with every key, in order, plus the five false disclosure flags.
[[nodiscard]] json::OrderedJson to_json(const AppPackageSmokeCheckReport& report);

} // namespace zorvel::release
