/*
 * Lists the orgs of the current account and switches its hosted session to another org. Page input
 * is decoded from JSON into a typed input and goes to a _for_root function, which resolves the
 * endpoint and then a token of kind "session" before it posts. The reply is read by schema,
 * screened for flags, ids and secret-looking text, and written out through a page field table. A
 * switch has one more step between screening and page: the new session token replaces the one in
 * the saved profile, so the screening has to stay ahead of that write.
 */
#include "hosted_records.hpp"

#include <zorvel/support/fields.hpp>

#include <array>

#include <larkspan/desktop/cloud_access/orgs.hpp>
#include <larkspan/desktop/cloud_access/sessions.hpp>
#include <larkspan/desktop/hosted/access_profiles.hpp>
#include <larkspan/desktop/hosted/hosted_client.hpp>
#include <larkspan/desktop/hosted/hosted_forms.hpp>
#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/record_reader.hpp>

namespace larkspan::desktop::cloud {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;
namespace fs = std::filesystem;
namespace fields = zorvel::fields;

namespace {

std::unexpected<ZorvelError> orgs_refuse(std::string text) {
    return zorvel::fail(ZorvelError::invalid_command(std::move(text)));
}

constexpr HostedCallTexts k_list{
    "cloud account org list", "account org list", "an account org list"};
constexpr HostedCallTexts k_switch{
    "cloud account org switch", "account org switch", "an account org switch"};

// True when the field's text trips the shared secret detector; both reply checks below run their
// ids and names through it.
bool secret_text(const OrderedJson& record, std::string_view key) {
    return desktop_text_contains_secret_value(schema::text(record, key));
}

// Posts one org call and returns the reply as a schema-read record. The segment ends the path, so
// "list" goes to v1/auth/orgs/list under the endpoint. The first failing step ends the call with
// its error. Success here means only that the reply could be read; whether it was accepted and may
// be shown or stored is for the caller to check.
zorvel::Result<OrderedJson> orgs_post(const HostedCallTexts& texts,
                                      const std::string& endpoint,
                                      std::string_view segment,
                                      const std::string& token,
                                      const OrderedJson& body,
                                      const schema::Schema& reply) {
    ZORVEL_TRY_ASSIGN(
        const std::string url,
        hosted_path_url(endpoint, {"v1", "auth", "orgs", segment}, HostedQuery::keep, texts));
    ZORVEL_TRY_ASSIGN(
        const std::string text,
        hosted_request(texts, HostedMethod::post, url, token, zorvel::json::dump_compact(body)));
    // Handled by hand instead of with ZORVEL_TRY_ASSIGN because the schema error has to be
    // reworded with the texts of this call first.
    auto record = schema::read_text(text, reply);
    if (!record)
        return zorvel::fail(hosted_parse_error(texts, record.error()));
    return std::move(*record);
}

struct OrgListBody {
    bool include_inactive = false;
    std::optional<std::uint64_t> limit;
    // The cursor for the next page of orgs. It goes through non_empty_owned, so an empty string
    // from the input counts as no cursor.
    std::optional<std::string> after_org_id;
};

constexpr auto k_list_body_fields =
    std::tuple{fields::field("include_inactive", &OrgListBody::include_inactive),
               fields::field("limit", &OrgListBody::limit),
               fields::field("after_org_id", &OrgListBody::after_org_id)};

struct OrgSwitchBody {
    std::string org_id;
    std::optional<std::string> reason;
};

constexpr auto k_switch_body_fields = std::tuple{fields::field("org_id", &OrgSwitchBody::org_id),
                                                 fields::field("reason", &OrgSwitchBody::reason)};

// A page built from the hosted reply, which it holds as read.
struct OrgListPage {
    std::string endpoint;
    OrderedJson reply;
};

// The two session token flags are written as constant false, not copied. That holds because
// desktop_account_org_list_has_unsafe_material refuses a reply that sets either of them, so keep
// the two places in step.
constexpr auto k_list_page_fields =
    std::tuple{fields::field("endpoint", &OrgListPage::endpoint),
               schema::members(&OrgListPage::reply,
                               "accepted",
                               "account_id",
                               "current_org_id",
                               "current_session_prefix",
                               "include_inactive",
                               "limit",
                               "after_org_id",
                               "org_count",
                               "orgs",
                               "has_more",
                               "next_after_org_id"),
               fields::constant("session_tokens_returned", false),
               fields::constant("session_token_hashes_returned", false),
               larkspan::desktop::detail::k_hosted_token_flags,
               larkspan::desktop::detail::k_nothing_sent_or_returned,
               schema::undeclared_count_part(&OrgListPage::reply)};

// The switched session's page: the reply as read, and the saved profile that now holds the
// rotated session.
struct OrgSwitchPage {
    std::string endpoint;
    OrderedJson reply;
    // Comes from the profile store after the switch, not from the hosted reply.
    DesktopCloudAccessProfile saved_profile;
    std::uint64_t profile_count = 0;
};

// The held reply still contains session_token, and this table is what keeps it off the page:
// adding that name to the members would hand the token to the UI. The constants saying that the
// profile was updated and the token saved are true only because the page is built after
// replace_desktop_cloud_access_profile_session has succeeded.
constexpr auto k_switch_page_fields =
    std::tuple{fields::field("endpoint", &OrgSwitchPage::endpoint),
               schema::members(&OrgSwitchPage::reply,
                               "accepted",
                               "account_id",
                               "previous_org_id",
                               "org_id",
                               "previous_session_prefix",
                               "session_metadata"),
               fields::field("saved_profile", &OrgSwitchPage::saved_profile),
               fields::constant("saved_profile_updated", true),
               fields::field("profile_count", &OrgSwitchPage::profile_count),
               schema::member("session_token_returned_once", &OrgSwitchPage::reply),
               fields::constant("session_token_saved_to_keychain", true),
               fields::constant("session_token_returned_to_ui", false),
               fields::constant("session_token_hash_returned", false),
               larkspan::desktop::detail::k_hosted_token_flags,
               larkspan::desktop::detail::k_nothing_sent_or_returned,
               schema::undeclared_count_part(&OrgSwitchPage::reply)};

} // namespace

// Binds JSON keys to struct members through the table. Which credential is used, and whether it is
// a session token, is settled later in list_current_account_orgs_for_root.
zorvel::Result<DesktopCloudAccountOrgListInput>
decode_desktop_cloud_account_org_list_input(const Json& value) {
    using In = DesktopCloudAccountOrgListInput;
    static constexpr std::array<detail::RecordField<In>, 6> k_fields = {{
        {"endpoint", &In::endpoint},
        {"access_token", &In::access_token},
        {"access_profile_id", &In::access_profile_id},
        {"include_inactive", &In::include_inactive},
        {"limit", &In::limit},
        {"after_org_id", &In::after_org_id},
    }};
    return detail::read_record_fields(value, "DesktopCloudAccountOrgListInput", k_fields, 1);
}

// Covers the shape of the input only. The rules that a saved profile is needed, that a direct
// access token is refused and that the org id must be acceptable are applied in
// switch_current_account_org_for_root.
zorvel::Result<DesktopCloudAccountOrgSwitchInput>
decode_desktop_cloud_account_org_switch_input(const Json& value) {
    using In = DesktopCloudAccountOrgSwitchInput;
    static constexpr std::array<detail::RecordField<In>, 5> k_fields = {{
        {"endpoint", &In::endpoint},
        {"access_token", &In::access_token},
        {"access_profile_id", &In::access_profile_id},
        {"org_id", &In::org_id},
        {"reason", &In::reason},
    }};
    return detail::read_record_fields(value, "DesktopCloudAccountOrgSwitchInput", k_fields, 4);
}

// Returns true when the list reply must not be shown, be it for a contradiction or for
// secret-looking text. It expects a record already read with the list schema, since orgs,
// org_count and limit are indexed without a presence check.
bool desktop_account_org_list_has_unsafe_material(const OrderedJson& reply) {
    const auto& orgs = reply["orgs"];
    // The counts have to agree with the array. With 3 orgs, an org_count of 3 and a limit of 50
    // pass; an org_count of 4 is refused, and so is a limit of 2, because the service would have
    // sent more than it says it allows.
    if (!schema::flag(reply, "accepted") || reply["org_count"].get<std::uint64_t>() != orgs.size()
        || reply["limit"].get<std::uint64_t>() < orgs.size())
        return true;
    if (schema::any_flag(reply,
                         {"session_tokens_returned",
                          "session_token_hashes_returned",
                          "token_values_returned",
                          "token_hashes_returned",
                          "file_contents_returned",
                          "secret_values_returned"}))
        return true;
    // These texts are copied onto the page by k_list_page_fields, so they are scanned first.
    for (const auto key : {"account_id",
                           "current_org_id",
                           "current_session_prefix",
                           "after_org_id",
                           "next_after_org_id"})
        if (secret_text(reply, key))
            return true;
    for (const auto& org : orgs)
        if (secret_text(org, "org_id") || secret_text(org, "role") || secret_text(org, "org_name"))
            return true;
    return false;
}

// Returns true if a single condition fails. Unlike the list, this reply is meant to carry a token:
// session_token_returned_once must be set and session_token must be of kind "session". The ids in
// session_metadata must equal the top-level ones because the profile update takes the org id from
// the top level and the expiry from the metadata; a mismatch would store one session's expiry
// under another org.
bool desktop_account_org_switch_has_unsafe_material(const OrderedJson& reply) {
    const auto& metadata = reply["session_metadata"];
    return !schema::flag(reply, "accepted") || !schema::flag(reply, "session_token_returned_once")
           || desktop_cloud_access_token_kind(schema::text(reply, "session_token")) != "session"
           || schema::any_flag(
               reply,
               {"session_token_hash_returned", "file_contents_returned", "secret_values_returned"})
           || schema::text(metadata, "org_id") != schema::text(reply, "org_id")
           || schema::text(metadata, "account_id") != schema::text(reply, "account_id")
           || secret_text(reply, "account_id") || secret_text(reply, "previous_org_id")
           || secret_text(reply, "org_id") || secret_text(reply, "previous_session_prefix")
           || desktop_cloud_session_metadata_has_unsafe_text(metadata);
}

zorvel::Result<OrderedJson>
list_current_account_orgs_for_root(const fs::path& root,
                                   const DesktopCloudAccountOrgListInput& input) {
    ZORVEL_TRY_ASSIGN(const std::string endpoint, hosted_credential_endpoint(root, input.endpoint));
    // The nullopt sits where the session calls pass an org id: a listing is not tied to one org,
    // so none is given for finding the token.
    ZORVEL_TRY_ASSIGN(const std::string token,
                      resolve_desktop_cloud_access_token(root,
                                                         endpoint,
                                                         std::nullopt,
                                                         input.access_token,
                                                         input.access_profile_id,
                                                         "list account orgs"));
    // Checked before the request, so a token of another kind is not sent to the orgs endpoint.
    if (desktop_cloud_access_token_kind(token) != "session")
        return orgs_refuse("account org discovery requires a hosted session token");
    const OrgListBody body{
        input.include_inactive, input.limit, non_empty_owned(input.after_org_id)};
    ZORVEL_TRY_ASSIGN(OrderedJson reply,
                      orgs_post(k_list,
                                endpoint,
                                "list",
                                token,
                                fields::write(body, k_list_body_fields),
                                records::account_org_list_response()));
    if (desktop_account_org_list_has_unsafe_material(reply))
        return orgs_refuse(
            "cloud account org list returned unsafe token, file, secret, or metadata material; "
            "refusing to display");
    return fields::write(OrgListPage{endpoint, std::move(reply)}, k_list_page_fields);
}

// Runs its input checks first, then resolves the token, posts, screens the reply, stores the new
// session and builds the page. Nothing is written to the profile store unless all the earlier
// steps have passed.
zorvel::Result<OrderedJson>
switch_current_account_org_for_root(const fs::path& root,
                                    const DesktopCloudAccountOrgSwitchInput& input) {
    ZORVEL_TRY_ASSIGN(const std::string endpoint, hosted_credential_endpoint(root, input.endpoint));
    // A token passed in directly has no saved profile behind it, so there would be no place to
    // keep the session token that the switch returns.
    if (non_empty_owned(input.access_token))
        return orgs_refuse(
            "desktop org switch requires a saved hosted session profile so the rotated session "
            "can stay in the OS keychain");
    const auto profile_id = non_empty_owned(input.access_profile_id);
    if (!profile_id)
        return orgs_refuse("saved hosted session profile is required to switch orgs");
    ZORVEL_TRY_ASSIGN(const std::string org_id,
                      desktop_required_public_metadata(input.org_id, "org id"));
    // A missing or empty reason stays nullopt. One that is given must pass the same check as the
    // org id, and a failure ends the call instead of dropping the reason.
    std::optional<std::string> reason;
    if (const auto trimmed = non_empty_owned(input.reason)) {
        ZORVEL_TRY_ASSIGN(std::string checked,
                          desktop_required_public_metadata(*trimmed, "org switch reason"));
        reason = std::move(checked);
    }
    // No direct token is passed, so the token is looked up through the profile id, the same
    // profile that is overwritten after the switch.
    ZORVEL_TRY_ASSIGN(
        const std::string token,
        resolve_desktop_cloud_access_token(
            root, endpoint, std::nullopt, std::nullopt, profile_id, "switch account orgs"));
    if (desktop_cloud_access_token_kind(token) != "session")
        return orgs_refuse("account org switch requires a hosted session token");
    ZORVEL_TRY_ASSIGN(OrderedJson reply,
                      orgs_post(k_switch,
                                endpoint,
                                "switch",
                                token,
                                fields::write(OrgSwitchBody{org_id, reason}, k_switch_body_fields),
                                records::account_org_switch_response()));
    if (desktop_account_org_switch_has_unsafe_material(reply))
        return orgs_refuse(
            "cloud account org switch returned unsafe token, file, secret, or metadata material; "
            "refusing to store");
    // Must succeed before the page is built, as the page states that the profile was updated. The
    // org id and expiry come from the reply, which the check above has found to agree with its own
    // metadata.
    ZORVEL_TRY_ASSIGN(const auto replaced,
                      replace_desktop_cloud_access_profile_session(
                          root,
                          *profile_id,
                          endpoint,
                          schema::text(reply, "org_id"),
                          schema::text(reply, "session_token"),
                          schema::i64(reply["session_metadata"], "expires_at")));
    // The reply is moved only now; moving it earlier would leave nothing to read the token, org id
    // and expiry from.
    return fields::write(OrgSwitchPage{endpoint, std::move(reply), replaced.first, replaced.second},
                         k_switch_page_fields);
}

} // namespace larkspan::desktop::cloud
