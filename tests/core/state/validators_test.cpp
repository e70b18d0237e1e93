#include <zorvel/state/devices.hpp>
#include <zorvel/state/validators.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zorvel::state {
namespace {

// --- The secret-looking test ---

struct SecretCase {
    std::string name;
    std::string text;
    bool secret = false;
};

class SecretLooking : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretLooking, classifies_the_text) {
    EXPECT_EQ(looks_like_lease_secret_metadata(GetParam().text), GetParam().secret);
}

INSTANTIATE_TEST_SUITE_P(
    Texts,
    SecretLooking,
    ::testing::Values(
        SecretCase{"onepassword_ref", "op://vault/item/field", true},
        SecretCase{"onepassword_ref_upper", "read OP://Vault/Item", true},
        SecretCase{"doppler_ref", "doppler://proj/cfg/KEY", true},
        SecretCase{"bitwarden_ref", "bitwarden://item", true},
        SecretCase{"pem_private_key", "-----BEGIN RSA PRIVATE KEY-----", true},
        SecretCase{"pem_certificate", "-----BEGIN CERTIFICATE-----", false},
        SecretCase{"postgres_url", "psql postgres://db.local/app", true},
        SecretCase{"postgres_url_upper", "PSQL POSTGRES://DB.LOCAL/APP", true},
        SecretCase{"mysql_url", "mysql://h/db", true},
        SecretCase{"mongodb_url", "mongodb://h/db", true},
        SecretCase{"redis_url", "redis://h:6379", true},
        SecretCase{"stripe_live", "sk_live_abc123", true},
        SecretCase{"stripe_test", "sk_test_abc123", true},
        SecretCase{"github_classic", "ghp_abc123", true},
        SecretCase{"github_fine_grained", "github_pat_abc123", true},
        SecretCase{"slack_bot", "xoxb-123-456", true},
        SecretCase{"aws_key_id", "AKIAEXAMPLE123", true},
        SecretCase{"prefix_other_case", "GHP_abc123", false},
        SecretCase{"prefix_mid_text", "deploy --with ghp_abc123 now", true},
        SecretCase{"prefix_after_colon", "header:sk_live_abc", true},
        SecretCase{"prefix_after_plain_key", "x=AKIAEXAMPLE123", true},
        SecretCase{"prefix_inside_word", "npm run task_live_reload", false},
        SecretCase{"jwt_one_dot", "eyJabc.def", false},
        SecretCase{"jwt_two_dots", "eyJabc.def.ghi", true},
        SecretCase{"jwt_mid_text", "token is eyJhbGc.eyJzdWI.sig", true},
        SecretCase{"jwt_letters_inside_word", "keyJar.a.b", false},
        SecretCase{"url_password", "git clone https://user:tok3n@example.com/repo.git", true},
        SecretCase{"url_user_only", "https://user@example.com/repo.git", false},
        SecretCase{"url_colon_in_path", "https://example.com/a:b@c", false},
        SecretCase{"scp_remote", "git@github.com:org/repo.git", false},
        SecretCase{"bearer_header", "curl -H 'Authorization: Bearer abc123' x", true},
        SecretCase{"bearer_lower", "authorization: bearer abc", true},
        SecretCase{"bearer_alone", "bearer", false},
        SecretCase{"bearer_inside_word", "forbearer abc", false},
        SecretCase{"word_underscore_password", "PG_PASSWORD=hunter2", true},
        SecretCase{"word_dashed_key", "--api-key=abc", true},
        SecretCase{"word_dotted_key", "aws.secret=abc", true},
        SecretCase{"word_dollar_key", "$TOKEN=abc", true},
        SecretCase{"word_db_url", "DB_URL=sqlite:///tmp/x", true},
        SecretCase{"word_second_matches", "a=b token=c", true},
        // A key whose name holds a secret's word is one, however it is joined.
        SecretCase{"word_pgpassword", "PGPASSWORD=x", true},
        SecretCase{"word_tokens", "TOKENS=x", true},
        SecretCase{"word_mytoken", "mytoken=x", true},
        SecretCase{"word_password_hint", "password_hint=x", false},
        SecretCase{"word_empty_value", "password= token=", false},
        SecretCase{"word_without_equals", "password", false},
        SecretCase{"plain_command", "npm test -- --watch", false},
        SecretCase{"plain_session", "session-42", false},
        // Every word is tested, not only the start of the text.
        SecretCase{"prefix_after_space", " AKIA123", true},
        SecretCase{"prefix_after_word", "please use ghp_abc123", true},
        SecretCase{"prefix_on_second_line", "note\nsk_live_abc", true},
        SecretCase{"assignment_after_words", "run it with password=hunter2 please", true},
        SecretCase{"authorization_basic", "Authorization: Basic dXNlcjpwYXNz", true},
        SecretCase{"authorization_word_alone", "authorization: ", false},
        SecretCase{"scheme_inside_word", "shop://store", true}),
    [](const auto& c) { return c.param.name; });

// --- The checks that return a value or an error ---

struct CheckCase {
    std::string name;
    std::function<Result<std::string>()> check;
    std::optional<std::string> value; // expected value, or absent when it must fail
    std::string message;              // expected message on failure
};

class FieldChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FieldChecks, accepts_or_rejects_without_echoing) {
    const auto& c = GetParam();
    const auto result = c.check();
    if (c.value) {
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(*result, *c.value);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ErrorKind::InvalidCommand);
        EXPECT_EQ(result.error().message(), c.message);
    }
}

std::function<Result<std::string>()> lease_field(std::string field, std::string value) {
    return [field, value]() -> Result<std::string> {
        ZORVEL_TRY(validate_lease_metadata_field("secret lease", field, value));
        return std::string("ok");
    };
}

std::function<Result<std::string>()> device_id(std::string value) {
    return [value]() -> Result<std::string> {
        ZORVEL_TRY(validate_device_id(value));
        return std::string("ok");
    };
}

std::function<Result<std::string>()> worker(std::string value) {
    return [value] { return normalize_worker_id(value); };
}

std::function<Result<std::string>()> object_key(std::string value) {
    return [value] { return sanitize_object_key(value); };
}

std::function<Result<std::string>()> provider(std::string value, std::string field) {
    return [value, field] { return sanitize_provider_metadata(value, field); };
}

const std::string k_empty = "invalid command: secret lease session must not be empty";
const std::string k_long = "invalid command: secret lease command is too long";
const std::string k_control =
    "invalid command: secret lease command must not contain control characters";
const std::string k_secret = "invalid command: secret lease command appears to contain secret "
                             "material; pass values through vault or env injection instead";
const std::string k_device =
    "invalid command: device id may contain only letters, numbers, dash, underscore, and dot";
const std::string k_worker =
    "invalid command: worker id may contain only letters, numbers, dash, underscore, and dot";
const std::string k_key = "invalid command: object key must be a relative key without parent "
                          "traversal or control characters";

std::string euro_times(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "\xE2\x82\xAC";
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Values,
    FieldChecks,
    ::testing::Values(
        CheckCase{"lease_blank", lease_field("session", "   "), std::nullopt, k_empty},
        CheckCase{"lease_256_bytes", lease_field("command", std::string(256, 'a')), "ok", ""},
        CheckCase{"lease_256_after_trim",
                  lease_field("command", "  " + std::string(256, 'a') + "  "),
                  "ok",
                  ""},
        CheckCase{
            "lease_257_bytes", lease_field("command", std::string(257, 'a')), std::nullopt, k_long},
        CheckCase{"lease_300_bytes_of_100_chars",
                  lease_field("command", euro_times(100)),
                  std::nullopt,
                  k_long},
        CheckCase{"lease_inner_tab", lease_field("command", "a\tb"), std::nullopt, k_control},
        CheckCase{"lease_outer_tabs_trimmed", lease_field("command", "\tnpm test\t"), "ok", ""},
        CheckCase{
            "lease_c1_control", lease_field("command", "a\xC2\x85z"), std::nullopt, k_control},
        CheckCase{"lease_long_beats_control",
                  lease_field("command", std::string(299, 'a') + "\x01"),
                  std::nullopt,
                  k_long},
        CheckCase{"lease_control_beats_secret",
                  lease_field("command", "ghp_abc\x01"),
                  std::nullopt,
                  k_control},
        CheckCase{"lease_secret_after_spaces",
                  lease_field("command", "   ghp_abc"),
                  std::nullopt,
                  k_secret},
        CheckCase{"lease_database_url",
                  lease_field("command", "psql postgres://db/app"),
                  std::nullopt,
                  k_secret},
        CheckCase{"device_mixed", device_id("Dev-1_a.b"), "ok", ""},
        CheckCase{"device_leading_dot", device_id(".hidden"), "ok", ""},
        CheckCase{"device_leading_dash", device_id("-x"), "ok", ""},
        CheckCase{"device_empty", device_id(""), std::nullopt, k_device},
        CheckCase{"device_space", device_id("a b"), std::nullopt, k_device},
        CheckCase{"device_slash", device_id("a/b"), std::nullopt, k_device},
        CheckCase{"device_non_ascii", device_id("d\xC3\xA9v"), std::nullopt, k_device},
        CheckCase{"worker_trimmed", worker(" worker-1 "), "worker-1", ""},
        CheckCase{"worker_128", worker(std::string(128, 'w')), std::string(128, 'w'), ""},
        CheckCase{"worker_129", worker(std::string(129, 'w')), std::nullopt, k_worker},
        CheckCase{"worker_empty", worker("  "), std::nullopt, k_worker},
        CheckCase{"worker_inner_space", worker("a b"), std::nullopt, k_worker},
        CheckCase{"worker_non_ascii", worker("w\xC3\xA9"), std::nullopt, k_worker},
        CheckCase{"key_backslashes", object_key("photos\\2024\\a.jpg"), "photos/2024/a.jpg", ""},
        CheckCase{"key_trimmed", object_key("  a/b  "), "a/b", ""},
        CheckCase{"key_backslash_absolute", object_key("\\abs"), std::nullopt, k_key},
        CheckCase{"key_inner_parent", object_key("a/../b"), std::nullopt, k_key},
        CheckCase{"key_leading_parent", object_key("../a"), std::nullopt, k_key},
        CheckCase{"key_parent_alone", object_key(".."), std::nullopt, k_key},
        CheckCase{"key_trailing_parent", object_key("a/.."), std::nullopt, k_key},
        CheckCase{"key_dots_in_name", object_key("a/..b"), "a/..b", ""},
        CheckCase{"key_three_dots", object_key("a/.../b"), "a/.../b", ""},
        CheckCase{"key_current_dir", object_key("./a"), "./a", ""},
        CheckCase{"key_empty_segments", object_key("a//b/"), "a//b/", ""},
        CheckCase{"key_2048", object_key(std::string(2048, 'k')), std::string(2048, 'k'), ""},
        CheckCase{"key_2049", object_key(std::string(2049, 'k')), std::nullopt, k_key},
        CheckCase{"key_empty", object_key(" "), std::nullopt, k_key},
        CheckCase{"key_control", object_key("a\nb"), std::nullopt, k_key},
        CheckCase{"provider_trimmed", provider(" \"etag\" ", "ETag"), "\"etag\"", ""},
        CheckCase{"provider_1024",
                  provider(std::string(1024, 'b'), "bucket"),
                  std::string(1024, 'b'),
                  ""},
        CheckCase{"provider_1025",
                  provider(std::string(1025, 'b'), "bucket"),
                  std::nullopt,
                  "invalid command: bucket must be non-empty metadata without control characters"},
        CheckCase{"provider_line_feed",
                  provider("a\nb", "ETag"),
                  std::nullopt,
                  "invalid command: ETag must be non-empty metadata without control characters"},
        CheckCase{"provider_empty",
                  provider("", "upload_id"),
                  std::nullopt,
                  "invalid command: upload_id must be non-empty metadata without control "
                  "characters"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::state
