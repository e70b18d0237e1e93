// Cloud sync: provider settings, sync-now status, sync now and pull.
#include <zorvel/activity/sync_now_status.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>

#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/cloud_sync/command_rows.hpp>
#include <larkspan/desktop/cloud_sync/sync_provider_settings.hpp>
#include <larkspan/desktop/cloud_sync/workspace_sync.hpp>

namespace larkspan::desktop {

namespace cloud_sync_rows {
namespace {

const auto record_text = [](const auto& r) { return to_json_text(r); };

// Sync and pull wait up to 600 s for the daemon; the table runs them off the loop, so the
// window keeps drawing its progress meanwhile.
void send_prepared(const zorvel::Result<PreparedSyncRequest>& prepared, Responder& responder) {
    if (!prepared) {
        responder.reject(prepared.error());
        return;
    }
    answer(responder, send_workspace_sync_request(*prepared), compact);
}

void save_sync_provider_config(const CommandCall& call) {
    with_input(call,
               decode_desktop_sync_provider_config_input,
               save_sync_provider_config_for_root,
               record_text);
}

void get_sync_provider_config(const CommandCall& call) {
    with_root(call, get_sync_provider_config_for_root, record_text);
}

void clear_sync_provider_config(const CommandCall& call) {
    const auto root = command_root(call);
    if (!root)
        return;
    auto cleared = zorvel::sync_config::clear_sync_provider_config(*root);
    if (!cleared) {
        call.responder.reject(cleared.error());
        return;
    }
    answer(call.responder, get_sync_provider_config_for_root(*root), record_text);
}

// A run the daemon was doing when it stopped reads so, with the time it was last heard of.
zorvel::Result<zorvel::activity::StateSyncNowStatus>
sync_now_status_for_root(CommandContext& context) {
    const auto& root = context.root();
    ZORVEL_TRY_ASSIGN(auto status, zorvel::activity::sync_now_activity_status(context));
    auto& run = status.run_metadata;
    run.last_status =
        daemon_transport::shown_sync_status(root, std::move(run.last_status), run.last_started_at);
    return status;
}

void get_sync_now_status(const CommandCall& call) {
    with_context(call, sync_now_status_for_root, [](const auto& s) {
        return compact(zorvel::activity::to_json(s));
    });
}

void run_workspace_sync_now(const CommandCall& call) {
    if (const auto root = command_root(call))
        send_prepared(prepare_workspace_sync_now(*root, call.args.flag("dryRun").value_or(false)),
                      call.responder);
}

void run_workspace_sync_pull(const CommandCall& call) {
    if (const auto root = command_root(call))
        send_prepared(prepare_workspace_sync_pull(*root), call.responder);
}

using namespace arg_lists;

constexpr ArgSpec k_dry_run_args[] = {{"root", ArgType::Text, Presence::Optional},
                                      {"dryRun", ArgType::Bool, Presence::Optional}};

constexpr CommandSpec k_rows[] = {
    {"run_workspace_sync_pull", k_root, k_worker, run_workspace_sync_pull},
    {"run_workspace_sync_now", k_dry_run_args, k_worker, run_workspace_sync_now},
    {"get_sync_now_status", k_root, k_worker, get_sync_now_status},
    {"clear_sync_provider_config", k_root, k_worker, clear_sync_provider_config},
    {"save_sync_provider_config", k_root_input, k_worker, save_sync_provider_config},
    {"get_sync_provider_config", k_root, k_worker, get_sync_provider_config},
};

} // namespace
} // namespace cloud_sync_rows

std::span<const CommandSpec> cloud_sync_command_rows() {
    return cloud_sync_rows::k_rows;
}

} // namespace larkspan::desktop
