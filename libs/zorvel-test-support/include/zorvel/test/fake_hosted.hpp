// A loopback fake of the hosted service for tests: every request recorded, scripted or
// canned replies per method and path (it is a FakeDaemon underneath), reply bodies of the
// service's records, and a complete browser sign-in to drive from a test or a real window.
//
//   FakeHosted hosted;
//   hosted.serve_sign_in_flow();              // config, start, /authorize, callback, sessions,
//   orgs hosted.reply_json("POST", "/v1/workspaces/list", body);   // or script(), handle_with()
//   ... hosted.endpoint() ... hosted.requests_to("/v1/auth/login/callback") ...
//
// The `zorvel-fake-hosted` program serves the same flow for a real-window test (see its
// source for the protocol on stdout and the request log route).
#pragma once

#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_daemon.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvel::test {

// What the sign-in flow answers with; defaults give a 64-character session token.
struct HostedSignInFlow {
    std::string login_id = "login_fake_1";
    std::string state = "state_fake_1";
    std::string code = "code_fake_1";
    std::string account_id = "acct_fake";
    std::string org_id = "org_alpha";
    std::string second_org_id = "org_beta";
    std::string session_token = "lq_sess_" + std::string(56, 'k');
    std::string switched_session_token = "lq_sess_" + std::string(56, 's');
    std::string session_prefix = "sessp_fake_1";
    std::int64_t session_ttl_seconds = 3600;
    std::string redirect_uri = "larkspan://auth/callback";
};

// What the device enrolment routes answer with.
struct HostedEnrollmentFlow {
    std::string valid_invite = "lq_join_" + std::string(24, 'v');
    std::string revoked_invite = "lq_join_" + std::string(24, 'r'); // answered 403
    std::string expired_invite = "lq_join_" + std::string(24, 'x'); // answered as not accepted
    std::string bearer = "lq_sess_" + std::string(56, 'k');         // for enrolment requests
    std::string request_id = "enr_fake_1";
    std::string decided_by = "acct_admin";
};

namespace hosted_replies {

using zorvel::json::Json;

[[nodiscard]] Json session_metadata(const std::string& org_id,
                                    std::int64_t expires_at,
                                    const std::string& account_id = "acct_fake",
                                    const std::string& session_prefix = "sessp_fake_1");
// GET /v1/auth/login/config with OIDC advertised.
[[nodiscard]] Json login_config(const std::string& authorization_endpoint);
// POST /v1/auth/login/start; the authorization URL carries `state`.
[[nodiscard]] Json login_start(const std::string& authorization_url,
                               const std::string& authorization_endpoint,
                               const std::string& login_id,
                               std::int64_t expires_at);
// POST /v1/auth/login/callback that minted a session (or not, when `token` is empty).
[[nodiscard]] Json
login_callback(const std::string& login_id, const std::string& token, const Json& metadata);
[[nodiscard]] Json current_session(const std::string& org_id, const Json& metadata);
[[nodiscard]] Json
session_renew(const std::string& org_id, const Json& metadata, std::int64_t previous);
[[nodiscard]] Json
session_logout(const std::string& org_id, const std::string& session_prefix, bool revoked);
[[nodiscard]] Json org_membership(const std::string& org_id,
                                  const std::string& name,
                                  const std::string& role,
                                  bool current);
[[nodiscard]] Json
org_list(const std::string& account_id, const std::string& current_org, const Json& orgs);
[[nodiscard]] Json device_enroll(const Json& request_body, bool accepted);
[[nodiscard]] Json enrollment_request(const Json& request_body,
                                      const std::string& request_id,
                                      const std::string& status);
[[nodiscard]] Json org_switch(const std::string& account_id,
                              const std::string& previous_org,
                              const std::string& org_id,
                              const std::string& token,
                              const Json& metadata);

// POST /v1/workspaces/list: one item and the whole reply.
[[nodiscard]] Json workspace_list_item(const std::string& workspace_id, const std::string& name);
[[nodiscard]] Json workspace_list(const std::string& org_id, const Json& items);
// GET /v1/workspaces/{id}/replay: a workspace of three projects (`apps/web` with env vars, a
// setup and the given remote; `libs/shared` with only the remote; `services/api` with plain
// env keys and no remote), a policy with synced
// ignore and include rules, one accepted revision and a snapshot of three files.
[[nodiscard]] Json workspace_replay(const std::string& workspace_id, const std::string& remote);

// POST /v1/hosted-vault/keys/list: `keys` as [{recipient_fingerprint, device_revoked}].
[[nodiscard]] Json hosted_vault_key_list(const std::string& workspace_id,
                                         const std::string& device_id,
                                         const Json& keys);

} // namespace hosted_replies

class FakeHosted {
public:
    FakeHosted() = default;

    [[nodiscard]] std::uint16_t port() const { return server_.port(); }

    // "http://127.0.0.1:{port}"
    [[nodiscard]] std::string endpoint() const { return server_.endpoint(); }

    void route(const std::string& method, const std::string& path, FakeResponse response) {
        server_.route(method, path, std::move(response));
    }

    void
    script(const std::string& method, const std::string& path, std::vector<FakeResponse> replies) {
        server_.script(method, path, std::move(replies));
    }

    void handle_with(const std::string& method, const std::string& path, FakeHandler handler) {
        server_.handle_with(method, path, std::move(handler));
    }

    // Answers `method` on `path` with the JSON body and status.
    void reply_json(const std::string& method,
                    const std::string& path,
                    const zorvel::json::Json& body,
                    int status = 200);

    [[nodiscard]] std::vector<FakeRequest> requests() const { return server_.requests(); }

    [[nodiscard]] std::vector<FakeRequest> requests_to(const std::string& path) const;

    // Serves a whole sign-in and what a minted session can do:
    // - GET  /v1/auth/login/config, POST /v1/auth/login/start (authorization URL on this
    //   fake's /authorize with `state`);
    // - GET  /authorize: the provider's page, answering 302 to `redirect_uri` with the state
    //   and code, as the browser would be sent back;
    // - POST /v1/auth/login/callback: mints the session only for that state and code
    //   (400 otherwise);
    // - POST /v1/auth/sessions/{current,renew,logout} and /v1/auth/orgs/{list,switch}: 200
    //   for the minted (or switched) token as bearer, 401 for any other;
    // - GET  /__fake/requests: this fake's request log as JSON (for a real-window test).
    void serve_sign_in_flow(const HostedSignInFlow& flow = {});

    // Serves device enrolment: POST /v1/devices/enroll (the valid invite enrolls, the
    // revoked one gets 403, the expired one is not accepted, others 401) and enrolment
    // requests: create answers "pending" for the flow's bearer; the first status question
    // after it answers "approved", later ones report the device active.
    void serve_device_enrollment(const HostedEnrollmentFlow& flow = {});

    // Serves the workspace list (the one workspace `workspace_id`, "Demo workspace") and its
    // replay (`hosted_replies::workspace_replay` with `remote`) for `bearer`; 401 otherwise.
    void serve_workspace_replay(const std::string& bearer,
                                const std::string& workspace_id,
                                const std::string& remote);

    // Serves POST /v1/hosted-vault/keys/list for `bearer` (401 otherwise): `keys` for the
    // workspace and device the request names.
    void serve_hosted_vault_keys(const std::string& bearer, const zorvel::json::Json& keys);

    // The request log as JSON: [{method, path, query, authorization, body}], in order.
    [[nodiscard]] zorvel::json::Json request_log() const;

    // Requests for `method` on `path` are accepted, recorded and never answered while the fake
    // lives (a service that hangs); `arrived` runs as each one comes in. The fake answers one
    // connection at a time, so later requests wait behind a hung one.
    void hang_on(const std::string& method,
                 const std::string& path,
                 std::function<void()> arrived = {});

private:
    FakeDaemon server_;
};

} // namespace zorvel::test
