// The hosted-vault recipient review: the active device keys the hosted service lists for a
// workspace, compared with (and optionally approved as) the recipient set recorded on this
// machine for one project and vault key. Only counts and 12-character fingerprint prefixes
// reach the page.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <larkspan/desktop/agent_inbox/recipient_rows.hpp>
#include <larkspan/desktop/support/command_context.hpp>

namespace larkspan::desktop::cloud {

struct DesktopVaultRecipientApprovalInput {
    std::string endpoint{};
    std::optional<std::string> access_token{};
    std::optional<std::string> access_profile_id{};
    std::optional<std::string> org_id{};
    std::string workspace_id{};
    std::optional<std::string> device_id{};
    std::string project{};
    std::string key{};
    bool approve = false;
    std::optional<std::string> reason{};
    bool operator==(const DesktopVaultRecipientApprovalInput&) const = default;
};

// The body of POST /v1/hosted-vault/keys/list.
struct DesktopHostedVaultKeyListRequest {
    std::string workspace_id{};
    std::string device_id{};
    bool operator==(const DesktopHostedVaultKeyListRequest&) const = default;
};

struct DesktopVaultRecipientApprovalResult {
    std::string endpoint{};
    std::string workspace_id{};
    std::string device_id{};
    std::string project{};
    std::string key{};
    std::uint64_t recipient_count = 0;
    std::vector<std::string> recipient_fingerprint_prefixes{};
    bool recipient_fingerprint_prefixes_returned = true;
    bool raw_recipient_fingerprints_returned = false;
    agent_inbox::DesktopVaultRecipientApprovalStatus approval{};
    std::optional<agent_inbox::DesktopVaultRecipientApprovalWriteResult> approved_now{};
    bool token_value_returned = false;
    bool token_hash_returned = false;
    bool token_path_returned = false;
    bool private_identity_returned = false;
    bool ciphertext_returned = false;
    bool ciphertext_hex_returned = false;
    bool plaintext_values_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const DesktopVaultRecipientApprovalResult&) const = default;
};

// The command's `input`: an object, or an array of the values in declaration order (the
// last two may be left off). The JSON reader's errors ("missing field `key`", ...).
[[nodiscard]] zorvel::Result<DesktopVaultRecipientApprovalInput>
decode_desktop_vault_recipient_approval_input(const zorvel::json::Json& value);

// Keys in declaration order; `approved_now` null when the call did not approve.
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopHostedVaultKeyListRequest& body);
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopVaultRecipientApprovalResult& result);

// Reviews (and with `approve`, records) the workspace's active recipient set for the
// project and key. Its own refusals are invalid-command errors; failures of the endpoint,
// the token, the state database, the device and the approvals file pass through. An
// approval stays written when the check or the event after it fails.
[[nodiscard]] zorvel::Result<DesktopVaultRecipientApprovalResult>
review_vault_recipient_approval_for_root(CommandContext& context,
                                         const DesktopVaultRecipientApprovalInput& input);

} // namespace larkspan::desktop::cloud
