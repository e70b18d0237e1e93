/*
 * Turns the state of a hosted vault's recipient approval, and the outcome of writing one, into
 * JSON for the page. Each goes through two steps: a plain row is built from the library's report,
 * and to_json then writes that row through a constant field table. Recipient fingerprints are
 * reduced to counts in the first step, so the rows and the JSON hold numbers in their place.
 * Nothing here keeps state or can refuse its input.
 */
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <larkspan/desktop/agent_inbox/recipient_rows.hpp>

namespace larkspan::desktop::agent_inbox {

using zorvel::json::OrderedJson;

namespace {

namespace fields = zorvel::fields;
using Status = DesktopVaultRecipientApprovalStatus;
using Written = DesktopVaultRecipientApprovalWriteResult;

// The fingerprint flag and the disclosure flags are not set by the conversion below, so the JSON
// shows the row type's defaults for them.
constexpr auto k_status_fields = std::tuple{
    fields::field("approval_exists", &Status::approval_exists),
    fields::field("approved", &Status::approved),
    fields::field("recipient_set_matches_approval", &Status::recipient_set_matches_approval),
    fields::field("approved_at", &Status::approved_at),
    fields::field("approved_by", &Status::approved_by),
    fields::field("reason", &Status::reason),
    fields::field("unapproved_recipient_count", &Status::unapproved_recipient_count),
    fields::field("stale_approved_recipient_count", &Status::stale_approved_recipient_count),
    fields::field("recipient_fingerprints_returned", &Status::recipient_fingerprints_returned),
    fields::disclosure_flags<Status>()};

constexpr auto k_written_fields = std::tuple{
    fields::field("written", &Written::written),
    fields::field("replaced_existing", &Written::replaced_existing),
    fields::field("approved_at", &Written::approved_at),
    fields::field("approved_by", &Written::approved_by),
    fields::field("reason_provided", &Written::reason_provided),
    fields::field("recipient_fingerprints_returned", &Written::recipient_fingerprints_returned),
    fields::disclosure_flags<Written>()};

} // namespace

DesktopVaultRecipientApprovalStatus desktop_vault_recipient_approval_status(
    const zorvel::hosted_vault_recipients::HostedVaultRecipientApprovalCheck& check) {
    // Both approved and recipient_set_matches_approval come from the same match, so an approval
    // that exists but covers another set of recipients is shown as not approved.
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
    // The status row carries the reason's text, while this one says only whether there was any: a
    // reason of blanks gives false, as does none at all.
    return {.written = report.written,
            .replaced_existing = report.replaced_existing,
            .approved_at = report.approved_at,
            .approved_by = report.approved_by,
            .reason_provided = report.reason && !zorvel::text::is_blank(*report.reason)};
}

OrderedJson to_json(const DesktopVaultRecipientApprovalStatus& row) {
    return fields::write(row, k_status_fields);
}

OrderedJson to_json(const DesktopVaultRecipientApprovalWriteResult& row) {
    return fields::write(row, k_written_fields);
}

} // namespace larkspan::desktop::agent_inbox
