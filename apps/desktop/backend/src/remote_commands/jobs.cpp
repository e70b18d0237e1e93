/*
 * Fetches, cancels and lists the daemon's remote-command execution jobs and turns each job row
 * into the JSON that is shown. The three entry points at the end pass a request constant and the
 * shared k_family to the generic daemon_jobs helpers. k_family carries the row converter, which
 * checks the job kind, refuses rows with disclosed or secret-looking content, and then writes the
 * columns of k_row_columns.
 */
#include <zorvel/daemon/reply_screen.hpp>

#include <algorithm>
#include <array>

#include <larkspan/desktop/daemon_jobs/job_row.hpp>
#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/remote_commands/remote_commands.hpp>
#include <larkspan/desktop/remote_commands/support.hpp>

namespace larkspan::desktop::remote_commands {

using daemon_jobs::DaemonNativeWorkerJobResponse;
using detail::refuse;
using detail::refuse_reply;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

constexpr std::string_view k_unsafe_row =
    "daemon remote-command execution job response included unsafe fields; refusing to display it "
    "in desktop";

using daemon_jobs::JobColumn;

// The shown row, in order.
constexpr std::array<daemon_jobs::JobColumnSpec, 23> k_row_columns = {{
    {"root", JobColumn::root},
    {"daemon_endpoint_configured", JobColumn::endpoint_configured},
    {"daemon_auth_used", JobColumn::auth_used},
    {"job_id", JobColumn::job_id},
    {"kind", JobColumn::kind},
    {"subject", JobColumn::subject},
    {"command_id", JobColumn::subject_id},
    {"status", JobColumn::status},
    {"progress_percent", JobColumn::progress_percent},
    {"created_at", JobColumn::created_at},
    {"updated_at", JobColumn::updated_at},
    {"started_at", JobColumn::started_at},
    {"finished_at", JobColumn::finished_at},
    {"cancel_requested_at", JobColumn::cancel_requested_at},
    {"repair_action_count", JobColumn::repair_action_count},
    {"result_available", JobColumn::result_available},
    {"error_available", JobColumn::error_available},
    {"result_returned", JobColumn::closed},
    {"error_returned", JobColumn::closed},
    {"token_path_returned", JobColumn::closed},
    {"token_value_returned", JobColumn::closed},
    {"file_contents_returned", JobColumn::closed},
    {"secret_values_returned", JobColumn::closed},
}};

} // namespace

// Uses the same test as direct-transfer provider jobs, so a change to that test also changes which
// remote-command rows are refused.
bool remote_command_execution_job_value_unsafe(const Json& value) {
    return daemon_jobs::direct_transfer_provider_job_value_unsafe(value);
}

// Passes both spellings of the prefix, with a hyphen and with an underscore, so a subject written
// either way is recognized. The result is optional because a job may have no subject.
std::optional<std::string>
desktop_remote_command_execution_job_command_id(const std::optional<std::string>& subject) {
    return daemon_jobs::job_subject_id(subject, {"remote-command:", "remote_command:"});
}

// Works as the row converter of k_family. A refusal returns an error in place of the row, so no
// partly blanked row is produced.
zorvel::Result<OrderedJson> desktop_remote_command_execution_job_result(
    const std::filesystem::path& root, DaemonNativeWorkerJobResponse row, bool daemon_auth_used) {
    // The kind is compared first, so a row from another job family gets its own message and its
    // content is not examined.
    if (row.kind != daemon_jobs::k_remote_command_execution_kind)
        return refuse_reply(
            "daemon remote-command execution job response had an unexpected job kind");
    // One hit is enough to refuse the row. The result, progress detail and error text are examined
    // even though k_row_columns has no column for their content. The optional JSON values are
    // tested for presence before they are dereferenced, so an absent one counts as no hit.
    if (row.file_contents_returned || row.secret_values_returned
        || (row.result && remote_command_execution_job_value_unsafe(*row.result))
        || (row.progress_detail && remote_command_execution_job_value_unsafe(*row.progress_detail))
        || daemon_jobs::job_text_looks_secret(row.error)
        || daemon_jobs::job_text_looks_secret(row.subject)
        || desktop_text_contains_secret_value(row.status))
        return refuse_reply(std::string(k_unsafe_row));
    // The command id is derived from the subject here and passed separately, since the row is
    // shared by several job kinds; it supplies the command_id column.
    return daemon_jobs::job_row_json(root,
                                     row,
                                     daemon_auth_used,
                                     desktop_remote_command_execution_job_command_id(row.subject),
                                     k_row_columns);
}

namespace {

// Ties together what the generic helpers need for this family: the kind, the row converter, the
// refusal text for a list and the name of the count in list output.
constexpr daemon_jobs::JsonJobFamily k_family = {
    daemon_jobs::k_remote_command_execution_kind,
    desktop_remote_command_execution_job_result,
    "daemon remote-command job list included unsafe disclosure flags; refusing to display it "
    "in desktop",
    "remote_command_job_count",
};

} // namespace

zorvel::Result<OrderedJson>
get_remote_command_execution_job_for_root(const std::filesystem::path& root, std::uint64_t job_id) {
    return daemon_jobs::family_job(root, k_family, daemon_api::k_remote_command_job, job_id);
}

// Differs from the plain fetch in its request constant and in the approval check; the answer goes
// through the same family and so the same row checks.
zorvel::Result<OrderedJson> cancel_remote_command_execution_job_for_root(
    const std::filesystem::path& root, std::uint64_t job_id, bool confirmed) {
    // This comes before the daemon helper is called, so an unconfirmed cancel has no effect on the
    // job.
    if (!confirmed)
        return refuse("confirmed approval is required before canceling a remote-command job");
    return daemon_jobs::family_job(root, k_family, daemon_api::k_remote_command_job_cancel, job_id);
}

// The limit is handed on as given, including when it is absent; no default is chosen here.
zorvel::Result<OrderedJson>
list_remote_command_execution_jobs_for_root(const std::filesystem::path& root,
                                            const std::optional<std::uint64_t>& limit) {
    return daemon_jobs::family_jobs(root, k_family, daemon_api::k_remote_command_jobs, limit);
}

} // namespace larkspan::desktop::remote_commands
