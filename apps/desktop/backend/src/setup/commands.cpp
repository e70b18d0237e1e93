// Setup: plan review, version verification, the package-manager pin and bootstrap runs.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/setup/bootstrap_review.hpp>
#include <larkspan/desktop/setup/setup_review.hpp>

namespace larkspan::desktop {

namespace {

namespace st = setup;

std::uint64_t job_id_arg(const DecodedArgs& args) {
    const auto* value = args.find("jobId");
    const auto* id = value != nullptr ? std::get_if<std::uint64_t>(value) : nullptr;
    return id != nullptr ? *id : 0;
}

// Decodes the input, resolves the root, runs the operation and answers its record.
template <class Decode, class Run>
void run_with_input(
    std::string_view name, const DecodedArgs& args, Responder& responder, Decode decode, Run run) {
    const auto input = decode_input(name, args, responder, decode);
    if (!input)
        return;
    const auto root = command_root(args, responder);
    if (!root)
        return;
    auto result = run(*root, *input);
    answer(responder, result, [](const auto& record) { return compact(st::to_json(record)); });
}

} // namespace

bool run_setup_command(std::string_view name,
                       const DecodedArgs& args,
                       DesktopHost& /*host*/,
                       Responder& responder) {
    const auto core_record = [](const auto& record) {
        return compact(zorvel::setup::to_json(record));
    };
    const auto job_record = [](const st::DesktopSetupBootstrapQueuedJobResult& r) {
        return compact(st::to_json(r));
    };
    if (name == "review_setup_plan") {
        run_with_input(name,
                       args,
                       responder,
                       st::decode_desktop_setup_plan_input,
                       st::review_setup_plan_for_root);
    } else if (name == "verify_setup_versions") {
        const auto input = decode_input(name, args, responder, st::decode_desktop_setup_plan_input);
        if (!input)
            return true;
        if (const auto root = command_root(args, responder))
            answer(responder, st::verify_setup_versions_for_root(*root, *input), core_record);
    } else if (name == "pin_package_manager") {
        const auto input =
            decode_input(name, args, responder, st::decode_desktop_package_manager_pin_input);
        if (!input)
            return true;
        if (const auto root = command_root(args, responder))
            answer(responder, st::pin_package_manager_for_root(*root, *input), core_record);
    } else if (name == "review_setup_bootstrap") {
        run_with_input(name,
                       args,
                       responder,
                       st::decode_desktop_setup_bootstrap_input,
                       st::review_setup_bootstrap_for_root);
    } else if (name == "set_setup_bootstrap_step_completed") {
        run_with_input(name,
                       args,
                       responder,
                       st::decode_desktop_setup_bootstrap_step_input,
                       st::set_setup_bootstrap_step_completed_for_root);
    } else if (name == "run_setup_bootstrap_command") {
        run_with_input(name,
                       args,
                       responder,
                       st::decode_setup_bootstrap_command_input,
                       st::run_setup_bootstrap_command_for_root);
    } else if (name == "queue_setup_bootstrap_command_job") {
        run_with_input(name,
                       args,
                       responder,
                       st::decode_setup_bootstrap_command_input,
                       st::queue_setup_bootstrap_command_job_for_root);
    } else if (name == "get_setup_bootstrap_command_job") {
        if (const auto root = command_root(args, responder))
            answer(responder,
                   st::get_setup_bootstrap_command_job_for_root(*root, job_id_arg(args)),
                   job_record);
    } else if (name == "cancel_setup_bootstrap_command_job") {
        if (const auto root = command_root(args, responder))
            answer(responder,
                   st::cancel_setup_bootstrap_command_job_for_root(
                       *root, job_id_arg(args), args.flag("confirmed").value_or(false)),
                   job_record);
    } else {
        return false;
    }
    return true;
}

} // namespace larkspan::desktop
