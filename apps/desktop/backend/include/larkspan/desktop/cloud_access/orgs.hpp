// The signed-in account's organisations: listing them, and moving a saved session to
// another one (the rotated session token goes only to the keychain).
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace larkspan::desktop::cloud {

// The credential can come as a token or as a profile id. Both are optional and the type enforces
// neither, so code handling this record must allow for both or none being set.
struct DesktopCloudAccountOrgListInput {
    std::string endpoint;
    std::optional<std::string> access_token;
    std::optional<std::string> access_profile_id;
    bool include_inactive = false;
    // Absent differs from 0. The field is unsigned, so a -1 assigned here would wrap to
    // 18446744073709551615.
    std::optional<std::uint64_t> limit;
    std::optional<std::string> after_org_id;
};

struct DesktopCloudAccountOrgSwitchInput {
    std::string endpoint;
    std::optional<std::string> access_token;
    // Optional in the type, yet a switch depends on it: the rotated token belongs to a saved
    // profile, and a bare `access_token` names none.
    std::optional<std::string> access_profile_id;
    std::string org_id;
    std::optional<std::string> reason;
};

// Failure travels in the `Result`, the shape `text_errors` turns into the bridge's argument error.
[[nodiscard]] zorvel::Result<DesktopCloudAccountOrgListInput>
decode_desktop_cloud_account_org_list_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopCloudAccountOrgSwitchInput>
decode_desktop_cloud_account_org_switch_input(const zorvel::json::Json& value);

// True is the bad outcome, so a reply is fit to pass on only when this is false.
[[nodiscard]] bool
desktop_account_org_list_has_unsafe_material(const zorvel::json::OrderedJson& reply);
[[nodiscard]] bool
desktop_account_org_switch_has_unsafe_material(const zorvel::json::OrderedJson& reply);

// `DesktopCloudAccountOrgListResult`.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
list_current_account_orgs_for_root(const std::filesystem::path& root,
                                   const DesktopCloudAccountOrgListInput& input);
// `DesktopCloudAccountOrgSwitchResult`; works only through a saved session profile.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
switch_current_account_org_for_root(const std::filesystem::path& root,
                                    const DesktopCloudAccountOrgSwitchInput& input);

} // namespace larkspan::desktop::cloud
