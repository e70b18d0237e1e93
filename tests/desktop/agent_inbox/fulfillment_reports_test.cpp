#include <zorvel/support/json.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/agent_inbox/approvals.hpp>

namespace larkspan::desktop::agent_inbox {
namespace {

using zorvel::json::Json;

Json wrapper() {
    return Json::parse(
        R"({"request_type":"vault_pull","request_event_id":4,"fulfilled_event_id":8,)"
        R"("project":"web","key":"API_KEY","status":"fulfilled","pull_performed":true,)"
        R"("vault_pull":{"request_event_id":4,"fulfilled_event_id":8,"pull_event_id":9,)"
        R"("project":"web","key":"API_KEY","status":"fulfilled","device_id":"dev-1",)"
        R"("encryption":"age","ciphertext_size":120,"ciphertext_sha256":"abcd",)"
        R"("recipient_count":2,"written":true,"pull_performed":true}})");
}

// Maps the report through both the reader and the mapper; "ok" on success.
std::string outcome(const Json& value) {
    auto report = read_daemon_fulfillment_report(value);
    if (!report)
        return "read: " + report.error().text();
    auto mapped = desktop_approval_fulfillment_result(*report, false);
    return mapped ? "ok" : mapped.error().text();
}

TEST(FulfillmentReport, maps_a_vault_pull_without_the_digest) {
    const auto report = read_daemon_fulfillment_report(wrapper());
    ASSERT_TRUE(report) << report.error().text();
    const auto mapped = desktop_approval_fulfillment_result(*report, true);
    ASSERT_TRUE(mapped);
    const std::string text = zorvel::json::dump_compact(*mapped);
    EXPECT_EQ(text.find("abcd"), std::string::npos);
    EXPECT_EQ((*mapped)["vault_pull"]["ciphertext_sha256_present"], true);
    EXPECT_EQ((*mapped)["vault_pull"]["ciphertext_size"], 120);
    EXPECT_FALSE((*mapped)["vault_pull"].contains("ciphertext_sha256"));
    EXPECT_EQ((*mapped)["vault_pull"]["recipient_fingerprints_returned"], false);
    EXPECT_EQ((*mapped)["raw_response_returned"], false);
    EXPECT_EQ((*mapped)["daemon_auth_used"], true);
    EXPECT_EQ((*mapped)["secret_values_written"], false);
}

struct ReportCase {
    const char* name;
    const char* pointer; // JSON pointer of the changed value
    const char* value;   // JSON text
    const char* expected;
};

class FulfillmentReportCases : public testing::TestWithParam<ReportCase> {};

TEST_P(FulfillmentReportCases, screens_the_report) {
    Json value = wrapper();
    value[Json::json_pointer(GetParam().pointer)] = Json::parse(GetParam().value);
    EXPECT_EQ(outcome(value), GetParam().expected);
}

constexpr const char* k_wrapper_refusal =
    "daemon fulfillment response included sensitive fields; refusing to display it in desktop";
constexpr const char* k_pull_refusal =
    "daemon vault pull fulfillment included sensitive fields; refusing to display it in desktop";
constexpr const char* k_mismatch =
    "daemon vault pull fulfillment metadata did not match the approval wrapper";

INSTANTIATE_TEST_SUITE_P(
    Cases,
    FulfillmentReportCases,
    testing::Values(
        ReportCase{"project_path", "/project_path_returned", "true", "ok"},
        ReportCase{"null_pull_unscreened", "/vault_pull", "null", "ok"},
        ReportCase{"secret_written", "/secret_values_written", "true", k_wrapper_refusal},
        ReportCase{"remote", "/remote_returned", "true", k_wrapper_refusal},
        ReportCase{"pull_fingerprints",
                   "/vault_pull/recipient_fingerprints_returned",
                   "true",
                   k_pull_refusal},
        ReportCase{"pull_remote", "/vault_pull/remote_returned", "true", k_pull_refusal},
        ReportCase{"fulfilled_id", "/vault_pull/fulfilled_event_id", "9", k_mismatch},
        ReportCase{"key_case", "/key", "\"api_key\"", k_mismatch},
        ReportCase{"wrapper_project_null", "/project", "null", "ok"},
        ReportCase{"secret_status",
                   "/vault_pull/status",
                   "\"-----BEGIN PRIVATE KEY-----\"",
                   "vault pull fulfillment status appears to contain a secret value"},
        ReportCase{"secret_encryption",
                   "/vault_pull/encryption",
                   "\"ghp_abcdefghijklmnopqrstuvwxyz0123456789\"",
                   "vault pull fulfillment encryption appears to contain a secret value"},
        ReportCase{
            "null_status", "/status", "null", "read: invalid type: null, expected a string"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(FulfillmentReport, a_wrapper_flag_wins_over_a_mismatch) {
    Json value = wrapper();
    value["remote_returned"] = true;
    value["vault_pull"]["request_event_id"] = 5;
    value["vault_pull"]["secret_values_returned"] = true;
    EXPECT_EQ(outcome(value), k_wrapper_refusal);
    value["remote_returned"] = false;
    EXPECT_EQ(outcome(value), k_mismatch);
}

} // namespace
} // namespace larkspan::desktop::agent_inbox
