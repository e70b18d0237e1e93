// Remote commands: inbox, decisions, execution, jobs and results.
#include "../command_areas.hpp"
#include "../command_support.hpp"

namespace larkspan::desktop {

bool run_remote_commands_command(std::string_view /*name*/,
                     const DecodedArgs& /*args*/,
                     DesktopHost& /*host*/,
                     Responder& /*responder*/) {
    return false;
}

} // namespace larkspan::desktop
