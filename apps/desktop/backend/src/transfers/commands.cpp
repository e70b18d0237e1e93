// Direct transfers: inbox, requests, decisions, provider runs and their jobs.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/transfers/transfers.hpp>

namespace larkspan::desktop {

using namespace area;

bool run_transfers_command(std::string_view name,
                           const DecodedArgs& args,
                           DesktopHost& /*host*/,
                           Responder& responder) {
    using namespace transfers;
    if (name == "list_direct_transfer_inbox") {
        with_input(name,
                   args,
                   responder,
                   read_direct_transfer_inbox_input,
                   list_direct_transfer_inbox_for_root);
    } else if (name == "create_direct_transfer_request") {
        with_input(name,
                   args,
                   responder,
                   read_direct_transfer_create_input,
                   create_direct_transfer_request_for_root);
    } else if (name == "decide_direct_transfer_request") {
        with_input(name,
                   args,
                   responder,
                   read_direct_transfer_decision_input,
                   decide_direct_transfer_request_for_root);
    } else if (name == "run_direct_transfer_provider_request") {
        with_input(name,
                   args,
                   responder,
                   read_direct_transfer_provider_run_input,
                   run_direct_transfer_provider_request_for_root);
    } else if (name == "queue_direct_transfer_provider_request") {
        with_input(name,
                   args,
                   responder,
                   read_direct_transfer_provider_run_input,
                   queue_direct_transfer_provider_request_for_root);
    } else if (name == "get_direct_transfer_provider_run_job"
               || name == "list_direct_transfer_provider_run_jobs"
               || name == "cancel_direct_transfer_provider_run_job"
               || name == "retry_direct_transfer_provider_run_job"
               || name == "replay_direct_transfer_provider_run_jobs") {
        const auto root = command_root(args, responder);
        if (!root)
            return true;
        const std::uint64_t job_id = unsigned_arg(args, "jobId").value_or(0);
        const bool confirmed = args.flag("confirmed").value_or(false);
        if (name == "get_direct_transfer_provider_run_job")
            answer_json(responder, get_direct_transfer_provider_run_job_for_root(*root, job_id));
        else if (name == "list_direct_transfer_provider_run_jobs")
            answer_json(responder,
                        list_direct_transfer_provider_run_jobs_for_root(
                            *root, unsigned_arg(args, "limit")));
        else if (name == "cancel_direct_transfer_provider_run_job")
            answer_json(responder,
                        cancel_direct_transfer_provider_run_job_for_root(*root, job_id, confirmed));
        else if (name == "retry_direct_transfer_provider_run_job")
            answer_json(responder,
                        retry_direct_transfer_provider_run_job_for_root(*root, job_id, confirmed));
        else
            answer_json(responder,
                        replay_direct_transfer_provider_run_jobs_for_root(
                            *root,
                            args.flag("apply").value_or(false),
                            confirmed,
                            unsigned_arg(args, "limit")));
    } else {
        return false;
    }
    return true;
}

} // namespace larkspan::desktop
