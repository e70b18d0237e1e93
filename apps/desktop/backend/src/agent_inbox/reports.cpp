// Reading the daemon's decision and fulfilment reports and screening them for the page.
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <string_view>

#include <larkspan/desktop/agent_inbox/approvals.hpp>
#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::agent_inbox {

namespace {

namespace fields = zorvel::fields;
using detail::InputRecord;
using detail::read_record_members;
using detail::RecordField;
using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

// Reports are objects only; the array form of input records is not a daemon reply.
zorvel::Result<InputRecord> open_report(const Json& value, std::string_view name) {
    // Without this test an array could be taken for a record. The error names the expected report
    // and the type that was found.
    if (!value.is_object())
        return zorvel::fail(
            ZorvelError::json(invalid_type_text(value, detail::format_text("struct {}", name))));
    // The record is opened with an empty field list because the readers below hand over their own
    // member lists afterwards.
    return InputRecord::open(value, name, {}, 0);
}

// Reads the vault pull nested in a fulfilment report. It only checks the shape; whether the
// content may be shown is decided later by desktop_vault_pull_fulfillment_result.
zorvel::Result<DaemonAgentVaultPullFulfillmentReport> read_vault_pull(const Json& value) {
    using Out = DaemonAgentVaultPullFulfillmentReport;
    // The array size has to follow the list: one entry too many does not compile, but one too few
    // leaves an empty entry at the end without an error from the compiler.
    static constexpr std::array<RecordField<Out>, 27> k_members = {{
        {"request_event_id", &Out::request_event_id},
        {"fulfilled_event_id", &Out::fulfilled_event_id},
        {"pull_event_id", &Out::pull_event_id},
        {"project", &Out::project},
        {"key", &Out::key},
        {"status", &Out::status},
        {"workspace_id", &Out::workspace_id},
        {"device_id", &Out::device_id},
        {"force", &Out::force},
        {"encryption", &Out::encryption},
        {"ciphertext_size", &Out::ciphertext_size},
        {"ciphertext_sha256", &Out::ciphertext_sha256},
        {"recipient_count", &Out::recipient_count},
        {"recipient_fingerprints_returned", &Out::recipient_fingerprints_returned},
        {"hosted_recipient_decrypted_locally", &Out::hosted_recipient_decrypted_locally},
        {"local_vault_reencrypted", &Out::local_vault_reencrypted},
        {"written", &Out::written},
        {"already_present", &Out::already_present},
        {"overwritten", &Out::overwritten},
        {"pull_performed", &Out::pull_performed},
        {"remote_returned", &Out::remote_returned},
        {"target_returned", &Out::target_returned},
        {"ciphertext_returned", &Out::ciphertext_returned},
        {"ciphertext_hex_returned", &Out::ciphertext_hex_returned},
        {"file_contents_returned", &Out::file_contents_returned},
        {"secret_values_returned", &Out::secret_values_returned},
        {"secret_values_written", &Out::secret_values_written},
    }};
    ZORVEL_TRY_ASSIGN(auto r, open_report(value, "DaemonAgentVaultPullFulfillmentReport"));
    DaemonAgentVaultPullFulfillmentReport out;
    // The first member that cannot be read ends the function, so a half-filled report is not
    // returned.
    ZORVEL_TRY(read_record_members(r, std::span<const RecordField<Out>>(k_members), out));
    return out;
}

// A daemon report as the page is shown it, with whether the daemon's token was sent.
struct DecisionView : zorvel::readiness::AgentApprovalDecisionReport {
    // Comes from the prepared request, not from the daemon's report. k_daemon_flags reads this
    // member by name from whichever view it is given, so both views must have it.
    bool daemon_auth_used = false;
};

struct FulfillmentView : DaemonAgentApprovalFulfillmentReport {
    bool daemon_auth_used = false;
    // The pull as JSON after its own screening, or null when there was none. It is written under
    // "vault_pull" in place of the raw report inherited from the base.
    zorvel::json::OrderedJson shown_vault_pull{};
};

// What every reply of the daemon ends with: a report that said it returned any of these was
// refused before.
constexpr auto k_daemon_flags = std::tuple{
    fields::constant("daemon_endpoint_configured", true),
    fields::computed("daemon_auth_used", [](const auto& v) { return v.daemon_auth_used; }),
    detail::k_token_flags,
    fields::constant("raw_response_returned", false),
    fields::computed("project_path_returned",
                     [](const auto& v) { return v.project_path_returned; }),
    fields::constant("remote_returned", false),
    fields::constant("target_returned", false),
    fields::constant("ciphertext_returned", false),
    fields::constant("ciphertext_hex_returned", false),
    fields::nothing_returned()};

using Decision = zorvel::readiness::AgentApprovalDecisionReport;

// The reason itself stays out: only whether one was given.
constexpr auto k_decision_fields =
    std::tuple{fields::field("request_type", &Decision::request_type),
               fields::field("request_event_id", &Decision::request_event_id),
               fields::field("decision_event_id", &Decision::decision_event_id),
               fields::field("project", &Decision::project),
               fields::field("key", &Decision::key),
               fields::field("decision", &Decision::decision),
               fields::field("previous_status", &Decision::previous_status),
               fields::field("status", &Decision::status),
               fields::computed("reason_provided",
                                [](const Decision& d) {
                                    // Blank text counts as no reason, as it does when the approval
                                    // is sent.
                                    return d.reason && !zorvel::text::is_blank(*d.reason);
                                }),
               k_daemon_flags};

using VaultPull = DaemonAgentVaultPullFulfillmentReport;

// The ciphertext's digest stays out: only whether there was one.
constexpr auto k_vault_pull_fields =
    std::tuple{fields::field("request_event_id", &VaultPull::request_event_id),
               fields::field("fulfilled_event_id", &VaultPull::fulfilled_event_id),
               fields::field("pull_event_id", &VaultPull::pull_event_id),
               fields::field("project", &VaultPull::project),
               fields::field("key", &VaultPull::key),
               fields::field("status", &VaultPull::status),
               fields::field("workspace_id", &VaultPull::workspace_id),
               fields::field("device_id", &VaultPull::device_id),
               fields::field("force", &VaultPull::force),
               fields::field("encryption", &VaultPull::encryption),
               fields::field("ciphertext_size", &VaultPull::ciphertext_size),
               fields::computed("ciphertext_sha256_present",
                                [](const VaultPull& v) {
                                    // An empty or blank digest counts as missing, so the flag is
                                    // true only for a digest with some text in it.
                                    return v.ciphertext_sha256
                                           && !zorvel::text::is_blank(*v.ciphertext_sha256);
                                }),
               fields::field("recipient_count", &VaultPull::recipient_count),
               fields::field("hosted_recipient_decrypted_locally",
                             &VaultPull::hosted_recipient_decrypted_locally),
               fields::field("local_vault_reencrypted", &VaultPull::local_vault_reencrypted),
               fields::field("written", &VaultPull::written),
               fields::field("already_present", &VaultPull::already_present),
               fields::field("overwritten", &VaultPull::overwritten),
               fields::field("pull_performed", &VaultPull::pull_performed),
               fields::constant("recipient_fingerprints_returned", false),
               fields::constant("ciphertext_returned", false),
               fields::constant("ciphertext_hex_returned", false),
               fields::nothing_returned(),
               fields::constant("secret_values_written", false)};

using Fulfillment = DaemonAgentApprovalFulfillmentReport;

// The raw vault_pull member is left out on purpose of the field list: only shown_vault_pull is
// written, so a pull has to pass its own result function to be seen.
constexpr auto k_fulfillment_fields =
    std::tuple{fields::field("request_type", &Fulfillment::request_type),
               fields::field("request_event_id", &Fulfillment::request_event_id),
               fields::field("fulfilled_event_id", &Fulfillment::fulfilled_event_id),
               fields::field("project", &Fulfillment::project),
               fields::field("key", &Fulfillment::key),
               fields::field("status", &Fulfillment::status),
               fields::field("hydration_performed", &Fulfillment::hydration_performed),
               fields::field("pull_performed", &Fulfillment::pull_performed),
               fields::field("vault_pull", &FulfillmentView::shown_vault_pull),
               k_daemon_flags,
               fields::constant("secret_values_written", false)};

// The error names the label and not the text, so the suspected secret is not repeated in the
// message the page shows.
zorvel::Result<void> screen(std::string_view text, std::string_view label) {
    if (desktop_text_contains_secret_value(text))
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("{} appears to contain a secret value", label)));
    return {};
}

} // namespace

// Checks the shape of a decision report and nothing more. Flags that forbid display are read like
// other members and acted on in desktop_approval_decision_result.
zorvel::Result<zorvel::readiness::AgentApprovalDecisionReport>
read_daemon_decision_report(const Json& value) {
    using Out = zorvel::readiness::AgentApprovalDecisionReport;
    // hydration_performed and pull_performed are read here but have no key in k_decision_fields,
    // so a bad value in them still fails the report although the page does not see them.
    static constexpr std::array<RecordField<Out>, 18> k_members = {{
        {"request_type", &Out::request_type},
        {"request_event_id", &Out::request_event_id},
        {"decision_event_id", &Out::decision_event_id},
        {"project", &Out::project},
        {"key", &Out::key},
        {"decision", &Out::decision},
        {"reason", &Out::reason},
        {"previous_status", &Out::previous_status},
        {"status", &Out::status},
        {"hydration_performed", &Out::hydration_performed},
        {"pull_performed", &Out::pull_performed},
        {"project_path_returned", &Out::project_path_returned},
        {"remote_returned", &Out::remote_returned},
        {"target_returned", &Out::target_returned},
        {"ciphertext_returned", &Out::ciphertext_returned},
        {"ciphertext_hex_returned", &Out::ciphertext_hex_returned},
        {"file_contents_returned", &Out::file_contents_returned},
        {"secret_values_returned", &Out::secret_values_returned},
    }};
    ZORVEL_TRY_ASSIGN(auto r, open_report(value, "AgentApprovalDecisionReport"));
    zorvel::readiness::AgentApprovalDecisionReport out;
    ZORVEL_TRY(read_record_members(r, std::span<const RecordField<Out>>(k_members), out));
    return out;
}

// Reads the wrapper in three parts: plain members, the nested pull, then the flags. The pull is an
// object with a reader of its own, so it cannot stand in a member list like the rest.
zorvel::Result<DaemonAgentApprovalFulfillmentReport>
read_daemon_fulfillment_report(const Json& value) {
    using Out = DaemonAgentApprovalFulfillmentReport;
    static constexpr std::array<RecordField<Out>, 8> k_members_a = {{
        {"request_type", &Out::request_type},
        {"request_event_id", &Out::request_event_id},
        {"fulfilled_event_id", &Out::fulfilled_event_id},
        {"project", &Out::project},
        {"key", &Out::key},
        {"status", &Out::status},
        {"hydration_performed", &Out::hydration_performed},
        {"pull_performed", &Out::pull_performed},
    }};
    static constexpr std::array<RecordField<Out>, 8> k_members_b = {{
        {"project_path_returned", &Out::project_path_returned},
        {"remote_returned", &Out::remote_returned},
        {"target_returned", &Out::target_returned},
        {"ciphertext_returned", &Out::ciphertext_returned},
        {"ciphertext_hex_returned", &Out::ciphertext_hex_returned},
        {"file_contents_returned", &Out::file_contents_returned},
        {"secret_values_returned", &Out::secret_values_returned},
        {"secret_values_written", &Out::secret_values_written},
    }};
    ZORVEL_TRY_ASSIGN(auto r, open_report(value, "DaemonAgentApprovalFulfillmentReport"));
    DaemonAgentApprovalFulfillmentReport out;
    ZORVEL_TRY(read_record_members(r, std::span<const RecordField<Out>>(k_members_a), out));
    // A null pointer means there is no pull to read, and out.vault_pull stays empty. A pull that
    // is there but malformed fails the whole report rather than being dropped.
    if (const Json* pull = detail::optional(value, "vault_pull"); pull != nullptr) {
        ZORVEL_TRY_ASSIGN(auto report, read_vault_pull(*pull));
        out.vault_pull = std::move(report);
    }
    ZORVEL_TRY(read_record_members(r, std::span<const RecordField<Out>>(k_members_b), out));
    return out;
}

// Last gate before the page for a decision. The reply is refused as a whole if any of the flags
// below is set.
zorvel::Result<OrderedJson>
desktop_approval_decision_result(const zorvel::readiness::AgentApprovalDecisionReport& report,
                                 bool daemon_auth_used) {
    // The record written below states these disclosures as constants, and this refusal is what
    // keeps those constants true. project_path_returned is left out because k_daemon_flags passes
    // its value on as reported.
    if (report.remote_returned || report.target_returned || report.ciphertext_returned
        || report.ciphertext_hex_returned || report.file_contents_returned
        || report.secret_values_returned)
        return zorvel::fail(ZorvelError::peer(
            "daemon approval response included sensitive fields; refusing to display it in "
            "desktop"));
    // The view copies the report and adds the auth flag, so the field table can take both from one
    // object.
    return fields::write(DecisionView{report, daemon_auth_used}, k_decision_fields);
}

// Screens a nested pull by its flags first and its texts second. It can also be called on its own,
// so it relies on no check made by the wrapper.
zorvel::Result<OrderedJson>
desktop_vault_pull_fulfillment_result(const DaemonAgentVaultPullFulfillmentReport& r) {
    // A pull has two flags the decision report lacks, for recipient fingerprints and for written
    // secrets; both lead to refusal as well, since the record states them as false.
    if (r.recipient_fingerprints_returned || r.remote_returned || r.target_returned
        || r.ciphertext_returned || r.ciphertext_hex_returned || r.file_contents_returned
        || r.secret_values_returned || r.secret_values_written)
        return zorvel::fail(ZorvelError::peer(
            "daemon vault pull fulfillment included sensitive fields; refusing to display it in "
            "desktop"));
    // These texts are shown word for word, so each is screened, and the first that looks secret
    // refuses the pull. The optional ones are screened only when present. The digest needs no
    // screening because only its presence is shown.
    ZORVEL_TRY(screen(r.project, "vault pull fulfillment project"));
    ZORVEL_TRY(screen(r.key, "vault pull fulfillment key"));
    ZORVEL_TRY(screen(r.status, "vault pull fulfillment status"));
    if (r.workspace_id)
        ZORVEL_TRY(screen(*r.workspace_id, "vault pull fulfillment workspace id"));
    if (r.device_id)
        ZORVEL_TRY(screen(*r.device_id, "vault pull fulfillment device id"));
    if (r.encryption)
        ZORVEL_TRY(screen(*r.encryption, "vault pull fulfillment encryption"));

    // The digest and the raw flags are absent from the field table, so adding a text member there
    // calls for a matching screen above.
    return fields::write(r, k_vault_pull_fields);
}

// Checks the wrapper's flags, then that the pull belongs to it, then the pull itself. An error at
// any of these steps means no part of the fulfilment is shown.
zorvel::Result<OrderedJson>
desktop_approval_fulfillment_result(const DaemonAgentApprovalFulfillmentReport& r,
                                    bool daemon_auth_used) {
    // These flags speak for the wrapper alone. A pull with a flag of its own set is still refused
    // further down, even when all of these are false.
    if (r.remote_returned || r.target_returned || r.ciphertext_returned || r.ciphertext_hex_returned
        || r.file_contents_returned || r.secret_values_returned || r.secret_values_written)
        return zorvel::fail(ZorvelError::peer(
            "daemon fulfillment response included sensitive fields; refusing to display it in "
            "desktop"));
    // Stays a JSON null when the fulfilment had no vault pull, as with a reply that reports only a
    // hydration.
    OrderedJson pull(nullptr);
    if (r.vault_pull) {
        const auto& v = *r.vault_pull;
        // Both event ids must agree, so a wrapper for request 7 with a pull for request 8 is
        // refused. Project and key are compared only when the wrapper has them: a wrapper without
        // a key accepts the pull's key, while one with key "A" refuses a pull for "B".
        if (v.request_event_id != r.request_event_id || v.fulfilled_event_id != r.fulfilled_event_id
            || (r.project && *r.project != v.project) || (r.key && *r.key != v.key))
            return zorvel::fail(ZorvelError::peer(
                "daemon vault pull fulfillment metadata did not match the approval wrapper"));
        // A refusal of the pull refuses the whole fulfilment, so the page does not get a wrapper
        // that silently lacks its pull.
        ZORVEL_TRY_ASSIGN(pull, desktop_vault_pull_fulfillment_result(v));
    }
    // The values fill the view in order: the report as its base, the auth flag, then the screened
    // pull, so the order of the members in FulfillmentView matters here.
    return fields::write(FulfillmentView{r, daemon_auth_used, std::move(pull)},
                         k_fulfillment_fields);
}

} // namespace larkspan::desktop::agent_inbox
