#include <zorvel/hosted_vault/recipients.hpp>

namespace zorvel::hosted_vault_recipients {
namespace {

namespace fs = std::filesystem;

ZorvelError not_built() {
    return ZorvelError::invalid_command("hosted vault recipient approvals are not built yet");
}

} // namespace

fs::path hosted_vault_recipient_approvals_path(const fs::path& root) {
    return root / ".zorvel" / "local" / "hosted-vault-recipient-approvals.yaml";
}

Result<HostedVaultRecipientApprovals> load_hosted_vault_recipient_approvals(const fs::path&) {
    return fail(not_built());
}

Result<void> save_hosted_vault_recipient_approvals(const fs::path&,
                                                   const HostedVaultRecipientApprovals&) {
    return fail(not_built());
}

Result<void> validate_manifest(const HostedVaultRecipientApprovals&) {
    return fail(not_built());
}

Result<HostedVaultRecipientApprovalReport>
approve_hosted_vault_recipient_set(const fs::path&,
                                   std::string_view,
                                   std::string_view,
                                   std::string_view,
                                   const std::vector<std::string>&,
                                   std::string_view,
                                   const std::optional<std::string>&) {
    return fail(not_built());
}

Result<HostedVaultRecipientApprovalCheck>
check_hosted_vault_recipient_approval(const fs::path&,
                                      std::string_view,
                                      std::string_view,
                                      std::string_view,
                                      const std::vector<std::string>&) {
    return fail(not_built());
}

Result<std::string> normalize_label(std::string_view, std::string_view) {
    return fail(not_built());
}

Result<std::optional<std::string>> normalize_optional_metadata(std::string_view,
                                                               const std::optional<std::string>&) {
    return fail(not_built());
}

Result<std::string> normalize_vault_key(std::string_view) {
    return fail(not_built());
}

Result<std::string> normalize_project_path(std::string_view) {
    return fail(not_built());
}

Result<std::vector<std::string>> normalize_recipient_fingerprints(const std::vector<std::string>&) {
    return fail(not_built());
}

bool looks_like_secret_metadata(std::string_view) {
    return false;
}

Result<void> restrict_local_manifest_permissions(const fs::path&) {
    return fail(not_built());
}

std::int64_t unix_seconds() {
    return 0;
}

} // namespace zorvel::hosted_vault_recipients
