/*
 * Runs provider settings through object_provider_doctor and checks the report it builds, then
 * checks the provider name parser, the endpoint host parser and the bucket and key validators on
 * their own. Settings carry the names of environment variables, not credentials, so the fixture
 * must set up the process environment before the doctor is called. Most doctor behaviour is pinned
 * by a table whose rows all run through one test body, which reduces each issue to a severity and
 * code and compares the whole list in order. Exact messages, suggested actions and the JSON form
 * are checked in a separate test.
 */
#include <zorvel/object_providers/doctor.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zorvel::object_providers {
namespace {

class Doctor : public ::testing::Test {
public:
    // The three variables cover the states the doctor has to tell apart: set to a value, set but
    // empty, and not set. The last argument of setenv makes it overwrite a value inherited from
    // the shell, so the outcome doesn't depend on the caller's environment.
    void SetUp() override {
        ::setenv("LARKSPAN_DOC_ACCESS", "a", 1);
        ::setenv("LARKSPAN_DOC_SECRET", "", 1);
        ::unsetenv("LARKSPAN_DOC_UNSET");
    }

    // Static and public because the parameter table calls it from outside any fixture object,
    // before SetUp has run. That works since only variable names are stored here; their values are
    // looked up when the doctor runs. Region, endpoint and session token keep their defaults, and
    // rows fill them in as needed.
    static ObjectProviderSettings settings(std::string provider) {
        return {.provider = std::move(provider),
                .bucket = "bucket",
                .access_key_env = "LARKSPAN_DOC_ACCESS",
                .secret_key_env = "LARKSPAN_DOC_SECRET"};
    }

    // Keeps the report's order and its duplicates, so comparing the result with a row's list
    // checks how many issues there are and in which order, not just which codes occur.
    static std::vector<std::string> codes(const ObjectProviderDoctorReport& report) {
        std::vector<std::string> out;
        for (const auto& issue : report.issues)
            out.push_back(issue.severity + ":" + issue.code);
        return out;
    }
};

TEST_F(Doctor, parses_provider_kinds_without_complaint) {
    EXPECT_EQ(parse_provider_kind("AWS"), ProviderKind::s3);
    // Surrounding blanks and letter case don't matter, and a longer alias maps to the same kind as
    // the short name.
    EXPECT_EQ(parse_provider_kind("  Cloudflare-R2 "), ProviderKind::r2);
    EXPECT_EQ(parse_provider_kind("MinIO-S3"), ProviderKind::minio);
    // A name that isn't known is not an error: it falls back to custom, as the empty name does.
    EXPECT_EQ(parse_provider_kind("wasabi"), ProviderKind::custom);
    EXPECT_EQ(parse_provider_kind(""), ProviderKind::custom);
}

struct DoctorCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores, as GoogleTest requires.
    std::string name;
    ObjectProviderSettings settings;
    std::vector<std::string> codes;
    // In these rows a warning leaves the report ready, while one error is enough to make it not
    // ready.
    bool ready;
};

class DoctorCases : public Doctor, public ::testing::WithParamInterface<DoctorCase> {};

TEST_P(DoctorCases, reports_issues_in_order) {
    const auto report = object_provider_doctor(GetParam().settings);
    EXPECT_EQ(codes(report), GetParam().codes);
    EXPECT_EQ(report.ready, GetParam().ready);
    // The count is stored apart from the list, so the two could drift; this and the next check tie
    // the count and the suggested actions to the issues, one action for each.
    EXPECT_EQ(report.issue_count, report.issues.size());
    EXPECT_EQ(report.next_actions.size(), report.issues.size());
}

// Takes the settings by value, so the callback edits a private copy and the result can be used
// inside a table row. The forwarding reference lets a lambda be passed as a temporary.
ObjectProviderSettings with(ObjectProviderSettings base, auto&& change) {
    change(base);
    return base;
}

INSTANTIATE_TEST_SUITE_P(
    Settings,
    DoctorCases,
    ::testing::Values(
        DoctorCase{"s3_ready",
                   with(Doctor::settings("s3"), [](auto& s) { s.region = "us-east-1"; }),
                   {},
                   true},
        DoctorCase{"s3_without_region", Doctor::settings("s3"), {"error:missing_region"}, false},
        DoctorCase{"s3_path_style",
                   with(Doctor::settings("s3"),
                        [](auto& s) {
                            // A region has to be present or missing_region would join the list; a
                            // value as short as this is enough to leave path style as the only
                            // finding.
                            s.region = "x";
                            s.force_path_style = true;
                        }),
                   {"warning:s3_path_style"},
                   true},
        DoctorCase{
            "minio_without_path_style",
            with(Doctor::settings("minio"), [](auto& s) { s.endpoint = "http://localhost:9000"; }),
            {"warning:minio_path_style"},
            true},
        DoctorCase{
            "private_http",
            with(Doctor::settings("custom"), [](auto& s) { s.endpoint = "http://10.0.0.5:9000"; }),
            {"error:insecure_endpoint"},
            false},
        DoctorCase{"http_named_like_localhost",
                   with(Doctor::settings("custom"),
                        [](auto& s) { s.endpoint = "http://localhost.evil.example"; }),
                   {"error:insecure_endpoint"},
                   false},
        DoctorCase{"http_loopback_hosts",
                   with(Doctor::settings("custom"),
                        [](auto& s) { s.endpoint = "http://127.8.9.1:9000/base"; }),
                   {},
                   true},
        DoctorCase{"http_with_loopback_in_its_path",
                   with(Doctor::settings("custom"),
                        [](auto& s) { s.endpoint = "http://evil.example/127.0.0.1"; }),
                   {"error:insecure_endpoint"},
                   false},
        // The request uses the bucket as given: white space around it is no bucket name.
        DoctorCase{"bucket_with_a_trailing_space",
                   with(Doctor::settings("custom"),
                        [](auto& s) {
                            s.bucket = "team-bucket ";
                            // An https endpoint draws no issue for a custom provider, so what
                            // remains in the list comes from the bucket alone.
                            s.endpoint = "https://h";
                        }),
                   {"error:unsafe_bucket"},
                   false},
        DoctorCase{"bucket_picking_a_host",
                   with(Doctor::settings("custom"),
                        [](auto& s) {
                            // Shows why the characters matter: put in front of the endpoint's host
                            // in a URL, the text before the at sign reads as user information, the
                            // loopback name becomes the host, and the question mark turns the real
                            // host into a query.
                            s.bucket = "b@127.0.0.1:9000?";
                            s.endpoint = "https://h";
                        }),
                   {"error:unsafe_bucket"},
                   false},
        DoctorCase{"ftp",
                   with(Doctor::settings("custom"), [](auto& s) { s.endpoint = "ftp://host"; }),
                   {"error:invalid_endpoint"},
                   false},
        DoctorCase{"blank_endpoint",
                   with(Doctor::settings("custom"), [](auto& s) { s.endpoint = "  "; }),
                   {"error:missing_endpoint"},
                   false},
        DoctorCase{
            "r2_shape",
            with(Doctor::settings("r2"), [](auto& s) { s.endpoint = "https://example.com"; }),
            {"warning:r2_endpoint_shape"},
            true},
        DoctorCase{"r2_account",
                   with(Doctor::settings("r2"),
                        [](auto& s) { s.endpoint = "https://acct.r2.cloudflarestorage.com"; }),
                   {},
                   true},
        DoctorCase{"bucket_slash_and_space",
                   with(Doctor::settings("custom"),
                        [](auto& s) {
                            // The slash and the blank are two findings with one code, so the code
                            // is expected twice.
                            s.bucket = "a/b c";
                            s.endpoint = "https://h";
                        }),
                   {"error:unsafe_bucket", "error:unsafe_bucket"},
                   false},
        DoctorCase{"names_and_presence",
                   with(Doctor::settings("custom"),
                        [](auto& s) {
                            // A bucket of blanks alone counts as missing, whereas a name with a
                            // blank at its end is reported as unsafe.
                            s.bucket = " ";
                            // A name starting with a digit is reported as invalid and its variable
                            // is still looked up, so this one field yields two errors.
                            s.access_key_env = "1BAD";
                            s.secret_key_env = "LARKSPAN_DOC_UNSET";
                            // Optional: the variable is not set, yet the expected list has no
                            // entry for the session token, unlike the secret key above.
                            s.session_token_env = "LARKSPAN_DOC_UNSET";
                            s.endpoint = "https://h";
                        }),
                   {"error:missing_bucket",
                    "error:invalid_access_key_env",
                    "error:missing_access_key_env",
                    "error:missing_secret_key_env"},
                   false}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(Doctor, reports_credential_presence_never_values) {
    // No region is set, so the missing region is the first issue, and the checks below can use
    // index 0.
    auto input = settings("s3");
    input.session_token_env = "LARKSPAN_DOC_UNSET";
    const auto report = object_provider_doctor(input);
    EXPECT_EQ(report.issues[0].message, "AWS S3 requires a region");
    EXPECT_EQ(report.next_actions[0], "set --region to the provider region expected by the SDK");
    EXPECT_TRUE(report.credential_env.secret_key_present); // set, though empty
    EXPECT_EQ(report.credential_env.session_token_present, false);
    const auto text = to_json(report).dump();
    // The value of the access key is a single letter, so the search includes the JSON quotes;
    // without them it would hit letters inside ordinary words.
    EXPECT_EQ(text.find("\"a\""), std::string::npos);
    // Matching one unbroken piece of text also fixes the order of the keys and the compact form
    // without blanks.
    EXPECT_NE(text.find("\"credential_env\":{\"access_key_env\":\"LARKSPAN_DOC_ACCESS\",\"access_"
                        "key_present\":true"),
              std::string::npos);
    const auto r2 =
        object_provider_doctor(with(settings("r2"), [](auto& s) { s.endpoint = "https://x"; }));
    EXPECT_EQ(r2.issues[0].message,
              "Cloudflare documents the account endpoint as "
              "https://<ACCOUNT_ID>.r2.cloudflarestorage.com");
}

TEST(BucketNames, follow_the_s3_naming_rule) {
    // Covers both length limits, 3 and 63, and two names that come close to an IPv4 form but
    // aren't: one has three number groups, the other uses dashes.
    for (const std::string& good :
         std::vector<std::string>{"abc", "my-bucket.v2", std::string(63, 'b'), "1.2.3", "10-0-0-1"})
        EXPECT_TRUE(validate_s3_bucket_name(good).has_value()) << good;
    // Lengths 2 and 64 sit just outside the limits. The last entry is a word ending in a two-byte
    // UTF-8 letter, so letters beyond ASCII are refused too.
    for (const std::string& bad : std::vector<std::string>{"ab",
                                                           std::string(64, 'b'),
                                                           "Upper",
                                                           "-start",
                                                           "end.",
                                                           "a..b",
                                                           "192.168.0.1",
                                                           "b@127.0.0.1:9000?",
                                                           "host:80",
                                                           "a_b",
                                                           "a#b",
                                                           "caf\xC3\xA9"}) {
        const auto refused = validate_s3_bucket_name(bad);
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_EQ(refused.error().text(), k_bucket_name_rule);
    }
}

TEST(EndpointHosts, are_parsed_from_the_authority) {
    // User information, port, path and query are cut away and the host is lowered in case. The
    // plain http rows above depend on this: a loopback name in the path or at the start of a
    // longer host must not count as the host.
    EXPECT_EQ(endpoint_host("http://user:pw@Host.Example:9000/p?q"), "host.example");
    // The brackets only separate an IPv6 host from its port, so they are not part of the result.
    EXPECT_EQ(endpoint_host("http://[::1]:9000"), "::1");
    EXPECT_EQ(endpoint_host("http://"), std::nullopt);
}

TEST(ProviderObjectKey, refuses_traversal_control_characters_and_long_keys) {
    // Looser than the localfs key rule: doubled slashes, blanks, backslashes and a leading dot
    // segment are accepted here. The longest accepted key has 2048 characters.
    for (const std::string& good :
         std::vector<std::string>{"a/b.txt", "a//b", " a\\b ", "./a", std::string(2048, 'k')})
        EXPECT_TRUE(validate_provider_object_key(good).has_value()) << good;
    // The last key holds U+0080, a control character that takes two bytes in UTF-8, so a check for
    // bytes below 0x20 would miss it. Its literal is split because the b would otherwise be read
    // as another hex digit of the escape.
    for (const std::string& bad : std::vector<std::string>{"/a",
                                                           "a/../b",
                                                           "..",
                                                           "a\tb",
                                                           std::string(2049, 'k'),
                                                           "",
                                                           "a\xC2\x80"
                                                           "b"}) {
        const auto refused = validate_provider_object_key(bad);
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_EQ(
            refused.error().text(),
            "object key must be a relative key without parent traversal or control characters");
    }
}

} // namespace
} // namespace zorvel::object_providers
