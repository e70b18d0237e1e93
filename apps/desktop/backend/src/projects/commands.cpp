// Projects: registration, remote repair, health, hydration plans and ready-project jobs.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/projects/projects.hpp>

namespace larkspan::desktop {
namespace {

using zorvel::json::Json;
using zorvel::json::OrderedJson;

// The bridge's argument error wants the reader's own text.
template <class Decode>
auto reader(Decode decode) {
    return [decode](const Json& value) {
        auto decoded = decode(value);
        using T = typename decltype(decoded)::value_type;
        return decoded ? std::expected<T, std::string>(std::move(*decoded))
                       : std::expected<T, std::string>(std::unexpected(decoded.error().text()));
    };
}

template <class Decode, class Run>
void run_with_input(
    std::string_view name, const DecodedArgs& args, Responder& responder, Decode decode, Run run) {
    const auto input = decode_input(name, args, responder, reader(decode));
    if (!input)
        return;
    const auto root = command_root(args, responder);
    if (!root)
        return;
    answer(responder, run(*root, *input), [](const auto& r) {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, OrderedJson>)
            return compact(r);
        else
            return compact(projects::to_json(r));
    });
}

std::uint64_t job_id(const DecodedArgs& args) {
    const auto* value = args.find("jobId");
    const auto* id = value != nullptr ? std::get_if<std::uint64_t>(value) : nullptr;
    return id != nullptr ? *id : 0;
}

} // namespace

bool run_projects_command(std::string_view name,
                          const DecodedArgs& args,
                          DesktopHost& /*host*/,
                          Responder& responder) {
    namespace p = projects;
    if (name == "register_desktop_project") {
        run_with_input(name,
                       args,
                       responder,
                       p::decode_project_register_input,
                       p::register_desktop_project_for_root);
    } else if (name == "repair_desktop_project_remote") {
        run_with_input(name,
                       args,
                       responder,
                       p::decode_project_remote_repair_input,
                       p::repair_desktop_project_remote_for_root);
    } else if (name == "get_desktop_project_health") {
        run_with_input(name,
                       args,
                       responder,
                       p::decode_project_health_input,
                       p::desktop_project_health_for_root);
    } else if (name == "get_desktop_project_hydration_plan") {
        run_with_input(name,
                       args,
                       responder,
                       p::decode_project_hydration_plan_input,
                       p::desktop_project_hydration_plan_for_root);
    } else if (name == "hydrate_desktop_project") {
        run_with_input(name,
                       args,
                       responder,
                       p::decode_project_hydrate_input,
                       p::hydrate_desktop_project_for_root);
    } else if (name == "queue_project_hydrate_ready_job") {
        run_with_input(name,
                       args,
                       responder,
                       p::decode_project_hydrate_ready_job_input,
                       p::queue_project_hydrate_ready_job_for_root);
    } else if (name == "get_project_hydrate_ready_job"
               || name == "cancel_project_hydrate_ready_job") {
        const auto root = command_root(args, responder);
        if (!root)
            return true;
        const auto result = name == "get_project_hydrate_ready_job"
                                ? p::get_project_hydrate_ready_job_for_root(*root, job_id(args))
                                : p::cancel_project_hydrate_ready_job_for_root(
                                    *root, job_id(args), args.flag("confirmed").value_or(false));
        answer(responder, result, [](const OrderedJson& r) { return compact(r); });
    } else {
        return false;
    }
    return true;
}

} // namespace larkspan::desktop
