// Direct transfers: inbox, requests, decisions, provider runs and their jobs.
#include "../command_areas.hpp"
#include "../command_support.hpp"

namespace larkspan::desktop {

bool run_transfers_command(std::string_view /*name*/,
                     const DecodedArgs& /*args*/,
                     DesktopHost& /*host*/,
                     Responder& /*responder*/) {
    return false;
}

} // namespace larkspan::desktop
