/*
 * Runs an OIDC sign-in against a hosted endpoint in three calls: read the login config, start a
 * login, and complete its callback. Each one requests a path under v1/auth/login, reads the reply
 * against a schema, refuses it when its flags or texts show secret material, and writes a record
 * for the page. Start files the login in a process-wide map under the state found in the
 * authorization URL, and the callback must find it there, so the two must run in that order within
 * one process. When a session was minted, the callback saves its token in an access profile under
 * the root and takes it out of the reply before the page record is built.
 */
#include "hosted_records.hpp"

#include <zorvel/support/clock.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <map>
#include <mutex>

#include <larkspan/desktop/cloud_access/sessions.hpp>
#include <larkspan/desktop/cloud_access/sign_in.hpp>
#include <larkspan/desktop/hosted/access_profiles.hpp>
#include <larkspan/desktop/hosted/hosted_client.hpp>
#include <larkspan/desktop/hosted/hosted_forms.hpp>
#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/page_inputs/url.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::cloud {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;
namespace fs = std::filesystem;
namespace fields = zorvel::fields;

namespace {

// The returned std::unexpected converts to a Result of whatever value type the caller has, so one
// helper serves functions that return strings, JSON and optionals.
std::unexpected<ZorvelError> sign_in_refuse(std::string text) {
    return zorvel::fail(ZorvelError::invalid_command(std::move(text)));
}

constexpr HostedCallTexts k_config{"cloud auth login config", "auth login", "an auth login config"};
constexpr HostedCallTexts k_start{"cloud auth login start", "auth login", "an auth login start"};
constexpr HostedCallTexts k_callback{
    "cloud auth login callback", "auth callback", "an auth login callback"};

// The refusal texts are fixed and quote nothing from the refused reply, so the text that caused a
// refusal is not shown by the refusal itself.
constexpr std::string_view k_config_refusal =
    "cloud auth login config returned sensitive material; refusing to display";
constexpr std::string_view k_start_refusal =
    "cloud auth login start returned unsafe browser, file, or secret material; refusing to open";
constexpr std::string_view k_callback_refusal = "cloud auth login callback returned unsafe token, "
                                                "file, or secret material; refusing to display";
// Given both for an unknown state and for a known state sent with another endpoint, so the answer
// does not tell the two apart.
constexpr std::string_view k_unknown_callback =
    "sign-in callback does not match a sign-in started in this window; start sign-in again";

// These names are used twice: config_flags_set refuses a reply that has one of them set, and
// k_config_flag_members copies them onto the config and start pages. A name added here changes
// both, and the array size must grow with it.
constexpr std::array<std::string_view, 6> k_config_flags = {"client_secret_returned",
                                                            "provider_metadata_returned",
                                                            "token_values_returned",
                                                            "user_claims_returned",
                                                            "file_contents_returned",
                                                            "secret_values_returned"};

// One set flag is enough. The config check runs this on the reply and again on its nested `oidc`
// object, so it must work on either record.
bool config_flags_set(const OrderedJson& record) {
    for (const auto key : k_config_flags)
        if (schema::flag(record, key))
            return true;
    return false;
}

// Logins started by this process, by their state: the callback must name one of them.
struct PendingLogin {
    // The endpoint as checked_hosted_endpoint returned it. The callback's endpoint goes through
    // the same function before the two are compared for equality.
    std::string endpoint;
    // Taken from the start reply. The callback reply must carry the same id, or it is refused.
    std::string login_id;
    // On the scale of clock::unix_timestamp, and already expired at the moment it names: with 1000
    // here, a callback at 999 goes on and one at 1000 is refused.
    std::int64_t expires_at = 0;
};

// Hold `lock` for every read or change of `by_state`; start, callback and clear may run on
// different threads.
struct PendingLogins {
    std::mutex lock;
    std::map<std::string, PendingLogin> by_state;
};

// A function-local static is built on first use, with thread-safe initialization, and then shared
// by all callers for the life of the process. Nothing is written to disk, so a restart forgets the
// started logins.
PendingLogins& pending_logins() {
    static PendingLogins logins;
    return logins;
}

// Gives the first non-empty `state` value in the query. With the pairs state="" and state="abc"
// the empty one is passed over and the result is "abc". A URL that does not parse, has no query or
// has no such pair gives nullopt.
std::optional<std::string> authorization_state(const std::string& url) {
    const auto parsed = parse_absolute_url(url);
    if (!parsed || !parsed->has_query)
        return std::nullopt;
    for (const auto& [key, value] : form_decode_pairs(parsed->query))
        if (key == "state" && !value.empty())
            return value;
    return std::nullopt;
}

// The path shared by the three login calls: build the URL from `last_segment`, send the request,
// read the text against `reply`. The first step that fails ends the call with its error, and
// `texts` supplies the wording for each step.
zorvel::Result<OrderedJson> call(const HostedCallTexts& texts,
                                 const std::string& endpoint,
                                 std::string_view last_segment,
                                 HostedMethod method,
                                 const std::optional<std::string>& body,
                                 const schema::Schema& reply) {
    ZORVEL_TRY_ASSIGN(
        const std::string url,
        hosted_path_url(
            endpoint, {"v1", "auth", "login", last_segment}, HostedQuery::remove, texts));
    // The nullopt stands where other hosted calls pass an access token. No session exists yet
    // during sign-in, which is why the pages state request_authenticated as false.
    ZORVEL_TRY_ASSIGN(const std::string text,
                      hosted_request(texts, method, url, std::nullopt, body));
    auto record = schema::read_text(text, reply);
    if (!record)
        return zorvel::fail(hosted_parse_error(texts, record.error()));
    return std::move(*record);
}

// A sign-in page built from the hosted reply, which it holds as read.
struct LoginPage {
    std::string endpoint;
    OrderedJson reply;
};

// The reply's own config flags, as it sent them.
constexpr auto k_config_flag_members = std::apply(
    [](auto... keys) { return schema::members(&LoginPage::reply, keys...); }, k_config_flags);

// The whole reply goes under "auth_login" and its config flags are repeated at the top level. By
// the time this is written, a reply with one of those flags set has been refused.
constexpr auto k_config_page_fields = std::tuple{fields::field("endpoint", &LoginPage::endpoint),
                                                 fields::field("auth_login", &LoginPage::reply),
                                                 fields::constant("request_authenticated", false),
                                                 k_config_flag_members,
                                                 schema::undeclared_count_part(&LoginPage::reply)};

// The config page's fields plus two more. authorization_url_returned can be a constant because a
// start reply whose URL does not parse is refused before this table is used, while
// code_verifier_returned is copied from the reply.
constexpr auto k_start_page_fields =
    std::tuple{fields::field("endpoint", &LoginPage::endpoint),
               fields::field("auth_login", &LoginPage::reply),
               fields::constant("request_authenticated", false),
               fields::constant("authorization_url_returned", true),
               schema::member("code_verifier_returned", &LoginPage::reply),
               k_config_flag_members,
               schema::undeclared_count_part(&LoginPage::reply)};

// The JSON sent to the callback path. The caller makes sure that `code` or `error` is present
// before it builds one; both may be.
struct CallbackBody {
    std::string state;
    std::optional<std::string> code;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};

// Only the state is certain to have a value, so it is a plain field and the three optional texts
// go through field_or_absent.
constexpr auto k_callback_body_fields =
    std::tuple{fields::field("state", &CallbackBody::state),
               fields::field_or_absent("code", &CallbackBody::code),
               fields::field_or_absent("error", &CallbackBody::error),
               fields::field_or_absent("error_description", &CallbackBody::error_description)};

// The callback's page: the reply as read (its session token taken out), and the profile
// that keeps a minted session.
struct CallbackPage {
    std::string endpoint;
    OrderedJson reply;
    // Set only when the reply minted a session and its profile was saved;
    // session_token_saved_to_keychain is worked out from its presence.
    std::optional<DesktopCloudAccessProfile> saved_profile;
    // The count the save reported, or the size of the loaded store when nothing was saved.
    std::uint64_t profile_count = 0;
};

// Reply members are named one by one here, not passed on whole as on the other two pages, so a new
// reply member stays off the page until it is listed. `session_token` must not be added: it has
// been erased from the reply by then.
constexpr auto k_callback_page_fields = std::tuple{
    fields::field("endpoint", &CallbackPage::endpoint),
    schema::members(&CallbackPage::reply,
                    "accepted",
                    "login_id",
                    "status",
                    "flow",
                    "grant_type",
                    "token_endpoint_configured",
                    "jwks_uri_configured",
                    "token_exchange_attempted",
                    "token_response_received",
                    "access_token_received",
                    "id_token_received",
                    "id_token_validation_attempted",
                    "id_token_verified",
                    "subject_identifier_received",
                    "refresh_token_received",
                    "provider_refresh_configured",
                    "provider_token_revocation_configured",
                    "rp_initiated_logout_configured",
                    "provider_refresh_token_persisted",
                    "provider_refresh_token_returned",
                    "provider_logout_url_returned",
                    "expires_in",
                    "session_minting_configured",
                    "session_minted",
                    "session_token_returned_once"),
    schema::member_or_absent("session_metadata", &CallbackPage::reply),
    fields::field_or_absent("saved_profile", &CallbackPage::saved_profile),
    fields::field("profile_count", &CallbackPage::profile_count),
    fields::computed("session_token_saved_to_keychain",
                     [](const CallbackPage& p) { return p.saved_profile.has_value(); }),
    fields::constant("session_token_returned_to_ui", false),
    schema::members(&CallbackPage::reply,
                    "session_token_hash_returned",
                    "authorization_code_returned",
                    "code_verifier_returned",
                    "client_secret_returned",
                    "provider_metadata_returned",
                    "token_values_returned",
                    "user_claims_returned"),
    larkspan::desktop::detail::k_hosted_token_flags,
    schema::members(&CallbackPage::reply, "file_contents_returned", "secret_values_returned"),
    schema::undeclared_count_part(&CallbackPage::reply)};

} // namespace

zorvel::Result<DesktopAuthLoginConfigInput>
decode_desktop_auth_login_config_input(const Json& value) {
    using In = DesktopAuthLoginConfigInput;
    // The array size is written by hand. A new input field needs its row and a larger size
    // together, since an extra row does not compile and a missing one leaves a blank entry.
    static constexpr std::array<detail::RecordField<In>, 1> k_fields = {{
        {"endpoint", &In::endpoint},
    }};
    return detail::read_record_fields(value, "DesktopAuthLoginConfigInput", k_fields, 1);
}

zorvel::Result<DesktopAuthLoginCallbackInput>
decode_desktop_auth_login_callback_input(const Json& value) {
    using In = DesktopAuthLoginCallbackInput;
    static constexpr std::array<detail::RecordField<In>, 6> k_fields = {{
        {"endpoint", &In::endpoint},
        {"state", &In::state},
        {"code", &In::code},
        {"error", &In::error},
        {"error_description", &In::error_description},
        {"label", &In::label},
    }};
    return detail::read_record_fields(value, "DesktopAuthLoginCallbackInput", k_fields, 2);
}

// Trims first, then judges the trimmed text, which is also what is returned. A value of spaces
// alone counts as missing, not as invalid. The error names the field through `name` and never
// repeats the value.
zorvel::Result<std::string> normalize_desktop_oidc_callback_value(std::string_view value,
                                                                  std::string_view name,
                                                                  std::size_t max_bytes) {
    const std::string trimmed(zorvel::text::trim(value));
    if (trimmed.empty())
        return sign_in_refuse(detail::format_text("{} is required", name));
    // The limit is inclusive and counts bytes, not characters: with a limit of 512, a text of 512
    // bytes passes and one of 513 is refused, and a two-byte UTF-8 character uses up two.
    if (trimmed.size() > max_bytes || zorvel::text::has_control_character(trimmed))
        return sign_in_refuse(detail::format_text("{} is invalid", name));
    return trimmed;
}

// Looks at the flags of the reply, then at those of its `oidc` object, and last at the text of the
// authorization endpoint. True means the reply must not be shown.
bool auth_login_config_has_unsafe_material(const OrderedJson& reply) {
    if (config_flags_set(reply))
        return true;
    // Without an `oidc` object the top-level flags alone decide; the nested reads below need the
    // object to be there.
    if (!schema::has(reply, "oidc"))
        return false;
    const OrderedJson& oidc = reply["oidc"];
    return config_flags_set(oidc)
           || desktop_text_contains_secret_value(schema::text(oidc, "authorization_endpoint"));
}

// Decides whether the authorization URL may reach the page. It goes from flags to whole texts to
// the parsed URL, and anything it cannot parse counts as unsafe. start_auth_login calls it before
// it records the login, so a refused reply leaves no pending entry.
bool auth_login_start_has_unsafe_material(const OrderedJson& reply) {
    if (schema::flag(reply, "code_verifier_returned") || config_flags_set(reply))
        return true;
    const std::string url = schema::text(reply, "authorization_url");
    if (desktop_text_contains_secret_value(schema::text(reply, "authorization_endpoint"))
        || desktop_text_contains_secret_value(url))
        return true;
    // The URL is meant for a browser, so only web schemes pass; a `file` URL, for instance, is
    // refused.
    const auto parsed = parse_absolute_url(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
        return true;
    // Matched as parts of a parameter name, so `id_token_hint` is caught by "id_token". Keep the
    // entries in lower case, because the name is lowered before the search.
    static constexpr std::array<std::string_view, 8> k_words = {"access_token",
                                                                "id_token",
                                                                "refresh_token",
                                                                "client_secret",
                                                                "password",
                                                                "secret",
                                                                "credential",
                                                                "cipher"};
    // Names are compared with the word list and values go through the secret screen. An ordinary
    // `state` or `code_challenge` name matches none of the words, so only its value can cause a
    // refusal.
    for (const auto& [key, value] : form_decode_pairs(parsed->query)) {
        const std::string lowered = zorvel::text::ascii_lower(key);
        for (const auto word : k_words)
            if (lowered.find(word) != std::string::npos)
                return true;
        if (desktop_text_contains_secret_value(value))
            return true;
    }
    return false;
}

// Beyond the flags and the metadata text, this checks that the reply agrees with itself about the
// session: the token, its metadata and session_minted have to fit together. The callback code
// relies on that agreement when it saves the profile.
bool auth_login_callback_has_unsafe_material(const OrderedJson& reply) {
    if (config_flags_set(reply)
        || schema::any_flag(reply,
                            {"authorization_code_returned",
                             "code_verifier_returned",
                             "session_token_hash_returned",
                             "provider_refresh_token_persisted",
                             "provider_refresh_token_returned",
                             "provider_logout_url_returned"}))
        return true;
    const bool has_metadata = schema::has(reply, "session_metadata");
    if (has_metadata && desktop_cloud_session_metadata_has_unsafe_text(reply["session_metadata"]))
        return true;
    const bool minted = schema::flag(reply, "session_minted");
    const bool has_token = schema::has(reply, "session_token");
    // With no session minted, a token in the reply is a contradiction, so its presence alone makes
    // the reply unsafe.
    if (!minted)
        return has_token;
    // A minted session needs all four: the returned-once flag, a token, a token of the "session"
    // kind, and metadata. The callback later dereferences the token and reads the metadata with no
    // check of its own, so loosening this line would break it.
    return !schema::flag(reply, "session_token_returned_once") || !has_token
           || desktop_cloud_access_token_kind(schema::text(reply, "session_token")) != "session"
           || !has_metadata;
}

zorvel::Result<OrderedJson> get_auth_login_config(const DesktopAuthLoginConfigInput& input) {
    ZORVEL_TRY_ASSIGN(const std::string endpoint, checked_hosted_endpoint(input.endpoint));
    ZORVEL_TRY_ASSIGN(OrderedJson reply,
                      call(k_config,
                           endpoint,
                           "config",
                           HostedMethod::get,
                           std::nullopt,
                           records::auth_login_config_response()));
    // The check must come before the page is written, because the page carries the reply whole.
    if (auth_login_config_has_unsafe_material(reply))
        return sign_in_refuse(std::string(k_config_refusal));
    return fields::write(LoginPage{endpoint, std::move(reply)}, k_config_page_fields);
}

// Starts a login with an empty JSON object as the body and remembers it for the callback. When the
// authorization URL has no state the page is still returned but nothing is remembered, so no
// callback can complete that login.
zorvel::Result<OrderedJson> start_auth_login(const DesktopAuthLoginStartInput& input) {
    ZORVEL_TRY_ASSIGN(const std::string endpoint, checked_hosted_endpoint(input.endpoint));
    ZORVEL_TRY_ASSIGN(OrderedJson reply,
                      call(k_start,
                           endpoint,
                           "start",
                           HostedMethod::post,
                           std::string("{}"),
                           records::auth_login_start_response()));
    if (auth_login_start_has_unsafe_material(reply))
        return sign_in_refuse(std::string(k_start_refusal));
    if (const auto state = authorization_state(schema::text(reply, "authorization_url"))) {
        auto& pending = pending_logins();
        std::lock_guard guard(pending.lock);
        const std::int64_t now = zorvel::clock::unix_timestamp();
        // Abandoned logins are cleared out on each recorded start, which keeps the map from
        // growing with sign-ins that never came back.
        std::erase_if(pending.by_state,
                      [now](const auto& entry) { return entry.second.expires_at <= now; });
        // Assignment through the key replaces an earlier login with the same state, so the latest
        // start wins.
        pending.by_state[*state] = PendingLogin{
            endpoint, schema::text(reply, "login_id"), schema::i64(reply, "expires_at")};
    }
    return fields::write(LoginPage{endpoint, std::move(reply)}, k_start_page_fields);
}

// Checks the typed values, takes the pending login out of the map, calls the service, checks the
// reply, saves a minted session and builds the page. The local checks come first so that a
// malformed callback does not use up its login.
zorvel::Result<OrderedJson>
complete_auth_login_callback_for_root(const fs::path& root,
                                      const DesktopAuthLoginCallbackInput& input) {
    ZORVEL_TRY_ASSIGN(const std::string endpoint, checked_hosted_endpoint(input.endpoint));
    ZORVEL_TRY_ASSIGN(
        const std::string state,
        normalize_desktop_oidc_callback_value(input.state, "OIDC callback state", 512));
    // An absent or empty value stays absent and is no error; a present one must pass the same
    // rules as the state. This keeps "is required" from being raised for a field that may be left
    // out.
    const auto optional_value =
        [](const std::optional<std::string>& value,
           std::string_view name,
           std::size_t limit) -> zorvel::Result<std::optional<std::string>> {
        const auto present = non_empty_owned(value);
        if (!present)
            return std::optional<std::string>();
        ZORVEL_TRY_ASSIGN(std::string normalized,
                          normalize_desktop_oidc_callback_value(*present, name, limit));
        return std::optional<std::string>(std::move(normalized));
    };
    ZORVEL_TRY_ASSIGN(const auto code, optional_value(input.code, "OIDC callback code", 4096));
    ZORVEL_TRY_ASSIGN(const auto error, optional_value(input.error, "OIDC callback error", 256));
    ZORVEL_TRY_ASSIGN(
        const auto description,
        optional_value(input.error_description, "OIDC callback error description", 512));
    // An error without a code is a valid callback and is passed on to the service; only a callback
    // with neither is refused here.
    if (!code && !error)
        return sign_in_refuse("OIDC callback requires a code or error");

    // Only a login started here, for this endpoint, is completed; a state is used once.
    PendingLogin login;
    {
        // The lock is held for this block only, so the hosted call below does not block other
        // sign-ins.
        auto& pending = pending_logins();
        std::lock_guard guard(pending.lock);
        const auto it = pending.by_state.find(state);
        // A wrong endpoint returns before the erase, so the login stays pending for the endpoint
        // it was started at.
        if (it == pending.by_state.end() || it->second.endpoint != endpoint)
            return sign_in_refuse(std::string(k_unknown_callback));
        // Copied out first, because the erase below invalidates the iterator.
        login = it->second;
        // Erased before the service is called: of two callbacks with one state only the first gets
        // through, and a failure after this point means starting sign-in again.
        pending.by_state.erase(it);
    }
    // Checked again here because start drops expired entries only when another login is recorded.
    if (login.expires_at <= zorvel::clock::unix_timestamp())
        return sign_in_refuse("sign-in has expired; start sign-in again");

    const CallbackBody body{state, code, error, description};
    ZORVEL_TRY_ASSIGN(OrderedJson reply,
                      call(k_callback,
                           endpoint,
                           "callback",
                           HostedMethod::post,
                           zorvel::json::dump_compact(fields::write(body, k_callback_body_fields)),
                           records::auth_login_callback_response()));
    // The login_id comparison ties the reply to the login that was started, so a clean reply for
    // another login is refused too.
    if (auth_login_callback_has_unsafe_material(reply)
        || schema::text(reply, "login_id") != login.login_id)
        return sign_in_refuse(std::string(k_callback_refusal));

    const bool minted = schema::flag(reply, "session_minted");
    std::optional<std::string> token;
    // The token moves into a local and leaves the reply here, ahead of the page, since the reply
    // itself is moved into the page.
    if (reply.contains("session_token")) {
        token = reply["session_token"].get<std::string>();
        reply.erase("session_token");
    }
    ZORVEL_TRY_ASSIGN(const auto store, load_desktop_cloud_access_profile_store(root));
    // Stands as the final count when no session was minted; a save replaces it with its own.
    std::uint64_t count = store.profiles.size();
    std::optional<DesktopCloudAccessProfile> saved;
    if (minted) {
        // Read without a check because a minted reply without metadata was refused above.
        const OrderedJson& metadata = reply["session_metadata"];
        DesktopCloudAccessProfileSaveInput save;
        save.endpoint = endpoint;
        save.org_id = schema::text(metadata, "org_id");
        // The label typed on the page comes first, then the one in the session metadata, then the
        // fixed "OIDC sign-in". With no typed label and "Work" in the metadata, the profile is
        // saved as "Work".
        save.label = non_empty_owned(input.label);
        if (!save.label)
            save.label = schema::has(metadata, "label") ? schema::text(metadata, "label")
                                                        : std::string("OIDC sign-in");
        save.expires_at = schema::i64(metadata, "expires_at");
        // Holds a value here: the reply check refuses a minted session that has no token.
        save.access_token = *token;
        ZORVEL_TRY_ASSIGN(auto done, save_desktop_cloud_access_profile_for_root(root, save));
        saved = std::move(done.profile);
        count = done.profile_count;
    }

    return fields::write(CallbackPage{endpoint, std::move(reply), std::move(saved), count},
                         k_callback_page_fields);
}

// Makes callbacks for logins started so far fail as unknown. A callback that has already taken its
// login out of the map works on its own copy and carries on.
void clear_pending_auth_logins() {
    auto& pending = pending_logins();
    std::lock_guard guard(pending.lock);
    pending.by_state.clear();
}

} // namespace larkspan::desktop::cloud
