// Setup: plan review, version verification, the package-manager pin and bootstrap runs.
#include "../command_areas.hpp"
#include "../command_support.hpp"

namespace larkspan::desktop {

bool run_setup_command(std::string_view /*name*/,
                     const DecodedArgs& /*args*/,
                     DesktopHost& /*host*/,
                     Responder& /*responder*/) {
    return false;
}

} // namespace larkspan::desktop
