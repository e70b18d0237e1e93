// Saved cloud access: profile metadata in `.zorvel/local/desktop-cloud-access.json`, each
// profile's token only in the system keychain (service "<app id>.cloud-access", account
// the profile id). Every operation reads the file afresh and rewrites it whole.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <larkspan/desktop/hosted/keychain.hpp>

namespace larkspan::desktop::cloud {

struct DesktopCloudAccessProfile {
    std::string profile_id;
    std::string label;
    std::string endpoint; // normalised
    std::optional<std::string> org_id;
    std::string token_prefix;
    std::string token_kind; // "session" or "api"
    std::optional<std::int64_t> expires_at;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const DesktopCloudAccessProfile&) const = default;
};

struct DesktopCloudAccessProfileStore {
    std::uint32_t schema_version = 2;
    std::vector<DesktopCloudAccessProfile> profiles;
};

struct DesktopCloudAccessProfileSaveInput {
    std::string endpoint;
    std::optional<std::string> org_id;
    std::optional<std::string> label;
    std::optional<std::int64_t> expires_at;
    std::string access_token;
};

struct DesktopCloudAccessProfileSaveResult {
    DesktopCloudAccessProfile profile;
    std::uint64_t profile_count = 0;
};

struct DesktopCloudAccessProfileListResult {
    std::vector<DesktopCloudAccessProfile> profiles; // newest first
};

struct DesktopCloudAccessProfileForgetResult {
    std::string profile_id;
    bool forgotten = false;
    std::uint64_t profile_count = 0;
};

struct DesktopCloudAccessProfileHealthResult {
    std::string profile_id;
    std::optional<DesktopCloudAccessProfile> profile;
    std::int64_t checked_at = 0;
    std::string health;
    bool expired = false;
    bool keychain_checked = false;
    bool keychain_readable = false;
    bool keychain_missing = false;
    bool keychain_unavailable = false;
    bool keychain_ambiguous = false;
    bool token_metadata_matches = false;
    bool token_kind_matches_metadata = false;
    bool token_prefix_matches_metadata = false;
};

// Compact page form: `org_id` null when absent, `expires_at` left out when absent.
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopCloudAccessProfile& profile);
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopCloudAccessProfileSaveResult& result);
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopCloudAccessProfileListResult& result);
[[nodiscard]] zorvel::json::OrderedJson
to_json(const DesktopCloudAccessProfileForgetResult& result);
[[nodiscard]] zorvel::json::OrderedJson
to_json(const DesktopCloudAccessProfileHealthResult& result);

// The save command's `input` (an object, or an array of the values in order).
[[nodiscard]] zorvel::Result<DesktopCloudAccessProfileSaveInput>
decode_desktop_cloud_access_profile_save_input(const zorvel::json::Json& value);

[[nodiscard]] std::filesystem::path
desktop_cloud_access_profile_store_path(const std::filesystem::path& root);

// A missing file is an empty store; "desktop cloud access profile metadata is not valid
// JSON: {e}" for a file that is not one.
[[nodiscard]] zorvel::Result<DesktopCloudAccessProfileStore>
load_desktop_cloud_access_profile_store(const std::filesystem::path& root);

// Writes schema version 2 and the profiles sorted by id, pretty JSON, by rename.
[[nodiscard]] zorvel::Result<void>
save_desktop_cloud_access_profile_store(const std::filesystem::path& root,
                                        std::vector<DesktopCloudAccessProfile> profiles);

// The profile's keychain entry; "desktop keychain is unavailable on this machine" when no
// keychain can be reached.
[[nodiscard]] zorvel::Result<DesktopCloudAccessKeychainEntry>
desktop_cloud_access_keychain_entry(const std::string& profile_id);

// Refuses a profile whose expiry has passed.
[[nodiscard]] zorvel::Result<void>
validate_desktop_cloud_access_profile_is_active(const std::optional<std::int64_t>& expires_at);

[[nodiscard]] zorvel::Result<DesktopCloudAccessProfileSaveResult>
save_desktop_cloud_access_profile_for_root(const std::filesystem::path& root,
                                           const DesktopCloudAccessProfileSaveInput& input);

// After a session renewal: the profile's new expiry. Returns (updated, profile count).
[[nodiscard]] zorvel::Result<std::pair<bool, std::uint64_t>>
update_desktop_cloud_access_profile_expiry(const std::filesystem::path& root,
                                           const std::string& profile_id,
                                           const std::string& endpoint,
                                           const std::string& org_id,
                                           std::int64_t expires_at);

// After an organisation switch: the rotated session token into the keychain and the
// profile's org, prefix and expiry. Returns the updated profile and the profile count.
[[nodiscard]] zorvel::Result<std::pair<DesktopCloudAccessProfile, std::uint64_t>>
replace_desktop_cloud_access_profile_session(const std::filesystem::path& root,
                                             const std::string& profile_id,
                                             const std::string& endpoint,
                                             const std::string& org_id,
                                             const std::string& session_token,
                                             std::int64_t expires_at);

[[nodiscard]] zorvel::Result<DesktopCloudAccessProfileListResult>
list_desktop_cloud_access_profiles_for_root(const std::filesystem::path& root);

[[nodiscard]] zorvel::Result<DesktopCloudAccessProfileForgetResult>
forget_desktop_cloud_access_profile_for_root(const std::filesystem::path& root,
                                             std::string_view profile_id);

[[nodiscard]] zorvel::Result<DesktopCloudAccessProfileHealthResult>
check_desktop_cloud_access_profile_health_for_root(const std::filesystem::path& root,
                                                   std::string_view profile_id);

} // namespace larkspan::desktop::cloud
