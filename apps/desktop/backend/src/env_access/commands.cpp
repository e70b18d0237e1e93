// Env setup, the local vault and secret leases.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/env_access/env_setup.hpp>
#include <larkspan/desktop/env_access/secret_leases.hpp>

namespace larkspan::desktop {

namespace {

template <class Decode>
auto input_reader(Decode decode) {
    return [decode](const zorvel::json::Json& value) {
        auto decoded = decode(value);
        using T = typename decltype(decoded)::value_type;
        return decoded ? std::expected<T, std::string>(std::move(*decoded))
                       : std::unexpected(decoded.error().text());
    };
}

void env_setup(std::string_view name, const DecodedArgs& args, Responder& responder) {
    const auto to_text = [](const workspace::DesktopEnvSetupPlanResult& r) {
        return compact(workspace::to_json(r));
    };
    if (name == "plan_env_setup") {
        const auto input = decode_input(
            name, args, responder, input_reader(workspace::decode_desktop_env_setup_plan_input));
        if (!input)
            return;
        const auto root = command_root(args, responder);
        if (!root)
            return;
        answer(responder, workspace::plan_env_setup_for_root(*root, *input), to_text);
        return;
    }
    const auto input = decode_input(
        name, args, responder, input_reader(workspace::decode_desktop_env_setup_apply_input));
    if (!input)
        return;
    const auto root = command_root(args, responder);
    if (!root)
        return;
    answer(responder, workspace::apply_env_setup_for_root(*root, *input), to_text);
}

void secret_leases(std::string_view name, const DecodedArgs& args, Responder& responder) {
    const auto root = command_root(args, responder);
    if (!root)
        return;
    if (name == "list_secret_leases") {
        answer(responder,
               workspace::list_secret_leases_for_root(*root,
                                                      args.flag("includeInactive").value_or(false)),
               [](const workspace::DesktopSecretLeaseListResult& r) {
                   return compact(workspace::to_json(r));
               });
        return;
    }
    const auto* value = args.find("leaseId");
    const auto* id = value != nullptr ? std::get_if<std::int64_t>(value) : nullptr;
    answer(responder,
           workspace::revoke_secret_lease_for_root(*root, id != nullptr ? *id : 0),
           [](const workspace::DesktopSecretLeaseRevokeResult& r) {
               return compact(workspace::to_json(r));
           });
}

} // namespace

bool run_env_access_command(std::string_view name,
                            const DecodedArgs& args,
                            DesktopHost& /*host*/,
                            Responder& responder) {
    if (name == "plan_env_setup" || name == "apply_env_setup") {
        env_setup(name, args, responder);
        return true;
    }
    if (name == "list_secret_leases" || name == "revoke_secret_lease") {
        secret_leases(name, args, responder);
        return true;
    }
    return false;
}

} // namespace larkspan::desktop
