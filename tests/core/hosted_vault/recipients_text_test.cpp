#include "fingerprints.hpp"

#include <zorvel/hosted_vault/recipients.hpp>
#include <zorvel/support/text.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace zorvel::hosted_vault_recipients {
namespace {

std::vector<std::string> fps(unsigned count, unsigned first = 1) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < count; ++i)
        out.push_back(fp(first + i));
    return out;
}

const std::string k_outside =
    "hosted vault recipient approval project must stay inside the workspace";
const std::string k_no_project = "hosted vault recipient approval project must not be empty";
const std::string k_bad_key = "hosted vault recipient approval key must be an env-style vault key";
const std::string k_digest =
    "hosted vault recipient fingerprints must be 64-character SHA-256 hex digests";
const std::string k_duplicate =
    "hosted vault recipient approval must not contain duplicate fingerprints";
const std::string k_limit = "hosted vault recipient approval exceeds the 64-recipient limit";
const std::string k_none =
    "hosted vault recipient approval requires at least one recipient fingerprint";

// Every normaliser's result as one text: the value, a joined list, or "<none>".
struct NormalizeCase {
    std::string name;
    std::function<Result<std::string>()> run;
    std::string value; // expected result when `error` is empty
    std::string error = {};
};

Result<std::string> project(std::string_view value) {
    return normalize_project_path(value);
}

Result<std::string> key(std::string_view value) {
    return normalize_vault_key(value);
}

Result<std::string> fingerprints(std::vector<std::string> values) {
    ZORVEL_TRY_ASSIGN(const auto set, normalize_recipient_fingerprints(values));
    return text::join(set, ",");
}

Result<std::string> metadata(std::string_view field, std::optional<std::string> value) {
    ZORVEL_TRY_ASSIGN(const auto out, normalize_optional_metadata(field, value));
    return out.value_or("<none>");
}

Result<std::string> label(std::string_view field, std::string_view value) {
    return normalize_label(field, value);
}

NormalizeCase ok(std::string name, std::function<Result<std::string>()> run, std::string value) {
    return {std::move(name), std::move(run), std::move(value)};
}

NormalizeCase
refused(std::string name, std::function<Result<std::string>()> run, std::string error) {
    return {std::move(name), std::move(run), "", std::move(error)};
}

class Normalizers : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(Normalizers, give_the_normalised_value_or_the_exact_refusal) {
    const auto result = GetParam().run();
    if (GetParam().error.empty()) {
        ASSERT_TRUE(result.has_value()) << result.error().text();
        EXPECT_EQ(*result, GetParam().value);
    } else {
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error().kind(), ErrorKind::InvalidCommand);
        EXPECT_EQ(result.error().text(), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Projects,
    Normalizers,
    ::testing::Values(ok(
                          "root", [] { return project(" . "); }, "."),
                      ok(
                          "nested", [] { return project("apps/web"); }, "apps/web"),
                      ok(
                          "backslashes", [] { return project(" apps\\web "); }, "apps/web"),
                      ok(
                          "colon_after_first_segment", [] { return project("a/b:c"); }, "a/b:c"),
                      refused(
                          "blank", [] { return project("  "); }, k_no_project),
                      refused(
                          "absolute", [] { return project("/abs"); }, k_outside),
                      refused(
                          "backslash_absolute", [] { return project("\\abs"); }, k_outside),
                      refused(
                          "parent", [] { return project("../x"); }, k_outside),
                      refused(
                          "inner_parent", [] { return project("a/../b"); }, k_outside),
                      refused(
                          "drive", [] { return project("c:/x"); }, k_outside),
                      refused(
                          "empty_segment", [] { return project("a//b"); }, k_outside),
                      refused(
                          "dot_segment_last", [] { return project("a/."); }, k_outside),
                      refused(
                          "dot_segment_first", [] { return project("./a"); }, k_outside),
                      refused(
                          "trailing_slash", [] { return project("a/"); }, k_outside)),
    [](const auto& param_info) { return param_info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Keys,
    Normalizers,
    ::testing::Values(ok(
                          "trimmed_case_kept", [] { return key(" _Api_KEY1 "); }, "_Api_KEY1"),
                      refused(
                          "leading_digit", [] { return key("1KEY"); }, k_bad_key),
                      refused(
                          "dash", [] { return key("MY-KEY"); }, k_bad_key),
                      refused(
                          "blank", [] { return key(" "); }, k_bad_key)),
    [](const auto& param_info) { return param_info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Fingerprints,
    Normalizers,
    ::testing::Values(
        ok(
            "upper_case_spaces_and_order",
            [] {
                return fingerprints({" " + upper(fp(2)) + "\t", fp(1)});
            },
            fp(1) + "," + fp(2)),
        ok(
            "sixty_four", [] { return fingerprints(fps(64)); }, text::join(fps(64), ",")),
        refused(
            "duplicate_after_lower_casing",
            [] {
                return fingerprints({upper(fp(1)), fp(1)});
            },
            k_duplicate),
        refused(
            "sixty_five_even_with_repeats",
            [] {
                auto values = fps(64);
                values.push_back(fp(1));
                return fingerprints(values);
            },
            k_limit),
        refused(
            "sixty_three_digits", [] { return fingerprints({fp(1).substr(1)}); }, k_digest),
        refused(
            "not_hex", [] { return fingerprints({std::string(64, 'g')}); }, k_digest),
        refused(
            "white_space_only", [] { return fingerprints({"   "}); }, k_digest),
        refused(
            "none", [] { return fingerprints({}); }, k_none),
        refused(
            "first_offending_entry_decides_duplicate",
            [] {
                return fingerprints({fp(1), fp(1), "zz"});
            },
            k_duplicate),
        refused(
            "first_offending_entry_decides_digest",
            [] {
                return fingerprints({"zz", fp(1), fp(1)});
            },
            k_digest)),
    [](const auto& param_info) { return param_info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Labels,
    Normalizers,
    ::testing::Values(
        ok(
            "label_trimmed", [] { return label("workspace_id", "  ws 1  "); }, "ws 1"),
        refused(
            "blank_label",
            [] { return label("approved_by", " \t "); },
            "hosted vault recipient approval approved_by must not be empty"),
        refused(
            "secret_label",
            [] { return label("approved_by", "password=hunter2"); },
            "hosted vault recipient approval approved_by appears to contain secret material"),
        ok(
            "no_reason", [] { return metadata("reason", std::nullopt); }, "<none>"),
        ok(
            "blank_reason", [] { return metadata("reason", " \n "); }, "<none>"),
        ok(
            "reason_of_256_bytes_after_trimming",
            [] { return metadata("reason", "  " + std::string(256, 'r') + "  "); },
            std::string(256, 'r')),
        refused(
            "reason_of_257_bytes",
            [] { return metadata("reason", std::string(257, 'r')); },
            "hosted vault recipient approval reason is too long"),
        refused(
            "reason_with_tab",
            [] { return metadata("reason", "new\tlaptop"); },
            "hosted vault recipient approval reason must not contain control characters"),
        refused(
            "reason_with_c1_control",
            [] { return metadata("reason", "new\xC2\x85laptop"); },
            "hosted vault recipient approval reason must not contain control characters"),
        refused(
            "reason_with_assignment",
            [] { return metadata("reason", "rotated, token=abc123"); },
            "hosted vault recipient approval reason appears to contain secret material"),
        ok(
            "reason_naming_a_secret_word",
            [] { return metadata("reason", "rotate the token and password"); },
            "rotate the token and password")),
    [](const auto& param_info) { return param_info.param.name; });

struct SecretCase {
    std::string name;
    std::string text;
    bool secret;
};

class SecretMetadata : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretMetadata, flags_only_the_listed_shapes) {
    EXPECT_EQ(looks_like_secret_metadata(GetParam().text), GetParam().secret) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes,
    SecretMetadata,
    ::testing::Values(SecretCase{"one_password_reference", "from op://team/db/password", true},
                      SecretCase{"doppler_reference_upper_case", "DOPPLER://prod/API", true},
                      SecretCase{"bitwarden_reference", "bitwarden://item", true},
                      SecretCase{"postgres_uri", "see Postgres://db.local/app", true},
                      SecretCase{"mysql_uri", "mysql://h/db", true},
                      SecretCase{"mongodb_uri", "mongodb://h", true},
                      SecretCase{"redis_uri", "redis://h:6379", true},
                      SecretCase{"pem_private_key", "-----BEGIN RSA PRIVATE KEY-----", true},
                      SecretCase{"pem_certificate", "-----BEGIN CERTIFICATE-----", false},
                      SecretCase{"private_key_words_alone", "private key rotated", false},
                      SecretCase{"stripe_live", "sk_live_abc", true},
                      SecretCase{"stripe_test", "sk_test_abc", true},
                      SecretCase{"github_classic", "ghp_abc", true},
                      SecretCase{"github_fine_grained", "github_pat_abc", true},
                      SecretCase{"slack_bot", "xoxb-123", true},
                      SecretCase{"aws_key_id_after_trimming", "  AKIAABCDEFGH", true},
                      SecretCase{"aws_prefix_lower_case", "akiaabcdefgh", false},
                      SecretCase{"prefix_not_at_start", "key ghp_abc", false},
                      SecretCase{"jwt", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", true},
                      SecretCase{"jwt_prefix_one_dot", "eyJhbGci.payload", false},
                      SecretCase{"jwt_not_at_start", "x eyJa.b.c", false},
                      SecretCase{"assignment_dashes_upper_case", "--API-KEY=abc", true},
                      SecretCase{"assignment_dollar", "$Password=x", true},
                      SecretCase{"assignment_dots", "note database.url=pg", true},
                      SecretCase{"assignment_first_equals", "secret_value==", true},
                      SecretCase{"assignment_later_word", "a=1 b cookie=z", true},
                      SecretCase{"assignment_without_value", "token= next", false},
                      SecretCase{"name_alone", "rotate the token", false},
                      SecretCase{"unlisted_name", "mytoken=x", false},
                      SecretCase{"plain_note", "approved by alice", false}),
    [](const auto& param_info) { return param_info.param.name; });

} // namespace
} // namespace zorvel::hosted_vault_recipients
