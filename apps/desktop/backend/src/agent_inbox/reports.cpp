// Reading the daemon's decision and fulfilment reports and screening them for the page.
#include <zorvel/support/text.hpp>

#include <array>
#include <string_view>

#include <larkspan/desktop/agent_inbox/approvals.hpp>
#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::agent_inbox {

namespace {

using detail::InputRecord;
using detail::read_record_members;
using detail::RecordField;
using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

// Reports are objects only; the array form of input records is not a daemon reply.
zorvel::Result<InputRecord> open_report(const Json& value, std::string_view name) {
    if (!value.is_object())
        return zorvel::fail(
            ZorvelError::json(invalid_type_text(value, detail::format_text("struct {}", name))));
    return InputRecord::open(value, name, {}, 0);
}

zorvel::Result<DaemonAgentVaultPullFulfillmentReport> read_vault_pull(const Json& value) {
    using Out = DaemonAgentVaultPullFulfillmentReport;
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
    ZORVEL_TRY(read_record_members(r, std::span<const RecordField<Out>>(k_members), out));
    return out;
}

void add_daemon_flags(OrderedJson& out, bool daemon_auth_used, bool project_path_returned) {
    out["daemon_endpoint_configured"] = true;
    out["daemon_auth_used"] = daemon_auth_used;
    out["token_path_returned"] = false;
    out["token_value_returned"] = false;
    out["raw_response_returned"] = false;
    out["project_path_returned"] = project_path_returned;
    for (const auto* flag : {"remote_returned",
                             "target_returned",
                             "ciphertext_returned",
                             "ciphertext_hex_returned",
                             "file_contents_returned",
                             "secret_values_returned"})
        out[flag] = false;
}

zorvel::Result<void> screen(std::string_view text, std::string_view label) {
    if (desktop_text_contains_secret_value(text))
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("{} appears to contain a secret value", label)));
    return {};
}

} // namespace

zorvel::Result<zorvel::readiness::AgentApprovalDecisionReport>
read_daemon_decision_report(const Json& value) {
    using Out = zorvel::readiness::AgentApprovalDecisionReport;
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
    if (const Json* pull = detail::optional(value, "vault_pull"); pull != nullptr) {
        ZORVEL_TRY_ASSIGN(auto report, read_vault_pull(*pull));
        out.vault_pull = std::move(report);
    }
    ZORVEL_TRY(read_record_members(r, std::span<const RecordField<Out>>(k_members_b), out));
    return out;
}

zorvel::Result<OrderedJson>
desktop_approval_decision_result(const zorvel::readiness::AgentApprovalDecisionReport& report,
                                 bool daemon_auth_used) {
    if (report.remote_returned || report.target_returned || report.ciphertext_returned
        || report.ciphertext_hex_returned || report.file_contents_returned
        || report.secret_values_returned)
        return zorvel::fail(ZorvelError::peer(
            "daemon approval response included sensitive fields; refusing to display it in "
            "desktop"));
    OrderedJson out = OrderedJson::object();
    out["request_type"] = report.request_type;
    out["request_event_id"] = report.request_event_id;
    out["decision_event_id"] = report.decision_event_id;
    out["project"] = zorvel::json::optional_json(report.project);
    out["key"] = zorvel::json::optional_json(report.key);
    out["decision"] = report.decision;
    out["previous_status"] = report.previous_status;
    out["status"] = report.status;
    out["reason_provided"] = report.reason && !zorvel::text::is_blank(*report.reason);
    add_daemon_flags(out, daemon_auth_used, report.project_path_returned);
    return out;
}

zorvel::Result<OrderedJson>
desktop_vault_pull_fulfillment_result(const DaemonAgentVaultPullFulfillmentReport& r) {
    if (r.recipient_fingerprints_returned || r.remote_returned || r.target_returned
        || r.ciphertext_returned || r.ciphertext_hex_returned || r.file_contents_returned
        || r.secret_values_returned || r.secret_values_written)
        return zorvel::fail(ZorvelError::peer(
            "daemon vault pull fulfillment included sensitive fields; refusing to display it in "
            "desktop"));
    ZORVEL_TRY(screen(r.project, "vault pull fulfillment project"));
    ZORVEL_TRY(screen(r.key, "vault pull fulfillment key"));
    ZORVEL_TRY(screen(r.status, "vault pull fulfillment status"));
    if (r.workspace_id)
        ZORVEL_TRY(screen(*r.workspace_id, "vault pull fulfillment workspace id"));
    if (r.device_id)
        ZORVEL_TRY(screen(*r.device_id, "vault pull fulfillment device id"));
    if (r.encryption)
        ZORVEL_TRY(screen(*r.encryption, "vault pull fulfillment encryption"));

    OrderedJson out = OrderedJson::object();
    out["request_event_id"] = r.request_event_id;
    out["fulfilled_event_id"] = r.fulfilled_event_id;
    out["pull_event_id"] = zorvel::json::optional_json(r.pull_event_id);
    out["project"] = r.project;
    out["key"] = r.key;
    out["status"] = r.status;
    out["workspace_id"] = zorvel::json::optional_json(r.workspace_id);
    out["device_id"] = zorvel::json::optional_json(r.device_id);
    out["force"] = r.force;
    out["encryption"] = zorvel::json::optional_json(r.encryption);
    out["ciphertext_size"] = zorvel::json::optional_json(r.ciphertext_size);
    out["ciphertext_sha256_present"] =
        r.ciphertext_sha256 && !zorvel::text::is_blank(*r.ciphertext_sha256);
    out["recipient_count"] = zorvel::json::optional_json(r.recipient_count);
    out["hosted_recipient_decrypted_locally"] = r.hosted_recipient_decrypted_locally;
    out["local_vault_reencrypted"] = r.local_vault_reencrypted;
    out["written"] = r.written;
    out["already_present"] = r.already_present;
    out["overwritten"] = r.overwritten;
    out["pull_performed"] = r.pull_performed;
    for (const auto* flag : {"recipient_fingerprints_returned",
                             "ciphertext_returned",
                             "ciphertext_hex_returned",
                             "file_contents_returned",
                             "secret_values_returned",
                             "secret_values_written"})
        out[flag] = false;
    return out;
}

zorvel::Result<OrderedJson>
desktop_approval_fulfillment_result(const DaemonAgentApprovalFulfillmentReport& r,
                                    bool daemon_auth_used) {
    if (r.remote_returned || r.target_returned || r.ciphertext_returned || r.ciphertext_hex_returned
        || r.file_contents_returned || r.secret_values_returned || r.secret_values_written)
        return zorvel::fail(ZorvelError::peer(
            "daemon fulfillment response included sensitive fields; refusing to display it in "
            "desktop"));
    OrderedJson pull(nullptr);
    if (r.vault_pull) {
        const auto& v = *r.vault_pull;
        if (v.request_event_id != r.request_event_id || v.fulfilled_event_id != r.fulfilled_event_id
            || (r.project && *r.project != v.project) || (r.key && *r.key != v.key))
            return zorvel::fail(ZorvelError::peer(
                "daemon vault pull fulfillment metadata did not match the approval wrapper"));
        ZORVEL_TRY_ASSIGN(pull, desktop_vault_pull_fulfillment_result(v));
    }
    OrderedJson out = OrderedJson::object();
    out["request_type"] = r.request_type;
    out["request_event_id"] = r.request_event_id;
    out["fulfilled_event_id"] = r.fulfilled_event_id;
    out["project"] = zorvel::json::optional_json(r.project);
    out["key"] = zorvel::json::optional_json(r.key);
    out["status"] = r.status;
    out["hydration_performed"] = r.hydration_performed;
    out["pull_performed"] = r.pull_performed;
    out["vault_pull"] = std::move(pull);
    add_daemon_flags(out, daemon_auth_used, r.project_path_returned);
    out["secret_values_written"] = false;
    return out;
}

} // namespace larkspan::desktop::agent_inbox
