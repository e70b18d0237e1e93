// Env setup, the local vault and secret leases.
#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/env_access/command_rows.hpp>
#include <larkspan/desktop/env_access/env_setup.hpp>
#include <larkspan/desktop/env_access/secret_leases.hpp>

namespace larkspan::desktop {

namespace env_access_rows {
namespace {

// The answer of an operation that gives one of the area's typed records.
struct RecordText {
    // The call below is qualified, so argument-dependent lookup does not apply: a new record type
    // needs its to_json overload declared before this template.
    template <class T>
    std::string operator()(const T& record) const {
        return compact(workspace::to_json(record));
    }
};

// Control runs decoder, operation, then RecordText, all passed as callables.
void plan_env_setup(const CommandCall& call) {
    with_input(call,
               workspace::decode_desktop_env_setup_plan_input,
               workspace::plan_env_setup_for_root,
               RecordText{});
}

// Takes the context form because applying also records an event through the context. The lambda
// calls the operation with two arguments and leaves the encryption options to their default.
void apply_env_setup(const CommandCall& call) {
    with_input_context(
        call,
        workspace::decode_desktop_env_setup_apply_input,
        [](CommandContext& context, const auto& input) {
            return workspace::apply_env_setup_for_root(context, input);
        },
        RecordText{});
}

void list_secret_leases(const CommandCall& call) {
    with_context(
        call,
        [&](CommandContext& context) {
            // An absent includeInactive counts as false, so inactive leases are listed only on
            // request.
            return workspace::list_secret_leases_for_root(
                context, call.args.flag("includeInactive").value_or(false));
        },
        RecordText{});
}

void revoke_secret_lease(const CommandCall& call) {
    with_context(
        call,
        [&](CommandContext& context) {
            // When signed_arg yields no value, the operation receives lease id 0.
            return workspace::revoke_secret_lease_for_root(
                context, signed_arg(call.args, "leaseId").value_or(0));
        },
        RecordText{});
}

using namespace arg_lists;

constexpr ArgSpec k_lease_args[] = {{"root", ArgType::Text, Presence::Optional},
                                    {"leaseId", ArgType::I64}};
constexpr ArgSpec k_lease_list_args[] = {{"root", ArgType::Text, Presence::Optional},
                                         {"includeInactive", ArgType::Bool, Presence::Optional}};

// Each row ties a command name to its argument list, k_worker and handler; a handler missing here
// is not offered by this area.
constexpr CommandSpec k_rows[] = {
    {"apply_env_setup", k_root_input, k_worker, apply_env_setup},
    {"plan_env_setup", k_root_input, k_worker, plan_env_setup},
    {"revoke_secret_lease", k_lease_args, k_worker, revoke_secret_lease},
    {"list_secret_leases", k_lease_list_args, k_worker, list_secret_leases},
};

} // namespace
} // namespace env_access_rows

// The span views a constexpr array with static storage, so it stays valid after the call.
std::span<const CommandSpec> env_access_command_rows() {
    return env_access_rows::k_rows;
}

} // namespace larkspan::desktop
