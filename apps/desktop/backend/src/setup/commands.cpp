// Setup: plan review, version verification, the package-manager pin and bootstrap runs.
#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/setup/bootstrap_review.hpp>
#include <larkspan/desktop/setup/command_rows.hpp>
#include <larkspan/desktop/setup/setup_review.hpp>

namespace larkspan::desktop {

namespace setup_rows {
namespace {

namespace st = setup;

std::uint64_t job_id_arg(const DecodedArgs& args) {
    // When no id can be read, 0 is passed on, and it is left to the job function to answer for
    // that id.
    return unsigned_arg(args, "jobId").value_or(0);
}

// The answer of an operation that gives one of the area's typed records.
struct RecordText {
    template <class T>
    std::string operator()(const T& record) const {
        // The overload of `to_json` is picked by the record's type, so a new record needs only its
        // own overload in the desktop setup namespace.
        return compact(st::to_json(record));
    }
};

// The answer of an operation that gives one of the core's setup records.
struct CoreRecordText {
    template <class T>
    std::string operator()(const T& record) const {
        return compact(zorvel::setup::to_json(record));
    }
};

// Decoder and operation are template arguments, so each use is a plain function that takes only
// the call and can stand in a row. An operation that returns a core record has to name
// `CoreRecordText`, since the default looks for `to_json` in the desktop namespace.
template <auto Decode, auto Run, class ToText = RecordText>
void input_command(const CommandCall& call) {
    input_row<Decode, Run, ToText>(call);
}

void get_setup_bootstrap_command_job(const CommandCall& call) {
    with_root(
        call,
        [&](const auto& root) {
            return st::get_setup_bootstrap_command_job_for_root(root, job_id_arg(call.args));
        },
        RecordText{});
}

void cancel_setup_bootstrap_command_job(const CommandCall& call) {
    with_root(
        call,
        [&](const auto& root) {
            // A missing `confirmed` counts as false, so leaving the argument out is not taken as
            // consent.
            return st::cancel_setup_bootstrap_command_job_for_root(
                root, job_id_arg(call.args), call.args.flag("confirmed").value_or(false));
        },
        RecordText{});
}

using namespace arg_lists;

// Each row joins a command's name to its argument list and handler, and these must agree: the job
// handlers read `jobId`, and cancelling also reads `confirmed`. Queueing and running share one
// decoder, so a change to that input affects both.
constexpr CommandSpec k_rows[] = {
    {"pin_package_manager",
     k_root_input,
     k_worker,
     input_command<st::decode_desktop_package_manager_pin_input,
                   st::pin_package_manager_for_root,
                   CoreRecordText>},
    {"verify_setup_versions",
     k_root_input,
     k_worker,
     input_command<st::decode_desktop_setup_plan_input,
                   st::verify_setup_versions_for_root,
                   CoreRecordText>},
    {"cancel_setup_bootstrap_command_job",
     k_root_job_confirmed,
     k_worker,
     cancel_setup_bootstrap_command_job},
    {"get_setup_bootstrap_command_job", k_root_job, k_worker, get_setup_bootstrap_command_job},
    {"queue_setup_bootstrap_command_job",
     k_root_input,
     k_worker,
     input_command<st::decode_setup_bootstrap_command_input,
                   st::queue_setup_bootstrap_command_job_for_root>},
    {"run_setup_bootstrap_command",
     k_root_input,
     k_worker,
     input_command<st::decode_setup_bootstrap_command_input,
                   st::run_setup_bootstrap_command_for_root>},
    {"set_setup_bootstrap_step_completed",
     k_root_input,
     k_worker,
     input_command<st::decode_desktop_setup_bootstrap_step_input,
                   st::set_setup_bootstrap_step_completed_for_root>},
    {"review_setup_bootstrap",
     k_root_input,
     k_worker,
     input_command<st::decode_desktop_setup_bootstrap_input, st::review_setup_bootstrap_for_root>},
    {"review_setup_plan",
     k_root_input,
     k_worker,
     input_command<st::decode_desktop_setup_plan_input, st::review_setup_plan_for_root>},
};

} // namespace
} // namespace setup_rows

std::span<const CommandSpec> setup_command_rows() {
    // The rows have static storage, so the returned span stays valid for as long as the program
    // runs.
    return setup_rows::k_rows;
}

} // namespace larkspan::desktop
