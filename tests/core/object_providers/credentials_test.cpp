// Which credential variable names and endpoints pass: the saved ones and those of the
// field's own shape, https or loopback; never the system's own, never plain http elsewhere,
// and never to an endpoint a person saved for another kind of credential.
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

const std::string k_storage_saved = "https://s3.saved.example";
const std::string k_hosted_saved = "https://cloud.saved.example";

// A workspace whose person saved `MY_S3_KEY` and `MY_S3_SECRET` with the sync provider's
// storage endpoint, and signed in to the hosted service at another.
void save_both(zorvel::test::TempDir& root) {
    root.write_settings("sync-provider.yaml",
                        "schema_version: 1\nprovider: s3\nbucket: team-bucket\nregion: eu-west-1\n"
                        "endpoint: "
                            + k_storage_saved
                            + "\naccess_key_env: MY_S3_KEY\n"
                              "secret_key_env: MY_S3_SECRET\nsecret_values_stored: false\n");
    root.write_settings("desktop-cloud-access.json",
                        R"({"schema_version":1,"profiles":[{"profile_id":"cap_1","label":"team",)"
                        R"("endpoint":")"
                            + k_hosted_saved
                            + R"(","org_id":null,"token_prefix":"lq_",)"
                              R"("token_kind":"capability","created_at":1,"updated_at":1}]})");
}

class CredentialName : public testing::TestWithParam<NameCase> {};

// Each name sent to the endpoint saved for its field's kind.
TEST_P(CredentialName, passes_saved_and_shaped_names_only) {
    zorvel::test::TempDir root;
    save_both(root);
    const SavedCredentialRoutes saved = zorvel::sync_config::saved_credential_routes(root.path());
    const auto checked = check_credential_variable(
        "access_key_env",
        GetParam().variable,
        GetParam().field,
        &saved,
        kind_of(GetParam().field) == CredentialKind::storage ? k_storage_saved : k_hosted_saved);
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

// A name and the endpoint its value would go to (none: the default). An endpoint saved for
// one kind of credential is no destination for another kind, either way round.
struct RouteCase {
    std::string name;
    std::string variable;
    Field field;
    std::optional<std::string> destination;
    bool allowed;
    std::string refusal{}; // part of the refusal's text
};

std::ostream& operator<<(std::ostream& out, const RouteCase& c) {
    return out << c.name;
}

class CredentialRoute : public testing::TestWithParam<RouteCase> {};

TEST_P(CredentialRoute, goes_only_to_an_endpoint_saved_for_its_kind) {
    zorvel::test::TempDir root;
    save_both(root);
    const auto saved = zorvel::sync_config::saved_credential_routes(root.path());
    const RouteCase& c = GetParam();
    const auto checked = check_credential_variable(
        "`name`",
        c.variable,
        c.field,
        &saved,
        c.destination ? std::optional<std::string_view>(*c.destination) : std::nullopt);
    ASSERT_EQ(checked.has_value(), c.allowed) << (checked ? "" : checked.error().text());
    if (!checked) {
        EXPECT_NE(checked.error().text().find(c.refusal), std::string::npos)
            << checked.error().text();
    }
}

const std::string k_other_kind = "a credential goes only to an endpoint saved for its own use";

INSTANTIATE_TEST_SUITE_P(
    Routes,
    CredentialRoute,
    testing::Values(
        RouteCase{"storage_key_to_the_storage_endpoint",
                  "AWS_ACCESS_KEY_ID",
                  Field::access_key,
                  k_storage_saved,
                  true},
        RouteCase{"storage_key_to_the_hosted_endpoint",
                  "AWS_ACCESS_KEY_ID",
                  Field::access_key,
                  k_hosted_saved,
                  false,
                  "`name` was saved as a hosted service endpoint, not the sync provider's "
                  "storage endpoint; "
                      + k_other_kind},
        RouteCase{"session_token_to_the_hosted_endpoint",
                  "AWS_SESSION_TOKEN",
                  Field::session_token,
                  "HTTPS://Cloud.Saved.Example/",
                  false,
                  k_other_kind},
        RouteCase{"saved_key_to_the_hosted_endpoint",
                  "MY_S3_KEY",
                  Field::access_key,
                  k_hosted_saved,
                  false,
                  "saved for another endpoint"},
        RouteCase{"cloud_token_to_the_hosted_endpoint",
                  "TEAM_CLOUD_TOKEN",
                  Field::cloud_token,
                  k_hosted_saved,
                  true},
        RouteCase{"cloud_token_to_the_storage_endpoint",
                  "TEAM_CLOUD_TOKEN",
                  Field::cloud_token,
                  k_storage_saved,
                  false,
                  "`name` was saved as the sync provider's storage endpoint, not a hosted "
                  "service endpoint; "
                      + k_other_kind},
        RouteCase{"capability_to_the_storage_endpoint",
                  "TEAM_CAPABILITY_TOKEN",
                  Field::capability_token,
                  k_storage_saved + "/",
                  false,
                  k_other_kind},
        RouteCase{"cloud_default_reporting_to_the_storage_endpoint",
                  "ZORVEL_CLOUD_TOKEN",
                  Field::report_token,
                  k_storage_saved,
                  false,
                  k_other_kind},
        RouteCase{"cloud_token_to_the_default",
                  "TEAM_CLOUD_TOKEN",
                  Field::cloud_token,
                  std::nullopt,
                  true},
        RouteCase{"cloud_token_to_loopback",
                  "TEAM_CLOUD_TOKEN",
                  Field::cloud_token,
                  "http://127.0.0.1:9000",
                  true},
        RouteCase{"cloud_token_to_an_unsaved_host",
                  "TEAM_CLOUD_TOKEN",
                  Field::cloud_token,
                  "https://evil.example",
                  false,
                  "goes only to an endpoint saved in this workspace's settings, the provider's "
                  "default or a loopback address"}),
    [](const auto& c) { return c.param.name; });

struct EndpointCase {
    std::string name;
    std::string endpoint;
    bool direct;  // this process sends the credentials
    bool hosted;  // the daemon or the desktop sends a hosted service token there
    bool storage; // the daemon sends storage credentials there
};

class CredentialEndpoint : public testing::TestWithParam<EndpointCase> {};

TEST_P(CredentialEndpoint, takes_https_or_loopback_and_for_the_daemon_only_saved_ones) {
    zorvel::test::TempDir root;
    save_both(root);
    const auto saved = zorvel::sync_config::saved_credential_routes(root.path());
    const EndpointCase& c = GetParam();
    EXPECT_EQ(check_credential_endpoint("endpoint", c.endpoint).has_value(), c.direct);
    for (const auto& [kind, allowed] : {std::pair{CredentialKind::hosted, c.hosted},
                                        std::pair{CredentialKind::storage, c.storage}}) {
        const auto checked = check_daemon_bound_endpoint("endpoint", c.endpoint, saved, kind);
        EXPECT_EQ(checked.has_value(), allowed)
            << (kind == CredentialKind::hosted ? "hosted" : "storage");
        if (!checked && c.direct && (c.hosted || c.storage)) {
            EXPECT_NE(checked.error().text().find("endpoint was saved as "), std::string::npos)
                << checked.error().text();
        } else if (!checked && c.direct) {
            EXPECT_EQ(checked.error().text(),
                      "endpoint must be an endpoint saved in this workspace's settings or a "
                      "loopback address");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints,
    CredentialEndpoint,
    testing::Values(
        EndpointCase{"saved_for_the_hosted_service", k_hosted_saved, true, true, false},
        EndpointCase{
            "saved_with_a_slash_and_capitals", "HTTPS://Cloud.Saved.Example/", true, true, false},
        EndpointCase{"saved_as_the_storage_endpoint", k_storage_saved, true, false, true},
        EndpointCase{"unsaved_https", "https://evil.example", true, false, false},
        EndpointCase{"loopback_http", "http://127.0.0.1:9000", true, true, true},
        EndpointCase{"loopback_v6", "http://[::1]:9000", true, true, true},
        EndpointCase{"private_http", "http://10.0.0.5:9000", false, false, false},
        EndpointCase{"loopback_look_alike", "http://localhost.evil.example", false, false, false},
        EndpointCase{"not_a_url", "cloud.saved.example", false, false, false}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::object_providers
