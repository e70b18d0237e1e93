/*
 * Plays the hosted service for tests by registering routes and handlers on a fake HTTP server.
 * Each serve_ method sets up one group of endpoints: sign-in and sessions, device enrollment,
 * workspace replay, or vault keys. Handlers check the bearer token, take what they need from the
 * JSON body and build the reply through hosted_replies. What must change between requests, such as
 * the current token or the number of status questions, lives in shared state that the handlers own
 * together, so it outlasts the method that made it.
 */
#include "fake_hosted_clock.hpp"

#include <zorvel/test/fake_hosted.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace zorvel::test {

using zorvel::json::Json;

namespace {

using detail::now_seconds;

// Only 200, 400 and 401 have a reason phrase of their own; a caller using another status sets the
// reason itself, as the revoked invite below does.
FakeResponse json_reply(const Json& body, int status = 200) {
    FakeResponse response;
    response.status = status;
    response.reason = status == 200   ? "OK"
                      : status == 400 ? "Bad Request"
                      : status == 401 ? "Unauthorized"
                                      : "Error";
    response.body = zorvel::json::dump_compact(body);
    return response;
}

} // namespace

// The body is built once, at registration, so this suits replies without times. Those that carry
// an expiry use handle_with and are built for each request.
void FakeHosted::reply_json(const std::string& method,
                            const std::string& path,
                            const Json& body,
                            int status) {
    server_.route(method, path, json_reply(body, status));
}

// Compares the path without its query, so "/a?x=1" is found under "/a". The order of arrival is
// kept.
std::vector<FakeRequest> FakeHosted::requests_to(const std::string& path) const {
    std::vector<FakeRequest> out;
    for (auto& request : server_.requests())
        if (request.path == path)
            out.push_back(std::move(request));
    return out;
}

// A request without the header gets a null authorization, which differs from an empty one. The
// body stays the raw text, even where it is JSON.
Json FakeHosted::request_log() const {
    Json log = Json::array();
    for (const auto& request : server_.requests()) {
        const auto auth = request.headers.find("authorization");
        log.push_back(Json{
            {"method", request.method},
            {"path", request.path},
            {"query", request.query},
            {"authorization", auth == request.headers.end() ? Json(nullptr) : Json(auth->second)},
            {"body", request.body}});
    }
    return log;
}

void FakeHosted::serve_sign_in_flow(const HostedSignInFlow& flow) {
    namespace r = hosted_replies;

    // Both values change when the client switches organizations, and handlers take the lock for
    // each access.
    struct State {
        std::mutex lock;
        std::string token;
        std::string org_id;
    };

    auto state = std::make_shared<State>();
    state->token = flow.session_token;
    state->org_id = flow.org_id;
    const std::string authorize = endpoint() + "/authorize";
    // Evaluated for each reply, so the lifetime counts from the request and not from the setup of
    // the flow.
    const auto expires = [flow] { return now_seconds() + flow.session_ttl_seconds; };

    reply_json("GET", "/v1/auth/login/config", r::login_config(authorize));
    // One login goes from here to /authorize, which redirects to redirect_uri with the state and
    // the code; the client posts both to the callback and gets the session token.
    handle_with("POST", "/v1/auth/login/start", [flow, authorize](const FakeRequest&) {
        const std::string url =
            authorize + "?response_type=code&client_id=larkspan-desktop&state=" + flow.state
            + "&nonce=nonce_fake&code_challenge=challenge_fake&code_challenge_method=S256";
        return json_reply(r::login_start(url, authorize, flow.login_id, now_seconds() + 600));
    });
    handle_with("GET", "/authorize", [flow](const FakeRequest& request) {
        FakeResponse response;
        response.status = 302;
        response.reason = "Found";
        response.content_type = "text/html";
        response.body = "<html><body>Signed in.</body></html>";
        // Sends back the state that came with the request, not flow.state. A client that altered
        // it on the way is therefore refused by the callback, which compares with flow.state.
        response.headers.emplace_back("Location",
                                      flow.redirect_uri
                                          + "?state=" + request.query_value("state").value_or("")
                                          + "&code=" + flow.code);
        return response;
    });
    handle_with("POST", "/v1/auth/login/callback", [flow, expires](const FakeRequest& request) {
        // A body that is no JSON object is refused before value() is called, because value() works
        // on objects only. A missing state or code reads as empty text and fails the comparison
        // unless the flow's own value is empty.
        const auto body = zorvel::json::parse(request.body);
        if (!body || !body->is_object() || body->value("state", "") != flow.state
            || body->value("code", "") != flow.code)
            return json_reply(Json{{"error", "unknown login"}}, 400);
        return json_reply(r::login_callback(
            flow.login_id,
            flow.session_token,
            r::session_metadata(flow.org_id, expires(), flow.account_id, flow.session_prefix)));
    });
    // Reads the token at each request, so after a switch the old one gets a 401 at once. The lock
    // is released on return, which lets the handlers take it again; std::mutex cannot be locked
    // twice by one thread.
    const auto authorized = [state](const FakeRequest& request) {
        const auto it = request.headers.find("authorization");
        std::lock_guard guard(state->lock);
        return it != request.headers.end() && it->second == "Bearer " + state->token;
    };
    const auto denied = [] { return json_reply(Json{{"error", "unauthorized"}}, 401); };
    const auto org_of = [](const FakeRequest& request, const std::string& fallback) {
        const auto body = zorvel::json::parse(request.body);
        return body && body->is_object() && (*body)["org_id"].is_string()
                   ? (*body)["org_id"].get<std::string>()
                   : fallback;
    };
    // [=] copies flow itself although it is a reference parameter, and copies the helpers with
    // their shared pointer, so the handler needs nothing from the caller later.
    handle_with("POST", "/v1/auth/sessions/current", [=](const FakeRequest& request) {
        if (!authorized(request))
            return denied();
        const std::string org = org_of(request, flow.org_id);
        return json_reply(r::current_session(
            org, r::session_metadata(org, expires(), flow.account_id, flow.session_prefix)));
    });
    handle_with("POST", "/v1/auth/sessions/renew", [=](const FakeRequest& request) {
        if (!authorized(request))
            return denied();
        const std::string org = org_of(request, flow.org_id);
        // The metadata runs an hour longer than what sessions/current reports: with a lifetime of
        // 600 seconds, a renewal at time T gives T + 4200 instead of T + 600, so a test can tell
        // the two apart.
        return json_reply(r::session_renew(
            org,
            r::session_metadata(org, expires() + 3600, flow.account_id, flow.session_prefix),
            expires()));
    });
    handle_with("POST", "/v1/auth/sessions/logout", [=](const FakeRequest& request) {
        if (!authorized(request))
            return denied();
        return json_reply(
            r::session_logout(org_of(request, flow.org_id), flow.session_prefix, true));
    });
    handle_with("POST", "/v1/auth/orgs/list", [=](const FakeRequest& request) {
        if (!authorized(request))
            return denied();
        std::string current;
        {
            std::lock_guard guard(state->lock);
            current = state->org_id;
        }
        // Alpha Org is marked as current at first, and Beta Org after a switch to second_org_id.
        // After a switch to some other id neither is marked.
        const Json orgs = Json::array(
            {r::org_membership(flow.org_id, "Alpha Org", "owner", current == flow.org_id),
             r::org_membership(
                 flow.second_org_id, "Beta Org", "member", current == flow.second_org_id)});
        return json_reply(r::org_list(flow.account_id, current, orgs));
    });
    handle_with("POST", "/v1/auth/orgs/switch", [=](const FakeRequest& request) {
        if (!authorized(request))
            return denied();
        const std::string org = org_of(request, flow.second_org_id);
        std::string previous;
        {
            // Organization and token change in one step, so no request can meet the new
            // organization with the old token. The old organization is kept for the reply.
            std::lock_guard guard(state->lock);
            previous = state->org_id;
            state->org_id = org;
            state->token = flow.switched_session_token;
        }
        return json_reply(
            r::org_switch(flow.account_id,
                          previous,
                          org,
                          flow.switched_session_token,
                          r::session_metadata(org, expires(), flow.account_id, "sessp_fake_2")));
    });
    // Reads the log from inside a handler, which works because handlers run without the fake's
    // lock.
    handle_with("GET", "/__fake/requests", [this](const FakeRequest&) {
        return json_reply(request_log());
    });
}

void FakeHosted::serve_device_enrollment(const HostedEnrollmentFlow& flow) {
    namespace r = hosted_replies;

    // The key is the pair of org_id and device_id, so the same device in two organizations has two
    // separate requests.
    struct Requests {
        std::mutex lock;
        std::map<std::pair<std::string, std::string>, std::pair<Json, int>>
            by_device; // body, status asks
    };

    auto requests = std::make_shared<Requests>();
    const auto bearer_of = [](const FakeRequest& request) {
        const auto it = request.headers.find("authorization");
        return it == request.headers.end() ? std::string() : it->second;
    };
    // An unreadable body or one that is no object becomes an empty object, so the value() calls
    // below fall back to empty text.
    const auto body_of = [](const FakeRequest& request) {
        auto body = zorvel::json::parse(request.body);
        return body && body->is_object() ? *body : Json::object();
    };
    handle_with("POST", "/v1/devices/enroll", [=](const FakeRequest& request) {
        const std::string bearer = bearer_of(request);
        if (bearer == "Bearer " + flow.valid_invite)
            return json_reply(r::device_enroll(body_of(request), true));
        // An expired invite still gets status 200, with false handed to the reply builder where
        // the valid one has true. A revoked invite gets a 403, and an unknown one a 401.
        if (bearer == "Bearer " + flow.expired_invite)
            return json_reply(r::device_enroll(body_of(request), false));
        if (bearer == "Bearer " + flow.revoked_invite) {
            auto response = json_reply(Json{{"error", "invite revoked"}}, 403);
            response.reason = "Forbidden";
            return response;
        }
        return json_reply(Json{{"error", "unauthorized"}}, 401);
    });
    handle_with("POST", "/v1/devices/enrollment-requests/create", [=](const FakeRequest& request) {
        if (bearer_of(request) != "Bearer " + flow.bearer)
            return json_reply(Json{{"error", "unauthorized"}}, 401);
        const Json body = body_of(request);
        {
            std::lock_guard guard(requests->lock);
            // Creating a request again for the same pair replaces its body and sets the count of
            // status questions back to zero.
            requests->by_device[{body.value("org_id", ""), body.value("device_id", "")}] = {body,
                                                                                            0};
        }
        return json_reply(Json{{"accepted", true},
                               {"request", r::enrollment_request(body, flow.request_id, "pending")},
                               {"file_contents_returned", false},
                               {"secret_values_returned", false}});
    });
    handle_with("POST", "/v1/devices/enrollment-requests/status", [=](const FakeRequest& request) {
        if (bearer_of(request) != "Bearer " + flow.bearer)
            return json_reply(Json{{"error", "unauthorized"}}, 401);
        const Json body = body_of(request);
        const std::string org = body.value("org_id", "");
        const std::string device = body.value("device_id", "");
        Json reply = {{"accepted", true}, {"org_id", org}, {"device_id", device}};
        // Held to the end of the handler, because the entry found here is counted up and its body
        // read further down.
        std::lock_guard guard(requests->lock);
        const auto it = requests->by_device.find({org, device});
        const bool found = it != requests->by_device.end();
        // The count includes this question. The first one sees the request approved but the device
        // not active, and from the second on it is active, so a client has to ask again. An
        // unknown pair is not counted and gets a null request.
        const int asked = found ? ++it->second.second : 0;
        reply["request_found"] = found;
        reply["request"] =
            found ? r::enrollment_request(it->second.first, flow.request_id, "approved")
                  : Json(nullptr);
        reply["device_active"] = found && asked > 1;
        reply["device_revoked"] = false;
        for (const char* key : {"request_reasons_returned",
                                "decision_reasons_returned",
                                "file_contents_returned",
                                "secret_values_returned"})
            reply[key] = false;
        return json_reply(reply);
    });
}

void FakeHosted::serve_workspace_replay(const std::string& bearer,
                                        const std::string& workspace_id,
                                        const std::string& remote) {
    namespace r = hosted_replies;
    // This token is fixed at setup and does not follow a switch in the sign-in flow, so a test
    // that uses both passes the token its client holds by then.
    const auto authorized = [bearer](const FakeRequest& request) {
        const auto it = request.headers.find("authorization");
        return it != request.headers.end() && it->second == "Bearer " + bearer;
    };
    handle_with("POST", "/v1/workspaces/list", [=](const FakeRequest& request) {
        if (!authorized(request))
            return json_reply(Json{{"error", "unauthorized"}}, 401);
        const auto body = zorvel::json::parse(request.body);
        const std::string org = body && body->is_object() && (*body)["org_id"].is_string()
                                    ? (*body)["org_id"].get<std::string>()
                                    : std::string();
        return json_reply(r::workspace_list(
            org, Json::array({r::workspace_list_item(workspace_id, "Demo workspace")})));
    });
    // The workspace id is part of the registered path, so this handler answers for that one
    // workspace only.
    handle_with(
        "GET", "/v1/workspaces/" + workspace_id + "/replay", [=](const FakeRequest& request) {
            if (!authorized(request))
                return json_reply(Json{{"error", "unauthorized"}}, 401);
            return json_reply(r::workspace_replay(workspace_id, remote));
        });
}

void FakeHosted::serve_hosted_vault_keys(const std::string& bearer, const Json& keys) {
    handle_with("POST", "/v1/hosted-vault/keys/list", [=](const FakeRequest& request) {
        const auto it = request.headers.find("authorization");
        if (it == request.headers.end() || it->second != "Bearer " + bearer)
            return json_reply(Json{{"error", "unauthorized"}}, 401);
        const auto body = zorvel::json::parse(request.body);
        // Gives empty text when the body is no object, the key is missing or its value is no
        // string, so a malformed request still gets a reply. The two ids are only echoed; the key
        // list is the same for each caller.
        const auto text = [&](const char* key) {
            if (!body || !body->is_object())
                return std::string();
            const auto found = body->find(key);
            return found != body->end() && found->is_string() ? found->get<std::string>()
                                                              : std::string();
        };
        return json_reply(
            hosted_replies::hosted_vault_key_list(text("workspace_id"), text("device_id"), keys));
    });
}

// arrived may be empty. It is called before the reply is held back, so a test can wait for it and
// know that the request is under way.
void FakeHosted::hang_on(const std::string& method,
                         const std::string& path,
                         std::function<void()> arrived) {
    handle_with(method, path, [arrived = std::move(arrived)](const FakeRequest&) {
        if (arrived)
            arrived();
        // Held until the fake stops: the wait ends early only on shutdown.
        return FakeResponse{.delay = std::chrono::hours(24)};
    });
}

} // namespace zorvel::test
