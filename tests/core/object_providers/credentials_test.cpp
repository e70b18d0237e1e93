// Which credential variable names and endpoints pass: the saved ones and those of the
// field's own shape, https or loopback; never the system's own, never plain http elsewhere.
#include <zorvel/object_providers/credentials.hpp>
#include <zorvel/sync_config/saved_credentials.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorvel::object_providers {
namespace {

using Field = CredentialField;

struct NameCase {
    std::string name;
    std::string variable;
    Field field;
    bool allowed;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) {
    return out << c.name;
}

class CredentialName : public testing::TestWithParam<NameCase> {};

// A workspace whose person saved `MY_S3_KEY` and `MY_S3_SECRET` for the sync provider.
TEST_P(CredentialName, passes_saved_and_shaped_names_only) {
    zorvel::test::TempDir root;
    root.write_settings("sync-provider.yaml",
                        "schema_version: 1\nprovider: s3\nbucket: team-bucket\nregion: eu-west-1\n"
                        "endpoint: https://s3.saved.example\naccess_key_env: MY_S3_KEY\n"
                        "secret_key_env: MY_S3_SECRET\nsecret_values_stored: false\n");
    const SavedCredentialRoutes saved = zorvel::sync_config::saved_credential_routes(root.path());
    const auto checked = check_credential_variable("access_key_env",
                                                   GetParam().variable,
                                                   GetParam().field,
                                                   &saved,
                                                   "https://s3.saved.example");
    EXPECT_EQ(checked.has_value(), GetParam().allowed)
        << (checked ? std::string() : checked.error().text());
    if (!checked) {
        EXPECT_EQ(checked.error().text().find("canary"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names,
    CredentialName,
    testing::Values(
        NameCase{"aws_default", "AWS_ACCESS_KEY_ID", Field::access_key, true},
        NameCase{"shaped_access_key", "MINIO_ACCESS_KEY_ID", Field::access_key, true},
        NameCase{"shaped_session_token", "AWS_SESSION_TOKEN", Field::session_token, true},
        NameCase{"saved_for_the_field", "MY_S3_KEY", Field::access_key, true},
        NameCase{"saved_for_another_field", "MY_S3_SECRET", Field::access_key, false},
        NameCase{"vault_passphrase", "ZORVEL_VAULT_PASSPHRASE", Field::access_key, false},
        NameCase{
            "system_name_of_the_right_shape", "ZORVEL_ACCESS_KEY_ID", Field::access_key, false},
        NameCase{"another_service_token", "GITHUB_TOKEN", Field::session_token, false},
        NameCase{"secret_in_the_wrong_field", "AWS_SECRET_ACCESS_KEY", Field::access_key, false},
        NameCase{"not_a_name", "AWS ACCESS_KEY_ID", Field::access_key, false},
        NameCase{"leading_digit", "1_ACCESS_KEY_ID", Field::access_key, false},
        NameCase{"capability_default",
                 "ZORVEL_DIRECT_TRANSFER_CAPABILITY_TOKEN",
                 Field::capability_token,
                 true},
        NameCase{"shaped_capability", "TEAM_CAPABILITY_TOKEN", Field::capability_token, true},
        NameCase{
            "daemon_token_as_capability", "ZORVEL_DAEMON_TOKEN", Field::capability_token, false},
        NameCase{"shaped_report", "CI_REPORT_TOKEN", Field::report_token, true},
        NameCase{"bare_suffix_is_no_name", "_REPORT_TOKEN", Field::report_token, false},
        NameCase{"cloud_default_reports", "ZORVEL_CLOUD_TOKEN", Field::report_token, true},
        NameCase{"aws_secret_as_report", "AWS_SECRET_ACCESS_KEY", Field::report_token, false}),
    [](const auto& c) { return c.param.name; });

struct EndpointCase {
    std::string name;
    std::string endpoint;
    bool direct;       // this process sends the credentials
    bool daemon_bound; // the daemon is asked to send them
};

class CredentialEndpoint : public testing::TestWithParam<EndpointCase> {};

TEST_P(CredentialEndpoint, takes_https_or_loopback_and_for_the_daemon_only_saved_ones) {
    zorvel::test::TempDir root;
    root.write_settings(
        "desktop-cloud-access.json",
        R"({"schema_version":1,"profiles":[{"profile_id":"cap_1","label":"team",)"
        R"("endpoint":"https://cloud.saved.example","org_id":null,"token_prefix":"lq_",)"
        R"("token_kind":"capability","created_at":1,"updated_at":1}]})");
    const auto saved = zorvel::sync_config::saved_credential_routes(root.path());
    EXPECT_EQ(check_credential_endpoint("endpoint", GetParam().endpoint).has_value(),
              GetParam().direct);
    EXPECT_EQ(check_daemon_bound_endpoint("endpoint", GetParam().endpoint, saved).has_value(),
              GetParam().daemon_bound);
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints,
    CredentialEndpoint,
    testing::Values(
        EndpointCase{"saved_https", "https://cloud.saved.example", true, true},
        EndpointCase{"saved_with_a_slash_and_capitals", "HTTPS://Cloud.Saved.Example/", true, true},
        EndpointCase{"unsaved_https", "https://evil.example", true, false},
        EndpointCase{"loopback_http", "http://127.0.0.1:9000", true, true},
        EndpointCase{"loopback_v6", "http://[::1]:9000", true, true},
        EndpointCase{"private_http", "http://10.0.0.5:9000", false, false},
        EndpointCase{"loopback_look_alike", "http://localhost.evil.example", false, false},
        EndpointCase{"not_a_url", "cloud.saved.example", false, false}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::object_providers
