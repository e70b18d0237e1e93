// Remote commands: inbox, decisions, execution, jobs and results.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/remote_commands/remote_commands.hpp>

namespace larkspan::desktop {

using namespace area;

bool run_remote_commands_command(std::string_view name,
                                 const DecodedArgs& args,
                                 DesktopHost& /*host*/,
                                 Responder& responder) {
    using namespace remote_commands;
    if (name == "list_remote_command_inbox") {
        with_input(name,
                   args,
                   responder,
                   read_remote_command_inbox_input,
                   list_remote_command_inbox_for_root);
    } else if (name == "decide_remote_command") {
        with_input(name,
                   args,
                   responder,
                   read_remote_command_decision_input,
                   decide_remote_command_for_root);
    } else if (name == "execute_remote_command") {
        with_input(name,
                   args,
                   responder,
                   read_remote_command_execute_input,
                   execute_remote_command_for_root);
    } else if (name == "queue_remote_command_execution") {
        with_input(name,
                   args,
                   responder,
                   read_remote_command_execute_input,
                   queue_remote_command_execution_for_root);
    } else if (name == "list_remote_command_results") {
        with_input(name,
                   args,
                   responder,
                   read_remote_command_result_list_input,
                   list_remote_command_results_for_root);
    } else if (name == "get_remote_command_execution_job"
               || name == "cancel_remote_command_execution_job"
               || name == "list_remote_command_execution_jobs") {
        const auto root = command_root(args, responder);
        if (!root)
            return true;
        if (name == "get_remote_command_execution_job")
            answer_json(responder,
                        get_remote_command_execution_job_for_root(
                            *root, unsigned_arg(args, "jobId").value_or(0)));
        else if (name == "cancel_remote_command_execution_job")
            answer_json(responder,
                        cancel_remote_command_execution_job_for_root(
                            *root,
                            unsigned_arg(args, "jobId").value_or(0),
                            args.flag("confirmed").value_or(false)));
        else
            answer_json(
                responder,
                list_remote_command_execution_jobs_for_root(*root, unsigned_arg(args, "limit")));
    } else {
        return false;
    }
    return true;
}

} // namespace larkspan::desktop
