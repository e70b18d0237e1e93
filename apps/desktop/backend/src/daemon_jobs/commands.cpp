// Daemon background jobs, provider-hydration jobs and the cloud activity feed.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/daemon_jobs/cloud_events.hpp>
#include <larkspan/desktop/daemon_jobs/provider_hydration.hpp>

namespace larkspan::desktop {

using namespace area;

namespace {

template <class T>
void answer_record(Responder& responder, const zorvel::Result<T>& result) {
    answer(
        responder, result, [](const T& record) { return compact(daemon_jobs::to_json(record)); });
}

} // namespace

bool run_daemon_jobs_command(std::string_view name,
                             const DecodedArgs& args,
                             DesktopHost& /*host*/,
                             Responder& responder) {
    using namespace daemon_jobs;
    if (name != "list_provider_hydration_jobs" && name != "get_provider_hydration_job"
        && name != "retry_provider_hydration_job" && name != "replay_provider_hydration_jobs"
        && name != "list_cloud_events")
        return false;

    std::optional<DesktopCloudEventListInput> input;
    if (name == "list_cloud_events") {
        input = decode_input(name, args, responder, text_errors(read_cloud_event_list_input));
        if (!input)
            return true;
    }
    const auto root = command_root(args, responder);
    if (!root)
        return true;

    if (name == "list_provider_hydration_jobs") {
        answer_record(responder,
                      list_provider_hydration_jobs_for_root(*root, unsigned_arg(args, "limit")));
    } else if (name == "get_provider_hydration_job") {
        answer_record(
            responder,
            get_provider_hydration_job_for_root(*root, unsigned_arg(args, "jobId").value_or(0)));
    } else if (name == "retry_provider_hydration_job") {
        answer_record(
            responder,
            retry_provider_hydration_job_for_root(*root,
                                                  unsigned_arg(args, "jobId").value_or(0),
                                                  args.flag("confirmed").value_or(false)));
    } else if (name == "replay_provider_hydration_jobs") {
        answer_record(
            responder,
            replay_provider_hydration_jobs_for_root(*root,
                                                    args.flag("apply").value_or(false),
                                                    args.flag("confirmed").value_or(false),
                                                    unsigned_arg(args, "limit")));
    } else {
        answer_record(responder, list_cloud_events_for_root(*root, std::move(*input)));
    }
    return true;
}

} // namespace larkspan::desktop
