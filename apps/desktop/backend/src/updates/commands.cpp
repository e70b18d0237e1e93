// Updates, release checks and packaging.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/embedded/release_preflight.hpp>
#include <larkspan/desktop/updates/package_smoke.hpp>
#include <larkspan/desktop/updates/update_commands.hpp>

namespace larkspan::desktop {

bool run_updates_command(std::string_view name,
                         const DecodedArgs& args,
                         DesktopHost& /*host*/,
                         Responder& responder) {
    // The check and the install wait on the network; the table runs them off the loop.
    if (name == "check_desktop_update") {
        responder.resolve(compact(
            updates::to_json(updates::run_update_check(updates::current_update_context()))));
    } else if (name == "install_desktop_update") {
        responder.resolve(compact(updates::to_json(updates::run_update_install(
            updates::current_update_context(), args.flag("confirmed")))));
    } else if (name == "get_desktop_release_preflight") {
        // The icon is built into the program.
        answer(responder,
               desktop_release_preflight_report(embedded_app_config_text(), true),
               [](const DesktopReleasePreflightResult& r) { return compact(to_json(r)); });
    } else if (name == "check_desktop_release_package_smoke") {
        const auto input = decode_input(
            name, args, responder, updates::decode_desktop_release_package_smoke_input);
        if (input)
            answer(responder,
                   updates::desktop_release_package_smoke_report(*input),
                   [](const zorvel::release::AppPackageSmokeCheckReport& r) {
                       return compact(zorvel::release::to_json(r));
                   });
    } else {
        return false;
    }
    return true;
}

} // namespace larkspan::desktop
