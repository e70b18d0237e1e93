/*
 * Reviews, and on request approves, the set of device keys that may receive a hosted vault key. It
 * resolves an access token, registers or finds this device in local state, asks the service for
 * the workspace's keys, and reduces them to the distinct fingerprints of devices that are not
 * revoked. That one set is then checked against the approval kept under the root and, in approve
 * mode, written as the new approval with an event in local state. The page gets only the count,
 * short prefixes and the approval status.
 */
#include "vault_recipient_records.hpp"

#include <zorvel/hosted_vault/recipients.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <set>

#include <larkspan/desktop/agent_inbox/recipient_rows.hpp>
#include <larkspan/desktop/cloud_access/vault_recipients.hpp>
#include <larkspan/desktop/enrollment/enrollment.hpp>
#include <larkspan/desktop/hosted/hosted_client.hpp>
#include <larkspan/desktop/hosted/hosted_forms.hpp>
#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::cloud {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;
namespace fs = std::filesystem;
namespace recipients = zorvel::hosted_vault_recipients;
namespace fields = zorvel::fields;

namespace {

std::unexpected<ZorvelError> vault_recipients_refuse(std::string text) {
    return zorvel::fail(ZorvelError::invalid_command(std::move(text)));
}

constexpr HostedCallTexts k_call{"hosted vault recipient request",
                                 "hosted recipient",
                                 "a hosted vault recipient",
                                 "hosted vault recipient request failed"};
// The reply's parse failure names the response, not the request.
constexpr HostedCallTexts k_reply{"hosted vault recipient", "", ""};

// Passed to the approval as the approver, so approvals made through this code carry the same name.
constexpr std::string_view k_approver = "desktop";
constexpr std::string_view k_event = "hosted_vault_recipient_set_approved";
// Counted in characters of the text as sent, so a prefix can come out shorter once control
// characters are dropped.
constexpr std::size_t k_prefix_characters = 12;

// The first `count` characters (code points) of the service's text, without the control
// characters among them (C0, DEL and C1): a peer's text never reaches the page with those.
std::string fingerprint_prefix(std::string_view text, std::size_t count) {
    std::string prefix;
    std::size_t start = 0;
    // `seen` counts a character even when it is dropped. With a limit of 12, "ab", a newline and
    // "cdefghijklmn" give "abcdefghijk": twelve characters were looked at and eleven kept.
    for (std::size_t seen = 0; start < text.size() && seen < count; ++seen) {
        std::size_t end = start + 1;
        // UTF-8 continuation bytes have 10 as their top two bits, so this steps over them to the
        // next character. For the bytes C3 A9, A9 & C0 is 80 and both stay together, which keeps a
        // prefix from ending in half a character.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        // The whole character is left out, not just its first byte, since a C1 control takes two
        // bytes in UTF-8.
        if (zorvel::text::control_character_at(text, start) == 0)
            prefix.append(text.substr(start, end - start));
        start = end;
    }
    return prefix;
}

// The fingerprints of the keys whose devices are not revoked, as sent, distinct and in
// byte order.
std::vector<std::string> active_fingerprints(const OrderedJson& reply) {
    // The set removes duplicates and sorts in one go, so the order in which the service lists its
    // keys does not matter. A fingerprint listed twice, once revoked and once not, stays in.
    std::set<std::string> active;
    for (const auto& key : reply["keys"])
        if (!schema::flag(key, "device_revoked"))
            active.insert(schema::text(key, "recipient_fingerprint"));
    return {active.begin(), active.end()};
}

// The stored detail of an approval: the set as checked after it, and whether it replaced one.
struct ApprovalEventDetail {
    recipients::HostedVaultRecipientApprovalCheck check;
    bool replaced_existing = false;
};

using Check = recipients::HostedVaultRecipientApprovalCheck;

// `Json` keeps its keys sorted, so the detail is written in ascending key order.
constexpr auto k_approval_event_fields = std::tuple{
    fields::constant("file_contents_returned", false),
    fields::field("key", &ApprovalEventDetail::check, &Check::key),
    fields::constant("private_identity_returned", false),
    fields::field("project", &ApprovalEventDetail::check, &Check::project),
    fields::field("recipient_count", &ApprovalEventDetail::check, &Check::recipient_count),
    fields::constant("recipient_fingerprints_recorded", false),
    fields::field("recipient_set_approved", &ApprovalEventDetail::check, &Check::approved),
    fields::field("replaced_existing", &ApprovalEventDetail::replaced_existing),
    fields::constant("secret_values_returned", false),
    fields::field("workspace_id", &ApprovalEventDetail::check, &Check::workspace_id)};

// Only replaced_existing comes from the write report; the other variable fields come from the
// check. The detail holds the number of recipients and no fingerprints.
Json approval_event_detail(const recipients::HostedVaultRecipientApprovalCheck& check,
                           const recipients::HostedVaultRecipientApprovalReport& report) {
    return fields::write<Json>(ApprovalEventDetail{check, report.replaced_existing},
                               k_approval_event_fields);
}

} // namespace

// Works in two modes. With `approve` off it reports how the current set compares with the stored
// approval; with it on it also stores the approval and an event. The typed texts are checked
// first, then local state is opened, then the service is asked, and the approval is written only
// after the reply has passed its checks.
zorvel::Result<DesktopVaultRecipientApprovalResult>
review_vault_recipient_approval_for_root(CommandContext& context,
                                         const DesktopVaultRecipientApprovalInput& input) {
    const auto& root = context.root();
    ZORVEL_TRY_ASSIGN(const std::string endpoint, hosted_credential_endpoint(root, input.endpoint));
    const auto workspace_id = non_empty_str(input.workspace_id);
    if (!workspace_id)
        return vault_recipients_refuse("workspace id is required");
    ZORVEL_TRY_ASSIGN(const std::string token,
                      resolve_desktop_cloud_access_token(root,
                                                         endpoint,
                                                         input.org_id,
                                                         input.access_token,
                                                         input.access_profile_id,
                                                         "review hosted vault recipients"));
    // Every typed text is checked before the state database is opened: a new device row is
    // registered there, and a refusal must leave nothing behind.
    ZORVEL_TRY(recipients::normalize_label("workspace_id", *workspace_id));
    // These calls are made for their errors alone and their results are dropped. The texts go on
    // as typed, and the forms shown on the page are taken from the check further down.
    ZORVEL_TRY(recipients::normalize_project_path(input.project));
    ZORVEL_TRY(recipients::normalize_vault_key(input.key));
    ZORVEL_TRY(recipients::normalize_optional_metadata("reason", input.reason));
    // The desktop's own screen too: the reason is stored and shown again later.
    if (const auto reason = non_empty_owned(input.reason);
        reason && desktop_text_contains_secret_value(*reason))
        return vault_recipients_refuse(
            "hosted vault recipient approval reason appears to contain secret material");
    // Screened before the id reaches ensure_desktop_cloud_device, which works on the local state.
    if (const auto id = non_empty_owned(input.device_id);
        id && desktop_text_contains_secret_value(*id))
        return vault_recipients_refuse("device id appears to contain a secret value");
    // Open for the whole call: a new device row is registered here in either mode, and an
    // approval's event goes in at the end.
    ZORVEL_TRY_ASSIGN(auto* state, context.state_for_write());
    auto& local = *state;
    // The id returned here, not the typed one, is used from now on: in the request, in the
    // comparison with the reply and in the result.
    ZORVEL_TRY_ASSIGN(const std::string device_id,
                      ensure_desktop_cloud_device(local, input.device_id));

    const DesktopHostedVaultKeyListRequest body{*workspace_id, device_id};
    ZORVEL_TRY_ASSIGN(
        const std::string url,
        hosted_path_url(
            endpoint, {"v1", "hosted-vault", "keys", "list"}, HostedQuery::keep, k_call));
    ZORVEL_TRY_ASSIGN(
        const std::string text,
        hosted_request(
            k_call, HostedMethod::post, url, token, zorvel::json::dump_compact(to_json(body))));
    auto reply = schema::read_text(text, records::hosted_vault_key_list_response());
    if (!reply)
        return zorvel::fail(hosted_parse_error(k_reply, reply.error()));
    // Compared with the body that was sent, so keys of another workspace or device cannot enter
    // the set to be approved.
    if (schema::text(*reply, "workspace_id") != body.workspace_id
        || schema::text(*reply, "device_id") != body.device_id)
        return vault_recipients_refuse(
            "hosted vault recipient response did not match the requested workspace/device");
    // Tested before the keys are read, so a reply that declares sensitive content adds nothing to
    // the result.
    if (schema::any_flag(
            *reply,
            {"private_identity_returned", "file_contents_returned", "secret_values_returned"}))
        return vault_recipients_refuse(
            "hosted vault recipient response included sensitive material; refusing to render");
    // The same list is used for the check, the approval, the second check and the result, so what
    // is approved is exactly what was counted and shown.
    const std::vector<std::string> active = active_fingerprints(*reply);
    // Covers both an empty key list and one where every device is revoked. Stopping here keeps an
    // empty set from being checked or approved.
    if (active.empty())
        return vault_recipients_refuse(
            "no active hosted vault recipients are enrolled for this workspace");

    // Not const, because approve mode replaces it after the write.
    ZORVEL_TRY_ASSIGN(auto check,
                      recipients::check_hosted_vault_recipient_approval(
                          root, body.workspace_id, input.project, input.key, active));
    DesktopVaultRecipientApprovalResult result;
    if (input.approve) {
        ZORVEL_TRY_ASSIGN(const auto report,
                          recipients::approve_hosted_vault_recipient_set(root,
                                                                         body.workspace_id,
                                                                         input.project,
                                                                         input.key,
                                                                         active,
                                                                         k_approver,
                                                                         input.reason));
        // The first check describes the state before the write. Without this second one the event
        // and the page would report the old approval status.
        ZORVEL_TRY_ASSIGN(check,
                          recipients::check_hosted_vault_recipient_approval(
                              root, body.workspace_id, input.project, input.key, active));
        // Comes after the approval and the second check have succeeded, so an event is not
        // recorded for an approval that failed.
        ZORVEL_TRY(
            local.record_event(k_event, check.project, approval_event_detail(check, report)));
        // Assigned only in approve mode; a plain review leaves it at its default.
        result.approved_now = agent_inbox::desktop_vault_recipient_approval_write_result(report);
    }

    result.endpoint = endpoint;
    result.workspace_id = check.workspace_id;
    result.device_id = device_id;
    // Workspace, project and key are taken from the check and not from the input, so the page
    // shows them as the approval code holds them.
    result.project = check.project;
    result.key = check.key;
    // Counts full fingerprints. Two that share their first 12 characters still count as two and
    // give two equal prefixes, so the prefix list is always as long as this count.
    result.recipient_count = active.size();
    for (const auto& fingerprint : active)
        result.recipient_fingerprint_prefixes.push_back(
            fingerprint_prefix(fingerprint, k_prefix_characters));
    // Built from the latest check, so after an approval it shows the status that approval
    // produced.
    result.approval = agent_inbox::desktop_vault_recipient_approval_status(check);
    return result;
}

} // namespace larkspan::desktop::cloud
