#include "provider_hydration_job.hpp"

#include "daemon_call.hpp"

#include <zorvel/support/text.hpp>

#include <array>

#include <larkspan/desktop/daemon_jobs/job_row.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::zorvelfs::detail {

namespace {

std::optional<std::string> job_path(const std::optional<std::string>& subject) {
    constexpr std::string_view k_prefix = "path:";
    if (!subject || !subject->starts_with(k_prefix))
        return std::nullopt;
    const std::string rest(zorvel::text::trim(std::string_view(*subject).substr(k_prefix.size())));
    if (rest.empty() || desktop_text_contains_secret_value(rest))
        return std::nullopt;
    return clamp_text(rest, 160);
}

} // namespace

Result<OrderedJson> desktop_provider_hydration_job_result(const std::filesystem::path& root,
                                                          const DaemonNativeWorkerJobResponse& job,
                                                          bool auth_required) {
    if (job.kind != "fs.provider.tree.hydrate")
        return zorvel::fail(
            refuse_reply("daemon provider hydration job response had an unexpected job kind"));
    const auto secret = [](const std::optional<std::string>& text) {
        return text && desktop_text_contains_secret_value(*text);
    };
    if (job.file_contents_returned || job.secret_values_returned || job.replay_request_returned
        || (job.result && daemon_jobs::direct_transfer_provider_job_value_unsafe(*job.result))
        || secret(job.error) || secret(job.subject)
        || desktop_text_contains_secret_value(job.status))
        return zorvel::fail(refuse_reply("daemon provider hydration job response included unsafe "
                                         "fields; refusing to display it in desktop"));
    OrderedJson out = result_head(root, true, auth_required);
    out["job_id"] = job.id;
    out["kind"] = job.kind;
    out["subject"] = zorvel::json::optional_json(job.subject);
    out["path"] = zorvel::json::optional_json(job_path(job.subject));
    out["status"] = job.status;
    out["progress_percent"] = job.progress_percent;
    out["transfer_bytes_completed"] = zorvel::json::optional_json(job.transfer_bytes_completed);
    out["transfer_bytes_total"] = zorvel::json::optional_json(job.transfer_bytes_total);
    out["created_at"] = job.created_at;
    out["updated_at"] = job.updated_at.value_or(job.created_at);
    out["started_at"] = zorvel::json::optional_json(job.started_at);
    out["finished_at"] = zorvel::json::optional_json(job.finished_at);
    out["cancel_requested_at"] = zorvel::json::optional_json(job.cancel_requested_at);
    out["repair_action_count"] = job.repair_actions.size();
    out["replay_available"] = job.replay_available;
    out["retry_available"] =
        job.replay_available
        && (job.status == "failed" || job.status == "canceled" || job.status == "interrupted");
    out["result_available"] = job.result.has_value();
    out["error_available"] = job.error.has_value();
    out["result_returned"] = false;
    out["error_returned"] = false;
    out["replay_request_returned"] = false;
    close_result(out);
    return out;
}

} // namespace larkspan::desktop::zorvelfs::detail
