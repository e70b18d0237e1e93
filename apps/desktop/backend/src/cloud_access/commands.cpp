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

using namespace area;

namespace {

// The answer of an operation that gives one of the area's typed records.
struct RecordText {
    template <class T>
    std::string operator()(const T& record) const {
        return compact(cloud::to_json(record));
    }
};

// An operation whose typed record is answered as the JSON record it stands for.
template <class Run>
auto as_record(Run run) {
    return [run](const auto& root, const auto& input) -> zorvel::Result<zorvel::json::OrderedJson> {
        ZORVEL_TRY_ASSIGN(const auto record, run(root, input));
        return cloud::to_json(record);
    };
}

} // namespace

bool run_cloud_access_command(std::string_view name,
                              const DecodedArgs& args,
                              DesktopHost& /*host*/,
                              Responder& responder) {
    if (name == "list_cloud_access_profiles") {
        with_root(
            args, responder, cloud::list_desktop_cloud_access_profiles_for_root, RecordText{});
    } else if (name == "save_cloud_access_profile") {
        with_input(name,
                   args,
                   responder,
                   cloud::decode_desktop_cloud_access_profile_save_input,
                   as_record(cloud::save_desktop_cloud_access_profile_for_root));
    } else if (name == "forget_cloud_access_profile"
               || name == "check_cloud_access_profile_health") {
        const auto root = command_root(args, responder);
        if (!root)
            return true;
        const std::string id = args.text("profileId").value_or("");
        if (name == "forget_cloud_access_profile")
            answer(responder,
                   cloud::forget_desktop_cloud_access_profile_for_root(*root, id),
                   RecordText{});
        else
            answer(responder,
                   cloud::check_desktop_cloud_access_profile_health_for_root(*root, id),
                   RecordText{});
    } else if (name == "get_auth_login_config" || name == "start_auth_login") {
        // No workspace: the endpoint comes from the input.
        const auto input = decode_input(
            name, args, responder, text_errors(cloud::decode_desktop_auth_login_config_input));
        if (input)
            answer_json(responder,
                        name == "start_auth_login" ? cloud::start_auth_login(*input)
                                                   : cloud::get_auth_login_config(*input));
    } else if (name == "complete_auth_login_callback") {
        with_input(name,
                   args,
                   responder,
                   cloud::decode_desktop_auth_login_callback_input,
                   cloud::complete_auth_login_callback_for_root);
    } else if (name == "get_current_cloud_session") {
        with_input(name,
                   args,
                   responder,
                   cloud::decode_desktop_cloud_current_session_input,
                   cloud::get_current_cloud_session_for_root);
    } else if (name == "renew_current_cloud_session") {
        with_input(name,
                   args,
                   responder,
                   cloud::decode_desktop_cloud_session_renew_input,
                   cloud::renew_current_cloud_session_for_root);
    } else if (name == "logout_current_cloud_session") {
        with_input(name,
                   args,
                   responder,
                   cloud::decode_desktop_cloud_session_logout_input,
                   cloud::logout_current_cloud_session_for_root);
    } else if (name == "list_current_account_orgs") {
        with_input(name,
                   args,
                   responder,
                   cloud::decode_desktop_cloud_account_org_list_input,
                   cloud::list_current_account_orgs_for_root);
    } else if (name == "switch_current_account_org") {
        with_input(name,
                   args,
                   responder,
                   cloud::decode_desktop_cloud_account_org_switch_input,
                   cloud::switch_current_account_org_for_root);
    } else if (name == "review_vault_recipient_approval") {
        with_input(name,
                   args,
                   responder,
                   cloud::decode_desktop_vault_recipient_approval_input,
                   as_record(cloud::review_vault_recipient_approval_for_root));
    } else {
        return false;
    }
    return true;
}

} // namespace larkspan::desktop
