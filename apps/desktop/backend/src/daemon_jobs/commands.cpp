// Daemon background jobs, provider-hydration jobs and the cloud activity feed.
#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/daemon_jobs/cloud_events.hpp>
#include <larkspan/desktop/daemon_jobs/command_rows.hpp>
#include <larkspan/desktop/daemon_jobs/provider_hydration.hpp>

namespace larkspan::desktop {

namespace daemon_jobs_rows {
namespace {

using namespace daemon_jobs;

// The answer of an operation that gives one of the area's typed records.
struct RecordText {
    template <class T>
    std::string operator()(const T& record) const {
        return compact(daemon_jobs::to_json(record));
    }
};

// An absent jobId becomes 0 and is passed on as the id, so no error is raised at this point.
std::uint64_t job_id_arg(const DecodedArgs& args) {
    return unsigned_arg(args, "jobId").value_or(0);
}

void list_provider_hydration_jobs(const CommandCall& call) {
    with_root(
        call,
        [&](const auto& root) {
            // The limit stays optional here, so the operation can tell an omitted limit from a
            // stated one.
            return list_provider_hydration_jobs_for_root(root, unsigned_arg(call.args, "limit"));
        },
        RecordText{});
}

void get_provider_hydration_job(const CommandCall& call) {
    with_root(
        call,
        [&](const auto& root) {
            return get_provider_hydration_job_for_root(root, job_id_arg(call.args));
        },
        RecordText{});
}

void retry_provider_hydration_job(const CommandCall& call) {
    with_root(
        call,
        [&](const auto& root) {
            // An absent "confirmed" counts as false, and the operation then refuses before it
            // contacts the daemon.
            return retry_provider_hydration_job_for_root(
                root, job_id_arg(call.args), call.args.flag("confirmed").value_or(false));
        },
        RecordText{});
}

void replay_provider_hydration_jobs(const CommandCall& call) {
    with_root(
        call,
        [&](const auto& root) {
            // With both flags absent the call is a dry run: the query to the daemon carries the
            // limit alone. Setting "apply" without "confirmed" is refused.
            return replay_provider_hydration_jobs_for_root(
                root,
                call.args.flag("apply").value_or(false),
                call.args.flag("confirmed").value_or(false),
                unsigned_arg(call.args, "limit"));
        },
        RecordText{});
}

void list_cloud_events(const CommandCall& call) {
    // The reader turns the arguments into the input record that the operation takes, so this
    // handler does no argument parsing of its own.
    with_input(call, read_cloud_event_list_input, list_cloud_events_for_root, RecordText{});
}

using namespace arg_lists;

// Each row binds a command name to the handler that reads its arguments by key, so a renamed
// command or a swapped handler changes what callers reach.
constexpr CommandSpec k_rows[] = {
    {"replay_provider_hydration_jobs", k_root_replay, k_worker, replay_provider_hydration_jobs},
    {"retry_provider_hydration_job", k_root_job_confirmed, k_worker, retry_provider_hydration_job},
    {"get_provider_hydration_job", k_root_job, k_worker, get_provider_hydration_job},
    {"list_provider_hydration_jobs", k_root_limit, k_worker, list_provider_hydration_jobs},
    {"list_cloud_events", k_root_input, k_worker, list_cloud_events},
};

} // namespace
} // namespace daemon_jobs_rows

// The span points at a namespace-scope array with static storage, so it stays valid after the
// return.
std::span<const CommandSpec> daemon_jobs_command_rows() {
    return daemon_jobs_rows::k_rows;
}

} // namespace larkspan::desktop
