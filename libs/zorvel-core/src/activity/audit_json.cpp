// The JSON forms of the audit views and prune reports; each says what it leaves out.
#include "detail_rules.hpp"

#include <zorvel/activity/audit.hpp>

#include <utility>

namespace zorvel::activity {
namespace {

using json::optional_json;

void add_ciphertext_flags(json::Json& record) {
    record["ciphertext_bodies_returned"] = false;
    record["ciphertext_hex_returned"] = false;
    record["raw_event_json_returned"] = false;
    record["file_contents_returned"] = false;
    record["secret_values_returned"] = false;
}

} // namespace

json::Json to_json(const StateEnvRunAuditReport& report) {
    json::Json events = json::Json::array();
    for (const auto& event : report.events) {
        json::Json variables = json::Json::array();
        for (const auto& variable : event.variables)
            variables.push_back({{"name", variable.name},
                                 {"source_kind", variable.source_kind},
                                 {"provider", optional_json(variable.provider)}});
        events.push_back({
            {"id", event.id},
            {"kind", event.kind},
            {"project", optional_json(event.project)},
            {"env_command", optional_json(event.env_command)},
            {"variables", std::move(variables)},
            {"injected_count", optional_json(event.injected_count)},
            {"injected_secret_count", optional_json(event.injected_secret_count)},
            {"missing_count", optional_json(event.missing_count)},
            {"local_encrypted_count", optional_json(event.local_encrypted_count)},
            {"external_vault_count", optional_json(event.external_vault_count)},
            {"secret_lease_ids", event.secret_lease_ids},
            {"secret_lease_count", optional_json(event.secret_lease_count)},
            {"secret_leases_created", event.secret_leases_created},
            {"cloud_env_lease_ids", event.cloud_env_lease_ids},
            {"cloud_env_lease_count", optional_json(event.cloud_env_lease_count)},
            {"cloud_env_lease_key_count", optional_json(event.cloud_env_lease_key_count)},
            {"cloud_env_lease_created", event.cloud_env_lease_created},
            {"cloud_env_lease_policy_verified", event.cloud_env_lease_policy_verified},
            {"command_args_returned", false},
            {"provider_stderr_returned", false},
            {"references_returned", false},
            {"file_contents_returned", false},
            {"secret_values_returned", false},
            {"created_at", event.created_at},
        });
    }
    return {{"event_count", report.event_count},
            {"events", std::move(events)},
            {"command_args_returned", false},
            {"provider_stderr_returned", false},
            {"references_returned", false},
            {"file_contents_returned", false},
            {"secret_values_returned", false}};
}

json::Json to_json(const StateCloudPolicyAuditReport& report) {
    json::Json events = json::Json::array();
    for (const auto& event : report.events)
        events.push_back({
            {"id", event.id},
            {"kind", event.kind},
            {"subject", optional_json(event.subject)},
            {"surface", optional_json(event.surface)},
            {"manifest_exists", optional_json(event.manifest_exists)},
            {"manifest_path", optional_json(event.manifest_path)},
            {"workspace_id", optional_json(event.workspace_id)},
            {"policy_version", optional_json(event.policy_version)},
            {"revision_id", optional_json(event.revision_id)},
            {"revision_count", optional_json(event.revision_count)},
            {"files_checked", optional_json(event.files_checked)},
            {"files_planned", event.files_planned},
            {"files_merged", event.files_merged},
            {"files_skipped", event.files_skipped},
            {"missing_rule_count", optional_json(event.missing_rule_count)},
            {"rules_appended", optional_json(event.rules_appended)},
            {"applied", event.applied},
            {"dry_run", event.dry_run},
            {"rule_patterns_returned", false},
            {"raw_event_json_returned", false},
            {"file_contents_returned", false},
            {"secret_values_returned", false},
            {"created_at", event.created_at},
        });
    return {{"event_count", report.event_count},
            {"events", std::move(events)},
            {"rule_patterns_returned", false},
            {"raw_event_json_returned", false},
            {"file_contents_returned", false},
            {"secret_values_returned", false}};
}

json::Json to_json(const StateCloudVaultAuditReport& report) {
    json::Json events = json::Json::array();
    for (const auto& event : report.events) {
        json::Json record = json::Json::object();
        record["id"] = event.id;
        record["kind"] = event.kind;
        record["project"] = optional_json(event.project);
        record["key"] = optional_json(event.key);
        record["workspace_id"] = optional_json(event.workspace_id);
        record["device_id"] = optional_json(event.device_id);
        record["encryption"] = optional_json(event.encryption);
        record["ciphertext_size"] = optional_json(event.ciphertext_size);
        record["ciphertext_sha256"] = optional_json(event.ciphertext_sha256);
        record["previous_ciphertext_size"] = optional_json(event.previous_ciphertext_size);
        record["previous_ciphertext_sha256"] = optional_json(event.previous_ciphertext_sha256);
        record["hosted_recipient_binding"] = optional_json(event.hosted_recipient_binding);
        record["hosted_recipient_wrapping"] = optional_json(event.hosted_recipient_wrapping);
        record["previous_recipient_count"] = optional_json(event.previous_recipient_count);
        record["recipient_count"] = optional_json(event.recipient_count);
        record["recipient_set_changed"] = optional_json(event.recipient_set_changed);
        record["recipient_approval_required"] = optional_json(event.recipient_approval_required);
        record["recipient_approval_checked"] = optional_json(event.recipient_approval_checked);
        record["recipient_set_approved"] = optional_json(event.recipient_set_approved);
        record["unapproved_recipient_count"] = optional_json(event.unapproved_recipient_count);
        record["stale_approved_recipient_count"] =
            optional_json(event.stale_approved_recipient_count);
        record["approval_replaced_existing"] = optional_json(event.approval_replaced_existing);
        record["recipient_fingerprints_recorded"] =
            optional_json(event.recipient_fingerprints_recorded);
        record["recipient_metadata_sent"] = optional_json(event.recipient_metadata_sent);
        record["hosted_recipient_decrypted_locally"] =
            optional_json(event.hosted_recipient_decrypted_locally);
        record["local_vault_reencrypted"] = optional_json(event.local_vault_reencrypted);
        record["written"] = optional_json(event.written);
        record["already_present"] = optional_json(event.already_present);
        record["overwritten"] = optional_json(event.overwritten);
        record["ciphertext_sent"] = optional_json(event.ciphertext_sent);
        record["ciphertext_returned"] = optional_json(event.ciphertext_returned);
        record["plaintext_values_decrypted_locally"] =
            optional_json(event.plaintext_values_decrypted_locally);
        record["plaintext_values_sent"] = optional_json(event.plaintext_values_sent);
        record["plaintext_values_returned"] = optional_json(event.plaintext_values_returned);
        record["secret_values_written"] = optional_json(event.secret_values_written);
        record["rewrapped"] = optional_json(event.rewrapped);
        record["forced"] = optional_json(event.forced);
        record["ciphertext_fetched_from_cloud"] =
            optional_json(event.ciphertext_fetched_from_cloud);
        add_ciphertext_flags(record);
        record["created_at"] = event.created_at;
        events.push_back(std::move(record));
    }
    json::Json out = {{"project", optional_json(report.project)},
                      {"event_count", report.event_count},
                      {"events", std::move(events)}};
    add_ciphertext_flags(out);
    return out;
}

json::Json to_json(const StateCloudVaultPullAuditReport& report) {
    json::Json events = json::Json::array();
    for (const auto& event : report.events) {
        json::Json record = {{"id", event.id},
                             {"kind", event.kind},
                             {"project", optional_json(event.project)},
                             {"key", optional_json(event.key)},
                             {"request_event_id", optional_json(event.request_event_id)},
                             {"pull_event_id", optional_json(event.pull_event_id)},
                             {"decision", optional_json(event.decision)},
                             {"previous_status", optional_json(event.previous_status)},
                             {"surface", optional_json(event.surface)},
                             {"requested_by", optional_json(event.requested_by)},
                             {"session", optional_json(event.session)},
                             {"reason", optional_json(event.reason)},
                             {"pull_performed", event.pull_performed},
                             {"written", optional_json(event.written)},
                             {"already_present", optional_json(event.already_present)},
                             {"overwritten", optional_json(event.overwritten)},
                             {"ciphertext_size", optional_json(event.ciphertext_size)},
                             {"ciphertext_sha256", optional_json(event.ciphertext_sha256)},
                             {"created_at", event.created_at}};
        add_ciphertext_flags(record);
        events.push_back(std::move(record));
    }
    json::Json out = {{"project", optional_json(report.project)},
                      {"event_count", report.event_count},
                      {"events", std::move(events)}};
    add_ciphertext_flags(out);
    return out;
}

json::Json to_json(const StateEnvRunAuditPruneReport& report) {
    return {{"project", optional_json(report.project)},
            {"keep_last", report.keep_last},
            {"dry_run", report.dry_run},
            {"matched_count", report.matched_count},
            {"retained_count", report.retained_count},
            {"pruned_count", report.pruned_count},
            {"event_kinds", report.event_kinds},
            {"command_args_returned", false},
            {"provider_stderr_returned", false},
            {"references_returned", false},
            {"file_contents_returned", false},
            {"secret_values_returned", false}};
}

json::Json to_json(const StateCloudPolicyAuditPruneReport& report) {
    return {{"keep_last", report.keep_last},
            {"dry_run", report.dry_run},
            {"matched_count", report.matched_count},
            {"retained_count", report.retained_count},
            {"pruned_count", report.pruned_count},
            {"event_kinds", report.event_kinds},
            {"rule_patterns_returned", false},
            {"raw_event_json_returned", false},
            {"file_contents_returned", false},
            {"secret_values_returned", false}};
}

} // namespace zorvel::activity
