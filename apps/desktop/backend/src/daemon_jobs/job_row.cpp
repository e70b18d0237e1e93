/*
 * Turns the daemon's JSON replies about background jobs into typed records, screens them for
 * secrets, and writes job rows back out as JSON. The readers share one pattern: open the value as
 * an object, take the fields one by one, and stop at the first that fails, so a caller gets a
 * complete record or an error. The row reader is the common base, used by the list, retry and
 * replay readers as well as by the single-job fetch. Reading and judging are separate steps: a
 * parsed record can still report a disclosure, and callers must apply the checks before they show
 * it. The family functions at the end join fetching to a row function supplied by the job family.
 */
#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>

#include <larkspan/desktop/daemon_jobs/job_row.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::daemon_jobs {

using zorvel::json::Json;

namespace {

// Reads one entry of a replay reply. The three "returned" flags are read without a default, so an
// entry that leaves one out fails instead of passing as false.
zorvel::Result<DaemonJobReplayEntry> read_replay_entry(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject entry, ReplyObject::open(value));
    DaemonJobReplayEntry out;
    ZORVEL_TRY_ASSIGN(out.source_job_id, entry.u64("source_job_id"));
    ZORVEL_TRY_ASSIGN(out.source_status, entry.text("source_status"));
    ZORVEL_TRY_ASSIGN(out.action, entry.text("action"));
    ZORVEL_TRY_ASSIGN(out.replayable, entry.boolean("replayable"));
    // An entry may come without a job, and out.job then stays unset. A job that is present but
    // malformed fails the whole entry.
    if (const Json* job = entry.any("job")) {
        ZORVEL_TRY_ASSIGN(DaemonNativeWorkerJobResponse row, read_daemon_job_row(*job));
        out.job = std::move(row);
    }
    ZORVEL_TRY_ASSIGN(out.error, entry.opt_text("error"));
    ZORVEL_TRY_ASSIGN(out.replay_request_returned, entry.boolean("replay_request_returned"));
    ZORVEL_TRY_ASSIGN(out.file_contents_returned, entry.boolean("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(out.secret_values_returned, entry.boolean("secret_values_returned"));
    return out;
}

} // namespace

// Reads one job row. The reader chosen for each field sets its contract: id, kind, status,
// progress, created_at and the last two disclosure flags are required, the opt_ fields may be
// absent, and the bool_or fields fall back to false. Nothing is judged here, so a row that admits
// to returning secrets still parses and must be refused by the caller.
zorvel::Result<DaemonNativeWorkerJobResponse> read_daemon_job_row(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject row, ReplyObject::open(value));
    DaemonNativeWorkerJobResponse job;
    ZORVEL_TRY_ASSIGN(job.id, row.u64("id"));
    ZORVEL_TRY_ASSIGN(job.kind, row.text("kind"));
    ZORVEL_TRY_ASSIGN(job.subject, row.opt_text("subject"));
    ZORVEL_TRY_ASSIGN(job.status, row.text("status"));
    // The bound is the largest value of std::uint8_t, so the cast below loses nothing; 256 would
    // otherwise wrap to 0. It is not a percentage check: 120 lies within the bound.
    ZORVEL_TRY_ASSIGN(const std::uint64_t progress, row.u64("progress_percent", 255));
    job.progress_percent = static_cast<std::uint8_t>(progress);
    ZORVEL_TRY_ASSIGN(job.replay_available, row.bool_or("replay_available", false));
    // This flag defaults to false in a row, whereas the replay entry, the retry reply and the
    // replay reply all require it.
    ZORVEL_TRY_ASSIGN(job.replay_request_returned, row.bool_or("replay_request_returned", false));
    ZORVEL_TRY_ASSIGN(job.transfer_bytes_completed, row.opt_u64("transfer_bytes_completed"));
    ZORVEL_TRY_ASSIGN(job.transfer_bytes_total, row.opt_u64("transfer_bytes_total"));
    ZORVEL_TRY_ASSIGN(job.created_at, row.i64("created_at"));
    ZORVEL_TRY_ASSIGN(job.updated_at, row.opt_i64("updated_at"));
    ZORVEL_TRY_ASSIGN(job.started_at, row.opt_i64("started_at"));
    ZORVEL_TRY_ASSIGN(job.finished_at, row.opt_i64("finished_at"));
    ZORVEL_TRY_ASSIGN(job.cancel_requested_at, row.opt_i64("cancel_requested_at"));
    // A null pointer here means there is no array to copy; repair_actions then stays empty and its
    // count comes out as 0.
    ZORVEL_TRY_ASSIGN(const Json* repairs, row.array_or_empty("repair_actions"));
    if (repairs != nullptr)
        job.repair_actions.assign(repairs->begin(), repairs->end());
    // These stay optional, so that job_row_json can tell a flag the daemon did not state from one
    // it stated as false.
    ZORVEL_TRY_ASSIGN(job.result_available, row.opt_bool("result_available"));
    ZORVEL_TRY_ASSIGN(job.error_available, row.opt_bool("error_available"));
    ZORVEL_TRY_ASSIGN(job.result_returned, row.opt_bool("result_returned"));
    ZORVEL_TRY_ASSIGN(job.error_returned, row.opt_bool("error_returned"));
    // The JSON is copied into the record, which therefore does not depend on the reply body; the
    // fetch below destroys that body when it returns.
    if (const Json* result = row.any("result"))
        job.result = *result;
    if (const Json* detail = row.any("progress_detail"))
        job.progress_detail = *detail;
    ZORVEL_TRY_ASSIGN(job.error, row.opt_text("error"));
    ZORVEL_TRY_ASSIGN(job.file_contents_returned, row.boolean("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(job.secret_values_returned, row.boolean("secret_values_returned"));
    return job;
}

// Reads a list of job rows. One malformed row fails the whole list, so no row is dropped silently.
zorvel::Result<DaemonJobListResponse> read_daemon_job_list(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject list, ReplyObject::open(value));
    DaemonJobListResponse reply;
    ZORVEL_TRY_ASSIGN(const Json* jobs, list.array_or_empty("jobs"));
    if (jobs != nullptr) {
        reply.jobs.reserve(jobs->size());
        for (const Json& row : *jobs) {
            ZORVEL_TRY_ASSIGN(DaemonNativeWorkerJobResponse job, read_daemon_job_row(row));
            reply.jobs.push_back(std::move(job));
        }
    }
    // The daemon's own number, kept as stated and not compared here with the number of rows read.
    ZORVEL_TRY_ASSIGN(reply.count, list.u64("count"));
    ZORVEL_TRY_ASSIGN(reply.file_contents_returned, list.boolean("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(reply.secret_values_returned, list.boolean("secret_values_returned"));
    return reply;
}

namespace {

// A job's result is free-form and grows with the daemon: a flag is known by its form too.
bool names_a_disclosure(std::string_view key) {
    return zorvel::daemon::is_disclosure_form(key);
}

} // namespace

// Walks a free-form JSON value depth first and returns true at the first finding. Strings are
// tested for secret values, and object keys are tested as well as members. Numbers, null, bare
// booleans and empty containers give false. For {"a": ["b", {"c": 1}]} it tests the key "a", the
// string "b" and the key "c", then reaches 1, which adds nothing.
bool direct_transfer_provider_job_value_unsafe(const Json& value) {
    if (value.is_string())
        return desktop_text_contains_secret_value(value.get_ref<const std::string&>());
    if (value.is_array())
        return std::any_of(value.begin(), value.end(), [](const Json& item) {
            return direct_transfer_provider_job_value_unsafe(item);
        });
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            // Only a boolean true under a disclosure key counts. The same key with false states
            // that nothing was disclosed, and goes on to the checks below.
            if (member.is_boolean() && member.get<bool>() && names_a_disclosure(key))
                return true;
            if (desktop_text_contains_secret_value(key))
                return true;
            if (direct_transfer_provider_job_value_unsafe(member))
                return true;
        }
    }
    return false;
}

// Decides whether one replay entry must be withheld. A dry run should start nothing, so an entry
// that carries a job is refused when apply is false; with apply true the job is allowed. The job's
// own contents are not examined here, which is why the replay operation also passes it through the
// row conversion.
bool DaemonJobReplayEntry::refused(bool apply) const {
    return replay_request_returned || file_contents_returned || secret_values_returned
           || job_text_looks_secret(error) || desktop_text_contains_secret_value(source_status)
           || desktop_text_contains_secret_value(action) || (!apply && job);
}

// Absent text holds no secret, so an unset optional gives false.
bool job_text_looks_secret(const std::optional<std::string>& text) {
    return text && desktop_text_contains_secret_value(*text);
}

// Extracts a plain id from a subject such as "job: a-1 ", which with the prefix "job:" gives
// "a-1". The result is empty when there is no subject, no prefix matches, nothing is left after
// trimming, or a character falls outside the allowed set, as the slash does in "job:a/b".
std::optional<std::string> job_subject_id(const std::optional<std::string>& subject,
                                          std::initializer_list<std::string_view> prefixes) {
    if (!subject)
        return std::nullopt;
    // The first match in list order wins and no later prefix is tried. With "a:" listed before
    // "a:b:", the subject "a:b:1" leaves "b:1", whose colon is then rejected.
    const auto prefix = std::find_if(prefixes.begin(), prefixes.end(), [&](std::string_view p) {
        return subject->starts_with(p);
    });
    if (prefix == prefixes.end())
        return std::nullopt;
    // The view is taken before substr on purpose: substr on the std::string itself would make a
    // temporary, and rest would be left pointing into it.
    const std::string_view rest =
        zorvel::text::trim(std::string_view(*subject).substr(prefix->size()));
    if (rest.empty())
        return std::nullopt;
    // Explicit ASCII ranges keep the test independent of the locale, and each byte of a non-ASCII
    // character fails it.
    for (const char c : rest) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                           || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!plain)
            return std::nullopt;
    }
    return std::string(rest);
}

// Fetches one job by id and parses it. The kind and the disclosure flags are left unjudged, so
// callers must check both before they use the row.
zorvel::Result<DaemonNativeWorkerJobResponse>
fetch_daemon_job_row(const std::filesystem::path& root,
                     const daemon_api::DaemonRequest& request,
                     std::uint64_t job_id,
                     bool& auth_used) {
    ZORVEL_TRY_ASSIGN(
        const DaemonCall call,
        prepare_daemon_call(root, request, daemon_api::path_with_id(request.path, job_id)));
    // Set before the request is sent, so it holds the prepared call's value even if sending or
    // decoding then fails. If preparation fails it keeps the caller's value.
    auth_used = call.metadata.auth_required;
    ZORVEL_TRY_ASSIGN(const Json body, send_daemon_call(call, request));
    return decode_reply(read_daemon_job_row(body), request.request_label);
}

zorvel::Result<DaemonJobRetryReply> read_daemon_job_retry_reply(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(value));
    DaemonJobRetryReply out;
    ZORVEL_TRY_ASSIGN(out.source_job_id, reply.u64("source_job_id"));
    ZORVEL_TRY_ASSIGN(out.retried, reply.boolean("retried"));
    const Json* job = reply.any("job");
    // A retry must name the job it produced, so a missing job is an error here, unlike in a replay
    // entry.
    if (job == nullptr)
        return zorvel::fail(zorvel::ZorvelError::json("missing field `job`"));
    ZORVEL_TRY_ASSIGN(out.job, read_daemon_job_row(*job));
    ZORVEL_TRY_ASSIGN(out.replay_request_returned, reply.boolean("replay_request_returned"));
    ZORVEL_TRY_ASSIGN(out.file_contents_returned, reply.boolean("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(out.secret_values_returned, reply.boolean("secret_values_returned"));
    return out;
}

// Reads the summary of a replay together with its entries. The counts and the echoed mode flags
// are taken as the daemon states them, not recomputed from the entries, and one malformed entry
// fails the whole reply.
zorvel::Result<DaemonJobReplayReply> read_daemon_job_replay_reply(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(value));
    DaemonJobReplayReply out;
    ZORVEL_TRY_ASSIGN(out.dry_run, reply.boolean("dry_run"));
    ZORVEL_TRY_ASSIGN(out.apply, reply.boolean("apply"));
    ZORVEL_TRY_ASSIGN(out.confirm, reply.boolean("confirm"));
    ZORVEL_TRY_ASSIGN(out.requested_limit, reply.u64("requested_limit"));
    ZORVEL_TRY_ASSIGN(out.effective_limit, reply.u64("effective_limit"));
    ZORVEL_TRY_ASSIGN(out.candidate_count, reply.u64("candidate_count"));
    ZORVEL_TRY_ASSIGN(out.replayable_count, reply.u64("replayable_count"));
    ZORVEL_TRY_ASSIGN(out.replayed_count, reply.u64("replayed_count"));
    ZORVEL_TRY_ASSIGN(out.blocked_count, reply.u64("blocked_count"));
    ZORVEL_TRY_ASSIGN(out.truncated, reply.boolean("truncated"));
    ZORVEL_TRY_ASSIGN(const Json* entries, reply.array_or_empty("entries"));
    if (entries != nullptr) {
        out.entries.reserve(entries->size());
        for (const Json& item : *entries) {
            ZORVEL_TRY_ASSIGN(DaemonJobReplayEntry entry, read_replay_entry(item));
            out.entries.push_back(std::move(entry));
        }
    }
    ZORVEL_TRY_ASSIGN(out.replay_request_returned, reply.boolean("replay_request_returned"));
    ZORVEL_TRY_ASSIGN(out.file_contents_returned, reply.boolean("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(out.secret_values_returned, reply.boolean("secret_values_returned"));
    return out;
}

// The match is exact and case-sensitive. Any other status, "running" for instance, gives false.
bool job_status_retryable(std::string_view status) {
    return status == "failed" || status == "canceled" || status == "interrupted";
}

// Returns a plain number, so a caller has a limit to send even when none was asked for.
std::uint64_t effective_job_limit(const std::optional<std::uint64_t>& limit) {
    return daemon_api::clamp_limit(limit, 10, 50);
}

// Builds one JSON object from a column table, which lets each job family choose its own keys and
// their order. The row is not screened here, so it must have passed its family's checks first.
zorvel::json::OrderedJson job_row_json(const std::filesystem::path& root,
                                       const DaemonNativeWorkerJobResponse& row,
                                       bool daemon_auth_used,
                                       const std::optional<std::string>& subject_id,
                                       std::span<const JobColumnSpec> columns) {
    using zorvel::json::optional_json;
    zorvel::json::OrderedJson out = zorvel::json::OrderedJson::object();
    for (const auto& [key, column] : columns) {
        // The cell is created before the switch, so a column value without a case would still
        // leave its key in the object.
        auto& cell = out[key];
        switch (column) {
        case JobColumn::root:
            cell = root.string();
            break;
        case JobColumn::endpoint_configured:
            cell = true;
            break;
        case JobColumn::auth_used:
            cell = daemon_auth_used;
            break;
        case JobColumn::job_id:
            cell = row.id;
            break;
        case JobColumn::kind:
            cell = row.kind;
            break;
        case JobColumn::subject:
            cell = optional_json(row.subject);
            break;
        case JobColumn::subject_id:
            cell = optional_json(subject_id);
            break;
        case JobColumn::status:
            cell = row.status;
            break;
        case JobColumn::progress_percent:
            cell = row.progress_percent;
            break;
        case JobColumn::transfer_bytes_completed:
            cell = optional_json(row.transfer_bytes_completed);
            break;
        case JobColumn::transfer_bytes_total:
            cell = optional_json(row.transfer_bytes_total);
            break;
        case JobColumn::created_at:
            cell = row.created_at;
            break;
        case JobColumn::updated_at:
            // A job that was never updated shows its creation time: created_at 100 with no
            // updated_at gives 100.
            cell = row.updated_at.value_or(row.created_at);
            break;
        case JobColumn::started_at:
            cell = optional_json(row.started_at);
            break;
        case JobColumn::finished_at:
            cell = optional_json(row.finished_at);
            break;
        case JobColumn::cancel_requested_at:
            cell = optional_json(row.cancel_requested_at);
            break;
        case JobColumn::repair_action_count:
            // Only the number of repair actions goes out, not their contents.
            cell = row.repair_actions.size();
            break;
        case JobColumn::replay_available:
            cell = row.replay_available;
            break;
        case JobColumn::retry_available:
            // Both conditions must hold: a "failed" job with replay available gives true, while a
            // "running" one gives false.
            cell = row.replay_available && job_status_retryable(row.status);
            break;
        case JobColumn::result_available:
            // Tells whether this row carries a result. The stated_ columns below prefer the
            // daemon's own flag: if it says true but sends no result, this column is false and the
            // stated one is true.
            cell = row.result.has_value();
            break;
        case JobColumn::error_available:
            cell = row.error.has_value();
            break;
        case JobColumn::stated_result_available:
            cell = row.result_available.value_or(row.result.has_value());
            break;
        case JobColumn::stated_error_available:
            cell = row.error_available.value_or(row.error.has_value());
            break;
        case JobColumn::closed:
            // Serves keys whose answer is fixed at false, whatever the row says.
            cell = false;
            break;
        }
    }
    return out;
}

zorvel::Result<zorvel::json::OrderedJson> family_job(const std::filesystem::path& root,
                                                     const JsonJobFamily& family,
                                                     const daemon_api::DaemonRequest& request,
                                                     std::uint64_t job_id) {
    bool auth_used = false;
    ZORVEL_TRY_ASSIGN(DaemonNativeWorkerJobResponse row,
                      fetch_daemon_job_row(root, request, job_id, auth_used));
    // The fetch must come first, because it fills auth_used as well as the row.
    return family.row(root, std::move(row), auth_used);
}

// Hands the family's row function to the shared listing, so that listed jobs and single jobs are
// shaped by the same code.
zorvel::Result<zorvel::json::OrderedJson> family_jobs(const std::filesystem::path& root,
                                                      const JsonJobFamily& family,
                                                      const daemon_api::DaemonRequest& request,
                                                      const std::optional<std::uint64_t>& limit) {
    ZORVEL_TRY_ASSIGN(
        auto listing,
        list_daemon_jobs(root, request, family.kind, family.list_refusal, limit, family.row));
    return listing_to_json(listing, family.count_key);
}

} // namespace larkspan::desktop::daemon_jobs
