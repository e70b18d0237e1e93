/*
 * Runs the desktop cloud sign-in, session and organisation calls against a fake hosted server, a
 * temporary root directory and an in-memory keychain. A sign-in goes config, start, callback:
 * start leaves a pending login that the callback must match, and a minted session ends with its
 * token in the keychain and its profile under the root. Later calls name that profile to get the
 * token back. The tests compare the requests the fake recorded, the JSON meant for the page, and
 * what stayed in the keychain and on disk. A parameterised suite changes one member of an
 * otherwise good reply at a time and expects the whole reply to be refused.
 */
#include "golden_reply.hpp"
#include "undeclared_members.hpp"

#include <zorvel/support/clock.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_hosted.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <functional>

#include <larkspan/desktop/cloud_access/orgs.hpp>
#include <larkspan/desktop/cloud_access/sessions.hpp>
#include <larkspan/desktop/cloud_access/sign_in.hpp>
#include <larkspan/desktop/hosted/access_profiles.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::cloud {
namespace {

using zorvel::json::Json;
using zorvel::test::FakeHosted;
using zorvel::test::HostedSignInFlow;
namespace replies = zorvel::test::hosted_replies;

// googletest builds a new fixture for each test, so the server, directory and keychain start
// fresh. Pending logins live outside the fixture, which is why the constructor has to clear them.
class HostedCalls : public testing::Test {
protected:
    // The body runs after all members are built, so `hosted` and `flow` are ready here. Without
    // the clearing, a login started by an earlier test could let a callback through that should be
    // refused.
    HostedCalls() {
        clear_pending_auth_logins();
        hosted.serve_sign_in_flow(flow);
    }

    // Runs config, start and the callback of the fake's own redirect; the saved profile id.
    std::string sign_in() {
        // These are `EXPECT` checks because the fatal `ASSERT` macros need a function returning
        // void. After a failure the helper carries on and returns an empty id.
        EXPECT_TRUE(get_auth_login_config({hosted.endpoint()}));
        // Start gets the endpoint with a trailing slash and the callback below gets it without
        // one. The two must still count as the same host, or the pending login would not be found.
        const auto started = start_auth_login({hosted.endpoint() + "/"});
        EXPECT_TRUE(started) << (started ? "" : started.error().text());
        auto done = complete_auth_login_callback_for_root(
            dir.path(),
            {hosted.endpoint(), flow.state, flow.code, std::nullopt, std::nullopt, std::nullopt});
        EXPECT_TRUE(done) << (done ? "" : done.error().text());
        return done ? (*done)["saved_profile"]["profile_id"].get<std::string>() : std::string();
    }

    // Without a token the call has to take it from the keychain entry of the profile. A given
    // token stands for one pasted by the user and takes precedence. The org is the one the sign-in
    // was made for.
    DesktopCloudCurrentSessionInput access(const std::string& profile_id,
                                           std::optional<std::string> token = std::nullopt) const {
        return {hosted.endpoint(), std::move(token), profile_id, flow.org_id};
    }

    // The order of these members matters, since they are destroyed in reverse. `flow` outlives the
    // server that was handed it, and `scope` ends before the `keychain` it was built on.
    HostedSignInFlow flow;
    FakeHosted hosted;
    zorvel::test::TempDir dir;
    MemoryKeychain keychain;
    ScopedKeychain scope{keychain};
};

TEST_F(HostedCalls, browser_sign_in_saves_the_minted_session_only_in_the_keychain) {
    const auto config = *get_auth_login_config({hosted.endpoint()});
    EXPECT_EQ(config["auth_login"]["oidc"]["client_id"], "larkspan-desktop");
    EXPECT_EQ(config["auth_login"]["oidc"]["audience"], nullptr);
    EXPECT_EQ(config["request_authenticated"], false);

    // Two starts are made on purpose: the first with a stray query, the second with a bare slash.
    // The callback further down uses the plain endpoint and still matches.
    ASSERT_TRUE(start_auth_login({hosted.endpoint() + "/?utm=x"}));
    const auto started = *start_auth_login({hosted.endpoint() + "/"});
    EXPECT_TRUE(
        started["auth_login"]["authorization_url"].get<std::string>().find("state=state_fake_1")
        != std::string::npos);
    const auto start_requests = hosted.requests_to("/v1/auth/login/start");
    ASSERT_EQ(start_requests.size(), 2u);
    // Entry 0 is the start given `/?utm=x`. Its recorded query is empty, so the endpoint's own
    // query was dropped before the request path was added. No authorization header goes out, as
    // there is no session yet.
    EXPECT_EQ(start_requests[0].body, "{}");
    EXPECT_EQ(start_requests[0].query, "");
    EXPECT_EQ(start_requests[0].headers.count("authorization"), 0u);

    // The state is padded with spaces and the error is a single blank. The state has to be trimmed
    // before it is matched and sent, and a blank optional has to count as absent, or this would
    // look like a provider error alongside a code.
    const auto done = *complete_auth_login_callback_for_root(dir.path(),
                                                             {hosted.endpoint(),
                                                              " " + flow.state + " ",
                                                              flow.code,
                                                              std::string(" "),
                                                              std::nullopt,
                                                              std::nullopt});
    // `" state_fake_1 "` arrives as `state_fake_1`, and the blank error leaves no key at all.
    // Absent callback values are omitted here, unlike the org requests below, which write null.
    EXPECT_EQ(hosted.requests_to("/v1/auth/login/callback").at(0).body,
              R"({"state":"state_fake_1","code":"code_fake_1"})");
    EXPECT_EQ(done["session_minted"], true);
    EXPECT_EQ(done["session_token_saved_to_keychain"], true);
    EXPECT_EQ(done["session_token_returned_to_ui"], false);
    EXPECT_EQ(done["saved_profile"]["label"], "Fake hosted session");
    EXPECT_EQ(done["saved_profile"]["org_id"], flow.org_id);
    EXPECT_EQ(done["profile_count"], 1);
    // The root path, the endpoint and the profile id are specific to the run, so they are swapped
    // for fixed placeholders before the comparison with the stored reply.
    test::expect_golden("cloud_access/sign_in_completed",
                        done.dump(),
                        {{dir.path().string(), "<root>"},
                         {hosted.endpoint(), "<hosted>"},
                         {done["saved_profile"]["profile_id"].get<std::string>(), "<profile>"}});
    EXPECT_FALSE(done.contains("session_token"));
    // Searching the whole serialised page catches the token under any key and at any depth, which
    // the `contains` check on one top-level name cannot do.
    const std::string page = zorvel::json::dump_compact(done);
    EXPECT_EQ(page.find(flow.session_token), std::string::npos);
    const std::string id = done["saved_profile"]["profile_id"];
    // A keychain entry is addressed by a service name and the profile id together. `at` throws if
    // the entry is missing, which fails the test as well.
    EXPECT_EQ(keychain.entries.at({"com.dunmoray.larkspan.cloud-access", id}), flow.session_token);
    // The profile store on disk may describe the session but must not hold its token. The keychain
    // is the one place checked above where it belongs.
    EXPECT_EQ(zorvel::files::read_file(desktop_cloud_access_profile_store_path(dir.path()))
                  ->find(flow.session_token),
              std::string::npos);

    // The state was used once: the same callback again is refused before anything is sent.
    const auto again = complete_auth_login_callback_for_root(
        dir.path(),
        {hosted.endpoint(), flow.state, flow.code, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(
        again.error().text(),
        "sign-in callback does not match a sign-in started in this window; start sign-in again");
    EXPECT_EQ(hosted.requests_to("/v1/auth/login/callback").size(), 1u);
}

// Three mismatches are tried in turn: no login started, a login started but another state, and the
// right state sent with another endpoint. A pending login therefore has to match on both endpoint
// and state.
TEST_F(HostedCalls,
       a_callback_for_a_login_this_window_did_not_start_is_refused_before_any_request) {
    const auto foreign = complete_auth_login_callback_for_root(
        dir.path(),
        {hosted.endpoint(), flow.state, flow.code, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(
        foreign.error().text(),
        "sign-in callback does not match a sign-in started in this window; start sign-in again");
    ASSERT_TRUE(start_auth_login({hosted.endpoint()}));
    const auto other_state = complete_auth_login_callback_for_root(dir.path(),
                                                                   {hosted.endpoint(),
                                                                    "state_someone_else",
                                                                    flow.code,
                                                                    std::nullopt,
                                                                    std::nullopt,
                                                                    std::nullopt});
    EXPECT_FALSE(other_state);
    // A second fake has its own endpoint. The state is the one just started on `hosted`, so the
    // endpoint alone makes this callback foreign.
    FakeHosted elsewhere;
    const auto other_host = complete_auth_login_callback_for_root(
        dir.path(),
        {elsewhere.endpoint(), flow.state, flow.code, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_FALSE(other_host);
    EXPECT_TRUE(hosted.requests_to("/v1/auth/login/callback").empty());
    EXPECT_TRUE(elsewhere.requests().empty());
    // A refused callback must not create the store directory either, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".zorvel"));
}

// No login is started in this test, so a callback that got past the value checks would fail with
// the "does not match a sign-in" message. Getting the specific messages instead proves the order
// of the checks.
TEST_F(HostedCalls, callback_values_are_checked_before_the_window_state) {
    const auto call =
        [&](std::string state, std::optional<std::string> code, std::optional<std::string> error) {
            return complete_auth_login_callback_for_root(dir.path(),
                                                         {hosted.endpoint(),
                                                          std::move(state),
                                                          std::move(code),
                                                          std::move(error),
                                                          std::nullopt,
                                                          std::nullopt});
        };
    // A blank code counts as no code, and there is no error either, so neither of the two
    // permitted outcomes is present.
    EXPECT_EQ(call("s", std::string(" "), std::nullopt).error().text(),
              "OIDC callback requires a code or error");
    EXPECT_EQ(call(" ", std::string("c"), std::nullopt).error().text(),
              "OIDC callback state is required");
    // The limit is 512 and inclusive: 513 characters are refused here, while the last check of
    // this test passes exactly 512 to the normaliser and expects success.
    EXPECT_EQ(call(std::string(513, 's'), std::string("c"), std::nullopt).error().text(),
              "OIDC callback state is invalid");
    // Spaces around a value are trimmed, but a tab inside it makes the value invalid instead of
    // being stripped out.
    EXPECT_EQ(call("s", std::string("a\tb"), std::nullopt).error().text(),
              "OIDC callback code is invalid");
    EXPECT_TRUE(
        normalize_desktop_oidc_callback_value(std::string(512, 's'), "OIDC callback state", 512));
}

TEST_F(HostedCalls, a_callback_without_a_minted_session_saves_nothing) {
    // The sign-in flow answers this path with a handler. Setting it to null removes it, so that
    // the fixed reply registered next is what the call receives.
    hosted.handle_with("POST", "/v1/auth/login/callback", nullptr);
    hosted.reply_json(
        "POST", "/v1/auth/login/callback", replies::login_callback(flow.login_id, "", Json()));
    // The login still has to be started, because the callback is matched to a pending login even
    // when the provider reports an error.
    ASSERT_TRUE(start_auth_login({hosted.endpoint()}));
    const auto done = *complete_auth_login_callback_for_root(dir.path(),
                                                             {hosted.endpoint(),
                                                              flow.state,
                                                              std::nullopt,
                                                              std::string("access_denied"),
                                                              std::string("no"),
                                                              std::nullopt});
    // With an error in place of a code, the body has no `code` key and carries the description
    // along. The call itself succeeds: a sign-in the provider turned down is a result to show, not
    // a failed request.
    EXPECT_EQ(hosted.requests_to("/v1/auth/login/callback").at(0).body,
              R"({"state":"state_fake_1","error":"access_denied","error_description":"no"})");
    EXPECT_EQ(done["session_token_saved_to_keychain"], false);
    EXPECT_FALSE(done.contains("saved_profile"));
    EXPECT_EQ(done["expires_in"], nullptr);
    test::expect_golden("cloud_access/sign_in_refused",
                        done.dump(),
                        {{dir.path().string(), "<root>"}, {hosted.endpoint(), "<hosted>"}});
    EXPECT_TRUE(keychain.entries.empty());
}

TEST_F(HostedCalls, reply_records_take_defaults_and_name_what_is_missing) {
    hosted.handle_with("GET", "/v1/auth/login/config", nullptr);
    auto config = replies::login_config("https://id.example.test/authorize");
    // A null `oidc` is a valid reply and has to reach the page as null, not as an object filled
    // with defaults.
    config["oidc"] = nullptr;
    hosted.reply_json("GET", "/v1/auth/login/config", config);
    const auto token_mode = get_auth_login_config({hosted.endpoint()});
    ASSERT_TRUE(token_mode) << token_mode.error().text();
    EXPECT_EQ((*token_mode)["auth_login"]["oidc"], nullptr);
    test::expect_golden("cloud_access/login_config_token_mode",
                        token_mode->dump(),
                        {{hosted.endpoint(), "<hosted>"}});

    config = replies::login_config("https://id.example.test/authorize");
    // This member is optional: when it is missing, the page gets false. The next step removes one
    // that is required.
    config["oidc"].erase("token_endpoint_configured");
    hosted.reply_json("GET", "/v1/auth/login/config", config);
    EXPECT_EQ((*get_auth_login_config(
                  {hosted.endpoint()}))["auth_login"]["oidc"]["token_endpoint_configured"],
              false);

    // `config` still lacks `token_endpoint_configured` from the step before. The error names just
    // `session_minting_configured`, which confirms that the earlier gap is tolerated and this one
    // is not.
    config["oidc"].erase("session_minting_configured");
    hosted.reply_json("GET", "/v1/auth/login/config", config);
    EXPECT_EQ(get_auth_login_config({hosted.endpoint()}).error().text(),
              "cloud auth login config response was not valid metadata JSON: missing field "
              "`session_minting_configured`");

    // The body is raw text because setting `enabled` twice on a `Json` object would leave one
    // member. The parser must refuse the repeat instead of picking true or false.
    hosted.route("GET",
                 "/v1/auth/login/config",
                 zorvel::test::FakeResponse{.body = R"({"enabled":true,"enabled":false})"});
    EXPECT_TRUE(get_auth_login_config({hosted.endpoint()})
                    .error()
                    .text()
                    .ends_with("duplicate field `enabled`"));
}

// One case of the suite. `path` selects both the reply to alter and the step where the refusal is
// expected, so it must be one of the three login paths the test serves. `change` edits that reply
// in place.
struct Unsafe {
    // Becomes part of the googletest name, so it must be unique within the suite and made of
    // letters, digits and underscores.
    std::string name;
    std::string path;
    std::function<void(Json&)> change;
};

// Holds no state of its own. The test body builds its server, directory and keychain itself,
// because the altered reply has to be in place before the first call.
class UnsafeReply : public testing::TestWithParam<Unsafe> {};

std::string unsafe_name(const testing::TestParamInfo<Unsafe>& param) {
    return param.param.name;
}

// Each reply the fake gives with one unsafe change is refused and leaves nothing behind.
TEST_P(UnsafeReply, is_refused_whole) {
    clear_pending_auth_logins();
    HostedSignInFlow flow;
    FakeHosted hosted;
    zorvel::test::TempDir dir;
    MemoryKeychain keychain;
    ScopedKeychain scope{keychain};
    // An expiry ten minutes ahead keeps the login and the session metadata current, so a refusal
    // comes from the case's change and not from an expired reply.
    const auto expires = zorvel::clock::unix_timestamp() + 600;
    const auto metadata = replies::session_metadata(flow.org_id, expires);
    // The URL carries the state that the callback sends back later. The callback cases need this
    // start to succeed first.
    const std::string authorize = hosted.endpoint() + "/authorize?state=" + flow.state;
    std::map<std::string, Json> bodies = {
        {"/v1/auth/login/config", replies::login_config(hosted.endpoint() + "/authorize")},
        {"/v1/auth/login/start",
         replies::login_start(authorize, hosted.endpoint() + "/authorize", flow.login_id, expires)},
        {"/v1/auth/login/callback",
         replies::login_callback(flow.login_id, flow.session_token, metadata)}};
    // A reference, not a copy: the change must land in the map that is served below. `at` throws
    // for an unknown path, so a mistyped case fails instead of testing unchanged replies.
    auto& body = bodies.at(GetParam().path);
    GetParam().change(body);
    for (const auto& [path, reply] : bodies)
        hosted.reply_json(path == "/v1/auth/login/config" ? "GET" : "POST", path, reply);

    const auto config = get_auth_login_config({hosted.endpoint()});
    // Each case stops at the step whose reply it altered. The steps before it run on good replies,
    // and the later ones would tell nothing about the change.
    if (GetParam().path == "/v1/auth/login/config") {
        EXPECT_EQ(config.error().text(),
                  "cloud auth login config returned sensitive material; refusing to display");
        return;
    }
    const auto started = start_auth_login({hosted.endpoint()});
    if (GetParam().path == "/v1/auth/login/start") {
        EXPECT_EQ(started.error().text(),
                  "cloud auth login start returned unsafe browser, file, or secret material; "
                  "refusing to open");
        return;
    }
    const auto done = complete_auth_login_callback_for_root(
        dir.path(),
        {hosted.endpoint(), flow.state, flow.code, std::nullopt, std::nullopt, std::nullopt});
    // Fatal, because the next line reads the error, which exists only if the call failed.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(),
              "cloud auth login callback returned unsafe token, file, or secret material; refusing "
              "to display");
    // The refusal has to come before anything is saved. A token stored first and rejected
    // afterwards would show up here.
    EXPECT_TRUE(keychain.entries.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".zorvel"));
}

// Each case gets a name such as `SignIn/UnsafeReply.is_refused_whole/config_flag`. The callback
// cases cover a token with the `lq_live_` prefix instead of `lq_sess_`, a token without metadata,
// a token in a reply that says none was minted, a secret-like scope, a login id other than the
// started one, and a flag reporting a returned refresh token.
INSTANTIATE_TEST_SUITE_P(
    SignIn,
    UnsafeReply,
    testing::Values(Unsafe{"config_flag",
                           "/v1/auth/login/config",
                           [](Json& b) { b["token_values_returned"] = true; }},
                    Unsafe{"config_oidc_flag",
                           "/v1/auth/login/config",
                           [](Json& b) { b["oidc"]["client_secret_returned"] = true; }},
                    Unsafe{"start_verifier",
                           "/v1/auth/login/start",
                           [](Json& b) { b["code_verifier_returned"] = true; }},
                    Unsafe{"start_secret_key",
                           "/v1/auth/login/start",
                           [](Json& b) {
                               // Appended to the good URL, giving
                               // `...?state=state_fake_1&CLIENT_SECRET=x`. The upper case matters:
                               // the search for secret names must ignore case.
                               b["authorization_url"] =
                                   b["authorization_url"].get<std::string>() + "&CLIENT_SECRET=x";
                           }},
                    Unsafe{"start_file_scheme",
                           "/v1/auth/login/start",
                           [](Json& b) {
                               // The state is kept correct, so the refusal cannot be put down to a
                               // missing or wrong state.
                               b["authorization_url"] = "file:///etc/passwd?state=state_fake_1";
                           }},
                    Unsafe{"callback_api_token",
                           "/v1/auth/login/callback",
                           [](Json& b) { b["session_token"] = "lq_live_" + std::string(56, 'x'); }},
                    Unsafe{"callback_no_metadata",
                           "/v1/auth/login/callback",
                           [](Json& b) { b.erase("session_metadata"); }},
                    Unsafe{"callback_token_unminted",
                           "/v1/auth/login/callback",
                           [](Json& b) { b["session_minted"] = false; }},
                    Unsafe{"callback_scope_secret",
                           "/v1/auth/login/callback",
                           [](Json& b) { b["session_metadata"]["scopes"].push_back("xoxb-1"); }},
                    Unsafe{"callback_other_login",
                           "/v1/auth/login/callback",
                           [](Json& b) { b["login_id"] = "login_other"; }},
                    Unsafe{"callback_refresh_token",
                           "/v1/auth/login/callback",
                           [](Json& b) { b["provider_refresh_token_returned"] = true; }}),
    unsafe_name);

TEST_F(HostedCalls, a_signed_in_profile_inspects_renews_and_ends_its_session) {
    const std::string id = sign_in();
    // No token is passed. The bearer header checked below shows that it was looked up in the
    // keychain through the profile id.
    const auto current = *get_current_cloud_session_for_root(dir.path(), access(id));
    EXPECT_EQ(current["session"]["session_prefix"], flow.session_prefix);
    EXPECT_EQ(current["session_tokens_returned"], false);
    const auto sent = hosted.requests_to("/v1/auth/sessions/current").at(0);
    EXPECT_EQ(sent.headers.at("authorization"), "Bearer " + flow.session_token);
    EXPECT_EQ(sent.body, R"({"org_id":"org_alpha"})");

    // The negative lifetime reaches the request as -5, so the desktop neither clamps nor rejects
    // it and leaves the decision to the server. The reason text is filled in by the desktop.
    const auto renewed = *renew_current_cloud_session_for_root(dir.path(), {access(id), -5});
    EXPECT_EQ(hosted.requests_to("/v1/auth/sessions/renew").at(0).body,
              R"({"org_id":"org_alpha","requested_ttl_seconds":-5,"reason":"desktop renew"})");
    EXPECT_EQ(renewed["saved_profile_updated"], true);
    // Renewal must also update the profile on disk. Otherwise the saved expiry would lag behind
    // the session's real one.
    const auto stored = list_desktop_cloud_access_profiles_for_root(dir.path())->profiles.at(0);
    EXPECT_EQ(stored.expires_at, renewed["session"]["expires_at"].get<std::int64_t>());

    // With a pasted token too, the token wins: the profile is neither forgotten nor read.
    const auto kept =
        *logout_current_cloud_session_for_root(dir.path(), {access(id, flow.session_token), true});
    EXPECT_EQ(kept["saved_profile_forgotten"], false);
    EXPECT_EQ(kept["profile_count"], 1);
    EXPECT_EQ(kept["provider_logout_url"], nullptr);
    // The same logout without a pasted token goes through the profile, so now the request to
    // forget it takes effect: the count drops from 1 to 0 and the keychain entry goes too.
    const auto ended = *logout_current_cloud_session_for_root(dir.path(), {access(id), true});
    EXPECT_EQ(ended["revoked"], true);
    EXPECT_EQ(ended["saved_profile_forgotten"], true);
    EXPECT_EQ(ended["profile_count"], 0);
    EXPECT_TRUE(keychain.entries.empty());
}

TEST_F(HostedCalls, session_refusals_before_and_after_the_request) {
    const std::string id = sign_in();
    // The pasted token has the `lq_live_` prefix, which is not a session token. No profile is
    // named, so nothing else could supply one.
    const auto api = get_current_cloud_session_for_root(
        dir.path(),
        {hosted.endpoint(), "lq_live_" + std::string(56, 'a'), std::nullopt, flow.org_id});
    EXPECT_EQ(api.error().text(), "current session inspection requires a hosted session token");
    EXPECT_EQ(
        get_current_cloud_session_for_root(dir.path(), {hosted.endpoint(), std::nullopt, id, " "})
            .error()
            .text(),
        "org id is required");
    // Both refusals so far, the wrong kind of token and the blank org, were made locally. This has
    // to be checked before the later calls, which do reach the server.
    EXPECT_TRUE(hosted.requests_to("/v1/auth/sessions/current").empty());

    // The org id is well formed but differs from the one saved with the profile, so the saved
    // token must not be used for it.
    const auto other_org = get_current_cloud_session_for_root(
        dir.path(), {hosted.endpoint(), std::nullopt, id, "org_x"});
    EXPECT_EQ(other_org.error().text(), "saved cloud access profile belongs to a different org");

    // The reply's session names another org than the reply itself.
    auto reply = replies::current_session(
        flow.org_id, replies::session_metadata("org_other", zorvel::clock::unix_timestamp() + 60));
    // The outer reply says `org_alpha` while its session says `org_other`. The session has 60
    // seconds left, so the mismatch is what gets it refused. Registering the reply before removing
    // the handler works just as well as the other order.
    hosted.reply_json("POST", "/v1/auth/sessions/current", reply);
    hosted.handle_with("POST", "/v1/auth/sessions/current", nullptr);
    EXPECT_EQ(get_current_cloud_session_for_root(dir.path(), access(id)).error().text(),
              "cloud current session returned unsafe session, file, or secret material; refusing "
              "to display");

    // The fake sends its own reason phrase and a body. The message must show the standard phrase,
    // `401 Unauthorized`, and quote neither `Nope` nor `secret`, since text from the server could
    // carry sensitive material.
    hosted.route("POST",
                 "/v1/auth/sessions/renew",
                 zorvel::test::FakeResponse{.status = 401, .reason = "Nope", .body = "secret"});
    hosted.handle_with("POST", "/v1/auth/sessions/renew", nullptr);
    EXPECT_EQ(
        renew_current_cloud_session_for_root(dir.path(), {access(id), std::nullopt}).error().text(),
        "cloud session renewal failed with status 401 Unauthorized");

    // Only the keychain is emptied. The profile is still on disk with the right org, so the call
    // gets as far as looking up the token and fails there.
    keychain.entries.clear();
    const auto unread = get_current_cloud_session_for_root(dir.path(), access(id));
    EXPECT_EQ(unread.error().text(), "desktop keychain could not read saved cloud access");
    // The machine's keychain failed, not the caller's input: said without that lead.
    EXPECT_EQ(unread.error().kind(), zorvel::ErrorKind::Peer);
}

TEST_F(HostedCalls, plain_http_to_a_host_that_is_not_loopback_is_refused_before_the_token_is_sent) {
    // The token has the session form and an org is given, leaving the plain http address as the
    // reason for refusal. Names under `.invalid` are reserved and do not resolve, so even a broken
    // check would not reach a real host.
    const auto refused = get_current_cloud_session_for_root(
        dir.path(),
        {"http://cloud.example.invalid", "lq_sess_" + std::string(56, 'a'), std::nullopt, "org"});
    EXPECT_EQ(refused.error().text(),
              "cloud endpoint must use https unless it is a loopback address");
    // Starting a sign-in follows the same rule, although it carries no token yet.
    EXPECT_FALSE(start_auth_login({"http://cloud.example.invalid/"}));
}

// A hosted reply with members its record does not declare, at every depth: none reaches the
// page, and the reply counts them.
TEST_F(HostedCalls, members_no_record_declares_reach_no_page_and_are_counted) {
    const std::string id = sign_in();
    Json reply = replies::org_list(
        "acct", "org_alpha", Json::array({replies::org_membership("o", "n", "member", true)}));
    // Changes `reply` in place and returns how many members it added, which is the number the page
    // must report at the end.
    const std::uint64_t added = test::add_undeclared(reply);
    hosted.handle_with("POST", "/v1/auth/orgs/list", nullptr);
    hosted.reply_json("POST", "/v1/auth/orgs/list", reply);
    const auto listed = list_current_account_orgs_for_root(
        dir.path(), {hosted.endpoint(), std::nullopt, id, false, std::nullopt, std::nullopt});
    ASSERT_TRUE(listed) << listed.error().text();
    // Serialising and parsing again checks the text the page would receive, not the in-memory
    // value.
    const Json page = Json::parse(zorvel::json::dump_compact(*listed));
    EXPECT_TRUE(test::holds_none_added(page)) << page.dump();
    // A declared member still gets through. Without this, a page with everything removed would
    // pass the check above.
    EXPECT_EQ(page["orgs"][0]["org_id"], "o");
    EXPECT_EQ(page["undeclared_members_dropped"], added);
}

TEST_F(HostedCalls, organisations_list_and_switch_rotates_the_saved_token) {
    const std::string id = sign_in();
    const auto listed = *list_current_account_orgs_for_root(
        dir.path(), {hosted.endpoint(), std::nullopt, id, false, std::nullopt, std::string("  ")});
    // The missing limit and the blank cursor are both written as null. The keys stay in the body,
    // unlike the absent values of a login callback.
    EXPECT_EQ(hosted.requests_to("/v1/auth/orgs/list").at(0).body,
              R"({"include_inactive":false,"limit":null,"after_org_id":null})");
    EXPECT_EQ(listed["org_count"], 2);
    EXPECT_EQ(listed["orgs"][1]["org_name"], "Beta Org");
    // An org without a disabled time has no such key on the page, not a null one.
    EXPECT_FALSE(listed["orgs"][0].contains("org_disabled_at"));

    // Both a token and a profile are given, and a pasted token takes precedence over a profile.
    // The rotated token would then have no keychain entry to replace, so the switch is refused.
    EXPECT_EQ(switch_current_account_org_for_root(
                  dir.path(), {hosted.endpoint(), flow.session_token, id, "org_beta", std::nullopt})
                  .error()
                  .text(),
              "desktop org switch requires a saved hosted session profile so the rotated session "
              "can stay in the "
              "OS keychain");
    const auto switched = *switch_current_account_org_for_root(
        dir.path(), {hosted.endpoint(), std::nullopt, id, flow.second_org_id, std::string("  ")});
    EXPECT_EQ(hosted.requests_to("/v1/auth/orgs/switch").at(0).body,
              R"({"org_id":"org_beta","reason":null})");
    EXPECT_EQ(switched["saved_profile"]["org_id"], flow.second_org_id);
    // The displayed prefix is 16 characters: `lq_sess_` and the first eight of the rotated token.
    EXPECT_EQ(switched["saved_profile"]["token_prefix"], "lq_sess_ssssssss");
    EXPECT_FALSE(zorvel::json::dump_compact(switched).contains(flow.switched_session_token));
    // The profile id is unchanged, so the new token replaces the old one under the same key.
    EXPECT_EQ(keychain.entries.at({"com.dunmoray.larkspan.cloud-access", id}),
              flow.switched_session_token);
    // The rotated token is the one used next.
    EXPECT_TRUE(get_current_cloud_session_for_root(
        dir.path(), {hosted.endpoint(), std::nullopt, id, flow.second_org_id}));

    // The role holds text that starts like a session token. It is an ordinary display member, so
    // this shows that text values are screened too, not just token fields.
    auto bad = replies::org_list(
        "acct", "org_alpha", Json::array({replies::org_membership("o", "n", "lq_sess_x", true)}));
    hosted.handle_with("POST", "/v1/auth/orgs/list", nullptr);
    hosted.reply_json("POST", "/v1/auth/orgs/list", bad);
    EXPECT_FALSE(list_current_account_orgs_for_root(
        dir.path(), {hosted.endpoint(), std::nullopt, id, false, 0, {}}));
    // The role is made valid again so that the count is the one thing wrong: it says 3 while the
    // array holds 1 org. A count that disagrees with the list is refused with the same message as
    // secret material.
    bad["orgs"][0]["role"] = "owner";
    bad["org_count"] = 3;
    hosted.reply_json("POST", "/v1/auth/orgs/list", bad);
    EXPECT_EQ(list_current_account_orgs_for_root(
                  dir.path(), {hosted.endpoint(), std::nullopt, id, false, 0, {}})
                  .error()
                  .text(),
              "cloud account org list returned unsafe token, file, secret, or metadata material; "
              "refusing to display");
}

} // namespace
} // namespace larkspan::desktop::cloud
