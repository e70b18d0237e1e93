// Env setup, the local vault and secret leases.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/env_access/env_setup.hpp>
#include <larkspan/desktop/env_access/secret_leases.hpp>

namespace larkspan::desktop {

using namespace area;

namespace {

// The answer of an operation that gives one of the area's typed records.
struct RecordText {
    template <class T>
    std::string operator()(const T& record) const {
        return compact(workspace::to_json(record));
    }
};

void env_setup(std::string_view name, const DecodedArgs& args, Responder& responder) {
    if (name == "plan_env_setup")
        with_input(name,
                   args,
                   responder,
                   workspace::decode_desktop_env_setup_plan_input,
                   workspace::plan_env_setup_for_root,
                   RecordText{});
    else
        with_input(
            name,
            args,
            responder,
            workspace::decode_desktop_env_setup_apply_input,
            [](const auto& root, const auto& input) {
                return workspace::apply_env_setup_for_root(root, input);
            },
            RecordText{});
}

void secret_leases(std::string_view name, const DecodedArgs& args, Responder& responder) {
    if (name == "list_secret_leases")
        with_root(
            args,
            responder,
            [&](const auto& root) {
                return workspace::list_secret_leases_for_root(
                    root, args.flag("includeInactive").value_or(false));
            },
            RecordText{});
    else
        with_root(
            args,
            responder,
            [&](const auto& root) {
                return workspace::revoke_secret_lease_for_root(
                    root, signed_arg(args, "leaseId").value_or(0));
            },
            RecordText{});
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
