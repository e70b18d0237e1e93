// The fake hosted service's reply bodies: the records its routes and the tests hand back.
#include "fake_hosted_clock.hpp"

#include <zorvel/test/fake_hosted.hpp>

namespace zorvel::test {

using zorvel::json::Json;

namespace {

using detail::now_seconds;

// The record is taken by value, so the caller's object stays as it was and only the returned copy
// carries the flags. A key the record already holds is overwritten with false, so a flag that has
// to be true must not appear in keys.
Json disclosure(Json record, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        record[key] = false;
    return record;
}

} // namespace

namespace hosted_replies {

// The caller gives only the end of the session and the start is set 3600 seconds before it:
// expires_at 1700003600 gives created_at 1700000000. The clock is not read here, so a past
// expires_at simply yields a session that has already expired. The object fits the metadata
// parameter of login_callback, current_session, session_renew and org_switch.
Json session_metadata(const std::string& org_id,
                      std::int64_t expires_at,
                      const std::string& account_id,
                      const std::string& session_prefix) {
    return Json{{"session_prefix", session_prefix},
                {"account_id", account_id},
                {"org_id", org_id},
                {"role", "owner"},
                {"scopes", Json::array({"workspace:read", "workspace:write"})},
                {"label", "Fake hosted session"},
                {"created_at", expires_at - 3600},
                {"expires_at", expires_at}};
}

Json login_config(const std::string& authorization_endpoint) {
    // disclosure sets keys only at the top level of the record it is given, so the provider record
    // is flagged here and the reply around it is flagged again below. A flag added to one list
    // does not show up at the other level. pkce_required is also written at both levels, and a
    // change to one needs the same change to the other to keep the reply consistent.
    Json oidc = disclosure(
        Json{{"issuer", "https://id.example.test"},
             {"discovery_document_url", "https://id.example.test/.well-known/openid-configuration"},
             {"authorization_endpoint", authorization_endpoint},
             {"client_id", "larkspan-desktop"},
             {"redirect_uri", "larkspan://auth/callback"},
             {"scopes", Json::array({"openid", "email"})},
             {"display_name", "Fake ID"},
             {"response_type", "code"},
             {"response_mode", "query"},
             {"pkce_required", true},
             {"code_challenge_methods_supported", Json::array({"S256"})},
             {"token_endpoint_configured", true},
             {"id_token_validation_configured", true},
             {"session_minting_configured", true}},
        {"client_secret_returned",
         "provider_metadata_returned",
         "token_values_returned",
         "user_claims_returned",
         "file_contents_returned",
         "secret_values_returned"});
    return disclosure(Json{{"enabled", true},
                           {"oidc", oidc},
                           {"flow", "oidc_authorization_code"},
                           {"grant_type", "authorization_code"},
                           {"pkce_required", true}},
                      {"client_secret_returned",
                       "provider_metadata_returned",
                       "token_values_returned",
                       "user_claims_returned",
                       "file_contents_returned",
                       "secret_values_returned"});
}

Json login_start(const std::string& authorization_url,
                 const std::string& authorization_endpoint,
                 const std::string& login_id,
                 std::int64_t expires_at) {
    // Both URLs are copied through unparsed. The state and nonce flags are fixed at true, so the
    // reply is only consistent when the caller passes an authorization_url that already carries
    // both. login_id has to be the one later handed to login_callback if a client is to match the
    // two replies.
    return disclosure(Json{{"enabled", true},
                           {"login_id", login_id},
                           {"authorization_url", authorization_url},
                           {"authorization_endpoint", authorization_endpoint},
                           {"expires_at", expires_at},
                           {"flow", "oidc_authorization_code"},
                           {"grant_type", "authorization_code"},
                           {"response_type", "code"},
                           {"response_mode", "query"},
                           {"pkce_required", true},
                           {"code_challenge_method", "S256"},
                           {"state_returned_in_authorization_url", true},
                           {"nonce_returned_in_authorization_url", true}},
                      {"code_verifier_returned",
                       "client_secret_returned",
                       "provider_metadata_returned",
                       "token_values_returned",
                       "user_claims_returned",
                       "file_contents_returned",
                       "secret_values_returned"});
}

// The token alone picks the outcome. With "" the status is "denied", each step from
// token_exchange_attempted to id_token_verified is false and metadata is ignored; with a non-empty
// token the status is "session_minted" and those steps are true. accepted stays true in both
// cases, so a client has to read status or session_minted to tell them apart.
Json login_callback(const std::string& login_id, const std::string& token, const Json& metadata) {
    Json reply = disclosure(Json{{"accepted", true},
                                 {"login_id", login_id},
                                 {"status", token.empty() ? "denied" : "session_minted"},
                                 {"flow", "oidc_authorization_code"},
                                 {"grant_type", "authorization_code"},
                                 {"token_endpoint_configured", true},
                                 {"jwks_uri_configured", true},
                                 {"token_exchange_attempted", !token.empty()},
                                 {"token_response_received", !token.empty()},
                                 {"access_token_received", !token.empty()},
                                 {"id_token_received", !token.empty()},
                                 {"id_token_validation_attempted", !token.empty()},
                                 {"id_token_verified", !token.empty()},
                                 {"subject_identifier_received", !token.empty()},
                                 {"refresh_token_received", false},
                                 {"session_minting_configured", true},
                                 {"session_minted", !token.empty()},
                                 {"session_token_returned_once", !token.empty()}},
                            {"session_token_hash_returned",
                             "authorization_code_returned",
                             "code_verifier_returned",
                             "client_secret_returned",
                             "provider_metadata_returned",
                             "token_values_returned",
                             "user_claims_returned",
                             "file_contents_returned",
                             "secret_values_returned"});
    // The two session keys are left out of a denied reply altogether, not set to null or an empty
    // string, so a client can test for their presence.
    if (!token.empty()) {
        reply["session_token"] = token;
        reply["session_metadata"] = metadata;
    }
    return reply;
}

// The metadata goes under "session" here and in session_renew, while login_callback and org_switch
// put it under "session_metadata". org_id is repeated beside it and is not compared with the
// org_id inside metadata, so the caller has to pass matching values.
Json current_session(const std::string& org_id, const Json& metadata) {
    return disclosure(Json{{"accepted", true}, {"org_id", org_id}, {"session", metadata}},
                      {"session_tokens_returned",
                       "session_token_hashes_returned",
                       "file_contents_returned",
                       "secret_values_returned"});
}

// No expiry is worked out here: metadata must already hold the new expires_at, and previous is the
// one it replaces. The granted 7200 seconds is a fixed value, so a test that compares it with the
// expiry has to build metadata to suit, for example with an expires_at 7200 seconds after the time
// of renewal.
Json session_renew(const std::string& org_id, const Json& metadata, std::int64_t previous) {
    return disclosure(Json{{"accepted", true},
                           {"org_id", org_id},
                           {"session", metadata},
                           {"previous_expires_at", previous},
                           {"requested_ttl_seconds", 0},
                           {"granted_ttl_seconds", 7200},
                           {"policy_max_ttl_seconds", 86400},
                           {"renewed", true}},
                      {"session_tokens_returned",
                       "session_token_hashes_returned",
                       "file_contents_returned",
                       "secret_values_returned"});
}

// revoked is reported separately from accepted, which stays true. Passing false therefore
// describes a logout request that was taken but revoked no session, not a failed request.
Json session_logout(const std::string& org_id, const std::string& session_prefix, bool revoked) {
    return disclosure(Json{{"accepted", true},
                           {"org_id", org_id},
                           {"session_prefix", session_prefix},
                           {"revoked", revoked}},
                      {"session_tokens_returned",
                       "session_token_hashes_returned",
                       "file_contents_returned",
                       "secret_values_returned"});
}

// This is one entry for the orgs array of org_list, so it carries no disclosure flags of its own;
// the list sets them once for the whole reply. The fixed times put the creation of the org before
// that of the membership.
Json org_membership(const std::string& org_id,
                    const std::string& name,
                    const std::string& role,
                    bool current) {
    return Json{{"org_id", org_id},
                {"org_name", name},
                {"role", role},
                {"membership_created_at", 1700000000},
                {"org_created_at", 1690000000},
                {"is_current_org", current}};
}

// org_count is taken from the array, so it follows whatever the caller passes, and an empty array
// gives 0. The limit of 100 is only reported: a longer array is neither cut nor split, and
// has_more stays false with a null cursor. current_org is not checked against the is_current_org
// flags of the entries, so the caller must mark the matching one.
Json org_list(const std::string& account_id, const std::string& current_org, const Json& orgs) {
    return disclosure(Json{{"accepted", true},
                           {"account_id", account_id},
                           {"current_org_id", current_org},
                           {"current_session_prefix", "sessp_fake_1"},
                           {"include_inactive", false},
                           {"limit", 100},
                           {"after_org_id", nullptr},
                           {"org_count", orgs.size()},
                           {"orgs", orgs},
                           {"has_more", false},
                           {"next_after_org_id", nullptr}},
                      {"session_tokens_returned",
                       "session_token_hashes_returned",
                       "token_values_returned",
                       "token_hashes_returned",
                       "file_contents_returned",
                       "secret_values_returned"});
}

Json device_enroll(const Json& request_body, bool accepted) {
    // The value is copied with whatever JSON type the request gave it, despite the name of the
    // lambda. The contains check comes first because request_body is const, so indexing it cannot
    // add a missing key; an absent field becomes null in the reply.
    const auto text = [&](const char* key) {
        return request_body.contains(key) ? request_body[key] : Json(nullptr);
    };
    // The clock is read once so that enrolled_at, first_seen_at and last_seen_at are equal.
    // Separate reads could differ by a second when the clock ticks between them.
    const auto now = now_seconds();
    // accepted also drives created, so the two cannot disagree. The device block is filled in even
    // when accepted is false, which means its presence does not show that a device was enrolled.
    return Json{{"accepted", accepted},
                {"created", accepted},
                {"device",
                 {{"device_id", text("device_id")},
                  {"org_id", text("org_id")},
                  {"display_name", text("display_name")},
                  {"kind", text("kind")},
                  {"os", text("os")},
                  {"arch", text("arch")},
                  {"enrolled_by_account_id", "acct_invite"},
                  {"enrolled_at", now},
                  {"first_seen_at", now},
                  {"last_seen_at", now}}},
                {"file_contents_accepted", false},
                {"secret_values_accepted", false}};
}

// Only a missing kind gets a default here: a request without it yields "machine", while
// device_enroll would answer null for the same body. The other copied fields become null when
// absent. The text of a reason is never echoed; the reply says only whether a string was given, so
// a reason of null or 5 counts as not provided.
Json enrollment_request(const Json& request_body,
                        const std::string& request_id,
                        const std::string& status) {
    const auto text = [&](const char* key) {
        return request_body.contains(key) ? request_body[key] : Json(nullptr);
    };
    Json request = {{"request_id", request_id},
                    {"org_id", text("org_id")},
                    {"device_id", text("device_id")},
                    {"display_name", text("display_name")},
                    {"kind", request_body.value("kind", "machine")},
                    {"os", text("os")},
                    {"arch", text("arch")},
                    {"requested_by_account_id", "acct_fake"},
                    {"requested_by_role", "member"},
                    {"requested_at", now_seconds()},
                    {"status", status},
                    {"request_reason_provided",
                     request_body.contains("reason") && request_body["reason"].is_string()},
                    {"decision_reason_provided", false}};
    // A pending request has no decision keys at all. Every other status adds them, with
    // device_created set to true. The clock is read again, so decided_at can be a second later
    // than requested_at and a test should not expect the two to be equal.
    if (status != "pending") {
        request["decided_by_account_id"] = "acct_admin";
        request["decided_at"] = now_seconds();
        request["device_created"] = true;
    }
    return request;
}

Json org_switch(const std::string& account_id,
                const std::string& previous_org,
                const std::string& org_id,
                const std::string& token,
                const Json& metadata) {
    // The reply carries a fresh token and its metadata together, as a minted login_callback does.
    // The previous prefix is fixed at the same value org_list reports as the current one, so the
    // two replies describe one session only if the test's earlier metadata used that prefix too.
    return disclosure(
        Json{{"accepted", true},
             {"account_id", account_id},
             {"previous_org_id", previous_org},
             {"org_id", org_id},
             {"previous_session_prefix", "sessp_fake_1"},
             {"session_token", token},
             {"session_token_returned_once", true},
             {"session_metadata", metadata}},
        {"session_token_hash_returned", "file_contents_returned", "secret_values_returned"});
}

// The counts agree with the fixed body of workspace_replay and should change with it. Its projects
// are web, shared and api, giving 3. API_TOKEN, PORT, DATABASE_URL and LOG_LEVEL give 4 keys, with
// the repeated DATABASE_URL counted once and IGNORED left out. Only web has a ready setup, and the
// two ignore rules plus one include rule make 3.
Json workspace_list_item(const std::string& workspace_id, const std::string& name) {
    return Json{{"workspace_id", workspace_id},
                {"name", name},
                {"project_count", 3},
                {"env_key_count", 4},
                {"setup_ready_count", 1},
                {"setup_attention_count", 0},
                {"policy_rule_count", 3},
                {"hosted_vault_policy_rule_count", 0},
                {"latest_snapshot_id", "snap_1"},
                {"snapshot_count", 1},
                {"updated_by_device", "dev_fake"},
                {"updated_at", 1700000000}};
}

// workspace_count follows the array passed in, while the limit of 25 is only reported and cuts
// nothing. Unlike most replies here, this one has no accepted key.
Json workspace_list(const std::string& org_id, const Json& items) {
    return Json{{"org_id", org_id},
                {"query", nullptr},
                {"limit", 25},
                {"workspace_count", items.size()},
                {"workspaces", items},
                {"token_values_returned", false},
                {"token_hashes_returned", false},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

// key_count counts every entry passed in, whatever its device_revoked field says: two active keys
// and one revoked key give 3. A client that wants the usable keys has to filter the list itself.
Json hosted_vault_key_list(const std::string& workspace_id,
                           const std::string& device_id,
                           const Json& keys) {
    return Json{{"workspace_id", workspace_id},
                {"device_id", device_id},
                {"keys", keys},
                {"key_count", keys.size()},
                {"private_identity_returned", false},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

// Only workspace_id and remote vary; the rest is fixed so that tests can assert exact values. The
// three projects differ on purpose in which fields they carry, so adding a field to one of them
// for symmetry would remove a case that a client has to handle.
Json workspace_replay(const std::string& workspace_id, const std::string& remote) {
    const Json intent{{"manager", "pnpm"},
                      {"source", "package_json"},
                      {"pinned", true},
                      {"requirement", "9.1.0"},
                      {"preferred_for_new_projects", true},
                      {"compatibility_mode", false},
                      {"recommendation", "use_pinned"},
                      {"file_contents_returned", false},
                      {"secret_values_returned", false}};
    // This project has both env_keys and the more detailed env_vars, with different names in each,
    // so a test can tell which of the two a client used. The variables cover a required secret and
    // an optional plain value.
    const Json web{{"path", "apps/web"},
                   {"remote", remote},
                   {"default_branch", "main"},
                   {"env_keys", Json::array({"IGNORED"})},
                   {"env_vars",
                    Json::array({Json{{"name", "API_TOKEN"},
                                      {"required", true},
                                      {"secret", true},
                                      {"source_kind", "zorvel_vault"}},
                                 Json{{"name", "PORT"},
                                      {"required", false},
                                      {"secret", false},
                                      {"source_kind", "plain_default"}}})},
                   {"setup",
                    Json{{"status", "ready"},
                         {"ready", true},
                         {"package_manager", "pnpm"},
                         {"javascript_package_manager_intent", intent}}}};
    // This project has no environment keys and no setup block, so a client must cope with both
    // being absent.
    const Json shared{{"path", "libs/shared"}, {"remote", remote}, {"default_branch", "main"}};
    // A null remote leaves this project with nothing to clone from, and default_branch is absent
    // too. DATABASE_URL is listed twice, so a client that does not merge duplicates sees three
    // keys instead of two.
    const Json api{{"path", "services/api"},
                   {"remote", nullptr},
                   {"env_keys", Json::array({"DATABASE_URL", "LOG_LEVEL", "DATABASE_URL"})}};
    // Several values must stay in step: rev_3 and v3 appear in both the policy and its revision,
    // and rule_count 3 is the two ignore rules plus the one include rule. The spaces around
    // coverage/ are part of the rule as sent, so trimming is left to the client. The digests are
    // 64 repeated characters, not hashes of real content, so checking a file against them fails.
    return Json{{"workspace",
                 Json{{"workspace_id", workspace_id},
                      {"name", "Demo workspace"},
                      {"projects", Json::array({web, shared, api})},
                      {"policy_version", "v3"},
                      {"policy",
                       Json{{"revision_id", "rev_3"},
                            {"zorvelignore_rules", Json::array({"node_modules/", " coverage/ "})},
                            {"zorvelinclude_rules", Json::array({"dist/keep.txt"})},
                            {"zorvellocal_synced", true}}}}},
                {"policy_revisions",
                 Json::array({Json{{"revision_id", "rev_3"},
                                   {"policy_version", "v3"},
                                   {"rule_count", 3},
                                   {"updated_by_device", "dev_fake"},
                                   {"accepted_at", 1700000000}}})},
                {"latest_snapshot",
                 Json{{"snapshot_id", "snap_1"},
                      {"entries",
                       Json::array({Json{{"path", "apps/web/README.md"},
                                         {"size", 12},
                                         {"sha256", std::string(64, 'a')}},
                                    Json{{"path", "apps/web/src/main.ts"},
                                         {"size", 40},
                                         {"sha256", std::string(64, 'b')}},
                                    Json{{"path", "services/api/go.mod"},
                                         {"size", 20},
                                         {"sha256", std::string(64, 'c')}}})}}},
                {"hosted_vault_device_key_count", 2},
                {"snapshot_count", 1},
                {"file_contents_returned", false},
                {"secret_values_returned", false}};
}

} // namespace hosted_replies

} // namespace zorvel::test
