// Env setup, the local vault and secret leases.
#include "../command_areas.hpp"
#include "../command_support.hpp"

namespace larkspan::desktop {

bool run_env_access_command(std::string_view /*name*/,
                     const DecodedArgs& /*args*/,
                     DesktopHost& /*host*/,
                     Responder& /*responder*/) {
    return false;
}

} // namespace larkspan::desktop
