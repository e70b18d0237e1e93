// Updates, release checks and packaging.
#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/embedded/release_preflight.hpp>
#include <larkspan/desktop/updates/command_rows.hpp>
#include <larkspan/desktop/updates/package_smoke.hpp>
#include <larkspan/desktop/updates/update_commands.hpp>

namespace larkspan::desktop {

namespace updates_rows {
namespace {

// The check and the install wait on the network; the table runs them off the loop.
void check_desktop_update(const CommandCall& call) {
    // The call resolves even when the check fails: run_update_check puts its failure in the
    // result's error field, so the caller reads the outcome there.
    call.responder.resolve(
        compact(updates::to_json(updates::run_update_check(updates::current_update_context()))));
}

void install_desktop_update(const CommandCall& call) {
    // A missing flag goes on as missing, and run_update_install takes that as not confirmed: it
    // looks for an offer but downloads nothing.
    call.responder.resolve(compact(updates::to_json(updates::run_update_install(
        updates::current_update_context(), call.args.flag("confirmed")))));
}

void get_desktop_release_preflight(const CommandCall& call) {
    // The icon is built into the program.
    answer(call.responder,
           desktop_release_preflight_report(embedded_app_config_text(), true),
           [](const DesktopReleasePreflightResult& r) { return compact(to_json(r)); });
}

void check_desktop_release_package_smoke(const CommandCall& call) {
    // No reply is sent from here when decoding yields nothing; that case is left to decode_input,
    // which is given the whole call.
    const auto input = decode_input(call, updates::decode_desktop_release_package_smoke_input);
    if (input)
        answer(call.responder,
               updates::desktop_release_package_smoke_report(*input),
               [](const zorvel::release::AppPackageSmokeCheckReport& r) {
                   return compact(zorvel::release::to_json(r));
               });
}

using namespace arg_lists;

constexpr ArgSpec k_install_args[] = {{"app", ArgType::App},
                                      {"confirmed", ArgType::Bool, Presence::Optional}};

// The preflight runs on the loop because it works from text and an icon built into the program.
// The other three wait on the network or look through a bundle folder, so they go to a worker.
constexpr CommandSpec k_rows[] = {
    {"install_desktop_update", k_install_args, k_worker, install_desktop_update},
    {"check_desktop_update", k_app, k_worker, check_desktop_update},
    {"check_desktop_release_package_smoke", k_input, k_worker, check_desktop_release_package_smoke},
    {"get_desktop_release_preflight", {}, RunsOn::Loop, get_desktop_release_preflight},
};

} // namespace
} // namespace updates_rows

// The span points at a constexpr table with static storage, so it stays valid for the whole run.
std::span<const CommandSpec> updates_command_rows() {
    return updates_rows::k_rows;
}

} // namespace larkspan::desktop
