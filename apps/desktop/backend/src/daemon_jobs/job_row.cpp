#include <algorithm>

#include <larkspan/desktop/daemon_jobs/job_row.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::daemon_jobs {

using zorvel::json::Json;

zorvel::Result<DaemonNativeWorkerJobResponse> read_daemon_job_row(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject row, ReplyObject::open(value));
    DaemonNativeWorkerJobResponse job;
    ZORVEL_TRY_ASSIGN(job.id, row.u64("id"));
    ZORVEL_TRY_ASSIGN(job.kind, row.text("kind"));
    ZORVEL_TRY_ASSIGN(job.subject, row.opt_text("subject"));
    ZORVEL_TRY_ASSIGN(job.status, row.text("status"));
    ZORVEL_TRY_ASSIGN(const std::uint64_t progress, row.u64("progress_percent", 255));
    job.progress_percent = static_cast<std::uint8_t>(progress);
    ZORVEL_TRY_ASSIGN(job.replay_available, row.bool_or("replay_available", false));
    ZORVEL_TRY_ASSIGN(job.replay_request_returned, row.bool_or("replay_request_returned", false));
    ZORVEL_TRY_ASSIGN(job.transfer_bytes_completed, row.opt_u64("transfer_bytes_completed"));
    ZORVEL_TRY_ASSIGN(job.transfer_bytes_total, row.opt_u64("transfer_bytes_total"));
    ZORVEL_TRY_ASSIGN(job.created_at, row.i64("created_at"));
    ZORVEL_TRY_ASSIGN(job.updated_at, row.opt_i64("updated_at"));
    ZORVEL_TRY_ASSIGN(job.started_at, row.opt_i64("started_at"));
    ZORVEL_TRY_ASSIGN(job.finished_at, row.opt_i64("finished_at"));
    ZORVEL_TRY_ASSIGN(job.cancel_requested_at, row.opt_i64("cancel_requested_at"));
    ZORVEL_TRY_ASSIGN(const Json* repairs, row.array_or_empty("repair_actions"));
    if (repairs != nullptr)
        job.repair_actions.assign(repairs->begin(), repairs->end());
    ZORVEL_TRY_ASSIGN(job.result_available, row.opt_bool("result_available"));
    ZORVEL_TRY_ASSIGN(job.error_available, row.opt_bool("error_available"));
    ZORVEL_TRY_ASSIGN(job.result_returned, row.opt_bool("result_returned"));
    ZORVEL_TRY_ASSIGN(job.error_returned, row.opt_bool("error_returned"));
    if (const Json* result = row.any("result"))
        job.result = *result;
    if (const Json* detail = row.any("progress_detail"))
        job.progress_detail = *detail;
    ZORVEL_TRY_ASSIGN(job.error, row.opt_text("error"));
    ZORVEL_TRY_ASSIGN(job.file_contents_returned, row.boolean("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(job.secret_values_returned, row.boolean("secret_values_returned"));
    return job;
}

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
    ZORVEL_TRY_ASSIGN(reply.count, list.u64("count"));
    ZORVEL_TRY_ASSIGN(reply.file_contents_returned, list.boolean("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(reply.secret_values_returned, list.boolean("secret_values_returned"));
    return reply;
}

namespace {

bool ends_with_flag_suffix(std::string_view key) {
    for (const std::string_view suffix : {"_returned", "_accepted", "_sent"})
        if (key.ends_with(suffix))
            return true;
    return false;
}

bool is_disclosure_key(std::string_view key) {
    return ends_with_flag_suffix(key) || key == "runs_local_commands" || key == "capability_issued"
           || key == "issues_capability";
}

} // namespace

bool direct_transfer_provider_job_value_unsafe(const Json& value) {
    if (value.is_string())
        return desktop_text_contains_secret_value(value.get_ref<const std::string&>());
    if (value.is_array())
        return std::any_of(value.begin(), value.end(), [](const Json& item) {
            return direct_transfer_provider_job_value_unsafe(item);
        });
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (member.is_boolean() && member.get<bool>() && is_disclosure_key(key))
                return true;
            if (desktop_text_contains_secret_value(key))
                return true;
            if (direct_transfer_provider_job_value_unsafe(member))
                return true;
        }
    }
    return false;
}

bool job_status_retryable(std::string_view status) {
    return status == "failed" || status == "canceled" || status == "interrupted";
}

std::uint64_t effective_job_limit(const std::optional<std::uint64_t>& limit) {
    return daemon_api::clamp_limit(limit, 10, 50);
}

} // namespace larkspan::desktop::daemon_jobs
