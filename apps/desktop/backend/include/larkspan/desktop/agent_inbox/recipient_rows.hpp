// The page's rows of a hosted-vault recipient approval: how a current recipient set stands
// against the recorded approval, and what an approval wrote. Counts only; no fingerprint.
#pragma once

#include <zorvel/hosted_vault/recipients.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace larkspan::desktop::agent_inbox {

struct DesktopVaultRecipientApprovalStatus {
    bool approval_exists = false;
    bool approved = false;
    bool recipient_set_matches_approval = false;
    std::optional<std::int64_t> approved_at{};
    std::optional<std::string> approved_by{};
    std::optional<std::string> reason{};
    std::uint64_t unapproved_recipient_count = 0;
    std::uint64_t stale_approved_recipient_count = 0;
    bool recipient_fingerprints_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const DesktopVaultRecipientApprovalStatus&) const = default;
};

struct DesktopVaultRecipientApprovalWriteResult {
    bool written = false;
    bool replaced_existing = false;
    std::int64_t approved_at = 0;
    std::string approved_by{};
    bool reason_provided = false;
    bool recipient_fingerprints_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const DesktopVaultRecipientApprovalWriteResult&) const = default;
};

// The check's standing, its two difference lists reduced to counts.
[[nodiscard]] DesktopVaultRecipientApprovalStatus desktop_vault_recipient_approval_status(
    const zorvel::hosted_vault_recipients::HostedVaultRecipientApprovalCheck& check);

// What the approval stored; the reason only as whether one was given.
[[nodiscard]] DesktopVaultRecipientApprovalWriteResult
desktop_vault_recipient_approval_write_result(
    const zorvel::hosted_vault_recipients::HostedVaultRecipientApprovalReport& report);

// Keys in declaration order, absent values as null.
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopVaultRecipientApprovalStatus& row);
[[nodiscard]] zorvel::json::OrderedJson
to_json(const DesktopVaultRecipientApprovalWriteResult& row);

} // namespace larkspan::desktop::agent_inbox
