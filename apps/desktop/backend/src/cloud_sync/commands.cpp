// Cloud sync: provider settings, sync-now status, sync now and pull.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <zorvel/activity/sync_now_status.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>

#include <larkspan/desktop/cloud_sync/sync_provider_settings.hpp>
#include <larkspan/desktop/cloud_sync/workspace_sync.hpp>

namespace larkspan::desktop {

using namespace area;

namespace {

using zorvel::json::OrderedJson;

// Sync and pull wait up to 600 s for the daemon; the table runs them off the loop, so the
// window keeps drawing its progress meanwhile.
void send_prepared(const zorvel::Result<PreparedSyncRequest>& prepared, Responder& responder) {
    if (!prepared) {
        responder.reject(prepared.error());
        return;
    }
    answer(responder, send_workspace_sync_request(*prepared), compact);
}

} // namespace

bool run_cloud_sync_command(std::string_view name,
                            const DecodedArgs& args,
                            DesktopHost& /*host*/,
                            Responder& responder) {
    const bool known = name == "get_sync_provider_config" || name == "save_sync_provider_config"
                       || name == "clear_sync_provider_config" || name == "get_sync_now_status"
                       || name == "run_workspace_sync_now" || name == "run_workspace_sync_pull";
    if (!known)
        return false;
    const auto record_text = [](const auto& r) { return to_json_text(r); };
    if (name == "save_sync_provider_config") {
        with_input(name,
                   args,
                   responder,
                   decode_desktop_sync_provider_config_input,
                   save_sync_provider_config_for_root,
                   record_text);
        return true;
    }
    const auto root = command_root(args, responder);
    if (!root)
        return true;
    if (name == "get_sync_provider_config") {
        answer(responder, get_sync_provider_config_for_root(*root), record_text);
    } else if (name == "clear_sync_provider_config") {
        auto cleared = zorvel::sync_config::clear_sync_provider_config(*root);
        if (!cleared) {
            responder.reject(cleared.error());
            return true;
        }
        answer(responder, get_sync_provider_config_for_root(*root), record_text);
    } else if (name == "get_sync_now_status") {
        answer(responder, zorvel::activity::sync_now_activity_status(*root), [](const auto& s) {
            return compact(zorvel::activity::to_json(s));
        });
    } else if (name == "run_workspace_sync_now") {
        const bool dry_run = args.flag("dryRun").value_or(false);
        send_prepared(prepare_workspace_sync_now(*root, dry_run), responder);
    } else {
        send_prepared(prepare_workspace_sync_pull(*root), responder);
    }
    return true;
}

} // namespace larkspan::desktop
