// Direct transfers: inbox, requests, decisions, provider runs and their jobs.
#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/transfers/command_rows.hpp>
#include <larkspan/desktop/transfers/transfers.hpp>

namespace larkspan::desktop {

namespace transfers_rows {
namespace {

using namespace transfers;

// Makes a plain handler out of a reader and a runner fixed at compile time. Each pair gives its
// own function with the signature the table needs, so commands with one input record need no
// handwritten wrapper.
template <auto Read, auto Run>
void input_command(const CommandCall& call) {
    with_input(call, Read, Run);
}

// A missing `jobId` becomes 0 and is passed on, so it is the job functions that must deal with an
// id of 0.
std::uint64_t job_id_arg(const DecodedArgs& args) {
    return unsigned_arg(args, "jobId").value_or(0);
}

// Confirmation has to be given outright: a missing flag counts as false. The value is handed on,
// not judged here, so the called function decides what an unconfirmed call does.
bool confirmed_arg(const DecodedArgs& args) {
    return args.flag("confirmed").value_or(false);
}

void get_direct_transfer_provider_run_job(const CommandCall& call) {
    // The lambda holds `call` by reference, as in the handlers below, so it must not be kept
    // beyond the life of `call`.
    with_root(call, [&](const auto& root) {
        return get_direct_transfer_provider_run_job_for_root(root, job_id_arg(call.args));
    });
}

void list_direct_transfer_provider_run_jobs(const CommandCall& call) {
    with_root(call, [&](const auto& root) {
        // `limit` is passed on without a default, so the listing can tell a missing limit from a
        // given one.
        return list_direct_transfer_provider_run_jobs_for_root(root,
                                                               unsigned_arg(call.args, "limit"));
    });
}

void cancel_direct_transfer_provider_run_job(const CommandCall& call) {
    with_root(call, [&](const auto& root) {
        return cancel_direct_transfer_provider_run_job_for_root(
            root, job_id_arg(call.args), confirmed_arg(call.args));
    });
}

void retry_direct_transfer_provider_run_job(const CommandCall& call) {
    with_root(call, [&](const auto& root) {
        return retry_direct_transfer_provider_run_job_for_root(
            root, job_id_arg(call.args), confirmed_arg(call.args));
    });
}

// `apply` and `confirmed` are read separately and both default to false, so a call that names
// neither asks for a replay that is neither applied nor confirmed.
void replay_direct_transfer_provider_run_jobs(const CommandCall& call) {
    with_root(call, [&](const auto& root) {
        return replay_direct_transfer_provider_run_jobs_for_root(
            root,
            call.args.flag("apply").value_or(false),
            confirmed_arg(call.args),
            unsigned_arg(call.args, "limit"));
    });
}

using namespace arg_lists;

// Rows are filled by position: command name, argument list, `k_worker`, handler. A handler that
// starts to read another argument needs a list that has it. The queue and run commands share one
// reader and differ only in the function they run, so a change to that reader affects both.
constexpr CommandSpec k_rows[] = {
    {"replay_direct_transfer_provider_run_jobs",
     k_root_replay,
     k_worker,
     replay_direct_transfer_provider_run_jobs},
    {"list_direct_transfer_provider_run_jobs",
     k_root_limit,
     k_worker,
     list_direct_transfer_provider_run_jobs},
    {"retry_direct_transfer_provider_run_job",
     k_root_job_confirmed,
     k_worker,
     retry_direct_transfer_provider_run_job},
    {"cancel_direct_transfer_provider_run_job",
     k_root_job_confirmed,
     k_worker,
     cancel_direct_transfer_provider_run_job},
    {"get_direct_transfer_provider_run_job",
     k_root_job,
     k_worker,
     get_direct_transfer_provider_run_job},
    {"queue_direct_transfer_provider_request",
     k_root_input,
     k_worker,
     input_command<read_direct_transfer_provider_run_input,
                   queue_direct_transfer_provider_request_for_root>},
    {"run_direct_transfer_provider_request",
     k_root_input,
     k_worker,
     input_command<read_direct_transfer_provider_run_input,
                   run_direct_transfer_provider_request_for_root>},
    {"decide_direct_transfer_request",
     k_root_input,
     k_worker,
     input_command<read_direct_transfer_decision_input, decide_direct_transfer_request_for_root>},
    {"list_direct_transfer_inbox",
     k_root_input,
     k_worker,
     input_command<read_direct_transfer_inbox_input, list_direct_transfer_inbox_for_root>},
    {"create_direct_transfer_request",
     k_root_input,
     k_worker,
     input_command<read_direct_transfer_create_input, create_direct_transfer_request_for_root>},
};

} // namespace
} // namespace transfers_rows

// The table is local to this file, and this is how other code gets at it. The span stays valid for
// the whole run because the array is static, and its length follows the array, so a new row needs
// no count changed.
std::span<const CommandSpec> transfers_command_rows() {
    return transfers_rows::k_rows;
}

} // namespace larkspan::desktop
