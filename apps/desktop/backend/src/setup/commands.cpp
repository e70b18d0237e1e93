// Setup: plan review, version verification, the package-manager pin and bootstrap runs.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/setup/bootstrap_review.hpp>
#include <larkspan/desktop/setup/setup_review.hpp>

namespace larkspan::desktop {

using namespace area;

namespace {

namespace st = setup;

std::uint64_t job_id_arg(const DecodedArgs& args) {
    return unsigned_arg(args, "jobId").value_or(0);
}

// The answer of an operation that gives one of the area's typed records.
struct RecordText {
    template <class T>
    std::string operator()(const T& record) const {
        return compact(st::to_json(record));
    }
};

} // namespace

bool run_setup_command(std::string_view name,
                       const DecodedArgs& args,
                       DesktopHost& /*host*/,
                       Responder& responder) {
    const auto core_record = [](const auto& record) {
        return compact(zorvel::setup::to_json(record));
    };
    if (name == "review_setup_plan") {
        with_input(name,
                   args,
                   responder,
                   st::decode_desktop_setup_plan_input,
                   st::review_setup_plan_for_root,
                   RecordText{});
    } else if (name == "verify_setup_versions") {
        with_input(name,
                   args,
                   responder,
                   st::decode_desktop_setup_plan_input,
                   st::verify_setup_versions_for_root,
                   core_record);
    } else if (name == "pin_package_manager") {
        with_input(name,
                   args,
                   responder,
                   st::decode_desktop_package_manager_pin_input,
                   st::pin_package_manager_for_root,
                   core_record);
    } else if (name == "review_setup_bootstrap") {
        with_input(name,
                   args,
                   responder,
                   st::decode_desktop_setup_bootstrap_input,
                   st::review_setup_bootstrap_for_root,
                   RecordText{});
    } else if (name == "set_setup_bootstrap_step_completed") {
        with_input(name,
                   args,
                   responder,
                   st::decode_desktop_setup_bootstrap_step_input,
                   st::set_setup_bootstrap_step_completed_for_root,
                   RecordText{});
    } else if (name == "run_setup_bootstrap_command") {
        with_input(name,
                   args,
                   responder,
                   st::decode_setup_bootstrap_command_input,
                   st::run_setup_bootstrap_command_for_root,
                   RecordText{});
    } else if (name == "queue_setup_bootstrap_command_job") {
        with_input(name,
                   args,
                   responder,
                   st::decode_setup_bootstrap_command_input,
                   st::queue_setup_bootstrap_command_job_for_root,
                   RecordText{});
    } else if (name == "get_setup_bootstrap_command_job") {
        with_root(
            args,
            responder,
            [&](const auto& root) {
                return st::get_setup_bootstrap_command_job_for_root(root, job_id_arg(args));
            },
            RecordText{});
    } else if (name == "cancel_setup_bootstrap_command_job") {
        with_root(
            args,
            responder,
            [&](const auto& root) {
                return st::cancel_setup_bootstrap_command_job_for_root(
                    root, job_id_arg(args), args.flag("confirmed").value_or(false));
            },
            RecordText{});
    } else {
        return false;
    }
    return true;
}

} // namespace larkspan::desktop
