// Cloud access: hosted endpoint, access profiles, sessions, sign-in, organisations and the
// hosted-vault recipient review.
#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/cloud_access/command_rows.hpp>
#include <larkspan/desktop/cloud_access/orgs.hpp>
#include <larkspan/desktop/cloud_access/sessions.hpp>
#include <larkspan/desktop/cloud_access/sign_in.hpp>
#include <larkspan/desktop/cloud_access/vault_recipients.hpp>
#include <larkspan/desktop/hosted/access_profiles.hpp>

namespace larkspan::desktop {

namespace cloud_access_rows {
namespace {

// The answer of an operation that gives one of the area's typed records.
struct RecordText {
    // The call operator is a template, so one stateless object renders whichever record type the
    // operation returns, by picking the matching cloud::to_json overload.
    template <class T>
    std::string operator()(const T& record) const {
        return compact(cloud::to_json(record));
    }
};

// An operation whose typed record is answered as the JSON record it stands for.
template <class Run>
auto as_record(Run run) {
    // run is captured by value because the parameter is gone once as_record returns. A failed run
    // leaves through the macro before to_json is reached, and the spelled-out return type lets the
    // error and the JSON share one result type.
    return [run](const auto& root, const auto& input) -> zorvel::Result<zorvel::json::OrderedJson> {
        ZORVEL_TRY_ASSIGN(const auto record, run(root, input));
        return cloud::to_json(record);
    };
}

// The same for an operation that works through the command's context.
template <class Run>
auto context_record(Run run) {
    // Takes the context by mutable reference where as_record takes a root, which is the form
    // with_input_context is given below.
    return [run](CommandContext& context,
                 const auto& input) -> zorvel::Result<zorvel::json::OrderedJson> {
        ZORVEL_TRY_ASSIGN(const auto record, run(context, input));
        return cloud::to_json(record);
    };
}

// A missing profileId becomes an empty string, so it is left to the profile operations to deal
// with an id that names nothing.
std::string profile_id(const CommandCall& call) {
    return call.args.text("profileId").value_or("");
}

void list_cloud_access_profiles(const CommandCall& call) {
    with_root(call, cloud::list_desktop_cloud_access_profiles_for_root, RecordText{});
}

void save_cloud_access_profile(const CommandCall& call) {
    // No renderer is passed: as_record has already turned the saved profile into JSON, so the
    // three-argument form of with_input is enough.
    with_input(call,
               cloud::decode_desktop_cloud_access_profile_save_input,
               as_record(cloud::save_desktop_cloud_access_profile_for_root));
}

void forget_cloud_access_profile(const CommandCall& call) {
    // The lambda adds the profile id to an operation that with_root calls with the root alone. The
    // id is read when the lambda runs, and the reference to call is good for the length of this
    // handler.
    with_root(
        call,
        [&](const auto& root) {
            return cloud::forget_desktop_cloud_access_profile_for_root(root, profile_id(call));
        },
        RecordText{});
}

void check_cloud_access_profile_health(const CommandCall& call) {
    with_root(
        call,
        [&](const auto& root) {
            return cloud::check_desktop_cloud_access_profile_health_for_root(root,
                                                                             profile_id(call));
        },
        RecordText{});
}

// No workspace: the endpoint comes from the input.
template <auto Run>
void without_root(const CommandCall& call) {
    // Run is a template argument rather than a captured value, so each instantiation is a plain
    // function that a row can hold. Both login commands built from it share this decoder, so a
    // change to the login input affects the two together.
    const auto input =
        decode_input(call, text_errors(cloud::decode_desktop_auth_login_config_input));
    if (input)
        answer_json(call.responder, Run(*input));
}

// Unlike the two commands that begin a login, finishing one needs the workspace root, so it goes
// through with_input and is listed with k_root_input.
void complete_auth_login_callback(const CommandCall& call) {
    with_input(call,
               cloud::decode_desktop_auth_login_callback_input,
               cloud::complete_auth_login_callback_for_root);
}

// The session and organisation operations are passed bare, without as_record, so each must itself
// return a result that with_input can answer as JSON.
void get_current_cloud_session(const CommandCall& call) {
    with_input(call,
               cloud::decode_desktop_cloud_current_session_input,
               cloud::get_current_cloud_session_for_root);
}

void renew_current_cloud_session(const CommandCall& call) {
    with_input(call,
               cloud::decode_desktop_cloud_session_renew_input,
               cloud::renew_current_cloud_session_for_root);
}

void logout_current_cloud_session(const CommandCall& call) {
    with_input(call,
               cloud::decode_desktop_cloud_session_logout_input,
               cloud::logout_current_cloud_session_for_root);
}

void list_current_account_orgs(const CommandCall& call) {
    with_input(call,
               cloud::decode_desktop_cloud_account_org_list_input,
               cloud::list_current_account_orgs_for_root);
}

void switch_current_account_org(const CommandCall& call) {
    with_input(call,
               cloud::decode_desktop_cloud_account_org_switch_input,
               cloud::switch_current_account_org_for_root);
}

// The review is the one command here that works through the command context instead of a bare
// root, hence the different helper and wrapper.
void review_vault_recipient_approval(const CommandCall& call) {
    with_input_context(call,
                       cloud::decode_desktop_vault_recipient_approval_input,
                       context_record(cloud::review_vault_recipient_approval_for_root));
}

using namespace arg_lists;

// Serves the health check and the forget command, which both read profileId through profile_id.
// The key must stay spelled the same in both places, or the id would read as empty.
constexpr ArgSpec k_profile_args[] = {{"root", ArgType::Text, Presence::Optional},
                                      {"profileId", ArgType::Text}};

// All of these run on a worker. The two login commands take k_input because without_root never
// resolves a workspace; giving a handler that uses with_root or with_input that list would leave
// its root undeclared.
constexpr CommandSpec k_rows[] = {
    {"review_vault_recipient_approval", k_root_input, k_worker, review_vault_recipient_approval},
    {"switch_current_account_org", k_root_input, k_worker, switch_current_account_org},
    {"list_current_account_orgs", k_root_input, k_worker, list_current_account_orgs},
    {"logout_current_cloud_session", k_root_input, k_worker, logout_current_cloud_session},
    {"renew_current_cloud_session", k_root_input, k_worker, renew_current_cloud_session},
    {"get_current_cloud_session", k_root_input, k_worker, get_current_cloud_session},
    {"complete_auth_login_callback", k_root_input, k_worker, complete_auth_login_callback},
    {"start_auth_login", k_input, k_worker, without_root<cloud::start_auth_login>},
    {"get_auth_login_config", k_input, k_worker, without_root<cloud::get_auth_login_config>},
    {"check_cloud_access_profile_health",
     k_profile_args,
     k_worker,
     check_cloud_access_profile_health},
    {"forget_cloud_access_profile", k_profile_args, k_worker, forget_cloud_access_profile},
    {"save_cloud_access_profile", k_root_input, k_worker, save_cloud_access_profile},
    {"list_cloud_access_profiles", k_root, k_worker, list_cloud_access_profiles},
};

} // namespace
} // namespace cloud_access_rows

// The rows are static constants, so the returned span never dangles.
std::span<const CommandSpec> cloud_access_command_rows() {
    return cloud_access_rows::k_rows;
}

} // namespace larkspan::desktop
