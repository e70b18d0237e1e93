// The desktop's own updater: reads the signed release feed, downloads the package for this
// platform, verifies its minisign signature with the configured public key and only then
// installs it into the install folder. Nothing is run or installed before it verifies.
#pragma once

#include <zorvel/error.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan::desktop::updates {

// Settings with their defaults from the embedded configuration; each can be replaced by an
// environment variable so a deployment (or a test) points at its own feed and key.
inline constexpr std::string_view k_endpoint_variable = "LARKSPAN_UPDATER_ENDPOINT";
inline constexpr std::string_view k_pubkey_variable = "LARKSPAN_UPDATER_PUBKEY";
inline constexpr std::string_view k_install_dir_variable = "LARKSPAN_UPDATER_INSTALL_DIR";
inline constexpr std::string_view k_platform_key = "linux-x86_64";

struct UpdaterSettings {
    std::string endpoint;      // the release feed URL
    std::string pubkey;        // base64 of the minisign public-key text
    std::optional<std::filesystem::path> install_dir{};
    std::optional<std::string> install_name{}; // set when replacing a running AppImage
    std::string platform_key = std::string(k_platform_key); // the build's own key
    std::string current_version;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

[[nodiscard]] EnvLookup process_environment();

// Fails when the configuration has no usable endpoint or key.
[[nodiscard]] zorvel::Result<UpdaterSettings>
updater_settings(std::string_view config_text, std::string_view current_version,
                 const EnvLookup& env);

// https, or http on a loopback host; no user information.
[[nodiscard]] bool update_url_allowed(std::string_view url);

struct OfferedUpdate {
    std::string version;   // as the feed gives it
    std::string url;       // the package for this platform
    std::string signature; // base64 of the minisign signature text
};

// "1.2.3-rc.1" style comparison: numeric cores, then a pre-release sorts before its release.
// Absent when either text is not a version.
[[nodiscard]] std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The feed's offer when it names a newer version than the running one; none otherwise
// (an equal or older version is never offered, so a downgrade cannot be installed).
[[nodiscard]] zorvel::Result<std::optional<OfferedUpdate>>
check_for_update(const UpdaterSettings& settings);

// True when the signed trusted comment is exactly `larkspan <version>` (one space, nothing
// before or after). The feed itself is not signed, so this binds the version it offers to
// what the publisher signed.
[[nodiscard]] bool signed_comment_names_version(std::string_view comment,
                                                std::string_view version);

// Downloads, verifies and installs `update`; returns the installed file. The package must
// verify against the key and its trusted comment must name `update.version`; otherwise the
// download is deleted and "update download failed verification and was deleted: {why}".
[[nodiscard]] zorvel::Result<std::filesystem::path>
download_verify_install(const UpdaterSettings& settings, const OfferedUpdate& update);

// Replaces the running program with `installed`, keeping its arguments; returns only when
// that fails.
void restart_into(const std::filesystem::path& installed);

} // namespace larkspan::desktop::updates
