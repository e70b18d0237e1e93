/*
 * Checks desktop notifications from the command input to what reaches the user, and the check that
 * the app's packaging is ready for them. The sending tests build an input with `note` or `keyed`,
 * pass it to the send function with a fake host, and then read the titles and bodies the host
 * recorded, or the error that came back. Decoding and the status answer are tested without a host.
 * The preflight tests feed in a config and a capability as JSON text and compare the blockers,
 * warnings and readiness that result.
 */
#include "fake_host.hpp"

#include <zorvel/support/json.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/shell/notifications.hpp>

namespace larkspan::desktop {
namespace {

using test::FakeHost;
using zorvel::json::Json;

// Sets just the kind and count; the key, the permission request and the disclosure flags keep
// their defaults, so a refusal of such an input comes from its kind or count.
DesktopNotificationInput note(std::string kind, std::uint64_t count) {
    return {.kind = std::move(kind), .count = count};
}

// `count` is what the caller asks for and `shown_count` what the result reports; they differ once
// the count is capped.
struct TextCase {
    std::string kind;
    std::uint64_t count;
    std::string title;
    std::string body;
    std::uint64_t shown_count;
};

class NotificationTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(NotificationTexts, shows_the_fixed_title_and_body_of_the_kind) {
    const TextCase& c = GetParam();
    FakeHost host;
    const auto sent = send_desktop_notification_for_app(host, note(c.kind, c.count));
    ASSERT_TRUE(sent) << sent.error().message();
    // Must stop the test on a mismatch, since the next lines index element 0 of the host's lists.
    ASSERT_EQ(host.notifications.size(), 1u);
    EXPECT_EQ(host.notifications[0], c.title);
    EXPECT_EQ(host.notification_bodies[0], c.body);
    // The result carries the capped number, the same one the body shows: an input of 5000 comes
    // back as 999.
    EXPECT_EQ(sent->count, c.shown_count);
}

// The rows cover the cap (5000 shows as 999), the singular and plural forms ("1 daemon job
// failed." against "2 daemon jobs failed."), bodies that leave the count out, and daemon_offline,
// which is accepted with a count of zero. Test names join kind and count, as in job_failed_5000,
// so a new row needs a pair not yet in the table.
INSTANTIATE_TEST_SUITE_P(
    Notifications,
    NotificationTexts,
    ::testing::Values(
        TextCase{"job_failed", 1, "Larkspan jobs need attention", "1 daemon job failed.", 1},
        TextCase{"job_failed", 2, "Larkspan jobs need attention", "2 daemon jobs failed.", 2},
        TextCase{
            "job_failed", 5000, "Larkspan jobs need attention", "999 daemon jobs failed.", 999},
        TextCase{
            "approval_pending", 1, "Larkspan approvals pending", "1 agent request need review.", 1},
        TextCase{"device_enrollment_pending",
                 3,
                 "Larkspan device approval pending",
                 "This machine is waiting for admin approval.",
                 3},
        TextCase{"device_enrollment_decided",
                 1,
                 "Larkspan device approval decided",
                 "This machine's enrollment request has a new decision.",
                 1},
        TextCase{"vault_pull_fulfilled",
                 1,
                 "Larkspan vault pull finished",
                 "A trusted local vault pull finished.",
                 1},
        TextCase{"lease_expiring",
                 1,
                 "Larkspan secret leases expiring",
                 "1 local secret lease expires soon.",
                 1},
        TextCase{"lease_expiring",
                 3,
                 "Larkspan secret leases expiring",
                 "3 local secret leases expire soon.",
                 3},
        TextCase{
            "daemon_offline", 0, "Larkspan daemon offline", "Local daemon health is offline.", 0},
        TextCase{"readiness_attention",
                 4,
                 "Larkspan setup needs attention",
                 "4 readiness items need review.",
                 4}),
    [](const auto& p) { return p.param.kind + "_" + std::to_string(p.param.count); });

// `message` leaves out the "invalid command: " prefix, which the test adds.
struct NotificationRefusalCase {
    std::string name;
    DesktopNotificationInput input;
    std::string message;
};

class NotificationRefusals : public ::testing::TestWithParam<NotificationRefusalCase> {};

TEST_P(NotificationRefusals, show_nothing) {
    FakeHost host;
    const auto sent = send_desktop_notification_for_app(host, GetParam().input);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "invalid command: " + GetParam().message);
    // A refused input must be turned away before the host is asked to show anything, so an error
    // alone is not enough.
    EXPECT_TRUE(host.notifications.empty());
}

// Assigns the key even when it is empty, which lets a test tell an empty key from one left unset
// by `note`.
DesktopNotificationInput keyed(std::string kind, std::uint64_t count, std::string key) {
    auto input = note(std::move(kind), count);
    input.dedupe_key = std::move(key);
    return input;
}

// Some rows break two rules at once to fix the order of the checks. "Job_failed" with a count of 0
// gets the kind message, so the kind is checked before the count; "nope" with the key "token:1"
// gets the key message, so the key is checked before the kind. The first also shows that kinds are
// case-sensitive. The key "monkeys" has just lower-case letters and is still refused, for a word
// inside it.
INSTANTIATE_TEST_SUITE_P(
    Notifications,
    NotificationRefusals,
    ::testing::Values(
        NotificationRefusalCase{"disclosure_flag",
                    {.kind = "job_failed", .count = 1, .file_contents_returned = true},
                    "notification input included sensitive disclosure flags"},
        NotificationRefusalCase{"zero_count",
                    note("approval_pending", 0),
                    "notification count must be greater than zero"},
        NotificationRefusalCase{"unknown_kind_zero_count",
                    note("Job_failed", 0),
                    "unsupported desktop notification kind"},
        NotificationRefusalCase{"upper_case_key",
                    keyed("job_failed", 1, "Job_failed:1"),
                    "notification dedupe key is unsafe"},
        NotificationRefusalCase{"dotted_key",
                    keyed("job_failed", 1, "job.failed"),
                    "notification dedupe key is unsafe"},
        NotificationRefusalCase{"long_key",
                    keyed("job_failed", 1, std::string(65, 'a')),
                    "notification dedupe key is unsafe"},
        NotificationRefusalCase{"refused_word_inside",
                    keyed("job_failed", 1, "monkeys"),
                    "notification dedupe key is unsafe"},
        NotificationRefusalCase{
            "key_before_kind", keyed("nope", 1, "token:1"), "notification dedupe key is unsafe"}),
    [](const auto& p) { return p.param.name; });

TEST(Notifications, echoes_the_key_and_redacts_a_failed_show) {
    FakeHost host;
    const auto sent =
        send_desktop_notification_for_app(host, keyed("job_failed", 2, "job_failed:2"));
    ASSERT_TRUE(sent);
    // Comparing the dumped text pins the field order as well as the values, and shows that
    // skipped_reason is written as null rather than left out.
    EXPECT_EQ(zorvel::json::dump_compact(to_json(*sent)),
              R"({"sent":true,"kind":"job_failed","count":2,"dedupe_key":"job_failed:2",)"
              R"("permission_state":"granted","permission_granted":true,)"
              R"("permission_requested":false,"skipped_reason":null,"token_path_returned":false,)"
              R"("token_value_returned":false,"raw_event_returned":false,)"
              R"("detail_json_returned":false,"file_contents_returned":false,)"
              R"("secret_values_returned":false})");
    // An empty key is accepted and comes back empty, unlike the malformed keys in the refusal
    // table.
    EXPECT_EQ(send_desktop_notification_for_app(host, keyed("job_failed", 1, ""))->dedupe_key, "");

    // The failure text stays set on the host, so later sends fail too until it is replaced.
    // daemon_offline with 0 is a valid input, so the error can come just from the host. This text
    // has nothing sensitive and is passed on word for word.
    host.notification_failure = "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown";
    EXPECT_EQ(send_desktop_notification_for_app(host, note("daemon_offline", 0)).error().message(),
              "invalid command: desktop notification operation failed: "
              "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown");
    // A failure text that mentions a secret or token is replaced as a whole by a fixed sentence,
    // so neither the value nor the words around it reach the caller.
    host.notification_failure = "secret service locked: token=abc123";
    EXPECT_EQ(send_desktop_notification_for_app(host, note("daemon_offline", 0)).error().message(),
              "invalid command: desktop notification operation failed: operation failed; "
              "sensitive details were redacted");
}

TEST(Notifications, decodes_inputs_and_answers_a_constant_status) {
    // An input may also be an array, read by position: the first value is the kind, the second the
    // count and the third request_permission.
    const auto array = decode_desktop_notification_input(
        *zorvel::json::parse(R"(["lease_expiring",2,true,null,false,false])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->kind, "lease_expiring");
    EXPECT_TRUE(array->request_permission);
    // The object lacks other fields as well, but the error names `count`.
    EXPECT_EQ(decode_desktop_notification_input(*zorvel::json::parse(R"({"kind":"x"})")).error(),
              "missing field `count`");
    EXPECT_EQ(decode_desktop_notification_input(
                  *zorvel::json::parse(
                      R"({"kind":"x","count":-1,"request_permission":true,)"
                      R"("file_contents_returned":false,"secret_values_returned":false})"))
                  .error(),
              "invalid value: integer `-1`, expected u64");

    // Asking for permission changes nothing in the answer: permission_requested stays false
    // because the state is already granted.
    const auto status = desktop_notification_status_for_app({.request_permission = true});
    ASSERT_TRUE(status);
    EXPECT_EQ(zorvel::json::dump_compact(*status),
              R"({"available":true,"permission_state":"granted","permission_granted":true,)"
              R"("permission_requested":false,"notification_sent":false,"skipped_reason":null,)"
              R"("token_path_returned":false,"token_value_returned":false,)"
              R"("raw_event_returned":false,"detail_json_returned":false,)"
              R"("file_contents_returned":false,"secret_values_returned":false})");
    // The status input is refused for a disclosure flag, as the send input is, but with its own
    // message.
    EXPECT_EQ(
        desktop_notification_status_for_app({.secret_values_returned = true}).error().message(),
        "invalid command: notification status input included sensitive disclosure flags");
}

TEST(NotificationPreflight, embedded_texts_are_ready_with_the_one_warning) {
    const auto result = desktop_notification_packaging_preflight(embedded_app_config_text(),
                                                                 embedded_capability_text());
    ASSERT_TRUE(result);
    const auto json = to_json(*result);
    for (const char* key : {"product_name_configured",
                            "identifier_configured",
                            "bundle_active",
                            "bundle_targets_configured",
                            "icon_configured",
                            "ready_for_packaged_smoke"})
        EXPECT_TRUE(json[key].get<bool>()) << key;
    // The webview permission is absent from the embedded capability; that yields a warning and not
    // a blocker, so ready_for_packaged_smoke can still be true above.
    EXPECT_FALSE(json["webview_notification_permission_exposed"].get<bool>());
    EXPECT_EQ(json["blockers"].dump(), "[]");
    EXPECT_EQ(json["warnings"].dump(), R"(["webview-notification-plugin-permission-not-exposed"])");
    EXPECT_EQ(json.begin().key(), "available");
}

// `config` and `capability` are raw JSON texts, and `blockers` lists the expected names in the
// order they are reported.
struct PreflightCase {
    std::string name;
    std::string config;
    std::string capability;
    std::vector<std::string> blockers;
    bool permission_exposed;
};

class NotificationPreflightChecks : public ::testing::TestWithParam<PreflightCase> {};

TEST_P(NotificationPreflightChecks, report_blockers_in_order) {
    const PreflightCase& c = GetParam();
    const auto result = desktop_notification_packaging_preflight(c.config, c.capability);
    ASSERT_TRUE(result);
    // Compares whole vectors, so a blocker that is missing, extra or out of order fails the case.
    EXPECT_EQ(result->blockers, c.blockers);
    EXPECT_EQ(result->webview_notification_permission_exposed, c.permission_exposed);
    // Readiness must follow from the blockers alone: true exactly when the list is empty, whatever
    // the webview permission says.
    EXPECT_EQ(to_json(*result)["ready_for_packaged_smoke"].get<bool>(), c.blockers.empty());
}

// A fragment without outer braces, to be spliced into a larger object. One non-empty target is
// enough, so ["", "deb"] passes where ["", ""] is a blocker.
const std::string k_good_bundle = R"("bundle":{"active":true,"targets":["", "deb"],"icon":[1]})";

// The second row keeps the bundle good so that just the names fail: blanks count as no product
// name, and a token-like identifier is reported as missing. Its permissions, "notifications" and
// an object whose identifier is "notification:x", do not count as exposed, while
// "notification:default" in the third row does. There the string "true" is not taken for the
// boolean, so the bundle is inactive.
INSTANTIATE_TEST_SUITE_P(
    Notifications,
    NotificationPreflightChecks,
    ::testing::Values(
        PreflightCase{"all_failing",
                      "{}",
                      "{}",
                      {"missing-product-name",
                       "missing-app-identifier",
                       "bundle-inactive",
                       "missing-bundle-targets",
                       "missing-bundle-icon"},
                      false},
        PreflightCase{"blank_and_token_like_names",
                      R"({"productName":"   ","identifier":"ghp_abc",)" + k_good_bundle + "}",
                      R"({"permissions":["notifications",{"identifier":"notification:x"}]})",
                      {"missing-product-name", "missing-app-identifier"},
                      false},
        PreflightCase{"string_active_and_empty_targets",
                      R"({"productName":"L","identifier":"a.b",)"
                      R"("bundle":{"active":"true","targets":["",""],"icon":[]}})",
                      R"({"permissions":["notification:default"]})",
                      {"bundle-inactive", "missing-bundle-targets", "missing-bundle-icon"},
                      true}),
    [](const auto& p) { return p.param.name; });

// Each call breaks one text and leaves the other as "{}", which parses, so the message shows which
// text was at fault. Unparsable text is an error, whereas a config that parses but lacks fields
// gives blockers. Matching just the start leaves the parser's own wording free to change.
TEST(NotificationPreflight, invalid_embedded_json_is_an_error) {
    EXPECT_TRUE(desktop_notification_packaging_preflight("{", "{}").error().message().starts_with(
        "invalid command: desktop notification packaging config is invalid: "));
    EXPECT_TRUE(desktop_notification_packaging_preflight("{}", "[").error().message().starts_with(
        "invalid command: desktop notification capability config is invalid: "));
}

} // namespace
} // namespace larkspan::desktop
