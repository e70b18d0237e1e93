// Hosted workspace list and workspace replay.
#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/replay/command_rows.hpp>
#include <larkspan/desktop/replay/workspace_replay.hpp>

namespace larkspan::desktop {

namespace replay_rows {
namespace {

void list_cloud_workspaces(const CommandCall& call) {
    with_input(
        call, replay::decode_desktop_workspace_list_input, replay::list_cloud_workspaces_for_root);
}

void apply_workspace_replay(const CommandCall& call) {
    with_input(call,
               replay::decode_desktop_workspace_replay_input,
               replay::apply_workspace_replay_for_root);
}

using namespace arg_lists;

constexpr CommandSpec k_rows[] = {
    {"apply_workspace_replay", k_root_input, k_worker, apply_workspace_replay},
    {"list_cloud_workspaces", k_root_input, k_worker, list_cloud_workspaces},
};

} // namespace
} // namespace replay_rows

std::span<const CommandSpec> replay_command_rows() {
    return replay_rows::k_rows;
}

} // namespace larkspan::desktop
