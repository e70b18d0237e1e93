// Daemon background jobs, provider-hydration jobs and the cloud activity feed.
#include "../command_areas.hpp"
#include "../command_support.hpp"

namespace larkspan::desktop {

bool run_daemon_jobs_command(std::string_view /*name*/,
                     const DecodedArgs& /*args*/,
                     DesktopHost& /*host*/,
                     Responder& /*responder*/) {
    return false;
}

} // namespace larkspan::desktop
