#include "detail_rules.hpp"
#include "request_metadata.hpp"

#include <zorvel/activity/audit.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/transaction.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>

namespace zorvel::activity {
namespace {

using detail::optional_json;

constexpr std::array<std::string_view, 3> k_env_run_kinds = {
    "env_run_injected",
    "env_run_secret_read_failed",
    "env_run_blocked",
};
constexpr std::string_view k_policy_repair_kind = "cloud_policy_repair_requested";
constexpr std::string_view k_policy_subject = ".zorvel/local/cloud-policy.yaml";

constexpr std::string_view k_env_run_select =
    "SELECT id, kind, subject, detail_json, created_at FROM events WHERE kind IN "
    "('env_run_injected', 'env_run_secret_read_failed', 'env_run_blocked')";

std::vector<std::string> env_run_kind_list() {
    return {k_env_run_kinds.begin(), k_env_run_kinds.end()};
}

bool is_env_lease_id(std::string_view id) {
    if (id.size() < 6 || !id.starts_with("lease_"))
        return false;
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '-' || c == '_';
    });
}

std::vector<StateEnvRunAuditVariable> variables_of(const json::Json* list) {
    std::vector<StateEnvRunAuditVariable> out;
    if (list == nullptr || !list->is_array())
        return out;
    for (const auto& element : *list)
        if (auto variable = redacted_env_run_variable(element))
            out.push_back(std::move(*variable));
    return out;
}

// The ids of every matching event, newest first.
Result<std::vector<std::int64_t>> matching_ids(state::LocalState& state,
                                               std::string_view sql,
                                               const std::optional<std::string_view>& parameter) {
    ZORVEL_TRY_ASSIGN(auto query, state::Statement::prepare(state.db(), sql));
    if (parameter)
        ZORVEL_TRY(query.bind_text(1, *parameter));
    std::vector<std::int64_t> ids;
    while (true) {
        ZORVEL_TRY_ASSIGN(bool has_row, query.step());
        if (!has_row)
            break;
        ZORVEL_TRY_ASSIGN(auto id, query.column_int64(0));
        ids.push_back(id);
    }
    return ids;
}

struct PruneCounts {
    std::uint64_t matched = 0;
    std::uint64_t retained = 0;
    std::uint64_t pruned = 0;
};

// Selects, and in a real prune deletes the excess and records the prune event built by
// `event_detail`, all in one IMMEDIATE transaction so a failure leaves the log whole.
Result<PruneCounts> prune(state::LocalState& state,
                          std::string_view select_sql,
                          const std::optional<std::string_view>& parameter,
                          std::uint64_t keep_last,
                          bool dry_run,
                          std::string_view prune_kind,
                          const std::optional<std::string_view>& prune_subject,
                          const auto& event_detail) {
    std::optional<state::Transaction> tx;
    if (!dry_run) {
        ZORVEL_TRY_ASSIGN(auto begun, state.begin_change());
        tx.emplace(std::move(begun));
    }
    ZORVEL_TRY_ASSIGN(auto ids, matching_ids(state, select_sql, parameter));
    PruneCounts counts;
    counts.matched = ids.size();
    counts.retained = std::min<std::uint64_t>(keep_last, counts.matched);
    auto excess = counts.matched - counts.retained;
    if (excess == 0)
        return counts;
    if (dry_run) {
        counts.pruned = excess;
        return counts;
    }
    ZORVEL_TRY_ASSIGN(auto remove,
                      state::Statement::prepare(state.db(), "DELETE FROM events WHERE id = ?1"));
    for (auto i = counts.retained; i < counts.matched; ++i) {
        remove.reset();
        ZORVEL_TRY(remove.bind_int64(1, ids[i]));
        ZORVEL_TRY(remove.run());
        counts.pruned += state.db().changes();
    }
    ZORVEL_TRY(state::record_event_tx(
        *tx, prune_kind, prune_subject, event_detail(counts), state::unix_timestamp()));
    ZORVEL_TRY(tx->commit());
    return counts;
}

} // namespace

std::optional<StateEnvRunAuditVariable> redacted_env_run_variable(const json::Json& value) {
    // Peer-written text: a variable name must be one, the rest passes the metadata reader.
    auto name = detail::json_vault_key(value, "name");
    if (!name)
        return std::nullopt;
    return StateEnvRunAuditVariable{
        .name = std::move(*name),
        .source_kind = detail::json_safe_request_metadata(value, "source_kind").value_or("unknown"),
        .provider = detail::json_safe_request_metadata(value, "provider"),
    };
}

std::vector<std::string> json_env_lease_id_array(const json::Json& value) {
    std::vector<std::string> out;
    if (!value.is_array())
        return out;
    for (const auto& element : value)
        if (element.is_string() && is_env_lease_id(element.get_ref<const std::string&>()))
            out.push_back(element.get<std::string>());
    return out;
}

StateEnvRunAuditEvent redacted_env_run_audit_event(state::StateEvent event) {
    auto detail = detail::parse_detail(event.detail_json);
    StateEnvRunAuditEvent out;
    out.id = event.id;
    out.kind = std::move(event.kind);
    out.project = detail::json_safe_request_metadata(detail, "project");
    if (!out.project && event.subject && detail::is_safe_relative_project(*event.subject))
        out.project = std::move(event.subject);
    out.env_command = detail::json_safe_request_metadata(detail, "env_command");
    if (out.kind == "env_run_injected") {
        out.variables = variables_of(detail::member(detail, "injected"));
    } else if (out.kind == "env_run_blocked") {
        out.variables = variables_of(detail::member(detail, "missing"));
    } else if (auto variable = redacted_env_run_variable(detail)) {
        out.variables.push_back(std::move(*variable));
    }
    out.injected_count = detail::count(detail, "injected_count");
    out.injected_secret_count = detail::count(detail, "injected_secret_count");
    out.missing_count = detail::count(detail, "missing_count");
    out.local_encrypted_count = detail::count(detail, "local_encrypted_count");
    out.external_vault_count = detail::count(detail, "external_vault_count");
    out.secret_lease_ids = detail::integer_list(detail, "secret_lease_ids");
    out.secret_lease_count = detail::count(detail, "secret_lease_count");
    out.secret_leases_created = detail::flag(detail, "secret_leases_created");
    if (const auto* ids = detail::member(detail, "cloud_env_lease_ids"))
        out.cloud_env_lease_ids = json_env_lease_id_array(*ids);
    out.cloud_env_lease_count = detail::count(detail, "cloud_env_lease_count");
    out.cloud_env_lease_key_count = detail::count(detail, "cloud_env_lease_key_count");
    out.cloud_env_lease_created = detail::flag(detail, "cloud_env_lease_created");
    out.cloud_env_lease_policy_verified = detail::flag(detail, "cloud_env_lease_policy_verified");
    out.created_at = event.created_at;
    return out;
}

Result<StateEnvRunAuditReport> env_run_audit_events(state::LocalState& state,
                                                    const std::optional<std::string>& project,
                                                    std::uint64_t limit) {
    limit = std::min(limit, k_max_audit_limit);
    std::string sql(k_env_run_select);
    std::vector<std::string_view> texts;
    if (project) {
        sql += " AND subject = ?1 ORDER BY id DESC LIMIT ?2";
        texts.push_back(*project);
    } else {
        sql += " ORDER BY id DESC LIMIT ?1";
    }
    ZORVEL_TRY_ASSIGN(auto events, detail::select_events(state, sql, texts, limit));
    StateEnvRunAuditReport report;
    report.event_count = events.size();
    for (auto& event : events)
        report.events.push_back(redacted_env_run_audit_event(std::move(event)));
    return report;
}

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

StateCloudPolicyAuditEvent redacted_cloud_policy_audit_event(state::StateEvent event) {
    auto detail = detail::parse_detail(event.detail_json);
    return StateCloudPolicyAuditEvent{
        .id = event.id,
        .kind = std::move(event.kind),
        .subject = std::move(event.subject),
        .surface = detail::text(detail, "surface"),
        .manifest_exists = detail::optional_flag(detail, "manifest_exists"),
        .manifest_path = detail::text(detail, "manifest_path"),
        .workspace_id = detail::text(detail, "workspace_id"),
        .policy_version = detail::text(detail, "policy_version"),
        .revision_id = detail::text(detail, "revision_id"),
        .revision_count = detail::count(detail, "revision_count"),
        .files_checked = detail::count(detail, "files_checked"),
        .files_planned = detail::text_list(detail, "files_planned"),
        .files_merged = detail::text_list(detail, "files_merged"),
        .files_skipped = detail::text_list(detail, "files_skipped"),
        .missing_rule_count = detail::count(detail, "missing_rule_count"),
        .rules_appended = detail::count(detail, "rules_appended"),
        .applied = detail::flag(detail, "applied"),
        .dry_run = detail::flag(detail, "dry_run"),
        .created_at = event.created_at,
    };
}

Result<StateCloudPolicyAuditReport> cloud_policy_audit_events(state::LocalState& state,
                                                              std::uint64_t limit) {
    limit = std::min(limit, k_max_audit_limit);
    ZORVEL_TRY_ASSIGN(auto events,
                      detail::select_events(state,
                                            "SELECT id, kind, subject, detail_json, created_at "
                                            "FROM events WHERE kind = ?1 ORDER BY id DESC LIMIT ?2",
                                            {k_policy_repair_kind},
                                            limit));
    StateCloudPolicyAuditReport report;
    report.event_count = events.size();
    for (auto& event : events)
        report.events.push_back(redacted_cloud_policy_audit_event(std::move(event)));
    return report;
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

StateCloudVaultAuditEvent redacted_cloud_vault_audit_event(state::StateEvent event) {
    auto detail = detail::parse_detail(event.detail_json);
    StateCloudVaultAuditEvent out;
    out.id = event.id;
    out.kind = std::move(event.kind);
    out.project = detail::text(detail, "project");
    if (!out.project)
        out.project = std::move(event.subject);
    out.key = detail::text(detail, "key");
    out.workspace_id = detail::text(detail, "workspace_id");
    out.device_id = detail::text(detail, "device_id");
    out.encryption = detail::text(detail, "encryption");
    out.ciphertext_size = detail::count(detail, "ciphertext_size");
    out.ciphertext_sha256 = detail::sha256_hex(detail, "ciphertext_sha256");
    out.previous_ciphertext_size = detail::count(detail, "previous_ciphertext_size");
    out.previous_ciphertext_sha256 = detail::sha256_hex(detail, "previous_ciphertext_sha256");
    out.hosted_recipient_binding = detail::optional_flag(detail, "hosted_recipient_binding");
    out.hosted_recipient_wrapping = detail::optional_flag(detail, "hosted_recipient_wrapping");
    out.previous_recipient_count = detail::count(detail, "previous_recipient_count");
    out.recipient_count = detail::count(detail, "recipient_count");
    out.recipient_set_changed = detail::optional_flag(detail, "recipient_set_changed");
    out.recipient_approval_required = detail::optional_flag(detail, "recipient_approval_required");
    out.recipient_approval_checked = detail::optional_flag(detail, "recipient_approval_checked");
    out.recipient_set_approved = detail::optional_flag(detail, "recipient_set_approved");
    if (!out.recipient_set_approved)
        out.recipient_set_approved = detail::optional_flag(detail, "approved");
    out.unapproved_recipient_count = detail::count(detail, "unapproved_recipient_count");
    out.stale_approved_recipient_count = detail::count(detail, "stale_approved_recipient_count");
    out.approval_replaced_existing = detail::optional_flag(detail, "replaced_existing");
    out.recipient_fingerprints_recorded =
        detail::optional_flag(detail, "recipient_fingerprints_recorded");
    out.recipient_metadata_sent = detail::optional_flag(detail, "recipient_metadata_sent");
    out.hosted_recipient_decrypted_locally =
        detail::optional_flag(detail, "hosted_recipient_decrypted_locally");
    out.local_vault_reencrypted = detail::optional_flag(detail, "local_vault_reencrypted");
    out.written = detail::optional_flag(detail, "written");
    out.already_present = detail::optional_flag(detail, "already_present");
    out.overwritten = detail::optional_flag(detail, "overwritten");
    out.ciphertext_sent = detail::optional_flag(detail, "ciphertext_sent");
    out.ciphertext_returned = detail::optional_flag(detail, "ciphertext_returned");
    out.plaintext_values_decrypted_locally =
        detail::optional_flag(detail, "plaintext_values_decrypted_locally");
    out.plaintext_values_sent = detail::optional_flag(detail, "plaintext_values_sent");
    out.plaintext_values_returned = detail::optional_flag(detail, "plaintext_values_returned");
    out.secret_values_written = detail::optional_flag(detail, "secret_values_written");
    out.rewrapped = detail::optional_flag(detail, "rewrapped");
    out.forced = detail::optional_flag(detail, "forced");
    out.ciphertext_fetched_from_cloud =
        detail::optional_flag(detail, "ciphertext_fetched_from_cloud");
    out.created_at = event.created_at;
    return out;
}

Result<StateCloudVaultAuditReport> cloud_vault_audit_events(
    state::LocalState& state, const std::optional<std::string>& project, std::uint64_t limit) {
    limit = std::min(limit, k_max_audit_limit);
    std::string sql =
        "SELECT id, kind, subject, detail_json, created_at FROM events WHERE kind IN "
        "('cloud_vault_blob_pushed', 'cloud_vault_blob_pulled', 'cloud_vault_blob_rewrapped', "
        "'hosted_vault_recipient_set_approved')";
    std::vector<std::string_view> texts;
    if (project) {
        sql += " AND subject = ?1 ORDER BY id DESC LIMIT ?2";
        texts.push_back(*project);
    } else {
        sql += " ORDER BY id DESC LIMIT ?1";
    }
    ZORVEL_TRY_ASSIGN(auto events, detail::select_events(state, sql, texts, limit));
    StateCloudVaultAuditReport report;
    report.project = project;
    report.event_count = events.size();
    for (auto& event : events)
        report.events.push_back(redacted_cloud_vault_audit_event(std::move(event)));
    return report;
}

namespace {

void add_ciphertext_flags(json::Json& record) {
    record["ciphertext_bodies_returned"] = false;
    record["ciphertext_hex_returned"] = false;
    record["raw_event_json_returned"] = false;
    record["file_contents_returned"] = false;
    record["secret_values_returned"] = false;
}

} // namespace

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

Result<std::string> normalize_cloud_vault_pull_request_project_filter(std::string_view project) {
    auto trimmed = text::trim(project);
    if (trimmed.empty())
        return fail(ZorvelError::invalid_command(
            "cloud vault pull request project filter must not be empty"));
    if (!detail::is_safe_relative_project(trimmed))
        return fail(ZorvelError::invalid_command(
            "cloud vault pull request project filter must be a safe workspace-relative path"));
    return std::string(trimmed);
}

StateCloudVaultPullAuditEvent redacted_cloud_vault_pull_audit_event(state::StateEvent event) {
    auto detail = detail::parse_detail(event.detail_json);
    StateCloudVaultPullAuditEvent out;
    out.id = event.id;
    out.kind = std::move(event.kind);
    if (event.subject && detail::is_safe_relative_project(*event.subject))
        out.project = std::move(event.subject);
    out.key = detail::json_vault_key(detail, "key");
    out.request_event_id = detail::signed_id(detail::member(detail, "request_event_id"));
    out.pull_event_id = detail::signed_id(detail::member(detail, "pull_event_id"));
    if (out.kind == "cloud_vault_pull_approved")
        out.decision = "approved";
    else if (out.kind == "cloud_vault_pull_denied")
        out.decision = "denied";
    else
        out.decision = detail::json_safe_request_metadata(detail, "decision");
    out.pull_performed =
        out.kind == "cloud_vault_pull_fulfilled" || detail::flag(detail, "pull_performed");
    out.previous_status = detail::json_safe_request_metadata(detail, "previous_status");
    out.surface = detail::json_safe_request_metadata(detail, "surface");
    out.requested_by = detail::json_safe_request_metadata(detail, "requested_by");
    out.session = detail::json_safe_request_metadata(detail, "session");
    out.reason = detail::json_safe_request_metadata(detail, "reason");
    out.written = detail::optional_flag(detail, "written");
    out.already_present = detail::optional_flag(detail, "already_present");
    out.overwritten = detail::optional_flag(detail, "overwritten");
    out.ciphertext_size = detail::count(detail, "ciphertext_size");
    out.ciphertext_sha256 = detail::sha256_hex(detail, "ciphertext_sha256");
    out.created_at = event.created_at;
    return out;
}

Result<StateCloudVaultPullAuditReport> cloud_vault_pull_audit_events(
    state::LocalState& state, const std::optional<std::string>& project, std::uint64_t limit) {
    std::optional<std::string> filter;
    if (project) {
        ZORVEL_TRY_ASSIGN(filter, normalize_cloud_vault_pull_request_project_filter(*project));
    }
    limit = std::min(limit, k_max_audit_limit);
    std::string sql =
        "SELECT id, kind, subject, detail_json, created_at FROM events WHERE kind IN "
        "('cloud_vault_pull_requested', 'cloud_vault_pull_approved', 'cloud_vault_pull_denied', "
        "'cloud_vault_pull_fulfilled')";
    std::vector<std::string_view> texts;
    if (filter) {
        sql += " AND subject = ?1 ORDER BY id DESC LIMIT ?2";
        texts.push_back(*filter);
    } else {
        sql += " ORDER BY id DESC LIMIT ?1";
    }
    ZORVEL_TRY_ASSIGN(auto events, detail::select_events(state, sql, texts, limit));
    StateCloudVaultPullAuditReport report;
    report.project = filter;
    report.event_count = events.size();
    for (auto& event : events)
        report.events.push_back(redacted_cloud_vault_pull_audit_event(std::move(event)));
    return report;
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

Result<StateEnvRunAuditPruneReport>
prune_env_run_audit_events(state::LocalState& state,
                           const std::optional<std::string>& project,
                           std::uint64_t keep_last,
                           bool dry_run) {
    keep_last = std::min(keep_last, k_max_prune_keep_last);
    std::string sql = "SELECT id FROM events WHERE kind IN "
                      "('env_run_injected', 'env_run_secret_read_failed', 'env_run_blocked')";
    if (project)
        sql += " AND subject = ?1";
    sql += " ORDER BY id DESC";
    std::optional<std::string_view> subject;
    if (project)
        subject = *project;
    auto event_detail = [&](const PruneCounts& counts) {
        return json::Json{{"command_args_returned", false},
                          {"event_kinds", env_run_kind_list()},
                          {"file_contents_returned", false},
                          {"keep_last", keep_last},
                          {"matched_count", counts.matched},
                          {"project", optional_json(project)},
                          {"provider_stderr_returned", false},
                          {"pruned_count", counts.pruned},
                          {"references_returned", false},
                          {"retained_count", counts.retained},
                          {"secret_values_returned", false}};
    };
    ZORVEL_TRY_ASSIGN(auto counts,
                      prune(state,
                            sql,
                            subject,
                            keep_last,
                            dry_run,
                            "env_run_audit_pruned",
                            subject,
                            event_detail));
    return StateEnvRunAuditPruneReport{.project = project,
                                       .keep_last = keep_last,
                                       .dry_run = dry_run,
                                       .matched_count = counts.matched,
                                       .retained_count = counts.retained,
                                       .pruned_count = counts.pruned,
                                       .event_kinds = env_run_kind_list()};
}

Result<StateCloudPolicyAuditPruneReport>
prune_cloud_policy_audit_events(state::LocalState& state, std::uint64_t keep_last, bool dry_run) {
    keep_last = std::min(keep_last, k_max_prune_keep_last);
    std::vector<std::string> kinds{std::string(k_policy_repair_kind)};
    auto event_detail = [&](const PruneCounts& counts) {
        return json::Json{{"event_kinds", kinds},
                          {"file_contents_returned", false},
                          {"keep_last", keep_last},
                          {"matched_count", counts.matched},
                          {"pruned_count", counts.pruned},
                          {"raw_event_json_returned", false},
                          {"retained_count", counts.retained},
                          {"rule_patterns_returned", false},
                          {"secret_values_returned", false}};
    };
    ZORVEL_TRY_ASSIGN(auto counts,
                      prune(state,
                            "SELECT id FROM events WHERE kind = ?1 ORDER BY id DESC",
                            k_policy_repair_kind,
                            keep_last,
                            dry_run,
                            "cloud_policy_audit_pruned",
                            k_policy_subject,
                            event_detail));
    return StateCloudPolicyAuditPruneReport{.keep_last = keep_last,
                                            .dry_run = dry_run,
                                            .matched_count = counts.matched,
                                            .retained_count = counts.retained,
                                            .pruned_count = counts.pruned,
                                            .event_kinds = kinds};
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
