// Hosted workspace list and workspace replay.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/replay/workspace_replay.hpp>

namespace larkspan::desktop {

using namespace area;

bool run_replay_command(std::string_view name,
                        const DecodedArgs& args,
                        DesktopHost& /*host*/,
                        Responder& responder) {
    if (name == "list_cloud_workspaces") {
        with_input(name,
                   args,
                   responder,
                   replay::decode_desktop_workspace_list_input,
                   replay::list_cloud_workspaces_for_root);
        return true;
    }
    if (name == "apply_workspace_replay") {
        with_input(name,
                   args,
                   responder,
                   replay::decode_desktop_workspace_replay_input,
                   replay::apply_workspace_replay_for_root);
        return true;
    }
    return false;
}

} // namespace larkspan::desktop
