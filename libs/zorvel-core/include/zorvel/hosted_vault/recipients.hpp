// The hosted vault's recipient approvals (`.zorvel/local/hosted-vault-recipient-approvals.yaml`):
// for one secret key of one project of one hosted workspace, the exact set of device-key
// fingerprints the user approved, and the comparison of a current set with it.
#pragma once

#include <zorvel/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::hosted_vault_recipients {

// One approved (workspace, project, key) and its recipient set.
struct HostedVaultRecipientApproval {
    std::string workspace_id{};
    std::string project{};
    std::string key{};
    std::vector<std::string> recipient_fingerprints{};
    std::int64_t approved_at = 0;
    std::string approved_by{};
    std::optional<std::string> reason{};
    bool operator==(const HostedVaultRecipientApproval&) const = default;
};

// The whole file.
struct HostedVaultRecipientApprovals {
    std::uint32_t schema_version = 1;
    std::vector<HostedVaultRecipientApproval> approvals{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const HostedVaultRecipientApprovals&) const = default;
};

struct HostedVaultRecipientApprovalCheck {
    std::string path{};
    std::string workspace_id{};
    std::string project{};
    std::string key{};
    std::vector<std::string> recipient_fingerprints{};
    std::uint64_t recipient_count = 0;
    std::vector<std::string> unapproved_recipient_fingerprints{};
    std::vector<std::string> stale_approved_recipient_fingerprints{};
    bool approval_exists = false;
    bool approved = false;
    bool recipient_set_matches_approval = false;
    std::optional<std::int64_t> approved_at{};
    std::optional<std::string> approved_by{};
    std::optional<std::string> reason{};
    bool recipient_fingerprints_returned = true;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const HostedVaultRecipientApprovalCheck&) const = default;
};

struct HostedVaultRecipientApprovalReport {
    std::string path{};
    std::string workspace_id{};
    std::string project{};
    std::string key{};
    std::vector<std::string> recipient_fingerprints{};
    std::uint64_t recipient_count = 0;
    std::int64_t approved_at = 0;
    std::string approved_by{};
    std::optional<std::string> reason{};
    bool written = true;
    bool replaced_existing = false;
    bool recipient_fingerprints_returned = true;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const HostedVaultRecipientApprovalReport&) const = default;
};

// root/.zorvel/local/hosted-vault-recipient-approvals.yaml, neither canonicalised nor tested.
[[nodiscard]] std::filesystem::path
hosted_vault_recipient_approvals_path(const std::filesystem::path& root);

// The validated approvals, or an empty set (schema 1, no approvals) when the file cannot
// be inspected. `Io`, `Yaml` or the validation's InvalidCommand error otherwise.
[[nodiscard]] Result<HostedVaultRecipientApprovals>
load_hosted_vault_recipient_approvals(const std::filesystem::path& root);

// Validates, creates the parent folders and replaces the file whole (mode 0600 on return).
[[nodiscard]] Result<void>
save_hosted_vault_recipient_approvals(const std::filesystem::path& root,
                                      const HostedVaultRecipientApprovals& approvals);

// The first rule the approvals break, as an InvalidCommand error.
[[nodiscard]] Result<void> validate_manifest(const HostedVaultRecipientApprovals& approvals);

// Normalises the inputs, stores the approval (replacing the one for the same triple) and
// reports what was stored. Nothing is written when any step before the save fails.
[[nodiscard]] Result<HostedVaultRecipientApprovalReport>
approve_hosted_vault_recipient_set(const std::filesystem::path& root,
                                   std::string_view workspace_id,
                                   std::string_view project,
                                   std::string_view key,
                                   const std::vector<std::string>& recipient_fingerprints,
                                   std::string_view approved_by,
                                   const std::optional<std::string>& reason);

// Compares the current recipient set with the stored approval; reads only.
[[nodiscard]] Result<HostedVaultRecipientApprovalCheck>
check_hosted_vault_recipient_approval(const std::filesystem::path& root,
                                      std::string_view workspace_id,
                                      std::string_view project,
                                      std::string_view key,
                                      const std::vector<std::string>& recipient_fingerprints);

// A trimmed, non-empty label of at most 256 bytes, free of control characters and of
// secret-looking text; `field` is the key the message names.
[[nodiscard]] Result<std::string> normalize_label(std::string_view field, std::string_view value);

// None for no value or a blank one; otherwise the trimmed text under the label rules.
[[nodiscard]] Result<std::optional<std::string>>
normalize_optional_metadata(std::string_view field, const std::optional<std::string>& value);

// The trimmed key when it is an env-style name (letter or '_', then letters, digits, '_').
[[nodiscard]] Result<std::string> normalize_vault_key(std::string_view value);

// A workspace-relative project path with '/' separators, or "." for the root itself.
[[nodiscard]] Result<std::string> normalize_project_path(std::string_view value);

// 1 to 64 distinct lower-case SHA-256 hex digests, ascending.
[[nodiscard]] Result<std::vector<std::string>>
normalize_recipient_fingerprints(const std::vector<std::string>& values);

// True when free text looks like secret material (manager references, connection URIs,
// private keys, well-known token prefixes, JWT-like text, `name=value` credentials).
[[nodiscard]] bool looks_like_secret_metadata(std::string_view text);

// Sets the file's permission bits to 0600; `Io` on failure.
[[nodiscard]] Result<void> restrict_local_manifest_permissions(const std::filesystem::path& path);

} // namespace zorvel::hosted_vault_recipients
