#include <array>

#include <larkspan/desktop/bridge/command_table.hpp>

namespace larkspan::desktop {

namespace {

constexpr std::array k_args_0 = {ArgSpec{"app", ArgType::App, Presence::Required}};
constexpr std::array k_args_1 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                 ArgSpec{"component", ArgType::Text, Presence::Required}};
constexpr std::array k_args_2 = {ArgSpec{"root", ArgType::Text, Presence::Optional}};
constexpr std::array k_args_3 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                 ArgSpec{"input", ArgType::Input, Presence::Required}};
constexpr std::array k_args_5 = {ArgSpec{"app", ArgType::App, Presence::Required},
                                 ArgSpec{"confirmed", ArgType::Bool, Presence::Optional}};
constexpr std::array k_args_6 = {ArgSpec{"input", ArgType::Input, Presence::Required}};
constexpr std::array k_args_7 = {ArgSpec{"app", ArgType::App, Presence::Required},
                                 ArgSpec{"input", ArgType::Input, Presence::Required}};
constexpr std::array k_args_8 = {ArgSpec{"state", ArgType::Managed, Presence::Required},
                                 ArgSpec{"input", ArgType::Input, Presence::Required}};
constexpr std::array k_args_9 = {ArgSpec{"subscriptions", ArgType::Managed, Presence::Required},
                                 ArgSpec{"subscriptionId", ArgType::Text, Presence::Optional}};
constexpr std::array k_args_10 = {ArgSpec{"app", ArgType::App, Presence::Required},
                                  ArgSpec{"subscriptions", ArgType::Managed, Presence::Required},
                                  ArgSpec{"root", ArgType::Text, Presence::Optional},
                                  ArgSpec{"input", ArgType::Input, Presence::Required}};
constexpr std::array k_args_11 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                  ArgSpec{"connectionId", ArgType::U64, Presence::Required},
                                  ArgSpec{"confirmed", ArgType::Bool, Presence::Required}};
constexpr std::array k_args_12 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                  ArgSpec{"serveId", ArgType::U64, Presence::Required},
                                  ArgSpec{"confirmed", ArgType::Bool, Presence::Required}};
constexpr std::array k_args_13 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                  ArgSpec{"jobId", ArgType::U64, Presence::Required},
                                  ArgSpec{"confirmed", ArgType::Bool, Presence::Required}};
constexpr std::array k_args_14 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                  ArgSpec{"jobId", ArgType::U64, Presence::Required}};
constexpr std::array k_args_15 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                  ArgSpec{"leaseId", ArgType::I64, Presence::Required}};
constexpr std::array k_args_16 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                  ArgSpec{"includeInactive", ArgType::Bool, Presence::Optional}};
constexpr std::array k_args_17 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                  ArgSpec{"profileId", ArgType::Text, Presence::Required}};
constexpr std::array k_args_18 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                  ArgSpec{"apply", ArgType::Bool, Presence::Required},
                                  ArgSpec{"confirmed", ArgType::Bool, Presence::Required},
                                  ArgSpec{"limit", ArgType::Usize, Presence::Optional}};
constexpr std::array k_args_19 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                  ArgSpec{"limit", ArgType::Usize, Presence::Optional}};
constexpr std::array k_args_20 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                  ArgSpec{"eventId", ArgType::I64, Presence::Required},
                                  ArgSpec{"input", ArgType::Input, Presence::Optional}};
constexpr std::array k_args_21 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                  ArgSpec{"eventId", ArgType::I64, Presence::Required},
                                  ArgSpec{"decision", ArgType::Text, Presence::Required},
                                  ArgSpec{"reason", ArgType::Text, Presence::Optional}};
constexpr std::array k_args_22 = {ArgSpec{"root", ArgType::Text, Presence::Optional},
                                  ArgSpec{"dryRun", ArgType::Bool, Presence::Optional}};

// Everything that touches the disk, the state database, D-Bus or the network (daemon, hosted
// service, child processes, keychain, notifications, telemetry and update downloads) or
// derives vault keys runs off the loop. The loop keeps only the window's own work (the folder
// dialog, the tray) and answers made from built-in data.
constexpr RunsOn k_worker = RunsOn::Worker;

constexpr std::array<CommandSpec, k_command_count> k_commands = {{
    {"install_cli_tool", HandlerKind::Inline, k_args_0, k_worker},
    {"record_desktop_crash", HandlerKind::Wrapper, k_args_1, k_worker},
    {"export_desktop_telemetry", HandlerKind::Wrapper, k_args_2, k_worker},
    {"set_desktop_telemetry_settings", HandlerKind::Wrapper, k_args_3, k_worker},
    {"get_desktop_telemetry", HandlerKind::Wrapper, k_args_2, k_worker},
    {"pick_desktop_workspace_root", HandlerKind::Async, k_args_0},
    {"suggest_desktop_workspace_root", HandlerKind::Wrapper, {}},
    {"install_desktop_update", HandlerKind::Async, k_args_5, k_worker},
    {"check_desktop_update", HandlerKind::Async, k_args_0, k_worker},
    {"check_desktop_release_package_smoke", HandlerKind::Wrapper, k_args_6, k_worker},
    {"get_desktop_release_preflight", HandlerKind::Wrapper, {}},
    {"send_desktop_notification", HandlerKind::Wrapper, k_args_7, k_worker},
    {"get_desktop_notification_packaging_preflight", HandlerKind::Wrapper, k_args_0},
    {"get_desktop_notification_status", HandlerKind::Wrapper, k_args_7},
    {"update_desktop_tray_status", HandlerKind::Wrapper, k_args_8},
    {"stop_daemon_event_subscription", HandlerKind::Wrapper, k_args_9, k_worker},
    {"start_daemon_event_subscription", HandlerKind::Wrapper, k_args_10, k_worker},
    {"poll_daemon_events", HandlerKind::Wrapper, k_args_3, k_worker},
    {"repair_zorvelfs_windows_cloud_queue", HandlerKind::Wrapper, k_args_3, k_worker},
    {"apply_zorvelfs_windows_cloud_availability", HandlerKind::Wrapper, k_args_3, k_worker},
    {"create_zorvelfs_windows_cloud_placeholders", HandlerKind::Wrapper, k_args_3, k_worker},
    {"inspect_zorvelfs_windows_cloud_sync_root", HandlerKind::Wrapper, k_args_3, k_worker},
    {"disconnect_zorvelfs_windows_cloud_connection", HandlerKind::Wrapper, k_args_11, k_worker},
    {"list_zorvelfs_windows_cloud_connections", HandlerKind::Wrapper, k_args_2, k_worker},
    {"connect_zorvelfs_windows_cloud_sync_root", HandlerKind::Wrapper, k_args_3, k_worker},
    {"unregister_zorvelfs_windows_cloud_sync_root", HandlerKind::Inline, k_args_3, k_worker},
    {"register_zorvelfs_windows_cloud_sync_root", HandlerKind::Wrapper, k_args_3, k_worker},
    {"recover_zorvelfs_native_operations", HandlerKind::Wrapper, k_args_3, k_worker},
    {"run_zorvelfs_native_worker", HandlerKind::Wrapper, k_args_3, k_worker},
    {"consume_zorvelfs_linux_fuse_native_operations", HandlerKind::Wrapper, k_args_3, k_worker},
    {"list_zorvelfs_native_operations", HandlerKind::Wrapper, k_args_3, k_worker},
    {"stage_zorvelfs_native_operations", HandlerKind::Wrapper, k_args_3, k_worker},
    {"queue_zorvelfs_linux_fuse_ready_read_hydration", HandlerKind::Wrapper, k_args_3, k_worker},
    {"queue_zorvelfs_linux_fuse_read_hydration", HandlerKind::Wrapper, k_args_3, k_worker},
    {"stop_zorvelfs_linux_fuse_mount", HandlerKind::Wrapper, k_args_3, k_worker},
    {"start_zorvelfs_linux_fuse_mount", HandlerKind::Wrapper, k_args_3, k_worker},
    {"disconnect_zorvelfs_macos_file_provider_serve", HandlerKind::Inline, k_args_12, k_worker},
    {"list_zorvelfs_macos_file_provider_serves", HandlerKind::Wrapper, k_args_2, k_worker},
    {"connect_zorvelfs_macos_file_provider_serve", HandlerKind::Inline, k_args_3, k_worker},
    {"list_zorvelfs_macos_file_provider_domains", HandlerKind::Inline, {}},
    {"apply_zorvelfs_macos_file_provider_availability", HandlerKind::Inline, k_args_3, k_worker},
    {"unregister_zorvelfs_macos_file_provider_domain", HandlerKind::Inline, k_args_6, k_worker},
    {"register_zorvelfs_macos_file_provider_domain", HandlerKind::Inline, k_args_3, k_worker},
    {"plan_zorvelfs_macos_file_provider_domain", HandlerKind::Wrapper, k_args_3, k_worker},
    {"dry_run_zorvelfs_linux_fuse_mount", HandlerKind::Wrapper, k_args_3, k_worker},
    {"list_zorvelfs_linux_fuse_mounts", HandlerKind::Wrapper, k_args_2, k_worker},
    {"preflight_zorvelfs", HandlerKind::Wrapper, k_args_2, k_worker},
    {"pin_package_manager", HandlerKind::Wrapper, k_args_3, k_worker},
    {"verify_setup_versions", HandlerKind::Wrapper, k_args_3, k_worker},
    {"cancel_setup_bootstrap_command_job", HandlerKind::Wrapper, k_args_13, k_worker},
    {"get_setup_bootstrap_command_job", HandlerKind::Wrapper, k_args_14, k_worker},
    {"queue_setup_bootstrap_command_job", HandlerKind::Wrapper, k_args_3, k_worker},
    {"run_setup_bootstrap_command", HandlerKind::Wrapper, k_args_3, k_worker},
    {"set_setup_bootstrap_step_completed", HandlerKind::Wrapper, k_args_3, k_worker},
    {"review_setup_bootstrap", HandlerKind::Wrapper, k_args_3, k_worker},
    {"cancel_project_hydrate_ready_job", HandlerKind::Wrapper, k_args_13, k_worker},
    {"get_project_hydrate_ready_job", HandlerKind::Wrapper, k_args_14, k_worker},
    {"queue_project_hydrate_ready_job", HandlerKind::Wrapper, k_args_3, k_worker},
    {"hydrate_desktop_project", HandlerKind::Wrapper, k_args_3, k_worker},
    {"repair_desktop_project_remote", HandlerKind::Wrapper, k_args_3, k_worker},
    {"register_desktop_project", HandlerKind::Wrapper, k_args_3, k_worker},
    {"get_desktop_project_hydration_plan", HandlerKind::Wrapper, k_args_3, k_worker},
    {"get_desktop_project_health", HandlerKind::Wrapper, k_args_3, k_worker},
    {"review_setup_plan", HandlerKind::Wrapper, k_args_3, k_worker},
    {"apply_env_setup", HandlerKind::Wrapper, k_args_3, k_worker},
    {"plan_env_setup", HandlerKind::Wrapper, k_args_3, k_worker},
    {"revoke_secret_lease", HandlerKind::Wrapper, k_args_15, k_worker},
    {"list_secret_leases", HandlerKind::Wrapper, k_args_16, k_worker},
    {"apply_workspace_replay", HandlerKind::Wrapper, k_args_3, k_worker},
    {"review_vault_recipient_approval", HandlerKind::Wrapper, k_args_3, k_worker},
    {"list_cloud_workspaces", HandlerKind::Wrapper, k_args_3, k_worker},
    {"switch_current_account_org", HandlerKind::Wrapper, k_args_3, k_worker},
    {"list_current_account_orgs", HandlerKind::Wrapper, k_args_3, k_worker},
    {"logout_current_cloud_session", HandlerKind::Wrapper, k_args_3, k_worker},
    {"renew_current_cloud_session", HandlerKind::Wrapper, k_args_3, k_worker},
    {"get_current_cloud_session", HandlerKind::Wrapper, k_args_3, k_worker},
    {"complete_auth_login_callback", HandlerKind::Wrapper, k_args_3, k_worker},
    {"start_auth_login", HandlerKind::Wrapper, k_args_6, k_worker},
    {"get_auth_login_config", HandlerKind::Wrapper, k_args_6, k_worker},
    {"check_cloud_access_profile_health", HandlerKind::Wrapper, k_args_17, k_worker},
    {"forget_cloud_access_profile", HandlerKind::Wrapper, k_args_17, k_worker},
    {"save_cloud_access_profile", HandlerKind::Wrapper, k_args_3, k_worker},
    {"list_cloud_access_profiles", HandlerKind::Wrapper, k_args_2, k_worker},
    {"get_device_enrollment_request_status", HandlerKind::Wrapper, k_args_3, k_worker},
    {"request_device_enrollment", HandlerKind::Wrapper, k_args_3, k_worker},
    {"submit_device_enrollment", HandlerKind::Wrapper, k_args_3, k_worker},
    {"replay_provider_hydration_jobs", HandlerKind::Wrapper, k_args_18, k_worker},
    {"retry_provider_hydration_job", HandlerKind::Wrapper, k_args_13, k_worker},
    {"get_provider_hydration_job", HandlerKind::Wrapper, k_args_14, k_worker},
    {"list_provider_hydration_jobs", HandlerKind::Wrapper, k_args_19, k_worker},
    {"replay_direct_transfer_provider_run_jobs", HandlerKind::Wrapper, k_args_18, k_worker},
    {"list_direct_transfer_provider_run_jobs", HandlerKind::Wrapper, k_args_19, k_worker},
    {"retry_direct_transfer_provider_run_job", HandlerKind::Wrapper, k_args_13, k_worker},
    {"cancel_direct_transfer_provider_run_job", HandlerKind::Wrapper, k_args_13, k_worker},
    {"get_direct_transfer_provider_run_job", HandlerKind::Wrapper, k_args_14, k_worker},
    {"queue_direct_transfer_provider_request", HandlerKind::Wrapper, k_args_3, k_worker},
    {"run_direct_transfer_provider_request", HandlerKind::Wrapper, k_args_3, k_worker},
    {"decide_direct_transfer_request", HandlerKind::Wrapper, k_args_3, k_worker},
    {"list_direct_transfer_inbox", HandlerKind::Wrapper, k_args_3, k_worker},
    {"create_direct_transfer_request", HandlerKind::Wrapper, k_args_3, k_worker},
    {"list_remote_command_results", HandlerKind::Wrapper, k_args_3, k_worker},
    {"list_remote_command_execution_jobs", HandlerKind::Wrapper, k_args_19, k_worker},
    {"cancel_remote_command_execution_job", HandlerKind::Wrapper, k_args_13, k_worker},
    {"get_remote_command_execution_job", HandlerKind::Wrapper, k_args_14, k_worker},
    {"queue_remote_command_execution", HandlerKind::Wrapper, k_args_3, k_worker},
    {"execute_remote_command", HandlerKind::Wrapper, k_args_3, k_worker},
    {"decide_remote_command", HandlerKind::Wrapper, k_args_3, k_worker},
    {"list_remote_command_inbox", HandlerKind::Wrapper, k_args_3, k_worker},
    {"list_cloud_events", HandlerKind::Wrapper, k_args_3, k_worker},
    {"check_vault_fulfillment_policy", HandlerKind::Wrapper, k_args_3, k_worker},
    {"submit_agent_fulfillment", HandlerKind::Wrapper, k_args_20, k_worker},
    {"submit_agent_approval", HandlerKind::Wrapper, k_args_21, k_worker},
    {"get_desktop_overview", HandlerKind::Wrapper, k_args_2, k_worker},
    {"run_workspace_sync_pull", HandlerKind::Wrapper, k_args_2, k_worker},
    {"run_workspace_sync_now", HandlerKind::Wrapper, k_args_22, k_worker},
    {"get_sync_now_status", HandlerKind::Wrapper, k_args_2, k_worker},
    {"clear_sync_provider_config", HandlerKind::Wrapper, k_args_2, k_worker},
    {"save_sync_provider_config", HandlerKind::Wrapper, k_args_3, k_worker},
    {"get_sync_provider_config", HandlerKind::Wrapper, k_args_2, k_worker},
}};

} // namespace

std::span<const CommandSpec> command_table() {
    return k_commands;
}

std::optional<std::size_t> find_command(std::string_view name) {
    // Names are 14 to 47 bytes long; select on the length before comparing bytes.
    if (name.size() < 14 || name.size() > 47)
        return std::nullopt;
    for (std::size_t i = 0; i < k_commands.size(); ++i) {
        if (k_commands[i].name.size() == name.size() && k_commands[i].name == name)
            return i;
    }
    return std::nullopt;
}

} // namespace larkspan::desktop
