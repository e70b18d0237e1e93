/*
 * Reads, lists, retries and replays the daemon's provider hydration jobs and shapes the answers
 * for the desktop. Each operation sends a daemon request, decodes the reply, refuses it if it
 * discloses something or does not match, and copies the accepted fields into a result record. One
 * row conversion serves all four operations, so a job meets the same checks whether it arrives
 * alone, in a list, or inside a retry or replay reply. Retry and an applied replay need
 * confirmation, which is tested before any contact with the daemon. The field tables near the top
 * then fix the JSON form of the job, retry and replay records.
 */
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon_jobs/provider_hydration.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::daemon_jobs {

namespace fields = zorvel::fields;

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

constexpr std::string_view k_unexpected_kind =
    "daemon provider hydration job response had an unexpected job kind";
constexpr std::string_view k_unsafe_row =
    "daemon provider hydration job response included unsafe fields; refusing to display it in "
    "desktop";
constexpr std::string_view k_list_refusal =
    "daemon provider hydration job list included unsafe disclosure flags; refusing to display it "
    "in desktop";
constexpr std::string_view k_retry_refusal =
    "daemon provider hydration retry response included unsafe or mismatched fields; refusing to "
    "display it in desktop";
constexpr std::string_view k_replay_refusal =
    "daemon provider hydration replay response included unsafe or mismatched fields; refusing to "
    "display it in desktop";
constexpr std::string_view k_replay_entry_refusal =
    "daemon provider hydration replay entry included unsafe fields; refusing to display it in "
    "desktop";

// Refusals caused by the caller, such as a missing confirmation, become invalid_command errors;
// the function below covers replies of the daemon.
std::unexpected<ZorvelError> provider_hydration_refuse(std::string_view text) {
    return zorvel::fail(ZorvelError::invalid_command(std::string(text)));
}

// A reply of the daemon refused: the daemon's failure, never the caller's input.
std::unexpected<ZorvelError> provider_hydration_refuse_reply(std::string_view text) {
    return zorvel::fail(ZorvelError::peer(std::string(text)));
}

// Every reply and entry closes on the same fixed flags: nothing secret or replayable leaves.
constexpr auto k_hydration_closing_flags =
    std::tuple{fields::constant("replay_request_returned", false),
               fields::constant("token_path_returned", false),
               fields::constant("token_value_returned", false),
               fields::constant("file_contents_returned", false),
               fields::constant("secret_values_returned", false)};

using HydrationJob = DesktopProviderHydrationJobResult;
// Describes the JSON form of one job. The constants have no member behind them: result_returned
// and error_returned can be fixed at false because the record keeps only whether a result or error
// exists, not its contents. A new member of the record stays out of the answer until it is listed
// here.
constexpr auto k_hydration_job_fields =
    std::tuple{fields::field("root", &HydrationJob::root),
               fields::constant("daemon_endpoint_configured", true),
               fields::field("daemon_auth_used", &HydrationJob::daemon_auth_used),
               fields::field("job_id", &HydrationJob::job_id),
               fields::field("kind", &HydrationJob::kind),
               fields::field("subject", &HydrationJob::subject),
               fields::field("path", &HydrationJob::path),
               fields::field("status", &HydrationJob::status),
               fields::field("progress_percent", &HydrationJob::progress_percent),
               fields::field("transfer_bytes_completed", &HydrationJob::transfer_bytes_completed),
               fields::field("transfer_bytes_total", &HydrationJob::transfer_bytes_total),
               fields::field("created_at", &HydrationJob::created_at),
               fields::field("updated_at", &HydrationJob::updated_at),
               fields::field("started_at", &HydrationJob::started_at),
               fields::field("finished_at", &HydrationJob::finished_at),
               fields::field("cancel_requested_at", &HydrationJob::cancel_requested_at),
               fields::field("repair_action_count", &HydrationJob::repair_action_count),
               fields::field("replay_available", &HydrationJob::replay_available),
               fields::field("retry_available", &HydrationJob::retry_available),
               fields::field("result_available", &HydrationJob::result_available),
               fields::field("error_available", &HydrationJob::error_available),
               fields::constant("result_returned", false),
               fields::constant("error_returned", false),
               k_hydration_closing_flags};

using HydrationRetry = DesktopProviderHydrationJobRetryResult;
// The nested job uses the job table above, so a retried job has the same form as one fetched by
// id.
constexpr auto k_hydration_retry_fields =
    std::tuple{fields::field("root", &HydrationRetry::root),
               fields::constant("daemon_endpoint_configured", true),
               fields::field("daemon_auth_used", &HydrationRetry::daemon_auth_used),
               fields::field("source_job_id", &HydrationRetry::source_job_id),
               fields::field("retried", &HydrationRetry::retried),
               fields::nested("job", &HydrationRetry::job, k_hydration_job_fields),
               k_hydration_closing_flags};

using HydrationReplayEntry = DesktopProviderHydrationReplayEntryResult;
// The error text of an entry is left out, and error_available tells only that there was one.
constexpr auto k_hydration_replay_entry_fields =
    std::tuple{fields::field("source_job_id", &HydrationReplayEntry::source_job_id),
               fields::field("source_status", &HydrationReplayEntry::source_status),
               fields::field("action", &HydrationReplayEntry::action),
               fields::field("replayable", &HydrationReplayEntry::replayable),
               fields::field("error_available", &HydrationReplayEntry::error_available),
               fields::constant("error_returned", false),
               fields::nested("job", &HydrationReplayEntry::job, k_hydration_job_fields),
               k_hydration_closing_flags};

using HydrationReplay = DesktopProviderHydrationReplayResult;
// Most of these numbers repeat what the daemon stated. returned_entry_count is instead taken from
// the entries at the moment of writing, so it describes what this answer really holds.
constexpr auto k_hydration_replay_fields = std::tuple{
    fields::field("root", &HydrationReplay::root),
    fields::constant("daemon_endpoint_configured", true),
    fields::field("daemon_auth_used", &HydrationReplay::daemon_auth_used),
    fields::field("dry_run", &HydrationReplay::dry_run),
    fields::field("apply", &HydrationReplay::apply),
    fields::field("confirm", &HydrationReplay::confirm),
    fields::field("requested_limit", &HydrationReplay::requested_limit),
    fields::field("effective_limit", &HydrationReplay::effective_limit),
    fields::field("candidate_count", &HydrationReplay::candidate_count),
    fields::field("replayable_count", &HydrationReplay::replayable_count),
    fields::field("replayed_count", &HydrationReplay::replayed_count),
    fields::field("blocked_count", &HydrationReplay::blocked_count),
    fields::field("truncated", &HydrationReplay::truncated),
    fields::computed("returned_entry_count",
                     [](const HydrationReplay& r) { return r.entries.size(); }),
    fields::nested("entries", &HydrationReplay::entries, k_hydration_replay_entry_fields),
    k_hydration_closing_flags};

} // namespace

// Gives the displayable path from a subject of the form "path:...". For "path: docs/a.txt " it
// returns "docs/a.txt". A missing subject, another prefix, a blank rest or a rest that looks
// secret gives no path. Slashes and inner spaces are accepted, unlike in job_subject_id.
std::optional<std::string>
desktop_provider_hydration_job_path(const std::optional<std::string>& subject) {
    constexpr std::string_view k_prefix = "path:";
    if (!subject || !subject->starts_with(k_prefix))
        return std::nullopt;
    const std::string_view rest =
        zorvel::text::trim(std::string_view(*subject).substr(k_prefix.size()));
    // The secret test sees the whole text, before clamping, so that a value cut short by the clamp
    // cannot slip past it.
    if (rest.empty() || desktop_text_contains_secret_value(rest))
        return std::nullopt;
    return clamp_text(rest, 160);
}

// Converts a daemon row into the record shown on the desktop, or refuses it whole; no field is
// masked or blanked. The row is taken by value so that its strings can be moved out, which makes
// the order of the assignments below matter.
zorvel::Result<DesktopProviderHydrationJobResult> desktop_provider_hydration_job_result(
    const std::filesystem::path& root, DaemonNativeWorkerJobResponse row, bool daemon_auth_used) {
    // The kind comes first, so a job of another family is reported as such and not as a row with
    // unsafe fields.
    if (row.kind != k_provider_hydration_kind)
        return provider_hydration_refuse_reply(k_unexpected_kind);
    // The result and error are screened even though only their presence is passed on: a daemon
    // that put a secret there has broken the contract for the whole row.
    if (row.file_contents_returned || row.secret_values_returned || row.replay_request_returned
        || (row.result && direct_transfer_provider_job_value_unsafe(*row.result))
        || job_text_looks_secret(row.error) || job_text_looks_secret(row.subject)
        || desktop_text_contains_secret_value(row.status))
        return provider_hydration_refuse_reply(k_unsafe_row);

    DesktopProviderHydrationJobResult job;
    job.root = root.string();
    job.daemon_auth_used = daemon_auth_used;
    job.job_id = row.id;
    // Must run before the subject is moved out below, since the path is derived from it.
    job.path = desktop_provider_hydration_job_path(row.subject);
    job.kind = std::move(row.kind);
    job.subject = std::move(row.subject);
    // Reads the status, so it has to stay ahead of the move on the next line. A "failed" job with
    // replay available gives true, and a "failed" job without it gives false.
    job.retry_available = row.replay_available && job_status_retryable(row.status);
    job.status = std::move(row.status);
    job.progress_percent = row.progress_percent;
    job.transfer_bytes_completed = row.transfer_bytes_completed;
    job.transfer_bytes_total = row.transfer_bytes_total;
    job.created_at = row.created_at;
    // Falls back to the creation time, so the record has an update time even for an untouched job.
    job.updated_at = row.updated_at.value_or(row.created_at);
    job.started_at = row.started_at;
    job.finished_at = row.finished_at;
    job.cancel_requested_at = row.cancel_requested_at;
    job.repair_action_count = row.repair_actions.size();
    job.replay_available = row.replay_available;
    // Only the presence of the result and error is recorded, which the fixed false flags in the
    // field table rely on.
    job.result_available = row.result.has_value();
    job.error_available = row.error.has_value();
    return job;
}

// Fetches one job and passes it through the shared conversion, which also rejects an id that
// belongs to another kind of job.
zorvel::Result<DesktopProviderHydrationJobResult>
get_provider_hydration_job_for_root(const std::filesystem::path& root, std::uint64_t job_id) {
    bool auth_used = false;
    ZORVEL_TRY_ASSIGN(
        DaemonNativeWorkerJobResponse row,
        fetch_daemon_job_row(root, daemon_api::k_provider_hydration_job, job_id, auth_used));
    return desktop_provider_hydration_job_result(root, std::move(row), auth_used);
}

// The conversion is handed over as the row function, so a listed job is held to the same checks as
// one fetched alone. The limit is passed on as given, unset included.
zorvel::Result<DesktopProviderHydrationJobListResult>
list_provider_hydration_jobs_for_root(const std::filesystem::path& root,
                                      const std::optional<std::uint64_t>& limit) {
    return list_daemon_jobs(root,
                            daemon_api::k_provider_hydration_jobs,
                            k_provider_hydration_kind,
                            k_list_refusal,
                            limit,
                            desktop_provider_hydration_job_result);
}

// Runs one job again in two requests: the first inspects the job, the second retries it. A failed
// inspection returns early, so the retry is then not sent.
zorvel::Result<DesktopProviderHydrationJobRetryResult> retry_provider_hydration_job_for_root(
    const std::filesystem::path& root, std::uint64_t job_id, bool confirmed) {
    if (!confirmed)
        return provider_hydration_refuse(
            "confirmed approval is required before retrying a provider hydration job");

    // The retry route serves every job kind: make sure this id is a provider-hydration job
    // before asking the daemon to run anything again.
    bool inspect_auth_used = false;
    // Only the kind of this row is used. Its auth flag is dropped, because the answer reports the
    // flag of the retry call itself.
    ZORVEL_TRY_ASSIGN(const DaemonNativeWorkerJobResponse existing,
                      fetch_daemon_job_row(
                          root, daemon_api::k_provider_hydration_job, job_id, inspect_auth_used));
    if (existing.kind != k_provider_hydration_kind)
        return provider_hydration_refuse_reply(k_unexpected_kind);

    const auto& request = daemon_api::k_provider_hydration_retry;
    ZORVEL_TRY_ASSIGN(
        DaemonCall call,
        prepare_daemon_call(root, request, daemon_api::path_with_id(request.path, job_id)));
    ZORVEL_TRY_ASSIGN(Json body, send_daemon_call(call, request));
    ZORVEL_TRY_ASSIGN(DaemonJobRetryReply reply,
                      decode_reply(read_daemon_job_retry_reply(body), request.request_label));
    // The requested id goes in so that the reply can be matched against it. The daemon has already
    // answered the retry by now, so a refusal here withholds the reply but does not undo the
    // retry.
    if (reply.refused(job_id))
        return provider_hydration_refuse_reply(k_retry_refusal);

    DesktopProviderHydrationJobRetryResult out;
    out.root = root.string();
    out.daemon_auth_used = call.metadata.auth_required;
    out.source_job_id = reply.source_job_id;
    out.retried = reply.retried;
    // The new job passes the full row check too, and a failure there discards the partly filled
    // result.
    ZORVEL_TRY_ASSIGN(out.job,
                      desktop_provider_hydration_job_result(
                          root, std::move(reply.job), call.metadata.auth_required));
    return out;
}

// Replays interrupted jobs, or with apply false only reports what would be replayed. Unlike retry
// it makes a single request and inspects no job beforehand, so kinds are checked on the jobs that
// come back.
zorvel::Result<DesktopProviderHydrationReplayResult>
replay_provider_hydration_jobs_for_root(const std::filesystem::path& root,
                                        bool apply,
                                        bool confirmed,
                                        const std::optional<std::uint64_t>& limit) {
    if (apply && !confirmed)
        return provider_hydration_refuse(
            "confirmed approval is required before replaying interrupted provider hydration jobs");
    const auto& request = daemon_api::k_provider_hydration_replay;
    daemon_api::Query query;
    // The limit goes through effective_job_limit first, so the query carries a number even when
    // the caller gave none.
    query.number("limit", effective_job_limit(limit));
    // Both flags are sent together or not at all. Calling with apply false and confirmed true
    // therefore sends only the limit, which keeps the request a dry run.
    if (apply)
        query.flag("apply", true).flag("confirm", true);
    ZORVEL_TRY_ASSIGN(
        DaemonCall call,
        prepare_daemon_call(root, request, query.append_to(std::string(request.path))));
    ZORVEL_TRY_ASSIGN(Json body, send_daemon_call(call, request));
    ZORVEL_TRY_ASSIGN(DaemonJobReplayReply reply,
                      decode_reply(read_daemon_job_replay_reply(body), request.request_label));
    // Checks the reply as a whole against the mode that was asked for; the entries get their own
    // check in the loop below.
    if (reply.refused(apply, confirmed))
        return provider_hydration_refuse_reply(k_replay_refusal);

    DesktopProviderHydrationReplayResult out;
    out.root = root.string();
    out.daemon_auth_used = call.metadata.auth_required;
    out.dry_run = reply.dry_run;
    out.apply = reply.apply;
    out.confirm = reply.confirm;
    out.requested_limit = reply.requested_limit;
    out.effective_limit = reply.effective_limit;
    out.candidate_count = reply.candidate_count;
    out.replayable_count = reply.replayable_count;
    out.replayed_count = reply.replayed_count;
    out.blocked_count = reply.blocked_count;
    out.truncated = reply.truncated;
    out.entries.reserve(reply.entries.size());
    // The reference is mutable because the strings and the job are moved out of each entry.
    for (DaemonJobReplayEntry& entry : reply.entries) {
        // Has to run before the moves below, since it reads the status and action text. One
        // refused entry discards the whole answer, including the entries already converted.
        if (entry.refused(apply))
            return provider_hydration_refuse_reply(k_replay_entry_refusal);
        DesktopProviderHydrationReplayEntryResult shown;
        shown.source_job_id = entry.source_job_id;
        shown.source_status = std::move(entry.source_status);
        shown.action = std::move(entry.action);
        shown.replayable = entry.replayable;
        shown.error_available = entry.error.has_value();
        // The entry check does not look inside the job, so the conversion does it here. A job of
        // another kind or with disclosed content fails the whole replay.
        if (entry.job) {
            ZORVEL_TRY_ASSIGN(DesktopProviderHydrationJobResult job,
                              desktop_provider_hydration_job_result(
                                  root, std::move(*entry.job), call.metadata.auth_required));
            shown.job = std::move(job);
        }
        out.entries.push_back(std::move(shown));
    }
    return out;
}

// The to_json overloads are the last step of each command: the record's type selects the overload,
// and the matching table fixes the keys.
OrderedJson to_json(const DesktopProviderHydrationJobResult& job) {
    return fields::write(job, k_hydration_job_fields);
}

// A list has no field table of its own here; the shared listing writer takes the name of the count
// key instead.
OrderedJson to_json(const DesktopProviderHydrationJobListResult& list) {
    return listing_to_json(list, "provider_hydration_job_count");
}

OrderedJson to_json(const DesktopProviderHydrationJobRetryResult& retry) {
    return fields::write(retry, k_hydration_retry_fields);
}

// Entries and their jobs are written through the nested tables, so a change to the job table shows
// in replay answers as well.
OrderedJson to_json(const DesktopProviderHydrationReplayResult& replay) {
    return fields::write(replay, k_hydration_replay_fields);
}

} // namespace larkspan::desktop::daemon_jobs
