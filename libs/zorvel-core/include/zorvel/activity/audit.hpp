// Redacted audit views of chosen event kinds, and the pruning of old audit events. Each
// record carries only allow-listed, type-checked members of an event's detail.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::activity {

inline constexpr std::uint64_t k_max_audit_limit = 1000;
inline constexpr std::uint64_t k_max_prune_keep_last = 100000;

// --- Env runs ---

struct StateEnvRunAuditVariable {
    std::string name{};
    std::string source_kind{};
    std::optional<std::string> provider{};
    bool operator==(const StateEnvRunAuditVariable&) const = default;
};

struct StateEnvRunAuditEvent {
    std::int64_t id = 0;
    std::string kind{};
    std::optional<std::string> project{};
    std::optional<std::string> env_command{};
    std::vector<StateEnvRunAuditVariable> variables{};
    std::optional<std::uint64_t> injected_count{};
    std::optional<std::uint64_t> injected_secret_count{};
    std::optional<std::uint64_t> missing_count{};
    std::optional<std::uint64_t> local_encrypted_count{};
    std::optional<std::uint64_t> external_vault_count{};
    std::vector<std::int64_t> secret_lease_ids{};
    std::optional<std::uint64_t> secret_lease_count{};
    bool secret_leases_created = false;
    std::vector<std::string> cloud_env_lease_ids{};
    std::optional<std::uint64_t> cloud_env_lease_count{};
    std::optional<std::uint64_t> cloud_env_lease_key_count{};
    bool cloud_env_lease_created = false;
    bool cloud_env_lease_policy_verified = false;
    std::int64_t created_at = 0;
};

struct StateEnvRunAuditReport {
    std::uint64_t event_count = 0;
    std::vector<StateEnvRunAuditEvent> events{};
};

// The variable named by a JSON value whose `name` is a variable name; nothing otherwise.
// Every text passes the request metadata reader (secret-looking text is not shown).
[[nodiscard]] std::optional<StateEnvRunAuditVariable>
redacted_env_run_variable(const json::Json& value);

// Keeps the entries of at least 6 bytes that start with "lease_" and hold only ASCII
// letters, digits, `-` and `_`.
[[nodiscard]] std::vector<std::string> json_env_lease_id_array(const json::Json& value);

[[nodiscard]] StateEnvRunAuditEvent redacted_env_run_audit_event(state::StateEvent event);

// Newest first; limit capped at 1000 (0 reads nothing); `project` matches the subject
// exactly as given.
[[nodiscard]] Result<StateEnvRunAuditReport> env_run_audit_events(
    state::LocalState& state, const std::optional<std::string>& project, std::uint64_t limit);

[[nodiscard]] json::OrderedJson to_json(const StateEnvRunAuditReport& report);

// --- Cloud policy repairs ---

struct StateCloudPolicyAuditEvent {
    std::int64_t id = 0;
    std::string kind{};
    std::optional<std::string> subject{};
    std::optional<std::string> surface{};
    std::optional<bool> manifest_exists{};
    std::optional<std::string> manifest_path{};
    std::optional<std::string> workspace_id{};
    std::optional<std::string> policy_version{};
    std::optional<std::string> revision_id{};
    std::optional<std::uint64_t> revision_count{};
    std::optional<std::uint64_t> files_checked{};
    std::vector<std::string> files_planned{};
    std::vector<std::string> files_merged{};
    std::vector<std::string> files_skipped{};
    std::optional<std::uint64_t> missing_rule_count{};
    std::optional<std::uint64_t> rules_appended{};
    bool applied = false;
    bool dry_run = false;
    std::int64_t created_at = 0;
};

struct StateCloudPolicyAuditReport {
    std::uint64_t event_count = 0;
    std::vector<StateCloudPolicyAuditEvent> events{};
};

[[nodiscard]] StateCloudPolicyAuditEvent redacted_cloud_policy_audit_event(state::StateEvent event);

[[nodiscard]] Result<StateCloudPolicyAuditReport>
cloud_policy_audit_events(state::LocalState& state, std::uint64_t limit);

[[nodiscard]] json::OrderedJson to_json(const StateCloudPolicyAuditReport& report);

// --- Hosted vault blobs ---

struct StateCloudVaultAuditEvent {
    std::int64_t id = 0;
    std::string kind{};
    std::optional<std::string> project{};
    std::optional<std::string> key{};
    std::optional<std::string> workspace_id{};
    std::optional<std::string> device_id{};
    std::optional<std::string> encryption{};
    std::optional<std::uint64_t> ciphertext_size{};
    std::optional<std::string> ciphertext_sha256{};
    std::optional<std::uint64_t> previous_ciphertext_size{};
    std::optional<std::string> previous_ciphertext_sha256{};
    std::optional<bool> hosted_recipient_binding{};
    std::optional<bool> hosted_recipient_wrapping{};
    std::optional<std::uint64_t> previous_recipient_count{};
    std::optional<std::uint64_t> recipient_count{};
    std::optional<bool> recipient_set_changed{};
    std::optional<bool> recipient_approval_required{};
    std::optional<bool> recipient_approval_checked{};
    std::optional<bool> recipient_set_approved{};
    std::optional<std::uint64_t> unapproved_recipient_count{};
    std::optional<std::uint64_t> stale_approved_recipient_count{};
    std::optional<bool> approval_replaced_existing{};
    std::optional<bool> recipient_fingerprints_recorded{};
    std::optional<bool> recipient_metadata_sent{};
    std::optional<bool> hosted_recipient_decrypted_locally{};
    std::optional<bool> local_vault_reencrypted{};
    std::optional<bool> written{};
    std::optional<bool> already_present{};
    std::optional<bool> overwritten{};
    std::optional<bool> ciphertext_sent{};
    std::optional<bool> ciphertext_returned{};
    std::optional<bool> plaintext_values_decrypted_locally{};
    std::optional<bool> plaintext_values_sent{};
    std::optional<bool> plaintext_values_returned{};
    std::optional<bool> secret_values_written{};
    std::optional<bool> rewrapped{};
    std::optional<bool> forced{};
    std::optional<bool> ciphertext_fetched_from_cloud{};
    std::int64_t created_at = 0;
};

struct StateCloudVaultAuditReport {
    std::optional<std::string> project{};
    std::uint64_t event_count = 0;
    std::vector<StateCloudVaultAuditEvent> events{};
};

[[nodiscard]] StateCloudVaultAuditEvent redacted_cloud_vault_audit_event(state::StateEvent event);

// Blob pushes, pulls and rewraps and recipient-set approvals, newest first; `project`
// matches the subject exactly as given and is echoed.
[[nodiscard]] Result<StateCloudVaultAuditReport> cloud_vault_audit_events(
    state::LocalState& state, const std::optional<std::string>& project, std::uint64_t limit);

[[nodiscard]] json::OrderedJson to_json(const StateCloudVaultAuditReport& report);

// --- Vault pull requests ---

struct StateCloudVaultPullAuditEvent {
    std::int64_t id = 0;
    std::string kind{};
    std::optional<std::string> project{};
    std::optional<std::string> key{};
    std::optional<std::int64_t> request_event_id{};
    std::optional<std::int64_t> pull_event_id{};
    std::optional<std::string> decision{};
    std::optional<std::string> previous_status{};
    std::optional<std::string> surface{};
    std::optional<std::string> requested_by{};
    std::optional<std::string> session{};
    std::optional<std::string> reason{};
    bool pull_performed = false;
    std::optional<bool> written{};
    std::optional<bool> already_present{};
    std::optional<bool> overwritten{};
    std::optional<std::uint64_t> ciphertext_size{};
    std::optional<std::string> ciphertext_sha256{};
    std::int64_t created_at = 0;
};

struct StateCloudVaultPullAuditReport {
    std::optional<std::string> project{};
    std::uint64_t event_count = 0;
    std::vector<StateCloudVaultPullAuditEvent> events{};
};

// Trims the filter; `InvalidCommand` when it is then empty or not a safe
// workspace-relative path.
[[nodiscard]] Result<std::string>
normalize_cloud_vault_pull_request_project_filter(std::string_view project);

[[nodiscard]] StateCloudVaultPullAuditEvent
redacted_cloud_vault_pull_audit_event(state::StateEvent event);

// Requests, approvals, denials and fulfilments of vault pulls, newest first.
[[nodiscard]] Result<StateCloudVaultPullAuditReport> cloud_vault_pull_audit_events(
    state::LocalState& state, const std::optional<std::string>& project, std::uint64_t limit);

[[nodiscard]] json::OrderedJson to_json(const StateCloudVaultPullAuditReport& report);

// --- Pruning ---

struct StateEnvRunAuditPruneReport {
    std::optional<std::string> project{};
    std::uint64_t keep_last = 0;
    bool dry_run = true;
    std::uint64_t matched_count = 0;
    std::uint64_t retained_count = 0;
    std::uint64_t pruned_count = 0;
    std::vector<std::string> event_kinds{};
};

struct StateCloudPolicyAuditPruneReport {
    std::uint64_t keep_last = 0;
    bool dry_run = true;
    std::uint64_t matched_count = 0;
    std::uint64_t retained_count = 0;
    std::uint64_t pruned_count = 0;
    std::vector<std::string> event_kinds{};
};

// Keeps the newest `keep_last` (capped at 100000) env-run events, of one subject when
// given. A real prune deletes the rest and records `env_run_audit_pruned` in the same
// transaction; a dry run or a prune without excess writes nothing.
[[nodiscard]] Result<StateEnvRunAuditPruneReport>
prune_env_run_audit_events(state::LocalState& state,
                           const std::optional<std::string>& project,
                           std::uint64_t keep_last,
                           bool dry_run);

// As above for `cloud_policy_repair_requested`, recording `cloud_policy_audit_pruned`.
[[nodiscard]] Result<StateCloudPolicyAuditPruneReport>
prune_cloud_policy_audit_events(state::LocalState& state, std::uint64_t keep_last, bool dry_run);

[[nodiscard]] json::OrderedJson to_json(const StateEnvRunAuditPruneReport& report);
[[nodiscard]] json::OrderedJson to_json(const StateCloudPolicyAuditPruneReport& report);

} // namespace zorvel::activity
