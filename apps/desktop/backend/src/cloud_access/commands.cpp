// Cloud access: hosted endpoint, access profiles, sessions, sign-in, organisations and the
// hosted-vault recipient review.
#include "../bridge/command_areas.hpp"
#include "../bridge/command_support.hpp"

#include <larkspan/desktop/cloud_access/access_profiles.hpp>
#include <larkspan/desktop/cloud_access/orgs.hpp>
#include <larkspan/desktop/cloud_access/sessions.hpp>
#include <larkspan/desktop/cloud_access/sign_in.hpp>
#include <larkspan/desktop/cloud_access/vault_recipients.hpp>

namespace larkspan::desktop {

namespace {

using zorvel::json::OrderedJson;

// The JSON reader's error as the bridge's argument error text.
template <class Decode>
auto as_text(Decode decode) {
    return [decode](const zorvel::json::Json& value) {
        auto decoded = decode(value);
        using T = typename decltype(decoded)::value_type;
        return decoded ? std::expected<T, std::string>(std::move(*decoded))
                       : std::expected<T, std::string>(std::unexpect, decoded.error().text());
    };
}

std::string json_text(const OrderedJson& record) {
    return compact(record);
}

// Decodes `input`, resolves the root, then runs the operation.
template <class Decode, class Run>
void with_root_and_input(
    std::string_view name, const DecodedArgs& args, Responder& responder, Decode decode, Run run) {
    auto input = decode_input(name, args, responder, as_text(decode));
    if (!input)
        return;
    const auto root = command_root(args, responder);
    if (!root)
        return;
    answer(responder, run(*root, *input), json_text);
}

} // namespace

bool run_cloud_access_command(std::string_view name,
                              const DecodedArgs& args,
                              DesktopHost& /*host*/,
                              Responder& responder) {
    namespace cloud = larkspan::desktop::cloud;
    if (name == "list_cloud_access_profiles") {
        if (const auto root = command_root(args, responder))
            answer(responder,
                   cloud::list_desktop_cloud_access_profiles_for_root(*root),
                   [](const auto& r) { return compact(cloud::to_json(r)); });
    } else if (name == "save_cloud_access_profile") {
        with_root_and_input(name,
                            args,
                            responder,
                            cloud::decode_desktop_cloud_access_profile_save_input,
                            [](const auto& root, const auto& input) -> zorvel::Result<OrderedJson> {
                                ZORVEL_TRY_ASSIGN(
                                    const auto saved,
                                    cloud::save_desktop_cloud_access_profile_for_root(root, input));
                                return cloud::to_json(saved);
                            });
    } else if (name == "forget_cloud_access_profile"
               || name == "check_cloud_access_profile_health") {
        const auto root = command_root(args, responder);
        if (!root)
            return true;
        const std::string id = args.text("profileId").value_or("");
        if (name == "forget_cloud_access_profile")
            answer(responder,
                   cloud::forget_desktop_cloud_access_profile_for_root(*root, id),
                   [](const auto& r) { return compact(cloud::to_json(r)); });
        else
            answer(responder,
                   cloud::check_desktop_cloud_access_profile_health_for_root(*root, id),
                   [](const auto& r) { return compact(cloud::to_json(r)); });
    } else if (name == "get_auth_login_config" || name == "start_auth_login") {
        // No workspace: the endpoint comes from the input.
        const auto input = decode_input(
            name, args, responder, as_text(cloud::decode_desktop_auth_login_config_input));
        if (input)
            answer(responder,
                   name == "start_auth_login" ? cloud::start_auth_login(*input)
                                              : cloud::get_auth_login_config(*input),
                   json_text);
    } else if (name == "complete_auth_login_callback") {
        with_root_and_input(name,
                            args,
                            responder,
                            cloud::decode_desktop_auth_login_callback_input,
                            cloud::complete_auth_login_callback_for_root);
    } else if (name == "get_current_cloud_session") {
        with_root_and_input(name,
                            args,
                            responder,
                            cloud::decode_desktop_cloud_current_session_input,
                            cloud::get_current_cloud_session_for_root);
    } else if (name == "renew_current_cloud_session") {
        with_root_and_input(name,
                            args,
                            responder,
                            cloud::decode_desktop_cloud_session_renew_input,
                            cloud::renew_current_cloud_session_for_root);
    } else if (name == "logout_current_cloud_session") {
        with_root_and_input(name,
                            args,
                            responder,
                            cloud::decode_desktop_cloud_session_logout_input,
                            cloud::logout_current_cloud_session_for_root);
    } else if (name == "list_current_account_orgs") {
        with_root_and_input(name,
                            args,
                            responder,
                            cloud::decode_desktop_cloud_account_org_list_input,
                            cloud::list_current_account_orgs_for_root);
    } else if (name == "switch_current_account_org") {
        with_root_and_input(name,
                            args,
                            responder,
                            cloud::decode_desktop_cloud_account_org_switch_input,
                            cloud::switch_current_account_org_for_root);
    } else if (name == "review_vault_recipient_approval") {
        with_root_and_input(name,
                            args,
                            responder,
                            cloud::decode_desktop_vault_recipient_approval_input,
                            [](const auto& root, const auto& input) -> zorvel::Result<OrderedJson> {
                                ZORVEL_TRY_ASSIGN(
                                    const auto result,
                                    cloud::review_vault_recipient_approval_for_root(root, input));
                                return cloud::to_json(result);
                            });
    } else {
        return false;
    }
    return true;
}

} // namespace larkspan::desktop
