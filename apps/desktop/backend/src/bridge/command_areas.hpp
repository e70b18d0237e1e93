// The command areas behind the table: each answers the commands it owns and returns true, or
// returns false without touching the responder.
#pragma once

#include <string_view>

#include <larkspan/desktop/bridge/bridge.hpp>

namespace larkspan::desktop {

bool run_projects_command(std::string_view name,
                     const DecodedArgs& args,
                     DesktopHost& host,
                     Responder& responder);
bool run_setup_command(std::string_view name,
                     const DecodedArgs& args,
                     DesktopHost& host,
                     Responder& responder);
bool run_env_access_command(std::string_view name,
                     const DecodedArgs& args,
                     DesktopHost& host,
                     Responder& responder);
bool run_cloud_access_command(std::string_view name,
                     const DecodedArgs& args,
                     DesktopHost& host,
                     Responder& responder);
bool run_enrollment_command(std::string_view name,
                     const DecodedArgs& args,
                     DesktopHost& host,
                     Responder& responder);
bool run_replay_command(std::string_view name,
                     const DecodedArgs& args,
                     DesktopHost& host,
                     Responder& responder);
bool run_agent_inbox_command(std::string_view name,
                     const DecodedArgs& args,
                     DesktopHost& host,
                     Responder& responder);
bool run_daemon_jobs_command(std::string_view name,
                     const DecodedArgs& args,
                     DesktopHost& host,
                     Responder& responder);
bool run_remote_commands_command(std::string_view name,
                     const DecodedArgs& args,
                     DesktopHost& host,
                     Responder& responder);
bool run_transfers_command(std::string_view name,
                     const DecodedArgs& args,
                     DesktopHost& host,
                     Responder& responder);
bool run_zorvelfs_command(std::string_view name,
                     const DecodedArgs& args,
                     DesktopHost& host,
                     Responder& responder);
bool run_cloud_sync_command(std::string_view name,
                     const DecodedArgs& args,
                     DesktopHost& host,
                     Responder& responder);
bool run_updates_command(std::string_view name,
                     const DecodedArgs& args,
                     DesktopHost& host,
                     Responder& responder);

// Asks each area in turn; false when none owns `name`.
inline bool run_area_command(std::string_view name,
                             const DecodedArgs& args,
                             DesktopHost& host,
                             Responder& responder) {
    using Handler = bool (*)(std::string_view, const DecodedArgs&, DesktopHost&, Responder&);
    constexpr Handler k_areas[] = {
        run_projects_command,
        run_setup_command,
        run_env_access_command,
        run_cloud_access_command,
        run_enrollment_command,
        run_replay_command,
        run_agent_inbox_command,
        run_daemon_jobs_command,
        run_remote_commands_command,
        run_transfers_command,
        run_zorvelfs_command,
        run_cloud_sync_command,
        run_updates_command,
    };
    for (Handler area : k_areas)
        if (area(name, args, host, responder))
            return true;
    return false;
}

} // namespace larkspan::desktop
