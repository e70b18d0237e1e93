// The redacted audit views: each reads chosen event kinds, newest first, and keeps only
// allow-listed, type-checked members of their details.
#include "audit_detail.hpp"
#include "detail_rules.hpp"
#include "request_metadata.hpp"

#include <zorvel/activity/audit.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/state/row_columns.hpp>

#include <algorithm>

namespace zorvel::activity {
namespace {

// The static is built on the first call, and the returned reference stays valid for the rest of
// the program, so callers copy it before appending. The text ends in "WHERE ", which means a
// condition has to follow directly. The column list comes from state::k_event_columns, so the
// SELECT follows that definition without an edit here.
const std::string& events_where() {
    static const std::string sql =
        "SELECT " + state::column_names<state::k_event_columns>() + " FROM events WHERE ";
    return sql;
}

// An id passes when it starts with "lease_" and holds nothing but ASCII letters, digits, '-' and
// '_'. For example "lease_a-1" passes, while "lease_a.b" fails on the dot and "Lease_a" fails on
// the prefix, since the match is case-sensitive.
bool is_env_lease_id(std::string_view id) {
    if (id.size() < 6 || !id.starts_with("lease_"))
        return false;
    // The ranges are spelled out instead of calling isalnum, whose answer depends on the locale
    // and which is undefined for negative char values. The scan covers the prefix too, whose own
    // characters are all in the allowed set.
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '-' || c == '_';
    });
}

// A null pointer or a value that is not an array gives an empty list. Elements that
// redacted_env_run_variable turns down are dropped and the others keep their order, so the result
// can be shorter than the recorded array.
std::vector<StateEnvRunAuditVariable> variables_of(const json::Json* list) {
    std::vector<StateEnvRunAuditVariable> out;
    if (list == nullptr || !list->is_array())
        return out;
    for (const auto& element : *list)
        if (auto variable = redacted_env_run_variable(element))
            out.push_back(std::move(*variable));
    return out;
}

// The newest events `kinds_sql` selects, of one subject when given, at most `limit`
// (capped at the audit limit).
Result<std::vector<state::StateEvent>> recent_events(state::LocalState& state,
                                                     std::string_view kinds_sql,
                                                     const std::optional<std::string>& subject,
                                                     std::uint64_t limit) {
    // kinds_sql becomes part of the statement text, so it has to be a constant from this code and
    // not outside input. It must also be a single condition: AND binds tighter than OR, so a bare
    // OR in it would let rows escape the subject test added below.
    std::string sql = events_where() + std::string(kinds_sql);
    // These views point into the caller's subject string, which outlives the query because it is
    // held by reference for the whole call.
    std::vector<std::string_view> texts;
    // The limit takes the placeholder after the texts, so it is ?2 when a subject is bound and ?1
    // when none is. The two SQL tails and the content of texts have to change together.
    if (subject) {
        sql += " AND subject = ?1 ORDER BY id DESC LIMIT ?2";
        texts.push_back(*subject);
    } else {
        sql += " ORDER BY id DESC LIMIT ?1";
    }
    // A larger limit is lowered to the cap without an error, and a smaller one, zero included,
    // goes through unchanged.
    return detail::select_events(state, sql, texts, std::min(limit, k_max_audit_limit));
}

// Shared by the audit readers: Report needs event_count and an events list, and Redact turns one
// StateEvent into one list element. The count is the number of rows read after the limit, not the
// number of matching rows in the table.
template <typename Report, typename Redact>
Report report_of(std::vector<state::StateEvent> events, Redact redact) {
    Report report;
    report.event_count = events.size();
    // Each event is moved into redact, so the source vector holds moved-from elements afterwards.
    // The order is kept, which leaves the newest event first.
    for (auto& event : events)
        report.events.push_back(redact(std::move(event)));
    return report;
}

} // namespace

// Serves two shapes of input: an element of a variable list, and the whole detail object of an
// event that concerns one variable. Without an acceptable name the result is nullopt. A
// source_kind that is missing or turned down reads "unknown", while a provider in the same state
// stays empty.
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

// Anything but an array gives an empty list, and elements that are not strings or not well-formed
// ids are skipped, not reported. From ["lease_a1", 7, "other"] the result is just "lease_a1".
std::vector<std::string> json_env_lease_id_array(const json::Json& value) {
    std::vector<std::string> out;
    if (!value.is_array())
        return out;
    // The string test has to come first, because get_ref as a string is valid for a string value
    // alone.
    for (const auto& element : value)
        if (element.is_string() && is_env_lease_id(element.get_ref<const std::string&>()))
            out.push_back(element.get<std::string>());
    return out;
}

// Fills a fresh record member by member from the parsed details, so a detail member that is not
// named here does not reach the view. The raw detail_json is parsed and then left behind.
StateEnvRunAuditEvent redacted_env_run_audit_event(state::StateEvent event) {
    auto detail = detail::parse_detail(event.detail_json);
    StateEnvRunAuditEvent out;
    out.id = event.id;
    out.kind = std::move(event.kind);
    out.project = detail::json_safe_request_metadata(detail, "project");
    // The subject stands in when the details give no acceptable project, and then just if it
    // passes the relative-project check. When both fail, project stays empty.
    if (!out.project && event.subject && detail::is_safe_relative_project(*event.subject))
        out.project = std::move(event.subject);
    out.env_command = detail::json_safe_request_metadata(detail, "env_command");
    // The test reads out.kind because event.kind was moved from above. The kind decides where the
    // variables are: "injected" for an injected run, "missing" for a blocked one, and otherwise
    // the detail object itself is read as one variable, as for env_run_secret_read_failed.
    if (out.kind == "env_run_injected") {
        out.variables = variables_of(detail::member(detail, "injected"));
    } else if (out.kind == "env_run_blocked") {
        out.variables = variables_of(detail::member(detail, "missing"));
    } else if (auto variable = redacted_env_run_variable(detail)) {
        out.variables.push_back(std::move(*variable));
    }
    // The counts are read from the details and not taken from out.variables, so the two may
    // differ. If three injected variables were recorded and one name is turned down,
    // injected_count can say 3 beside two listed variables.
    out.injected_count = detail::count(detail, "injected_count");
    out.injected_secret_count = detail::count(detail, "injected_secret_count");
    out.missing_count = detail::count(detail, "missing_count");
    out.local_encrypted_count = detail::count(detail, "local_encrypted_count");
    out.external_vault_count = detail::count(detail, "external_vault_count");
    out.secret_lease_ids = detail::integer_list(detail, "secret_lease_ids");
    out.secret_lease_count = detail::count(detail, "secret_lease_count");
    out.secret_leases_created = detail::flag(detail, "secret_leases_created");
    // member hands back a pointer that may be null, so it is tested before use; without the member
    // the id list keeps its default.
    if (const auto* ids = detail::member(detail, "cloud_env_lease_ids"))
        out.cloud_env_lease_ids = json_env_lease_id_array(*ids);
    out.cloud_env_lease_count = detail::count(detail, "cloud_env_lease_count");
    out.cloud_env_lease_key_count = detail::count(detail, "cloud_env_lease_key_count");
    out.cloud_env_lease_created = detail::flag(detail, "cloud_env_lease_created");
    out.cloud_env_lease_policy_verified = detail::flag(detail, "cloud_env_lease_policy_verified");
    out.created_at = event.created_at;
    return out;
}

// The project is compared with the event's subject column exactly as given, not with the "project"
// member of the details. The kind condition is the constant from audit_detail.hpp, which keeps it
// next to the list form of the same kinds.
Result<StateEnvRunAuditReport> env_run_audit_events(state::LocalState& state,
                                                    const std::optional<std::string>& project,
                                                    std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(auto events,
                      recent_events(state, detail::k_env_run_kinds_in, project, limit));
    return report_of<StateEnvRunAuditReport>(std::move(events), redacted_env_run_audit_event);
}

// Id, kind, subject and time come from the event row, the rest from its details. Designated
// initializers must follow the declaration order of the struct, so a new member has to be placed
// here in the same position as there.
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
    // This reader calls select_events directly and so bypasses the cap in recent_events; the limit
    // has to be lowered here.
    limit = std::min(limit, k_max_audit_limit);
    // One kind is enough, so it is bound as ?1 and the limit as ?2. There is no subject condition,
    // hence no filter parameter on this function.
    ZORVEL_TRY_ASSIGN(auto events,
                      detail::select_events(state,
                                            events_where() + "kind = ?1 ORDER BY id DESC LIMIT ?2",
                                            {detail::k_policy_repair_kind},
                                            limit));
    return report_of<StateCloudPolicyAuditReport>(std::move(events),
                                                  redacted_cloud_policy_audit_event);
}

StateCloudVaultAuditEvent redacted_cloud_vault_audit_event(state::StateEvent event) {
    auto detail = detail::parse_detail(event.detail_json);
    StateCloudVaultAuditEvent out;
    out.id = event.id;
    out.kind = std::move(event.kind);
    out.project = detail::text(detail, "project");
    // The project in the details wins, and the row's subject is used when they have none. The pull
    // view below does the reverse and takes its project from the subject alone.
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
    // The optional flags keep "not recorded" apart from false, which matters because the kinds
    // sharing this record need not all write the same members.
    out.hosted_recipient_binding = detail::optional_flag(detail, "hosted_recipient_binding");
    out.hosted_recipient_wrapping = detail::optional_flag(detail, "hosted_recipient_wrapping");
    out.previous_recipient_count = detail::count(detail, "previous_recipient_count");
    out.recipient_count = detail::count(detail, "recipient_count");
    out.recipient_set_changed = detail::optional_flag(detail, "recipient_set_changed");
    out.recipient_approval_required = detail::optional_flag(detail, "recipient_approval_required");
    out.recipient_approval_checked = detail::optional_flag(detail, "recipient_approval_checked");
    out.recipient_set_approved = detail::optional_flag(detail, "recipient_set_approved");
    // This tests whether a value is present, not whether it is true. A recorded
    // recipient_set_approved of false therefore stands even if "approved" is true; "approved" is
    // consulted when the first member gave nothing.
    if (!out.recipient_set_approved)
        out.recipient_set_approved = detail::optional_flag(detail, "approved");
    out.unapproved_recipient_count = detail::count(detail, "unapproved_recipient_count");
    out.stale_approved_recipient_count = detail::count(detail, "stale_approved_recipient_count");
    // The detail member is called "replaced_existing", while the view carries it under a longer
    // name.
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
    ZORVEL_TRY_ASSIGN(
        auto events,
        recent_events(state,
                      "kind IN ('cloud_vault_blob_pushed', 'cloud_vault_blob_pulled', "
                      "'cloud_vault_blob_rewrapped', "
                      "'hosted_vault_recipient_set_approved')",
                      project,
                      limit));
    auto report =
        report_of<StateCloudVaultAuditReport>(std::move(events), redacted_cloud_vault_audit_event);
    // report_of sets just the count and the events, so the filter is added afterwards. It is
    // echoed even when no event matched, and stays empty when no project was given.
    report.project = project;
    return report;
}

StateCloudVaultPullAuditEvent redacted_cloud_vault_pull_audit_event(state::StateEvent event) {
    auto detail = detail::parse_detail(event.detail_json);
    StateCloudVaultPullAuditEvent out;
    out.id = event.id;
    out.kind = std::move(event.kind);
    // A subject that fails the relative-project check is left out, and no detail member is tried
    // in its place.
    if (event.subject && detail::is_safe_relative_project(*event.subject))
        out.project = std::move(event.subject);
    out.key = detail::json_vault_key(detail, "key");
    out.request_event_id = detail::signed_id(detail::member(detail, "request_event_id"));
    out.pull_event_id = detail::signed_id(detail::member(detail, "pull_event_id"));
    // For the approved and denied kinds the kind itself settles the decision, whatever the details
    // say. An approved event whose details read "denied" still shows "approved". Requested and
    // fulfilled events take the recorded decision, if it passes the metadata reader.
    if (out.kind == "cloud_vault_pull_approved")
        out.decision = "approved";
    else if (out.kind == "cloud_vault_pull_denied")
        out.decision = "denied";
    else
        out.decision = detail::json_safe_request_metadata(detail, "decision");
    // A fulfilled event counts as a performed pull even without the flag; the other kinds depend
    // on the recorded flag.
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
    // The filter is normalized before the query so that it is compared with subjects in the
    // normalized spelling. It stays empty without a project, and then events of all subjects are
    // read.
    std::optional<std::string> filter;
    if (project) {
        ZORVEL_TRY_ASSIGN(filter, normalize_cloud_vault_pull_request_project_filter(*project));
    }
    ZORVEL_TRY_ASSIGN(auto events,
                      recent_events(state,
                                    "kind IN ('cloud_vault_pull_requested', "
                                    "'cloud_vault_pull_approved', 'cloud_vault_pull_denied', "
                                    "'cloud_vault_pull_fulfilled')",
                                    filter,
                                    limit));
    auto report = report_of<StateCloudVaultPullAuditReport>(std::move(events),
                                                            redacted_cloud_vault_pull_audit_event);
    // Reports the normalized filter the query used, which may be spelled differently from the
    // caller's project.
    report.project = filter;
    return report;
}

} // namespace zorvel::activity
