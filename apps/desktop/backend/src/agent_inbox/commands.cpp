// Agent inbox, approvals, fulfilment and hosted-vault recipients.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/agent_inbox/approvals.hpp>

namespace larkspan::desktop {

namespace {

std::int64_t event_id_arg(const DecodedArgs& args) {
    const auto* value = args.find("eventId");
    const auto* id = value != nullptr ? std::get_if<std::int64_t>(value) : nullptr;
    return id != nullptr ? *id : 0;
}

void answer_json(Responder& responder, const zorvel::Result<zorvel::json::OrderedJson>& result) {
    answer(responder, result, [](const zorvel::json::OrderedJson& r) { return compact(r); });
}

} // namespace

bool run_agent_inbox_command(std::string_view name,
                             const DecodedArgs& args,
                             DesktopHost& /*host*/,
                             Responder& responder) {
    if (name == "submit_agent_approval") {
        const auto root = command_root(args, responder);
        if (!root)
            return true;
        answer_json(responder,
                    agent_inbox::submit_agent_approval_for_root(*root,
                                                                event_id_arg(args),
                                                                args.text("decision").value_or(""),
                                                                args.text("reason")));
        return true;
    }
    if (name == "submit_agent_fulfillment") {
        const auto input = decode_input(name, args, responder, [](const zorvel::json::Json& v) {
            auto decoded = agent_inbox::decode_desktop_agent_fulfillment_input(v);
            using T = std::optional<agent_inbox::DesktopAgentFulfillmentInput>;
            return decoded ? std::expected<T, std::string>(std::move(*decoded))
                           : std::unexpected(decoded.error().text());
        });
        if (!input)
            return true;
        const auto root = command_root(args, responder);
        if (!root)
            return true;
        answer_json(
            responder,
            agent_inbox::submit_agent_fulfillment_for_root(*root, event_id_arg(args), *input));
        return true;
    }
    if (name == "check_vault_fulfillment_policy") {
        const auto input = decode_input(name, args, responder, [](const zorvel::json::Json& v) {
            auto decoded = agent_inbox::decode_desktop_vault_fulfillment_policy_check_input(v);
            using T = agent_inbox::DesktopVaultFulfillmentPolicyCheckInput;
            return decoded ? std::expected<T, std::string>(std::move(*decoded))
                           : std::unexpected(decoded.error().text());
        });
        if (!input)
            return true;
        const auto root = command_root(args, responder);
        if (!root)
            return true;
        answer_json(responder, agent_inbox::check_vault_fulfillment_policy_for_root(*root, *input));
        return true;
    }
    return false;
}

} // namespace larkspan::desktop
