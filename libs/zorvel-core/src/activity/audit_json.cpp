// The JSON forms of the audit views and prune reports; each says what it leaves out.
#include "detail_rules.hpp"

#include <zorvel/activity/audit.hpp>
#include <zorvel/support/fields.hpp>

namespace zorvel::activity {
namespace {

// What an env-run record never carries.
constexpr auto k_env_run_flags = std::tuple{fields::constant("command_args_returned", false),
                                            fields::constant("provider_stderr_returned", false),
                                            fields::constant("references_returned", false),
                                            fields::nothing_returned()};

// What a cloud-policy record never carries.
constexpr auto k_cloud_policy_flags = std::tuple{fields::constant("rule_patterns_returned", false),
                                                 fields::constant("raw_event_json_returned", false),
                                                 fields::nothing_returned()};

// What a cloud-vault record never carries.
constexpr auto k_ciphertext_flags =
    std::tuple{fields::constant("ciphertext_bodies_returned", false),
               fields::constant("ciphertext_hex_returned", false),
               fields::constant("raw_event_json_returned", false),
               fields::nothing_returned()};

// Each entry ties a JSON key to a struct member. A wrong member name stops the build, but a
// misspelled key compiles and changes the output, so check the strings by eye. The table is nested
// by the event table below and has to be declared before it.
constexpr auto k_env_run_variable_fields =
    std::tuple{fields::field("name", &StateEnvRunAuditVariable::name),
               fields::field("source_kind", &StateEnvRunAuditVariable::source_kind),
               fields::field("provider", &StateEnvRunAuditVariable::provider)};

// This is the last step of the allow list: a member added to StateEnvRunAuditEvent stays out of
// the JSON until it has an entry here. The variables go through their own table, giving one object
// per variable that survived redaction. The counts are the recorded ones, so they need not equal
// the length of that list. The constant flags stand just before created_at, a place to keep if
// readers depend on key order.
constexpr auto k_env_run_event_fields = std::tuple{
    fields::field("id", &StateEnvRunAuditEvent::id),
    fields::field("kind", &StateEnvRunAuditEvent::kind),
    fields::field("project", &StateEnvRunAuditEvent::project),
    fields::field("env_command", &StateEnvRunAuditEvent::env_command),
    fields::nested("variables", &StateEnvRunAuditEvent::variables, k_env_run_variable_fields),
    fields::field("injected_count", &StateEnvRunAuditEvent::injected_count),
    fields::field("injected_secret_count", &StateEnvRunAuditEvent::injected_secret_count),
    fields::field("missing_count", &StateEnvRunAuditEvent::missing_count),
    fields::field("local_encrypted_count", &StateEnvRunAuditEvent::local_encrypted_count),
    fields::field("external_vault_count", &StateEnvRunAuditEvent::external_vault_count),
    fields::field("secret_lease_ids", &StateEnvRunAuditEvent::secret_lease_ids),
    fields::field("secret_lease_count", &StateEnvRunAuditEvent::secret_lease_count),
    fields::field("secret_leases_created", &StateEnvRunAuditEvent::secret_leases_created),
    fields::field("cloud_env_lease_ids", &StateEnvRunAuditEvent::cloud_env_lease_ids),
    fields::field("cloud_env_lease_count", &StateEnvRunAuditEvent::cloud_env_lease_count),
    fields::field("cloud_env_lease_key_count", &StateEnvRunAuditEvent::cloud_env_lease_key_count),
    fields::field("cloud_env_lease_created", &StateEnvRunAuditEvent::cloud_env_lease_created),
    fields::field("cloud_env_lease_policy_verified",
                  &StateEnvRunAuditEvent::cloud_env_lease_policy_verified),
    k_env_run_flags,
    fields::field("created_at", &StateEnvRunAuditEvent::created_at)};

// There is no project entry, so this JSON does not show which filter was used, unlike the two
// vault reports. The flags appear again at report level, which means a report with no events still
// states what is left out.
constexpr auto k_env_run_report_fields =
    std::tuple{fields::field("event_count", &StateEnvRunAuditReport::event_count),
               fields::nested("events", &StateEnvRunAuditReport::events, k_env_run_event_fields),
               k_env_run_flags};

// The file members come in two forms: files_checked is a count, while files_planned, files_merged
// and files_skipped are lists of text. The number of missing rules and of appended rules is given,
// but no rule text, in line with the rule_patterns_returned flag. The keys match the detail
// members the reader looks up, so a renamed key here does not require a change to stored events.
constexpr auto k_cloud_policy_event_fields =
    std::tuple{fields::field("id", &StateCloudPolicyAuditEvent::id),
               fields::field("kind", &StateCloudPolicyAuditEvent::kind),
               fields::field("subject", &StateCloudPolicyAuditEvent::subject),
               fields::field("surface", &StateCloudPolicyAuditEvent::surface),
               fields::field("manifest_exists", &StateCloudPolicyAuditEvent::manifest_exists),
               fields::field("manifest_path", &StateCloudPolicyAuditEvent::manifest_path),
               fields::field("workspace_id", &StateCloudPolicyAuditEvent::workspace_id),
               fields::field("policy_version", &StateCloudPolicyAuditEvent::policy_version),
               fields::field("revision_id", &StateCloudPolicyAuditEvent::revision_id),
               fields::field("revision_count", &StateCloudPolicyAuditEvent::revision_count),
               fields::field("files_checked", &StateCloudPolicyAuditEvent::files_checked),
               fields::field("files_planned", &StateCloudPolicyAuditEvent::files_planned),
               fields::field("files_merged", &StateCloudPolicyAuditEvent::files_merged),
               fields::field("files_skipped", &StateCloudPolicyAuditEvent::files_skipped),
               fields::field("missing_rule_count", &StateCloudPolicyAuditEvent::missing_rule_count),
               fields::field("rules_appended", &StateCloudPolicyAuditEvent::rules_appended),
               fields::field("applied", &StateCloudPolicyAuditEvent::applied),
               fields::field("dry_run", &StateCloudPolicyAuditEvent::dry_run),
               k_cloud_policy_flags,
               fields::field("created_at", &StateCloudPolicyAuditEvent::created_at)};

// The reader behind this report takes no project, so there is no filter to show. The event_count
// is the number of events listed and is bounded by the audit limit; it does not tell how many
// repair requests are stored.
constexpr auto k_cloud_policy_report_fields = std::tuple{
    fields::field("event_count", &StateCloudPolicyAuditReport::event_count),
    fields::nested("events", &StateCloudPolicyAuditReport::events, k_cloud_policy_event_fields),
    k_cloud_policy_flags};

// Two sorts of flag meet in this table. Members such as ciphertext_returned and
// plaintext_values_sent are facts recorded with the event, while k_ciphertext_flags holds
// constants about this output. A record can thus say ciphertext_returned is true next to
// ciphertext_bodies_returned false without contradiction. Of the ciphertext itself the table lists
// sizes and SHA-256 digests. The same table serves pushed, pulled, rewrapped and approval events,
// so a given event may fill just part of it.
constexpr auto k_cloud_vault_event_fields = std::tuple{
    fields::field("id", &StateCloudVaultAuditEvent::id),
    fields::field("kind", &StateCloudVaultAuditEvent::kind),
    fields::field("project", &StateCloudVaultAuditEvent::project),
    fields::field("key", &StateCloudVaultAuditEvent::key),
    fields::field("workspace_id", &StateCloudVaultAuditEvent::workspace_id),
    fields::field("device_id", &StateCloudVaultAuditEvent::device_id),
    fields::field("encryption", &StateCloudVaultAuditEvent::encryption),
    fields::field("ciphertext_size", &StateCloudVaultAuditEvent::ciphertext_size),
    fields::field("ciphertext_sha256", &StateCloudVaultAuditEvent::ciphertext_sha256),
    fields::field("previous_ciphertext_size", &StateCloudVaultAuditEvent::previous_ciphertext_size),
    fields::field("previous_ciphertext_sha256",
                  &StateCloudVaultAuditEvent::previous_ciphertext_sha256),
    fields::field("hosted_recipient_binding", &StateCloudVaultAuditEvent::hosted_recipient_binding),
    fields::field("hosted_recipient_wrapping",
                  &StateCloudVaultAuditEvent::hosted_recipient_wrapping),
    fields::field("previous_recipient_count", &StateCloudVaultAuditEvent::previous_recipient_count),
    fields::field("recipient_count", &StateCloudVaultAuditEvent::recipient_count),
    fields::field("recipient_set_changed", &StateCloudVaultAuditEvent::recipient_set_changed),
    fields::field("recipient_approval_required",
                  &StateCloudVaultAuditEvent::recipient_approval_required),
    fields::field("recipient_approval_checked",
                  &StateCloudVaultAuditEvent::recipient_approval_checked),
    fields::field("recipient_set_approved", &StateCloudVaultAuditEvent::recipient_set_approved),
    fields::field("unapproved_recipient_count",
                  &StateCloudVaultAuditEvent::unapproved_recipient_count),
    fields::field("stale_approved_recipient_count",
                  &StateCloudVaultAuditEvent::stale_approved_recipient_count),
    fields::field("approval_replaced_existing",
                  &StateCloudVaultAuditEvent::approval_replaced_existing),
    fields::field("recipient_fingerprints_recorded",
                  &StateCloudVaultAuditEvent::recipient_fingerprints_recorded),
    fields::field("recipient_metadata_sent", &StateCloudVaultAuditEvent::recipient_metadata_sent),
    fields::field("hosted_recipient_decrypted_locally",
                  &StateCloudVaultAuditEvent::hosted_recipient_decrypted_locally),
    fields::field("local_vault_reencrypted", &StateCloudVaultAuditEvent::local_vault_reencrypted),
    fields::field("written", &StateCloudVaultAuditEvent::written),
    fields::field("already_present", &StateCloudVaultAuditEvent::already_present),
    fields::field("overwritten", &StateCloudVaultAuditEvent::overwritten),
    fields::field("ciphertext_sent", &StateCloudVaultAuditEvent::ciphertext_sent),
    fields::field("ciphertext_returned", &StateCloudVaultAuditEvent::ciphertext_returned),
    fields::field("plaintext_values_decrypted_locally",
                  &StateCloudVaultAuditEvent::plaintext_values_decrypted_locally),
    fields::field("plaintext_values_sent", &StateCloudVaultAuditEvent::plaintext_values_sent),
    fields::field("plaintext_values_returned",
                  &StateCloudVaultAuditEvent::plaintext_values_returned),
    fields::field("secret_values_written", &StateCloudVaultAuditEvent::secret_values_written),
    fields::field("rewrapped", &StateCloudVaultAuditEvent::rewrapped),
    fields::field("forced", &StateCloudVaultAuditEvent::forced),
    fields::field("ciphertext_fetched_from_cloud",
                  &StateCloudVaultAuditEvent::ciphertext_fetched_from_cloud),
    k_ciphertext_flags,
    fields::field("created_at", &StateCloudVaultAuditEvent::created_at)};

// The project here is the filter of the query, not a summary of the events. The filter is matched
// against the subject, while an event prefers the project in its details, so with the filter "app"
// an event whose subject is "app" can still show "app/api" if its details say so.
constexpr auto k_cloud_vault_report_fields = std::tuple{
    fields::field("project", &StateCloudVaultAuditReport::project),
    fields::field("event_count", &StateCloudVaultAuditReport::event_count),
    fields::nested("events", &StateCloudVaultAuditReport::events, k_cloud_vault_event_fields),
    k_ciphertext_flags};

// Covers the request, approval, denial and fulfilment of a pull. The two event ids let a reader
// connect a record with its request and its pull. Here created_at comes before the constant flags,
// whereas the other event tables put it after them; keep the difference if the key order must not
// change.
constexpr auto k_cloud_vault_pull_event_fields = std::tuple{
    fields::field("id", &StateCloudVaultPullAuditEvent::id),
    fields::field("kind", &StateCloudVaultPullAuditEvent::kind),
    fields::field("project", &StateCloudVaultPullAuditEvent::project),
    fields::field("key", &StateCloudVaultPullAuditEvent::key),
    fields::field("request_event_id", &StateCloudVaultPullAuditEvent::request_event_id),
    fields::field("pull_event_id", &StateCloudVaultPullAuditEvent::pull_event_id),
    fields::field("decision", &StateCloudVaultPullAuditEvent::decision),
    fields::field("previous_status", &StateCloudVaultPullAuditEvent::previous_status),
    fields::field("surface", &StateCloudVaultPullAuditEvent::surface),
    fields::field("requested_by", &StateCloudVaultPullAuditEvent::requested_by),
    fields::field("session", &StateCloudVaultPullAuditEvent::session),
    fields::field("reason", &StateCloudVaultPullAuditEvent::reason),
    fields::field("pull_performed", &StateCloudVaultPullAuditEvent::pull_performed),
    fields::field("written", &StateCloudVaultPullAuditEvent::written),
    fields::field("already_present", &StateCloudVaultPullAuditEvent::already_present),
    fields::field("overwritten", &StateCloudVaultPullAuditEvent::overwritten),
    fields::field("ciphertext_size", &StateCloudVaultPullAuditEvent::ciphertext_size),
    fields::field("ciphertext_sha256", &StateCloudVaultPullAuditEvent::ciphertext_sha256),
    fields::field("created_at", &StateCloudVaultPullAuditEvent::created_at),
    k_ciphertext_flags};

// The project is the normalized filter the reader stored, so it may differ in spelling from what
// the caller passed. The flags are the same constants as in the vault report, so an edit to
// k_ciphertext_flags changes both reports at both levels.
constexpr auto k_cloud_vault_pull_report_fields = std::tuple{
    fields::field("project", &StateCloudVaultPullAuditReport::project),
    fields::field("event_count", &StateCloudVaultPullAuditReport::event_count),
    fields::nested(
        "events", &StateCloudVaultPullAuditReport::events, k_cloud_vault_pull_event_fields),
    k_ciphertext_flags};

// A prune report gives counts and the kinds concerned, and no events, so there is no nested table.
// The numbers are written as the report holds them; nothing is computed or checked here. The
// dry_run entry belongs with the counts, since it tells the reader how to take pruned_count.
constexpr auto k_env_run_prune_fields =
    std::tuple{fields::field("project", &StateEnvRunAuditPruneReport::project),
               fields::field("keep_last", &StateEnvRunAuditPruneReport::keep_last),
               fields::field("dry_run", &StateEnvRunAuditPruneReport::dry_run),
               fields::field("matched_count", &StateEnvRunAuditPruneReport::matched_count),
               fields::field("retained_count", &StateEnvRunAuditPruneReport::retained_count),
               fields::field("pruned_count", &StateEnvRunAuditPruneReport::pruned_count),
               fields::field("event_kinds", &StateEnvRunAuditPruneReport::event_kinds),
               k_env_run_flags};

// Has the same entries as the env-run prune table except for project, and carries the cloud-policy
// flags in place of the env-run ones. A member added to both prune structs needs an entry in each
// table.
constexpr auto k_cloud_policy_prune_fields =
    std::tuple{fields::field("keep_last", &StateCloudPolicyAuditPruneReport::keep_last),
               fields::field("dry_run", &StateCloudPolicyAuditPruneReport::dry_run),
               fields::field("matched_count", &StateCloudPolicyAuditPruneReport::matched_count),
               fields::field("retained_count", &StateCloudPolicyAuditPruneReport::retained_count),
               fields::field("pruned_count", &StateCloudPolicyAuditPruneReport::pruned_count),
               fields::field("event_kinds", &StateCloudPolicyAuditPruneReport::event_kinds),
               k_cloud_policy_flags};

} // namespace

// The tables above are private to this source file, so callers reach them through these overloads,
// and the type of the report picks the table. The report is read and not changed, and the nested
// tables bring in its events and their variables.
json::OrderedJson to_json(const StateEnvRunAuditReport& report) {
    return fields::write(report, k_env_run_report_fields);
}

// Works on an already redacted report, so the choice of detail members was made in
// redacted_cloud_policy_audit_event; this step settles just the keys and the constant flags.
json::OrderedJson to_json(const StateCloudPolicyAuditReport& report) {
    return fields::write(report, k_cloud_policy_report_fields);
}

// Writes the push, pull, rewrap and approval history. The pull request flow has its own report
// type and therefore its own overload below.
json::OrderedJson to_json(const StateCloudVaultAuditReport& report) {
    return fields::write(report, k_cloud_vault_report_fields);
}

// The decision and pull_performed values arrive already worked out from the event kind, so no rule
// about kinds is needed at this point.
json::OrderedJson to_json(const StateCloudVaultPullAuditReport& report) {
    return fields::write(report, k_cloud_vault_pull_report_fields);
}

// Carries the env-run flags although it holds no events, so a prune result makes the same
// statement about omitted data as the audit report.
json::OrderedJson to_json(const StateEnvRunAuditPruneReport& report) {
    return fields::write(report, k_env_run_prune_fields);
}

// Pairs the policy prune report with its own table. A new report type needs the same two parts: a
// table in the unnamed namespace and an overload here.
json::OrderedJson to_json(const StateCloudPolicyAuditPruneReport& report) {
    return fields::write(report, k_cloud_policy_prune_fields);
}

} // namespace zorvel::activity
