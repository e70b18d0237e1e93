/*
 * Describes, field by field, the JSON records exchanged for hosted sessions, organisations and
 * sign-in. An entry gives a key, its kind, and optionally how absence is treated and the schema of
 * a nested record. Each function builds its schema on the first call, in a static that C++
 * initialises once even with several threads, and returns a reference to it. Response schemas hold
 * pointers to the schemas they nest, so building an outer one first builds the inner ones; the
 * nesting must stay free of cycles, since re-entering a static's own initialisation is undefined.
 */
#include "hosted_records.hpp"

namespace larkspan::desktop::cloud::records {

using schema::Kind;
using schema::Presence;
using schema::Schema;

namespace {

// Short names for the presence rules used in the tables. k_hosted_req is written out just where a
// nested schema follows, because the presence comes before it in the entry and cannot be skipped.
// k_omit and k_hosted_null are two different kinds of optional, so swapping one for the other
// changes the record's form.
constexpr auto k_hosted_req = Presence::required;
constexpr auto k_omit = Presence::optional_omit;
constexpr auto k_hosted_null = Presence::optional_null;
constexpr auto k_false = Presence::default_false;

} // namespace

// Nested by the current-session, renewal, organisation-switch and login-callback responses, so a
// change to a field here changes all four. It identifies a session by its prefix and has no field
// for the token itself. A session with no label, no revocation and no recorded use still fits, as
// those three fields are k_omit.
const Schema& session_metadata() {
    static const Schema k{"DesktopCloudSessionMetadata",
                          {{"session_prefix", Kind::string},
                           {"account_id", Kind::string},
                           {"org_id", Kind::string},
                           {"role", Kind::string},
                           {"scopes", Kind::strings},
                           {"label", Kind::string, k_omit},
                           {"created_at", Kind::i64},
                           {"expires_at", Kind::i64},
                           {"revoked_at", Kind::i64, k_omit},
                           {"last_used_at", Kind::i64, k_omit}}};
    // The static lives until the program ends and its address never changes, which is what lets
    // other schemas keep a pointer to it.
    return k;
}

// The four flags at the end state what the reply carried. The schema asks that they be booleans
// but does not ask for false, so a reader that depends on their value has to test it.
const Schema& current_session_response() {
    static const Schema k{"DesktopCloudCurrentSessionResponse",
                          {{"accepted", Kind::boolean},
                           {"org_id", Kind::string},
                           {"session", Kind::record, k_hosted_req, &session_metadata()},
                           {"session_tokens_returned", Kind::boolean},
                           {"session_token_hashes_returned", Kind::boolean},
                           {"file_contents_returned", Kind::boolean},
                           {"secret_values_returned", Kind::boolean}}};
    return k;
}

// Requested, granted and policy maximum lifetimes are separate fields, so a reply can show 7200
// requested, 3600 granted and a maximum of 3600. Nothing here compares them. The earlier expiry is
// kept next to the renewed session's own expires_at: 1000 before and 4600 after means the end
// moved by 3600.
const Schema& session_renew_response() {
    static const Schema k{"DesktopCloudSessionRenewResponse",
                          {{"accepted", Kind::boolean},
                           {"org_id", Kind::string},
                           {"session", Kind::record, k_hosted_req, &session_metadata()},
                           {"previous_expires_at", Kind::i64},
                           {"requested_ttl_seconds", Kind::i64},
                           {"granted_ttl_seconds", Kind::i64},
                           {"policy_max_ttl_seconds", Kind::i64},
                           {"renewed", Kind::boolean},
                           {"session_tokens_returned", Kind::boolean},
                           {"session_token_hashes_returned", Kind::boolean},
                           {"file_contents_returned", Kind::boolean},
                           {"secret_values_returned", Kind::boolean}}};
    return k;
}

// Gives just the session prefix, not the nested session record. The three provider flags default
// to false, so a reply that leaves them out still fits and reads as nothing deleted, attempted or
// succeeded. The attempt and its success are separate, so a failed revocation can be told from one
// that was never tried.
const Schema& session_logout_response() {
    static const Schema k{"DesktopCloudSessionLogoutResponse",
                          {{"accepted", Kind::boolean},
                           {"org_id", Kind::string},
                           {"session_prefix", Kind::string},
                           {"revoked", Kind::boolean},
                           {"provider_refresh_token_deleted", Kind::boolean, k_false},
                           {"provider_revocation_attempted", Kind::boolean, k_false},
                           {"provider_revocation_succeeded", Kind::boolean, k_false},
                           {"provider_logout_url", Kind::string, k_hosted_null},
                           {"session_tokens_returned", Kind::boolean},
                           {"session_token_hashes_returned", Kind::boolean},
                           {"file_contents_returned", Kind::boolean},
                           {"secret_values_returned", Kind::boolean}}};
    return k;
}

// One row of the organisation list. Membership and organisation each have their own disabled time,
// so either can be switched off while the other is not, and a reader has to look at both to tell
// whether the row is active.
const Schema& account_org_membership() {
    static const Schema k{"DesktopCloudAccountOrgMembershipMetadata",
                          {{"org_id", Kind::string},
                           {"org_name", Kind::string, k_omit},
                           {"role", Kind::string},
                           {"membership_created_at", Kind::i64},
                           {"org_created_at", Kind::i64},
                           {"membership_disabled_at", Kind::i64, k_omit},
                           {"org_disabled_at", Kind::i64, k_omit},
                           {"is_current_org", Kind::boolean}}};
    return k;
}

// Pages by organisation id: after_org_id is the cursor this page started from and
// next_after_org_id the one to continue from. Both may be null, so a page with nothing before or
// after it still fits. The schema does not tie has_more to the next cursor, nor org_count to the
// length of orgs.
const Schema& account_org_list_response() {
    static const Schema k{"DesktopCloudAccountOrgListResponse",
                          {{"accepted", Kind::boolean},
                           {"account_id", Kind::string},
                           {"current_org_id", Kind::string},
                           {"current_session_prefix", Kind::string},
                           {"include_inactive", Kind::boolean},
                           {"limit", Kind::u64},
                           {"after_org_id", Kind::string, k_hosted_null},
                           {"org_count", Kind::u64},
                           {"orgs", Kind::records, k_hosted_req, &account_org_membership()},
                           {"has_more", Kind::boolean},
                           {"next_after_org_id", Kind::string, k_hosted_null},
                           {"session_tokens_returned", Kind::boolean},
                           {"session_token_hashes_returned", Kind::boolean},
                           {"token_values_returned", Kind::boolean},
                           {"token_hashes_returned", Kind::boolean},
                           {"file_contents_returned", Kind::boolean},
                           {"secret_values_returned", Kind::boolean}}};
    return k;
}

// This reply holds the new session token itself, in a field that is not optional, so the whole
// record must be handled as a secret. The nested session sits under session_metadata here, not
// session as in the current-session and renewal replies, and the hash flag is singular,
// session_token_hash_returned. Keys are matched by spelling, so entries cannot be copied between
// these tables unchanged.
const Schema& account_org_switch_response() {
    static const Schema k{"DesktopCloudAccountOrgSwitchResponse",
                          {{"accepted", Kind::boolean},
                           {"account_id", Kind::string},
                           {"previous_org_id", Kind::string},
                           {"org_id", Kind::string},
                           {"previous_session_prefix", Kind::string},
                           {"session_token", Kind::string},
                           {"session_token_returned_once", Kind::boolean},
                           {"session_metadata", Kind::record, k_hosted_req, &session_metadata()},
                           {"session_token_hash_returned", Kind::boolean},
                           {"file_contents_returned", Kind::boolean},
                           {"secret_values_returned", Kind::boolean}}};
    return k;
}

// Nested in the login configuration reply. Five of the configuration flags default to false, so a
// reply without them still fits, while id_token_validation_configured and
// session_minting_configured have no such default. The client secret has no field of its own, just
// a flag saying whether it was returned.
const Schema& oidc_login_public_config() {
    static const Schema k{"DesktopOidcLoginPublicConfig",
                          {{"issuer", Kind::string},
                           {"discovery_document_url", Kind::string},
                           {"authorization_endpoint", Kind::string},
                           {"client_id", Kind::string},
                           {"redirect_uri", Kind::string},
                           {"scopes", Kind::strings},
                           {"audience", Kind::string, k_hosted_null},
                           {"display_name", Kind::string, k_hosted_null},
                           {"response_type", Kind::string},
                           {"response_mode", Kind::string},
                           {"pkce_required", Kind::boolean},
                           {"code_challenge_methods_supported", Kind::strings},
                           {"token_endpoint_configured", Kind::boolean, k_false},
                           {"refresh_token_requested", Kind::boolean, k_false},
                           {"provider_refresh_configured", Kind::boolean, k_false},
                           {"provider_token_revocation_configured", Kind::boolean, k_false},
                           {"rp_initiated_logout_configured", Kind::boolean, k_false},
                           {"id_token_validation_configured", Kind::boolean},
                           {"session_minting_configured", Kind::boolean},
                           {"client_secret_returned", Kind::boolean},
                           {"provider_metadata_returned", Kind::boolean},
                           {"token_values_returned", Kind::boolean},
                           {"user_claims_returned", Kind::boolean},
                           {"file_contents_returned", Kind::boolean},
                           {"secret_values_returned", Kind::boolean}}};
    return k;
}

// oidc may be null, which leaves room for a reply where login is not enabled and there is no
// provider to describe. The schema does not link the two, so a reader should check oidc itself and
// not rely on enabled. pkce_required occurs both here and inside oidc, and agreement between them
// is not enforced.
const Schema& auth_login_config_response() {
    static const Schema k{"DesktopAuthLoginConfigResponse",
                          {{"enabled", Kind::boolean},
                           {"oidc", Kind::record, k_hosted_null, &oidc_login_public_config()},
                           {"flow", Kind::string},
                           {"grant_type", Kind::string},
                           {"pkce_required", Kind::boolean},
                           {"client_secret_returned", Kind::boolean},
                           {"provider_metadata_returned", Kind::boolean},
                           {"token_values_returned", Kind::boolean},
                           {"user_claims_returned", Kind::boolean},
                           {"file_contents_returned", Kind::boolean},
                           {"secret_values_returned", Kind::boolean}}};
    return k;
}

// No field here is marked optional, so even a reply with enabled set to false is described with
// its login id and URLs. The code verifier is represented by a flag alone. The state and nonce
// flags speak of the authorization URL, so that URL may contain both values and should not be
// logged as if it were a plain address.
const Schema& auth_login_start_response() {
    static const Schema k{"DesktopAuthLoginStartResponse",
                          {{"enabled", Kind::boolean},
                           {"login_id", Kind::string},
                           {"authorization_url", Kind::string},
                           {"authorization_endpoint", Kind::string},
                           {"expires_at", Kind::i64},
                           {"flow", Kind::string},
                           {"grant_type", Kind::string},
                           {"response_type", Kind::string},
                           {"response_mode", Kind::string},
                           {"pkce_required", Kind::boolean},
                           {"code_challenge_method", Kind::string},
                           {"state_returned_in_authorization_url", Kind::boolean},
                           {"nonce_returned_in_authorization_url", Kind::boolean},
                           {"code_verifier_returned", Kind::boolean},
                           {"client_secret_returned", Kind::boolean},
                           {"provider_metadata_returned", Kind::boolean},
                           {"token_values_returned", Kind::boolean},
                           {"user_claims_returned", Kind::boolean},
                           {"file_contents_returned", Kind::boolean},
                           {"secret_values_returned", Kind::boolean}}};
    return k;
}

// The exchange is reported step by step, so a reader can see where it stopped:
// token_exchange_attempted true with token_response_received false means that no answer came back.
// session_token and session_metadata are both k_omit, so a callback that minted no session fits;
// each is optional by itself, and both need a check before use. token_endpoint_configured has no
// default here, although the public login configuration gives it one. expires_in is a nullable
// duration, unlike the expires_at fields, which are points in time.
const Schema& auth_login_callback_response() {
    static const Schema k{"DesktopAuthLoginCallbackResponse",
                          {{"accepted", Kind::boolean},
                           {"login_id", Kind::string},
                           {"status", Kind::string},
                           {"flow", Kind::string},
                           {"grant_type", Kind::string},
                           {"token_endpoint_configured", Kind::boolean},
                           {"jwks_uri_configured", Kind::boolean},
                           {"token_exchange_attempted", Kind::boolean},
                           {"token_response_received", Kind::boolean},
                           {"access_token_received", Kind::boolean},
                           {"id_token_received", Kind::boolean},
                           {"id_token_validation_attempted", Kind::boolean},
                           {"id_token_verified", Kind::boolean},
                           {"subject_identifier_received", Kind::boolean},
                           {"refresh_token_received", Kind::boolean},
                           {"provider_refresh_configured", Kind::boolean, k_false},
                           {"provider_token_revocation_configured", Kind::boolean, k_false},
                           {"rp_initiated_logout_configured", Kind::boolean, k_false},
                           {"provider_refresh_token_persisted", Kind::boolean, k_false},
                           {"provider_refresh_token_returned", Kind::boolean, k_false},
                           {"provider_logout_url_returned", Kind::boolean, k_false},
                           {"expires_in", Kind::i64, k_hosted_null},
                           {"session_minting_configured", Kind::boolean},
                           {"session_minted", Kind::boolean},
                           {"session_token", Kind::string, k_omit},
                           {"session_token_returned_once", Kind::boolean},
                           {"session_metadata", Kind::record, k_omit, &session_metadata()},
                           {"session_token_hash_returned", Kind::boolean},
                           {"authorization_code_returned", Kind::boolean},
                           {"code_verifier_returned", Kind::boolean},
                           {"client_secret_returned", Kind::boolean},
                           {"provider_metadata_returned", Kind::boolean},
                           {"token_values_returned", Kind::boolean},
                           {"user_claims_returned", Kind::boolean},
                           {"file_contents_returned", Kind::boolean},
                           {"secret_values_returned", Kind::boolean}}};
    return k;
}

} // namespace larkspan::desktop::cloud::records
