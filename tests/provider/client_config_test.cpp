// Client configuration from named credential variables, readiness, redaction, request
// targets for both addressing styles, and the download dry run and target rules.
#include <zorvel/provider/client_config.hpp>
#include <zorvel/provider/download.hpp>
#include <zorvel/provider/redaction.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/test/fake_s3.hpp>
#include <zorvel/test/name_spellings.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zorvel::provider {
namespace {

namespace fs = std::filesystem;

class ClientConfig : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("LARKSPAN_CC_ACCESS", "AKIDEXAMPLE", 1);
        ::setenv("LARKSPAN_CC_SECRET", "se/cret+&<", 1);
        ::setenv("LARKSPAN_CC_EMPTY", "", 1);
        ::unsetenv("LARKSPAN_CC_UNSET");
    }

    static ProviderMultipartRunOptions options(std::string provider) {
        return {.provider = std::move(provider),
                .bucket = "bucket",
                .object_key = "a/b.txt",
                .access_key_env = "LARKSPAN_CC_ACCESS",
                .secret_key_env = "LARKSPAN_CC_SECRET",
                .endpoint = "https://objects.example.test"};
    }
};

TEST_F(ClientConfig, settles_the_region_by_kind_and_keeps_the_credentials_in_order) {
    auto r2 = options("r2");
    const auto r2_config = provider_client_config(r2);
    ASSERT_TRUE(r2_config.has_value()) << r2_config.error().message;
    EXPECT_EQ(r2_config->region, "auto");
    EXPECT_EQ(r2_config->credential_values,
              (std::vector<std::string>{"AKIDEXAMPLE", "se/cret+&<"}));
    EXPECT_EQ(provider_client_config(options("minio"))->region, "us-east-1");
    auto given = options("custom");
    given.region = "eu-west-3";
    given.session_token_env = "LARKSPAN_CC_EMPTY";
    const auto with_token = provider_client_config(given);
    ASSERT_TRUE(with_token.has_value());
    EXPECT_EQ(with_token->region, "eu-west-3");
    EXPECT_EQ(with_token->credential_values.size(), 3U);
}

TEST_F(ClientConfig, refuses_before_any_request) {
    auto s3 = options("s3");
    s3.endpoint.reset();
    EXPECT_EQ(provider_client_config(s3).error().message,
              "provider configuration is not ready: missing_region");
    auto two = options("custom");
    two.bucket = "";
    two.access_key_env = "LARKSPAN_CC_UNSET";
    EXPECT_EQ(provider_client_config(two).error().message,
              "provider configuration is not ready: missing_bucket, missing_access_key_env");
    auto token = options("custom");
    token.session_token_env = "LARKSPAN_CC_UNSET";
    const auto unset = provider_client_config(token);
    ASSERT_FALSE(unset.has_value());
    EXPECT_EQ(unset.error().message, "credential env `LARKSPAN_CC_UNSET` is not set");
    EXPECT_FALSE(unset.error().causes.empty());
    auto key = options("custom");
    key.object_key = "../up";
    EXPECT_EQ(provider_client_config(key).error().message,
              "invalid command: object key must be a relative key without parent traversal or "
              "control characters");
    EXPECT_EQ(s3_client_for_options(options("custom"), {}).error().message,
              "access key was not loaded");
    ProviderClientConfig one;
    one.credential_values = {"a"};
    EXPECT_EQ(s3_client_for_options(options("custom"), one).error().message,
              "secret key was not loaded");
}

TEST(Redaction, removes_plain_percent_encoded_and_xml_escaped_credentials) {
    const std::vector<std::string> values = {"AKIDEXAMPLE", "se/cret+&<", ""};
    EXPECT_EQ(redact_message("se/cret+&< AKIDEXAMPLE se/cret+&<", values),
              "[redacted] [redacted] [redacted]");
    EXPECT_EQ(redact_message("k=se%2Fcret%2B%26%3C x=se%2fcret%2b%26%3c", values),
              "k=[redacted] x=[redacted]");
    EXPECT_EQ(redact_message("<Key>se/cret+&amp;&lt;</Key>", values), "<Key>[redacted]</Key>");
    EXPECT_EQ(redact_message("nothing secret", values), "nothing secret");
    EXPECT_EQ(redact_message("Credential=AK/2026/s3, Signature=abc123", {}),
              "Credential=[redacted], Signature=[redacted]");
    EXPECT_EQ(redact_message("?X-Amz-Signature=deadbeef&x-amz-security-token=tok x", {}),
              "?X-Amz-Signature=[redacted]&x-amz-security-token=[redacted] x");
}

TEST(S3Targets, addresses_buckets_by_path_or_host_and_sends_keys_exactly) {
    S3ClientSettings settings{
        .region = "us-east-1", .force_path_style = true, .endpoint = "http://127.0.0.1:9000/base/"};
    auto path_style = S3Client::create(settings);
    ASSERT_TRUE(path_style.has_value());
    const auto target = path_style->object_target("bkt", "a b/./c//d\xC3\xA9");
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->url, "http://127.0.0.1:9000/base/bkt/a%20b/./c//d%C3%A9");
    EXPECT_EQ(target->host, "127.0.0.1:9000");
    settings.force_path_style = false;
    settings.endpoint.reset();
    const auto virtual_host = S3Client::create(settings)->object_target("bkt", "k");
    EXPECT_EQ(virtual_host->url, "https://bkt.s3.us-east-1.amazonaws.com/k");
    settings.endpoint = "https://user:pw@host";
    EXPECT_FALSE(S3Client::create(settings).has_value());
    // Whatever the text, a bucket or region never picks the host.
    settings.endpoint = "http://[::1]:9000";
    settings.force_path_style = true;
    const auto v6 = S3Client::create(settings)->object_target("bkt", "k");
    EXPECT_EQ(v6->url, "http://[::1]:9000/bkt/k");
    EXPECT_EQ(v6->host, "[::1]:9000");
    settings.force_path_style = false;
    for (const std::string bucket : {"b@127.0.0.1:9000?", "evil.example/x", "B", "10.0.0.1"})
        EXPECT_EQ(S3Client::create(settings)->object_target(bucket, "k").error().message,
                  object_providers::k_bucket_name_rule)
            << bucket;
    settings.endpoint.reset();
    settings.region = "x.evil.example/";
    EXPECT_EQ(S3Client::create(settings)->object_target("bkt", "k").error().message,
              "region must be lower-case letters, digits and `-`");
}

TEST(S3Targets, describes_error_replies_from_their_xml_code_and_message) {
    EXPECT_EQ(describe_s3_error_reply(
                  404, "<Error><Code>NoSuchKey</Code><Message>gone</Message></Error>"),
              "service error: HTTP 404: NoSuchKey (gone)");
    EXPECT_EQ(describe_s3_error_reply(502, "<html>"), "service error: HTTP 502");

    // A code naming a credential, with the service's prose after it, is no secret: what the
    // wrong-credentials replies say reaches the person, not a redaction.
    for (const auto* code : {"InvalidAccessKeyId", "SignatureDoesNotMatch", "ExpiredToken"}) {
        const auto described = describe_s3_error_reply(
            403, std::string("<Error><Code>") + code
                     + "</Code><Message>The request signature we calculated does not match the "
                       "key you provided.</Message></Error>");
        EXPECT_FALSE(zorvel::secrets::looks_like_secret_any_case("provider failed: " + described))
            << described;
    }

    // What the service wrote is quoted through the one screen: a key it echoes, a control
    // character, a path on this machine and a long text.
    const struct {
        std::string message;
        std::string shown;
    } cases[] = {
        {"key sk_live_abcdef0123456789 is invalid", "[redacted]"},
        {"the Authorization: Bearer abc123 header", "[redacted]"},
        {"bad\x1b[2Jkey", "bad [2Jkey"},
        {"see /etc/hosts", "see [local path]"},
        {std::string(500, 'm'), std::string(80, 'm') + "…"},
    };

    for (const auto& c : cases)
        EXPECT_EQ(describe_s3_error_reply(403,
                                          "<Error><Code>AccessDenied</Code><Message>" + c.message
                                              + "</Message></Error>"),
                  "service error: HTTP 403: AccessDenied (" + c.shown + ")")
            << c.message;
}

TEST(DownloadDryRun, adds_key_and_digest_issues_to_the_doctor_report) {
    ::setenv("LARKSPAN_CC_ACCESS", "x", 1);
    ::setenv("LARKSPAN_CC_SECRET", "y", 1);
    ProviderDownloadOptions options{.provider = "minio",
                                    .bucket = "bkt",
                                    .object_key = "k",
                                    .target_path = " t ",
                                    .access_key_env = "LARKSPAN_CC_ACCESS",
                                    .secret_key_env = "LARKSPAN_CC_SECRET",
                                    .endpoint = "http://localhost:9000",
                                    .force_path_style = true,
                                    .expected_sha256 = std::string(64, 'A')};
    auto report = provider_download_dry_run(options);
    EXPECT_TRUE(report.ready);
    EXPECT_EQ(report.issue_count, 0U);
    EXPECT_EQ(report.target_path, " t ");
    options.expected_sha256 = std::string(63, 'a');
    options.object_key = "a/../b";
    report = provider_download_dry_run(options);
    EXPECT_FALSE(report.ready);
    EXPECT_EQ(report.issue_count, 2U);
    EXPECT_EQ(report.expected_sha256_issue, "expected sha256 must be a 64-character hex digest");
    EXPECT_EQ(to_json(report)["doctor"]["provider_kind"], "minio");
}

struct TargetCase {
    std::string name;
    std::string target;
    std::string message;
};

class DownloadTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(DownloadTargets, are_refused_before_storage_is_contacted) {
    const zorvel::test::TempWorkspace workspace;
    workspace.write("file", "x");
    workspace.write("real/inner.txt", "x");
    fs::create_symlink(workspace.root() / "real", workspace.root() / "link");
    const auto checked = preflight_provider_download_target(workspace.root(), GetParam().target);
    ASSERT_FALSE(checked.has_value());
    std::string expected = GetParam().message;
    const auto at = expected.find("ROOT");
    if (at != std::string::npos)
        expected.replace(at, 4, workspace.root().string());
    EXPECT_EQ(checked.error().message, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules,
    DownloadTargets,
    ::testing::Values(
        TargetCase{"empty", "  ", "provider download target path must not be empty"},
        TargetCase{
            "parent", "../x", "provider download target path must stay inside the workspace"},
        TargetCase{
            "absolute", "/etc/x", "provider download target path must stay inside the workspace"},
        TargetCase{
            "climbs", "a/../../x", "provider download target path must stay inside the workspace"},
        TargetCase{"root", ".", "refusing to hydrate `.` because it already exists"},
        TargetCase{"symlinked_parent",
                   "link/new.txt",
                   "refusing to hydrate through symlinked directory `ROOT/link`"},
        TargetCase{
            "file_parent", "file/new.txt", "hydration parent `ROOT/file` is not a directory"},
        TargetCase{"state_dir",
                   ".zorvel/state/x",
                   "refusing to hydrate `.zorvel/state/x` inside a `.zorvel` or `.git` directory"},
        TargetCase{"git_dir",
                   "p/.git/config",
                   "refusing to hydrate `p/.git/config` inside a `.zorvel` or `.git` directory"}),
    [](const auto& param_info) { return param_info.param.name; });

// What the real run refuses before it sends anything, the dry run refuses too, whatever
// the doctor's own rules let pass; the fake store never hears from either.
struct AgreementCase {
    std::string name;
    void (*change)(ProviderDownloadOptions& options, const std::string& endpoint);
    bool ready;
};

class DryRunAgreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(DryRunAgreement, refuses_what_the_real_run_refuses) {
    ::setenv("LARKSPAN_CC_ACCESS_KEY_ID", "AKIDEXAMPLE", 1);
    ::setenv("LARKSPAN_CC_SECRET_ACCESS_KEY", "secret", 1);
    const zorvel::test::TempWorkspace workspace;
    zorvel::test::FakeS3 s3;
    s3.put("/bkt/k", "x");
    ProviderDownloadOptions options{.provider = "custom",
                                    .bucket = "bkt",
                                    .object_key = "k",
                                    .target_path = "t.txt",
                                    .access_key_env = "LARKSPAN_CC_ACCESS_KEY_ID",
                                    .secret_key_env = "LARKSPAN_CC_SECRET_ACCESS_KEY",
                                    .endpoint = s3.endpoint(),
                                    .region = "us-east-1",
                                    .force_path_style = true,
                                    .expected_sha256 = zorvel::sha256_hex("x"),
                                    .expected_size = 1};
    GetParam().change(options, s3.endpoint());
    const auto dry = provider_download_dry_run(options);
    EXPECT_EQ(dry.ready, GetParam().ready) << to_json(dry).dump();
    const auto real = download_provider_object_with_progress(workspace.root(), options);
    EXPECT_EQ(real.has_value(), GetParam().ready)
        << (real ? std::string() : real.error().display_chain());
    if (!GetParam().ready) {
        EXPECT_TRUE(s3.requests().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings,
    DryRunAgreement,
    ::testing::Values(
        AgreementCase{"as_given", [](ProviderDownloadOptions&, const std::string&) {}, true},
        AgreementCase{"bucket_with_a_trailing_space",
                      [](ProviderDownloadOptions& o, const std::string&) { o.bucket = "bkt "; },
                      false},
        AgreementCase{"bucket_with_a_space_inside",
                      [](ProviderDownloadOptions& o, const std::string&) { o.bucket = "b kt"; },
                      false},
        AgreementCase{"endpoint_with_a_query",
                      [](ProviderDownloadOptions& o, const std::string& endpoint) {
                          o.endpoint = endpoint + "/?list-type=2";
                      },
                      false},
        AgreementCase{"default_host_of_a_region_with_a_space",
                      [](ProviderDownloadOptions& o, const std::string&) {
                          o.provider = "s3";
                          o.endpoint.reset();
                          o.force_path_style = false;
                          o.region = "us east 1";
                      },
                      false},
        AgreementCase{"credential_named_as_the_systems_own",
                      [](ProviderDownloadOptions& o, const std::string&) {
                          o.secret_key_env = "ZORVEL_VAULT_PASSPHRASE";
                      },
                      false}),
    [](const auto& c) { return c.param.name; });

// A download lands at no spelling of the shared table that some volume reads as a reserved
// entry or a secret file; ordinary names are taken.
TEST(DownloadTargets, refuse_every_spelling_a_volume_reads_as_reserved) {
    const zorvel::test::TempWorkspace workspace;
    for (const auto& spelling : zorvel::test::k_name_spellings) {
        if (spelling.refused_by != zorvel::test::RefusedBy::everyone
            && spelling.refused_by != zorvel::test::RefusedBy::nobody)
            continue;
        const auto checked = preflight_provider_download_target(workspace.root(), spelling.path);
        EXPECT_EQ(checked.has_value(), spelling.refused_by == zorvel::test::RefusedBy::nobody)
            << spelling << ": " << (checked ? "taken" : checked.error().message);
    }
}

} // namespace
} // namespace zorvel::provider
