// Agent inbox, approvals, fulfilment and hosted-vault recipients.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/agent_inbox/approvals.hpp>

namespace larkspan::desktop {

using namespace area;

namespace {

std::int64_t event_id_arg(const DecodedArgs& args) {
    return signed_arg(args, "eventId").value_or(0);
}

} // namespace

bool run_agent_inbox_command(std::string_view name,
                             const DecodedArgs& args,
                             DesktopHost& /*host*/,
                             Responder& responder) {
    if (name == "submit_agent_approval") {
        with_root(args, responder, [&](const auto& root) {
            return agent_inbox::submit_agent_approval_for_root(
                root, event_id_arg(args), args.text("decision").value_or(""), args.text("reason"));
        });
        return true;
    }
    if (name == "submit_agent_fulfillment") {
        with_input(name,
                   args,
                   responder,
                   agent_inbox::decode_desktop_agent_fulfillment_input,
                   [&](const auto& root, const auto& input) {
                       return agent_inbox::submit_agent_fulfillment_for_root(
                           root, event_id_arg(args), input);
                   });
        return true;
    }
    if (name == "check_vault_fulfillment_policy") {
        with_input(name,
                   args,
                   responder,
                   agent_inbox::decode_desktop_vault_fulfillment_policy_check_input,
                   agent_inbox::check_vault_fulfillment_policy_for_root);
        return true;
    }
    return false;
}

} // namespace larkspan::desktop
