// Agent inbox, approvals, fulfilment and hosted-vault recipients.
#include <larkspan/desktop/agent_inbox/approvals.hpp>
#include <larkspan/desktop/agent_inbox/command_rows.hpp>
#include <larkspan/desktop/bridge/command_support.hpp>

namespace larkspan::desktop {

namespace agent_inbox_rows {
namespace {

// An absent eventId becomes 0, which the approval and fulfilment operations turn away because they
// accept ids from 1 upwards.
std::int64_t event_id_arg(const DecodedArgs& args) {
    return signed_arg(args, "eventId").value_or(0);
}

// A missing decision is passed on as empty text. It matches neither approve nor deny, so the
// operation refuses it before any daemon request is prepared.
void submit_agent_approval(const CommandCall& call) {
    with_root(call, [&](const auto& root) {
        return agent_inbox::submit_agent_approval_for_root(root,
                                                           event_id_arg(call.args),
                                                           call.args.text("decision").value_or(""),
                                                           call.args.text("reason"));
    });
}

// The event id travels apart from the input record. The decoder gives an empty optional for a null
// input, and the operation then posts without a body instead of preparing a vault pull.
void submit_agent_fulfillment(const CommandCall& call) {
    with_input_context(call,
                       agent_inbox::decode_desktop_agent_fulfillment_input,
                       [&](CommandContext& context, const auto& input) {
                           return agent_inbox::submit_agent_fulfillment_for_root(
                               context, event_id_arg(call.args), input);
                       });
}

void check_vault_fulfillment_policy(const CommandCall& call) {
    with_input_context(call,
                       agent_inbox::decode_desktop_vault_fulfillment_policy_check_input,
                       agent_inbox::check_vault_fulfillment_policy_for_root);
}

using namespace arg_lists;

// The input may be left out here, since a fulfilment without a body is a valid call.
constexpr ArgSpec k_fulfillment_args[] = {{"root", ArgType::Text, Presence::Optional},
                                          {"eventId", ArgType::I64},
                                          {"input", ArgType::Input, Presence::Optional}};
constexpr ArgSpec k_approval_args[] = {{"root", ArgType::Text, Presence::Optional},
                                       {"eventId", ArgType::I64},
                                       {"decision", ArgType::Text},
                                       {"reason", ArgType::Text, Presence::Optional}};

// Handlers look their arguments up by name, so a name such as "eventId" must stay the same in the
// argument list and in the handler that reads it.
constexpr CommandSpec k_rows[] = {
    {"check_vault_fulfillment_policy", k_root_input, k_worker, check_vault_fulfillment_policy},
    {"submit_agent_fulfillment", k_fulfillment_args, k_worker, submit_agent_fulfillment},
    {"submit_agent_approval", k_approval_args, k_worker, submit_agent_approval},
};

} // namespace
} // namespace agent_inbox_rows

// The span points into a constant array with static storage, so callers may keep it for the life
// of the program.
std::span<const CommandSpec> agent_inbox_command_rows() {
    return agent_inbox_rows::k_rows;
}

} // namespace larkspan::desktop
