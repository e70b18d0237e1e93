// Hosted workspace list and workspace replay.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/replay/workspace_replay.hpp>

namespace larkspan::desktop {

namespace {

template <class Decode>
auto as_text(Decode decode) {
    return [decode](const zorvel::json::Json& value) {
        auto decoded = decode(value);
        using T = typename decltype(decoded)::value_type;
        return decoded ? std::expected<T, std::string>(std::move(*decoded))
                       : std::expected<T, std::string>(std::unexpect, decoded.error().text());
    };
}

template <class Decode, class Run>
void with_root_and_input(
    std::string_view name, const DecodedArgs& args, Responder& responder, Decode decode, Run run) {
    auto input = decode_input(name, args, responder, as_text(decode));
    if (!input)
        return;
    const auto root = command_root(args, responder);
    if (!root)
        return;
    answer(responder, run(*root, std::move(*input)), [](const zorvel::json::OrderedJson& r) {
        return compact(r);
    });
}

} // namespace

bool run_replay_command(std::string_view name,
                        const DecodedArgs& args,
                        DesktopHost& /*host*/,
                        Responder& responder) {
    if (name == "list_cloud_workspaces") {
        with_root_and_input(name,
                            args,
                            responder,
                            replay::decode_desktop_workspace_list_input,
                            replay::list_cloud_workspaces_for_root);
        return true;
    }
    if (name == "apply_workspace_replay") {
        with_root_and_input(name,
                            args,
                            responder,
                            replay::decode_desktop_workspace_replay_input,
                            replay::apply_workspace_replay_for_root);
        return true;
    }
    return false;
}

} // namespace larkspan::desktop
