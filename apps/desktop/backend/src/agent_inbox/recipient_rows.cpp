#include <zorvel/support/text.hpp>

#include <larkspan/desktop/agent_inbox/recipient_rows.hpp>

namespace larkspan::desktop::agent_inbox {

using zorvel::json::OrderedJson;

namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
    return zorvel::json::optional_json(value);
}

} // namespace

DesktopVaultRecipientApprovalStatus desktop_vault_recipient_approval_status(
    const zorvel::hosted_vault_recipients::HostedVaultRecipientApprovalCheck& check) {
    return {.approval_exists = check.approval_exists,
            .approved = check.recipient_set_matches_approval,
            .recipient_set_matches_approval = check.recipient_set_matches_approval,
            .approved_at = check.approved_at,
            .approved_by = check.approved_by,
            .reason = check.reason,
            .unapproved_recipient_count = check.unapproved_recipient_fingerprints.size(),
            .stale_approved_recipient_count = check.stale_approved_recipient_fingerprints.size()};
}

DesktopVaultRecipientApprovalWriteResult desktop_vault_recipient_approval_write_result(
    const zorvel::hosted_vault_recipients::HostedVaultRecipientApprovalReport& report) {
    return {.written = report.written,
            .replaced_existing = report.replaced_existing,
            .approved_at = report.approved_at,
            .approved_by = report.approved_by,
            .reason_provided = report.reason && !zorvel::text::is_blank(*report.reason)};
}

OrderedJson to_json(const DesktopVaultRecipientApprovalStatus& row) {
    OrderedJson out = OrderedJson::object();
    out["approval_exists"] = row.approval_exists;
    out["approved"] = row.approved;
    out["recipient_set_matches_approval"] = row.recipient_set_matches_approval;
    out["approved_at"] = or_null(row.approved_at);
    out["approved_by"] = or_null(row.approved_by);
    out["reason"] = or_null(row.reason);
    out["unapproved_recipient_count"] = row.unapproved_recipient_count;
    out["stale_approved_recipient_count"] = row.stale_approved_recipient_count;
    out["recipient_fingerprints_returned"] = row.recipient_fingerprints_returned;
    out["file_contents_returned"] = row.file_contents_returned;
    out["secret_values_returned"] = row.secret_values_returned;
    return out;
}

OrderedJson to_json(const DesktopVaultRecipientApprovalWriteResult& row) {
    OrderedJson out = OrderedJson::object();
    out["written"] = row.written;
    out["replaced_existing"] = row.replaced_existing;
    out["approved_at"] = row.approved_at;
    out["approved_by"] = row.approved_by;
    out["reason_provided"] = row.reason_provided;
    out["recipient_fingerprints_returned"] = row.recipient_fingerprints_returned;
    out["file_contents_returned"] = row.file_contents_returned;
    out["secret_values_returned"] = row.secret_values_returned;
    return out;
}

} // namespace larkspan::desktop::agent_inbox
