/*
 * Inspects, renews and logs out the current hosted session. The three _for_root functions share
 * one path: prepare resolves endpoint, org and token, sessions_post sends the call and reads the
 * reply by schema, and the reply is screened against the org that was asked for. A constant
 * SessionCall supplies the path and wording that differ between them. Renewal and logout may then
 * change the saved profile, which happens only after the screening has passed. Last, a field table
 * for each call picks what goes from the reply onto the page.
 */
#include "hosted_records.hpp"

#include <zorvel/support/fields.hpp>

#include <array>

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

std::unexpected<ZorvelError> sessions_refuse(std::string text) {
    return zorvel::fail(ZorvelError::invalid_command(std::move(text)));
}

// Holds the four keys that read_access reads plus the one that belongs to renewal; the logout list
// below is built the same way.
constexpr std::array<std::string_view, 5> k_renew_fields = {
    "endpoint", "access_token", "access_profile_id", "org_id", "requested_ttl_seconds"};
constexpr std::array<std::string_view, 5> k_logout_fields = {
    "endpoint", "access_token", "access_profile_id", "org_id", "forget_saved_profile"};

// Reads the fields that the three session inputs have in common, stopping at the first error, so a
// bad endpoint is reported before a bad org_id. The token and the profile id are both optional
// here; prepare hands them on to the token resolver as they are.
zorvel::Result<DesktopCloudCurrentSessionInput> read_access(const detail::InputRecord& record) {
    DesktopCloudCurrentSessionInput input;
    ZORVEL_TRY_ASSIGN(input.endpoint, record.required_string("endpoint"));
    ZORVEL_TRY_ASSIGN(input.access_token, record.optional_string("access_token"));
    ZORVEL_TRY_ASSIGN(input.access_profile_id, record.optional_string("access_profile_id"));
    ZORVEL_TRY_ASSIGN(input.org_id, record.required_string("org_id"));
    return input;
}

// The fixed parts of one call. prepare uses operation and kind_refusal, sessions_post uses texts
// and path, and the _for_root functions use refusal. The views do not own their text; the three
// instances below point at string literals.
struct SessionCall {
    std::string_view operation;    // token resolution label
    std::string_view kind_refusal; // the credential is not a session token
    HostedCallTexts texts;
    // Last segment of the URL path, after v1/auth/sessions.
    std::string_view path;
    // Error text for a reply that fails the screening.
    std::string_view refusal;
};

// Filled by position. Four of the five members are string views, so two strings in the wrong order
// would still compile.
constexpr SessionCall k_current{"inspect current session",
                                "current session inspection requires a hosted session token",
                                {"cloud current session", "current session", "a current session"},
                                "current",
                                "cloud current session returned unsafe session, file, or secret "
                                "material; refusing to display"};
constexpr SessionCall k_renew{"renew current session",
                              "current session renewal requires a hosted session token",
                              {"cloud session renewal", "session renewal", "a session renewal"},
                              "renew",
                              "cloud session renewal returned unsafe session, file, or secret "
                              "material; refusing to display"};
constexpr SessionCall k_logout{"logout current session",
                               "current session logout requires a hosted session token",
                               {"cloud session logout", "session logout", "a session logout"},
                               "logout",
                               "cloud session logout returned unsafe session, file, or secret "
                               "material; refusing to display"};

// What a call needs before it can post. prepare returns one only when the endpoint and token were
// resolved, the org id is not empty and the token is of kind "session".
struct Prepared {
    std::string endpoint;
    std::string org_id;
    std::string token;
};

// The order is fixed by the token lookup, which takes both the resolved endpoint and the org id.
// All refusals here come before the session request is sent.
zorvel::Result<Prepared> prepare(const fs::path& root,
                                 const DesktopCloudCurrentSessionInput& input,
                                 const SessionCall& call) {
    Prepared p;
    ZORVEL_TRY_ASSIGN(p.endpoint, hosted_credential_endpoint(root, input.endpoint));
    // Stops an org id that is present but empty, which would otherwise reach the token lookup and
    // the body.
    const auto org = non_empty_str(input.org_id);
    if (!org)
        return sessions_refuse("org id is required");
    p.org_id = *org;
    ZORVEL_TRY_ASSIGN(p.token,
                      resolve_desktop_cloud_access_token(root,
                                                         p.endpoint,
                                                         p.org_id,
                                                         input.access_token,
                                                         input.access_profile_id,
                                                         call.operation));
    if (desktop_cloud_access_token_kind(p.token) != "session")
        return sessions_refuse(std::string(call.kind_refusal));
    return p;
}

// Posts to v1/auth/sessions plus the call's path, so k_renew goes to v1/auth/sessions/renew. As
// with the org calls, success means that the reply fits its schema, not that the service accepted
// the request.
zorvel::Result<OrderedJson> sessions_post(const Prepared& p,
                                          const SessionCall& call,
                                          const OrderedJson& body,
                                          const schema::Schema& reply) {
    ZORVEL_TRY_ASSIGN(
        const std::string url,
        hosted_path_url(
            p.endpoint, {"v1", "auth", "sessions", call.path}, HostedQuery::keep, call.texts));
    ZORVEL_TRY_ASSIGN(
        const std::string text,
        hosted_request(
            call.texts, HostedMethod::post, url, p.token, zorvel::json::dump_compact(body)));
    // The schema error is reworded with the texts of this call, so it cannot just be passed up by
    // ZORVEL_TRY_ASSIGN.
    auto record = schema::read_text(text, reply);
    if (!record)
        return zorvel::fail(hosted_parse_error(call.texts, record.error()));
    return std::move(*record);
}

// True if the reply itself reports returning tokens, hashes, file contents or secrets. Kept apart
// from session_reply_is_unsafe because logout needs it too.
bool reply_flags_set(const OrderedJson& reply) {
    return schema::any_flag(reply,
                            {"session_tokens_returned",
                             "session_token_hashes_returned",
                             "file_contents_returned",
                             "secret_values_returned"});
}

// Used for inspection and renewal, whose replies hold a session object. The org is compared twice:
// if org "a" was asked for and the top level says "a" but the session says "b", the reply is
// refused. Without the second comparison, renewal could write another org's expiry into the saved
// profile.
bool session_reply_is_unsafe(const OrderedJson& reply, const std::string& org_id) {
    return !schema::flag(reply, "accepted") || schema::text(reply, "org_id") != org_id
           || schema::text(reply["session"], "org_id") != org_id || reply_flags_set(reply)
           || desktop_cloud_session_metadata_has_unsafe_text(reply["session"]);
}

// The body of a session call.
struct SessionBody {
    std::string org_id;
    // Sent by renewal alone. The other two calls pass nullopt, and their body tables do not name
    // this field.
    std::optional<std::int64_t> requested_ttl_seconds;
};

constexpr auto k_current_body_fields = std::tuple{fields::field("org_id", &SessionBody::org_id)};

constexpr auto k_renew_body_fields =
    std::tuple{fields::field("org_id", &SessionBody::org_id),
               fields::field("requested_ttl_seconds", &SessionBody::requested_ttl_seconds),
               fields::constant("reason", std::string_view("desktop renew"))};

constexpr auto k_logout_body_fields =
    std::tuple{fields::field("org_id", &SessionBody::org_id),
               fields::constant("reason", std::string_view("desktop logout"))};

// A page built from the hosted reply, which it holds as read; `profile_changed` says whether
// the saved profile was updated (renew) or forgotten (logout).
struct SessionPage {
    std::string endpoint;
    OrderedJson reply;
    // Inspection leaves this and profile_count at their defaults, and its page table names
    // neither, so the false and the zero are not shown as results.
    bool profile_changed = false;
    std::uint64_t profile_count = 0;
};

using SessionsPage = SessionPage;

// Written as constants, so they do not follow the reply. For the two session token flags,
// reply_flags_set has already refused a reply that sets them.
constexpr auto k_result_flags = std::tuple{fields::constant("session_tokens_returned", false),
                                           fields::constant("session_token_hashes_returned", false),
                                           fields::constant("token_path_returned", false),
                                           larkspan::desktop::detail::k_nothing_sent_or_returned};

// accepted can be a constant because a reply without that flag is refused before a page is built.
// org_id is taken from the reply, which by then has been found equal to the requested one.
constexpr auto k_session_page_head_fields =
    std::tuple{fields::field("endpoint", &SessionsPage::endpoint),
               schema::member("org_id", &SessionsPage::reply),
               fields::constant("accepted", true)};

constexpr auto k_page_tail_fields =
    std::tuple{k_result_flags, schema::undeclared_count_part(&SessionsPage::reply)};

constexpr auto k_current_page_fields = std::tuple{k_session_page_head_fields,
                                                  schema::member("session", &SessionsPage::reply),
                                                  k_page_tail_fields};

// Shows the requested, granted and maximum lifetimes side by side, since the service may grant a
// different lifetime from the one requested.
constexpr auto k_renew_page_fields =
    std::tuple{k_session_page_head_fields,
               schema::members(&SessionsPage::reply,
                               "session",
                               "previous_expires_at",
                               "requested_ttl_seconds",
                               "granted_ttl_seconds",
                               "policy_max_ttl_seconds",
                               "renewed"),
               fields::field("saved_profile_updated", &SessionsPage::profile_changed),
               fields::field("profile_count", &SessionsPage::profile_count),
               k_page_tail_fields};

// revoked comes from the reply and saved_profile_forgotten from the local store. They are separate
// results: a session can be revoked while its profile is kept.
constexpr auto k_logout_page_fields =
    std::tuple{k_session_page_head_fields,
               schema::members(&SessionsPage::reply,
                               "session_prefix",
                               "revoked",
                               "provider_refresh_token_deleted",
                               "provider_revocation_attempted",
                               "provider_revocation_succeeded",
                               "provider_logout_url"),
               fields::field("saved_profile_forgotten", &SessionsPage::profile_changed),
               fields::field("profile_count", &SessionsPage::profile_count),
               k_page_tail_fields};

// Loads the store just to count its profiles, for renewals and logouts that change none. A store
// that fails to load makes the whole call fail, even though the hosted service has already
// answered.
zorvel::Result<std::uint64_t> saved_profile_count(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(const auto store, load_desktop_cloud_access_profile_store(root));
    return static_cast<std::uint64_t>(store.profiles.size());
}

} // namespace

zorvel::Result<DesktopCloudCurrentSessionInput>
decode_desktop_cloud_current_session_input(const Json& value) {
    static constexpr std::array<std::string_view, 4> k_fields = {
        "endpoint", "access_token", "access_profile_id", "org_id"};
    ZORVEL_TRY_ASSIGN(
        const auto record,
        detail::InputRecord::open(value, "DesktopCloudCurrentSessionInput", k_fields, 4));
    return read_access(record);
}

// Nests the shared fields under access. The requested lifetime is optional and is passed on
// unchanged to the request body.
zorvel::Result<DesktopCloudSessionRenewInput>
decode_desktop_cloud_session_renew_input(const Json& value) {
    ZORVEL_TRY_ASSIGN(
        const auto record,
        detail::InputRecord::open(value, "DesktopCloudSessionRenewInput", k_renew_fields, 4));
    DesktopCloudSessionRenewInput input;
    ZORVEL_TRY_ASSIGN(input.access, read_access(record));
    ZORVEL_TRY_ASSIGN(input.requested_ttl_seconds, record.optional_i64("requested_ttl_seconds"));
    return input;
}

zorvel::Result<DesktopCloudSessionLogoutInput>
decode_desktop_cloud_session_logout_input(const Json& value) {
    ZORVEL_TRY_ASSIGN(
        const auto record,
        detail::InputRecord::open(value, "DesktopCloudSessionLogoutInput", k_logout_fields, 4));
    DesktopCloudSessionLogoutInput input;
    ZORVEL_TRY_ASSIGN(input.access, read_access(record));
    // Asks for the saved profile to be dropped as well; logout acts on it only if the service
    // reports the session as revoked.
    ZORVEL_TRY_ASSIGN(input.forget_saved_profile, record.defaulted_bool("forget_saved_profile"));
    return input;
}

// Scans the session's text fields and then its scopes, and returns true at the first hit. The org
// switch check calls it too, on session_metadata, so a key added here tightens both.
bool desktop_cloud_session_metadata_has_unsafe_text(const OrderedJson& session) {
    for (const auto key : {"session_prefix", "account_id", "org_id", "role", "label"})
        if (desktop_text_contains_secret_value(schema::text(session, key)))
            return true;
    // Scopes may be missing or of another type, and then they are skipped. The order of the tests
    // matters: contains has to come before the lookup, because a const object cannot create a
    // missing key. Entries that are not strings are passed over, so in ["read", 7] only "read" is
    // scanned.
    if (session.is_object() && session.contains("scopes") && session["scopes"].is_array())
        for (const auto& scope : session["scopes"])
            if (scope.is_string() && desktop_text_contains_secret_value(scope.get<std::string>()))
                return true;
    return false;
}

// The plain form of the shared path: prepare, post, screen, write. It makes no update to the saved
// profile.
zorvel::Result<OrderedJson>
get_current_cloud_session_for_root(const fs::path& root,
                                   const DesktopCloudCurrentSessionInput& input) {
    ZORVEL_TRY_ASSIGN(const Prepared p, prepare(root, input, k_current));
    ZORVEL_TRY_ASSIGN(
        OrderedJson reply,
        sessions_post(p,
                      k_current,
                      fields::write(SessionBody{p.org_id, std::nullopt}, k_current_body_fields),
                      records::current_session_response()));
    if (session_reply_is_unsafe(reply, p.org_id))
        return sessions_refuse(std::string(k_current.refusal));
    return fields::write(SessionPage{p.endpoint, std::move(reply)}, k_current_page_fields);
}

// Renews the session at the service first and then brings the saved profile's expiry into line.
// The update comes last because the new expiry is known only from the reply.
zorvel::Result<OrderedJson>
renew_current_cloud_session_for_root(const fs::path& root,
                                     const DesktopCloudSessionRenewInput& input) {
    ZORVEL_TRY_ASSIGN(const Prepared p, prepare(root, input.access, k_renew));
    const SessionBody body{p.org_id, input.requested_ttl_seconds};
    ZORVEL_TRY_ASSIGN(OrderedJson reply,
                      sessions_post(p,
                                    k_renew,
                                    fields::write(body, k_renew_body_fields),
                                    records::session_renew_response()));
    if (session_reply_is_unsafe(reply, p.org_id))
        return sessions_refuse(std::string(k_renew.refusal));
    bool updated = false;
    std::uint64_t count = 0;
    // With a token passed in directly there is no saved profile to update, so the else branch only
    // fetches the count. The dereference of the profile id below relies on this test having found
    // one.
    if (desktop_cloud_access_is_profile_backed(input.access.access_token,
                                               input.access.access_profile_id)) {
        ZORVEL_TRY_ASSIGN(const auto done,
                          update_desktop_cloud_access_profile_expiry(
                              root,
                              *non_empty_owned(input.access.access_profile_id),
                              p.endpoint,
                              p.org_id,
                              schema::i64(reply["session"], "expires_at")));
        updated = done.first;
        count = done.second;
    } else {
        // Assigns to the outer count, so the page shows the number of profiles on this branch too.
        ZORVEL_TRY_ASSIGN(count, saved_profile_count(root));
    }
    // Moves the reply last, since expires_at was still read from it above.
    return fields::write(SessionPage{p.endpoint, std::move(reply), updated, count},
                         k_renew_page_fields);
}

// Ends the session at the service, then forgets the saved profile if that was asked for and the
// session was really revoked.
zorvel::Result<OrderedJson>
logout_current_cloud_session_for_root(const fs::path& root,
                                      const DesktopCloudSessionLogoutInput& input) {
    ZORVEL_TRY_ASSIGN(const Prepared p, prepare(root, input.access, k_logout));
    ZORVEL_TRY_ASSIGN(
        OrderedJson reply,
        sessions_post(p,
                      k_logout,
                      fields::write(SessionBody{p.org_id, std::nullopt}, k_logout_body_fields),
                      records::session_logout_response()));
    // Logout has its own checks because its reply is read for a session_prefix, not a session
    // object. The prefix is scanned since it goes onto the page.
    if (!schema::flag(reply, "accepted") || schema::text(reply, "org_id") != p.org_id
        || reply_flags_set(reply)
        || desktop_text_contains_secret_value(schema::text(reply, "session_prefix")))
        return sessions_refuse(std::string(k_logout.refusal));
    bool forgotten = false;
    std::uint64_t count = 0;
    // Three things must hold: the service says revoked, the input asks to forget, and the
    // credential came from a saved profile. If revoked is false while forget_saved_profile is
    // true, the profile stays, forgotten remains false and the count is read from the store.
    // Dropping the first test would discard a credential whose session may still be live.
    if (schema::flag(reply, "revoked") && input.forget_saved_profile
        && desktop_cloud_access_is_profile_backed(input.access.access_token,
                                                  input.access.access_profile_id)) {
        ZORVEL_TRY_ASSIGN(
            const auto done,
            forget_desktop_cloud_access_profile_for_root(root, *input.access.access_profile_id));
        forgotten = done.forgotten;
        count = done.profile_count;
    } else {
        ZORVEL_TRY_ASSIGN(count, saved_profile_count(root));
    }
    return fields::write(SessionPage{p.endpoint, std::move(reply), forgotten, count},
                         k_logout_page_fields);
}

} // namespace larkspan::desktop::cloud
