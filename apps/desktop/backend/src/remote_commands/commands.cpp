// Remote commands: inbox, decisions, execution, jobs and results.
#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/remote_commands/command_rows.hpp>
#include <larkspan/desktop/remote_commands/remote_commands.hpp>

namespace larkspan::desktop {

namespace remote_commands_rows {
namespace {

using namespace remote_commands;

// Read and Run are template arguments and not captured values, so each instantiation is a plain
// function that can stand in a constexpr table row.
template <auto Read, auto Run>
void input_command(const CommandCall& call) {
    with_input(call, Read, Run);
}

// When unsigned_arg yields no value, job 0 is passed on and the called function has to deal with
// it.
void get_remote_command_execution_job(const CommandCall& call) {
    with_root(call, [&](const auto& root) {
        return get_remote_command_execution_job_for_root(
            root, unsigned_arg(call.args, "jobId").value_or(0));
    });
}

// A missing confirmed flag counts as false, so approval is never assumed on the caller's behalf.
void cancel_remote_command_execution_job(const CommandCall& call) {
    with_root(call, [&](const auto& root) {
        return cancel_remote_command_execution_job_for_root(
            root,
            unsigned_arg(call.args, "jobId").value_or(0),
            call.args.flag("confirmed").value_or(false));
    });
}

// The limit is handed over without a default, so the called function can still tell a missing
// limit from a given one.
void list_remote_command_execution_jobs(const CommandCall& call) {
    with_root(call, [&](const auto& root) {
        return list_remote_command_execution_jobs_for_root(root, unsigned_arg(call.args, "limit"));
    });
}

using namespace arg_lists;

// Execute and queue share one input reader and differ only in the function they run, so a change
// to that reader affects both commands.
constexpr CommandSpec k_rows[] = {
    {"list_remote_command_results",
     k_root_input,
     k_worker,
     input_command<read_remote_command_result_list_input, list_remote_command_results_for_root>},
    {"list_remote_command_execution_jobs",
     k_root_limit,
     k_worker,
     list_remote_command_execution_jobs},
    {"cancel_remote_command_execution_job",
     k_root_job_confirmed,
     k_worker,
     cancel_remote_command_execution_job},
    {"get_remote_command_execution_job", k_root_job, k_worker, get_remote_command_execution_job},
    {"queue_remote_command_execution",
     k_root_input,
     k_worker,
     input_command<read_remote_command_execute_input, queue_remote_command_execution_for_root>},
    {"execute_remote_command",
     k_root_input,
     k_worker,
     input_command<read_remote_command_execute_input, execute_remote_command_for_root>},
    {"decide_remote_command",
     k_root_input,
     k_worker,
     input_command<read_remote_command_decision_input, decide_remote_command_for_root>},
    {"list_remote_command_inbox",
     k_root_input,
     k_worker,
     input_command<read_remote_command_inbox_input, list_remote_command_inbox_for_root>},
};

} // namespace
} // namespace remote_commands_rows

// The span points into a constexpr array at namespace scope, so it stays valid for the whole run
// of the program.
std::span<const CommandSpec> remote_commands_command_rows() {
    return remote_commands_rows::k_rows;
}

} // namespace larkspan::desktop
