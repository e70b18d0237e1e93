/*
 * Turns one daemon job row into the JSON the page shows, or refuses it. The kind is checked first,
 * then the disclosure flags and the texts that could hold a secret, and only a row that passes is
 * written through the field table. The table shows the result and error only as presence flags and
 * derives the path from the subject.
 */
#include "provider_hydration_job.hpp"

#include "daemon_call.hpp"

#include <zorvel/support/text.hpp>

#include <array>

#include <larkspan/desktop/daemon_jobs/job_row.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::zorvelfs::detail {

namespace {

// Gives the path part of a subject, or none when there is no subject or it lacks the prefix.
// "path: docs/a" gives "docs/a", while "mount:docs" gives none.
std::optional<std::string> job_path(const std::optional<std::string>& subject) {
    constexpr std::string_view k_prefix = "path:";
    if (!subject || !subject->starts_with(k_prefix))
        return std::nullopt;
    // The prefix is five characters, so the view starts just after the colon. The trimmed text is
    // copied into its own string before it is tested and clamped.
    const std::string rest(zorvel::text::trim(std::string_view(*subject).substr(k_prefix.size())));
    // A subject that is blank after the prefix has no path. The secret test runs on the full text
    // before the clamp to 160, because a cut could leave part of a secret that the test no longer
    // recognises.
    if (rest.empty() || desktop_text_contains_secret_value(rest))
        return std::nullopt;
    return clamp_text(rest, 160);
}

using Job = DaemonNativeWorkerJobResponse;

// Metadata only: the result, error and replay request as whether they are there.
constexpr auto k_job_fields = std::tuple{
    fields::field("job_id", &Job::id),
    fields::field("kind", &Job::kind),
    fields::field("subject", &Job::subject),
    fields::computed("path", [](const Job& job) { return job_path(job.subject); }),
    fields::field("status", &Job::status),
    fields::field("progress_percent", &Job::progress_percent),
    fields::field("transfer_bytes_completed", &Job::transfer_bytes_completed),
    fields::field("transfer_bytes_total", &Job::transfer_bytes_total),
    fields::field("created_at", &Job::created_at),
    fields::computed("updated_at",
                     [](const Job& job) { return job.updated_at.value_or(job.created_at); }),
    fields::field("started_at", &Job::started_at),
    fields::field("finished_at", &Job::finished_at),
    fields::field("cancel_requested_at", &Job::cancel_requested_at),
    fields::computed("repair_action_count",
                     [](const Job& job) { return job.repair_actions.size(); }),
    fields::field("replay_available", &Job::replay_available),
    fields::computed("retry_available",
                     [](const Job& job) {
                         // Narrower than replay_available: the job must also have ended without
                         // success. A replayable job whose status is "running" or "completed"
                         // gives false.
                         return job.replay_available
                                && (job.status == "failed" || job.status == "canceled"
                                    || job.status == "interrupted");
                     }),
    fields::computed("result_available", [](const Job& job) { return job.result.has_value(); }),
    fields::computed("error_available", [](const Job& job) { return job.error.has_value(); }),
    fields::constant("result_returned", false),
    fields::constant("error_returned", false),
    fields::constant("replay_request_returned", false)};

} // namespace

Result<OrderedJson> desktop_provider_hydration_job_result(const std::filesystem::path& root,
                                                          const DaemonNativeWorkerJobResponse& job,
                                                          bool auth_required) {
    // An exact match, made before anything else in the row is looked at, so a job of another kind
    // gets its own message rather than the unsafe-fields one.
    if (job.kind != "fs.provider.tree.hydrate")
        return zorvel::fail(
            refuse_reply("daemon provider hydration job response had an unexpected job kind"));
    // An absent text counts as holding no secret, so rows without an error or subject pass.
    const auto secret = [](const std::optional<std::string>& text) {
        return text && desktop_text_contains_secret_value(*text);
    };
    // The result and error are inspected even though the table writes only whether they exist: a
    // row that carries unsafe data is refused outright, not trimmed. The subject and status are
    // written as they came, so their text has to pass here first.
    if (job.file_contents_returned || job.secret_values_returned || job.replay_request_returned
        || (job.result && daemon_jobs::direct_transfer_provider_job_value_unsafe(*job.result))
        || secret(job.error) || secret(job.subject)
        || desktop_text_contains_secret_value(job.status))
        return zorvel::fail(refuse_reply("daemon provider hydration job response included unsafe "
                                         "fields; refusing to display it in desktop"));
    return result_with(root, true, auth_required, fields::write(job, k_job_fields));
}

} // namespace larkspan::desktop::zorvelfs::detail
