/*
 * Condenses a vault doctor report into counts, one status word and the commands to run next.
 * summarize_local_vault_health works purely on a report already at hand; local_vault_health first
 * runs the doctor on a project directory and returns its failure unchanged.
 */
#include <zorvel/env/actions.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/vault/health.hpp>

namespace zorvel::env {

LocalVaultHealthSummary summarize_local_vault_health(const LocalVaultDoctorReport& report,
                                                     std::string_view project) {
    LocalVaultHealthSummary summary;
    summary.local_encrypted_count = report.local_encrypted_count;
    summary.present_count = report.present_count;
    summary.missing_count = report.missing_count;
    summary.orphan_count = report.orphan_count;
    summary.required = report.local_encrypted_count > 0;
    // Only missing values prevent readiness. A vault with orphans alone is ready while its status
    // is "attention", and a project with no encrypted variables is ready but not required.
    summary.ready = report.missing_count == 0;
    // The order sets the priority: one missing value and two orphans give "missing". With nothing
    // declared but one orphan left, the first test fails and the status is "attention".
    if (report.local_encrypted_count == 0 && report.orphan_count == 0)
        summary.status = "not_required";
    else if (report.missing_count > 0)
        summary.status = "missing";
    else if (report.orphan_count > 0)
        summary.status = "attention";
    else
        summary.status = "ready";

    const std::string quoted = quote_action_arg(project);
    // These tests are independent of the status, so missing values and orphans together give all
    // three commands: inspect, set up, then repair. The repair command is suggested without
    // --apply.
    if (report.missing_count > 0 || report.orphan_count > 0)
        summary.next_actions.push_back("zorvel vault doctor " + quoted + " --json");
    if (report.missing_count > 0)
        summary.next_actions.push_back("zorvel env setup " + quoted
                                       + " --apply --passphrase-env ZORVEL_VAULT_PASSPHRASE");
    if (report.orphan_count > 0)
        summary.next_actions.push_back("zorvel vault repair " + quoted + " --prune-orphans --json");
    return summary;
}

Result<LocalVaultHealthSummary> local_vault_health(const std::filesystem::path& project_dir) {
    ZORVEL_TRY_ASSIGN(const LocalVaultDoctorReport report, doctor_local_vault(project_dir));
    return summarize_local_vault_health(report, report.project.value_or("."));
}

namespace {

// The summary carries counts but no keys. entries_returned is not assigned above and keeps the
// value its type gives it.
constexpr auto k_local_vault_health_summary_fields = std::tuple{
    fields::field("required", &LocalVaultHealthSummary::required),
    fields::field("ready", &LocalVaultHealthSummary::ready),
    fields::field("status", &LocalVaultHealthSummary::status),
    fields::field("local_encrypted_count", &LocalVaultHealthSummary::local_encrypted_count),
    fields::field("present_count", &LocalVaultHealthSummary::present_count),
    fields::field("missing_count", &LocalVaultHealthSummary::missing_count),
    fields::field("orphan_count", &LocalVaultHealthSummary::orphan_count),
    fields::field("next_actions", &LocalVaultHealthSummary::next_actions),
    fields::field("entries_returned", &LocalVaultHealthSummary::entries_returned),
    fields::disclosure_flags<LocalVaultHealthSummary>()};

} // namespace

json::OrderedJson to_json(const LocalVaultHealthSummary& summary) {
    return fields::write(summary, k_local_vault_health_summary_fields);
}

} // namespace zorvel::env
