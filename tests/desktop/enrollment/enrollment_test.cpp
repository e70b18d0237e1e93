#include "fake_host.hpp"
#include "golden_reply.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_hosted.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <larkspan/desktop/enrollment/enrollment.hpp>
#include <larkspan/desktop/hosted/keychain.hpp>

namespace larkspan::desktop::cloud {
namespace {

using zorvel::json::Json;
using zorvel::test::FakeHosted;
using zorvel::test::HostedEnrollmentFlow;

class Enrollment : public testing::Test {
protected:
    Enrollment() { hosted.serve_device_enrollment(flow); }

    zorvel::state::LocalState state() {
        return std::move(*zorvel::state::LocalState::open(ws.root()));
    }

    DesktopDeviceEnrollmentRequestInput
    request(std::optional<std::string> device = std::nullopt) const {
        return {hosted.endpoint(),
                flow.bearer,
                std::nullopt,
                " org_alpha ",
                std::move(device),
                std::nullopt,
                std::nullopt,
                std::string("New machine needs access")};
    }

    HostedEnrollmentFlow flow;
    FakeHosted hosted;
    zorvel::test::TempWorkspace ws;
    MemoryKeychain keychain;
    ScopedKeychain scope{keychain};
};

TEST_F(Enrollment, joining_with_an_invite_registers_this_machine_first) {
    const auto joined = submit_device_enrollment_for_root(*desktop::test::context_for(ws.root()),
                                                          {hosted.endpoint() + "//",
                                                           "  " + flow.valid_invite + " ",
                                                           std::string("org_alpha"),
                                                           std::nullopt,
                                                           std::string(" Build box "),
                                                           std::string(" ")});
    ASSERT_TRUE(joined) << joined.error().text();
    const std::string device = (*joined)["device_id"];
    EXPECT_TRUE(device.starts_with("dev-")) << device;
    EXPECT_EQ((*joined)["display_name"], "Build box");
    EXPECT_EQ((*joined)["kind"], "machine");
    EXPECT_EQ((*joined)["created"], true);
    EXPECT_EQ((*joined)["cloud_device"]["revoked_at"], nullptr);
    test::expect_golden(
        "enrollment/joined_with_invite",
        joined->dump(),
        {{ws.root().string(), "<root>"}, {hosted.endpoint(), "<hosted>"}, {device, "<device>"}});
    EXPECT_FALSE(zorvel::json::dump_compact(*joined).contains(flow.valid_invite));

    const auto sent = hosted.requests_to("/v1/devices/enroll").at(0);
    EXPECT_EQ(sent.headers.at("authorization"), "Bearer " + flow.valid_invite);
    EXPECT_EQ(*zorvel::json::parse(sent.body),
              (Json{{"org_id", "org_alpha"},
                    {"device_id", device},
                    {"display_name", "Build box"},
                    {"kind", "machine"},
                    {"os", "linux"},
                    {"arch", "x86_64"}}));
    auto local = state();
    EXPECT_EQ(*local.current_device_id(), device);
    const auto row = *local.get_device(device);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->tags, (std::vector<std::string>{"linux", "x86_64"}));
}

TEST_F(Enrollment, a_revoked_or_expired_invite_is_refused_in_the_services_words) {
    const auto revoked =
        submit_device_enrollment_for_root(*desktop::test::context_for(ws.root()),
                                          {hosted.endpoint(), flow.revoked_invite, {}, {}, {}, {}});
    // The service's own words, and not as the caller's bad input.
    EXPECT_EQ(revoked.error().message(),
              "cloud device enrollment failed with status 403 Forbidden: the hosted service said "
              "\"invite revoked\"");
    EXPECT_EQ(revoked.error().kind(), zorvel::ErrorKind::Peer);
    const auto expired =
        submit_device_enrollment_for_root(*desktop::test::context_for(ws.root()),
                                          {hosted.endpoint(), flow.expired_invite, {}, {}, {}, {}});
    EXPECT_EQ(expired.error().text(), "cloud device enrollment was not accepted");
    // The device registered by the first attempt is the one both spoke for.
    const auto bodies = hosted.requests_to("/v1/devices/enroll");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ((*zorvel::json::parse(bodies[0].body))["device_id"],
              (*zorvel::json::parse(bodies[1].body))["device_id"]);
}

TEST_F(Enrollment, the_enrolled_device_keeps_absent_keys_as_null_and_a_reply_needs_every_flag) {
    hosted.handle_with("POST", "/v1/devices/enroll", nullptr);
    Json reply = {
        {"accepted", true},
        {"created", false},
        {"device", {{"device_id", "d"}, {"first_seen_at", -5}, {"last_seen_at", 7}, {"extra", 1}}},
        {"file_contents_accepted", false},
        {"secret_values_accepted", false}};
    hosted.reply_json("POST", "/v1/devices/enroll", reply);
    const auto joined =
        submit_device_enrollment_for_root(*desktop::test::context_for(ws.root()),
                                          {hosted.endpoint(), flow.valid_invite, {}, {}, {}, {}});
    ASSERT_TRUE(joined) << joined.error().text();
    const auto& device = (*joined)["cloud_device"];
    // This machine's own id, made where it first enrolled.
    test::expect_golden("enrollment/joined_again",
                        joined->dump(),
                        {{ws.root().string(), "<root>"},
                         {hosted.endpoint(), "<hosted>"},
                         {(*joined)["device_id"].get<std::string>(), "<device>"}});
    EXPECT_EQ(device["org_id"], nullptr);
    EXPECT_FALSE(device.contains("extra"));
    EXPECT_EQ((*joined)["created"], false);

    reply.erase("secret_values_accepted");
    hosted.reply_json("POST", "/v1/devices/enroll", reply);
    EXPECT_EQ(
        submit_device_enrollment_for_root(*desktop::test::context_for(ws.root()),
                                          {hosted.endpoint(), flow.valid_invite, {}, {}, {}, {}})
            .error()
            .text(),
        "cloud device enrollment response was not valid metadata JSON: missing field "
        "`secret_values_accepted`");
    reply["secret_values_accepted"] = true;
    hosted.reply_json("POST", "/v1/devices/enroll", reply);
    EXPECT_EQ(
        submit_device_enrollment_for_root(*desktop::test::context_for(ws.root()),
                                          {hosted.endpoint(), flow.valid_invite, {}, {}, {}, {}})
            .error()
            .text(),
        "cloud device enrollment response reported sensitive material; refusing to display it");
}

TEST_F(Enrollment, input_refusals_come_before_anything_is_opened_or_sent) {
    const auto call = [&](std::string endpoint, std::string invite) {
        return submit_device_enrollment_for_root(
            *desktop::test::context_for(ws.root()),
            {std::move(endpoint), std::move(invite), {}, {}, {}, {}});
    };
    EXPECT_EQ(call(" // ", flow.valid_invite).error().text(), "cloud endpoint is required");
    EXPECT_EQ(call(hosted.endpoint(), "  ").error().text(), "device invite token is required");
    EXPECT_EQ(call(hosted.endpoint(), "LQ_JOIN_abc").error().text(),
              "device invite token has an unexpected prefix");
    EXPECT_EQ(call(hosted.endpoint(), "lq_join").error().text(),
              "device invite token has an unexpected prefix");
    // A plain-http endpoint off this machine is refused before the state database is opened,
    // a device registered or made current, by every enrolment form.
    const std::string plain = "http://cloud.example.invalid";
    const std::string refusal = "cloud endpoint must use https unless it is a loopback address";
    EXPECT_EQ(call(plain, flow.valid_invite).error().text(), refusal);
    auto by_request = request();
    by_request.endpoint = "http://10.1.2.3:9000/";
    EXPECT_EQ(request_device_enrollment_for_root(*desktop::test::context_for(ws.root()), by_request)
                  .error()
                  .text(),
              refusal);
    EXPECT_EQ(get_device_enrollment_request_status_for_root(*desktop::test::context_for(ws.root()),
                                                            by_request)
                  .error()
                  .text(),
              refusal);
    EXPECT_TRUE(hosted.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(ws.state_db()));
}

// Every typed text is checked before the state database exists: a refused enrolment leaves
// no database, no device row and no event, and sends nothing.
TEST_F(Enrollment, a_refused_typed_text_leaves_no_state_and_sends_nothing) {
    struct Case {
        const char* what;
        std::function<zorvel::Result<zorvel::json::OrderedJson>()> call;
        const char* refusal;
    };

    const std::string secret = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";
    const Case cases[] = {
        {"request display name",
         [&] {
             auto in = request();
             in.display_name = "build box " + secret;
             return request_device_enrollment_for_root(*desktop::test::context_for(ws.root()), in);
         },
         "device display name appears to contain a secret value"},
        {"request reason",
         [&] {
             auto in = request();
             in.reason = "please " + secret;
             return request_device_enrollment_for_root(*desktop::test::context_for(ws.root()), in);
         },
         "device enrollment request reason appears to contain a secret value"},
        {"request device id",
         [&] {
             return request_device_enrollment_for_root(*desktop::test::context_for(ws.root()),
                                                       request(secret));
         },
         "device id appears to contain a secret value"},
        {"request kind",
         [&] {
             auto in = request();
             in.kind = secret;
             return request_device_enrollment_for_root(*desktop::test::context_for(ws.root()), in);
         },
         "device kind appears to contain a secret value"},
        {"status device id",
         [&] {
             return get_device_enrollment_request_status_for_root(
                 *desktop::test::context_for(ws.root()), request(secret));
         },
         "device id appears to contain a secret value"},
        {"invite display name",
         [&] {
             return submit_device_enrollment_for_root(
                 *desktop::test::context_for(ws.root()),
                 {hosted.endpoint(), flow.valid_invite, {}, {}, "laptop " + secret, {}});
         },
         "device display name appears to contain a secret value"},
    };
    for (const Case& c : cases) {
        const auto result = c.call();
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().text(), c.refusal) << c.what;
        EXPECT_FALSE(std::filesystem::exists(ws.state_db())) << c.what;
    }
    EXPECT_TRUE(hosted.requests().empty());
}

TEST_F(Enrollment, ensure_device_uses_a_given_or_current_device_and_registers_a_missing_one) {
    auto local = state();
    ASSERT_EQ(setenv("COMPUTERNAME", "Named box", 1), 0);
    const auto given = ensure_desktop_cloud_device(local, std::string("  abc  "));
    ASSERT_TRUE(given);
    EXPECT_EQ(*given, "abc");
    EXPECT_EQ(local.get_device("abc")->value().name, "Named box");
    EXPECT_EQ(*local.current_device_id(), "abc");
    ASSERT_TRUE(local.db().exec("INSERT INTO devices VALUES('old', 'Old', '[]', 1, 1, 5)"));
    EXPECT_EQ(*ensure_desktop_cloud_device(local, std::string("old")), "old");
    EXPECT_EQ(*local.current_device_id(), "abc");
    EXPECT_EQ(*ensure_desktop_cloud_device(local, std::string(" ")), "abc");
    ASSERT_EQ(setenv("COMPUTERNAME", "", 1), 0);
    EXPECT_EQ(ensure_desktop_cloud_device(local, std::string("fresh")).error().text(),
              "device name must not be empty");
    unsetenv("COMPUTERNAME");
}

TEST_F(Enrollment, a_request_is_filed_then_seen_approved_and_active) {
    const auto filed =
        request_device_enrollment_for_root(*desktop::test::context_for(ws.root()), request());
    ASSERT_TRUE(filed) << filed.error().text();
    EXPECT_EQ((*filed)["request"]["status"], "pending");
    EXPECT_EQ((*filed)["org_id"], "org_alpha");
    EXPECT_EQ((*filed)["access_profile_used"], false);
    const std::string device = (*filed)["device_id"];
    const auto sent = *zorvel::json::parse(
        hosted.requests_to("/v1/devices/enrollment-requests/create").at(0).body);
    EXPECT_EQ(sent["reason"], "New machine needs access");

    auto status = get_device_enrollment_request_status_for_root(
        *desktop::test::context_for(ws.root()), request());
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ((*status)["device_id"], device);
    EXPECT_EQ((*status)["request"]["status"], "approved");
    EXPECT_EQ((*status)["device_active"], false);
    status = get_device_enrollment_request_status_for_root(*desktop::test::context_for(ws.root()),
                                                           request());
    EXPECT_EQ((*status)["device_active"], true);
    EXPECT_EQ(*zorvel::json::parse(
                  hosted.requests_to("/v1/devices/enrollment-requests/status").at(0).body),
              (Json{{"org_id", "org_alpha"}, {"device_id", device}}));

    // Another device has no request: found false, request null.
    const auto other = *get_device_enrollment_request_status_for_root(
        *desktop::test::context_for(ws.root()), request(std::string("dev-other")));
    EXPECT_EQ(other["request_found"], false);
    EXPECT_EQ(other["request"], nullptr);
}

TEST_F(Enrollment, request_refusals) {
    auto blank_org = request();
    blank_org.org_id = "  ";
    blank_org.access_token.reset();
    EXPECT_EQ(request_device_enrollment_for_root(*desktop::test::context_for(ws.root()), blank_org)
                  .error()
                  .text(),
              "org id is required");
    auto no_access = request();
    no_access.access_token.reset();
    EXPECT_EQ(request_device_enrollment_for_root(*desktop::test::context_for(ws.root()), no_access)
                  .error()
                  .text(),
              "cloud access or saved access profile is required to request device enrollment");
    EXPECT_FALSE(std::filesystem::exists(ws.state_db()));
    auto secret_reason = request();
    secret_reason.reason = std::string(250, 'a') + " ghp_x";
    EXPECT_EQ(
        request_device_enrollment_for_root(*desktop::test::context_for(ws.root()), secret_reason)
            .error()
            .text(),
        "device enrollment request reason appears to contain a secret value");
    EXPECT_TRUE(hosted.requests().empty());

    // A reply that repeats the reason (16 characters or more) or the bearer is refused whole.
    hosted.handle_with("POST", "/v1/devices/enrollment-requests/create", nullptr);
    hosted.reply_json("POST",
                      "/v1/devices/enrollment-requests/create",
                      Json{{"note", "New machine needs access"}});
    EXPECT_EQ(
        request_device_enrollment_for_root(*desktop::test::context_for(ws.root()), request())
            .error()
            .text(),
        "cloud device enrollment request response echoed sensitive input; refusing to display it");
    hosted.handle_with("POST", "/v1/devices/enrollment-requests/status", nullptr);
    hosted.reply_json("POST",
                      "/v1/devices/enrollment-requests/status",
                      Json{{"accepted", true},
                           {"org_id", "org_alpha"},
                           {"device_id", "dev-x"},
                           {"request_found", false},
                           {"device_active", false},
                           {"device_revoked", false},
                           {"request_reasons_returned", false},
                           {"decision_reasons_returned", false},
                           {"file_contents_returned", false},
                           {"secret_values_returned", false}});
    EXPECT_EQ(get_device_enrollment_request_status_for_root(*desktop::test::context_for(ws.root()),
                                                            request())
                  .error()
                  .text(),
              "cloud device enrollment status response was inconsistent; refusing to display it");
}

} // namespace
} // namespace larkspan::desktop::cloud
