#include "activity/request_metadata.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorvel::activity::detail {
namespace {

struct SecretCase {
    std::string name;
    std::string text;
    bool secret = false;
};

class SecretShape : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretShape, FlagsSecretLookingText) {
    EXPECT_EQ(looks_like_request_secret_material(GetParam().text), GetParam().secret);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    SecretShape,
    ::testing::Values(SecretCase{"empty", "", false},
                      SecretCase{"plain", "apps/web", false},
                      SecretCase{"scheme_after_letters", "shop://store", true},
                      SecretCase{"database_url", "Postgres://db", true},
                      SecretCase{"pem_private_key", "-----BEGIN RSA PRIVATE KEY-----", true},
                      SecretCase{"pem_certificate", "-----BEGIN CERTIFICATE-----", false},
                      SecretCase{"vendor_prefix", "ghp_abc", true},
                      SecretCase{"prefix_upper_case", "SK_LIVE_abc", false},
                      SecretCase{"prefix_after_space", " AKIA123", false},
                      SecretCase{"token_one_dot", "eyJhbGci.x", false},
                      SecretCase{"token_two_dots", "eyJhbGci.x.y", true},
                      SecretCase{"flag_assignment", "run --api-key=x", true},
                      SecretCase{"dollar_upper", "$PASSWORD=x", true},
                      SecretCase{"dotted_name", "Secret.Value=x", true},
                      SecretCase{"empty_value", "token=", false},
                      SecretCase{"spaced_assignment", "token = x", false},
                      SecretCase{"names_not_listed", "tokens=x apikey=y", false},
                      SecretCase{"dollar_then_hyphen", "$-password=x", false}),
    [](const auto& c) { return c.param.name; });

struct MetadataCase {
    std::string name;
    json::Json value;
    std::optional<std::string> expected;
};

class SafeMetadata : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(SafeMetadata, KeepsShortPrintableText) {
    EXPECT_EQ(json_safe_request_metadata(json::Json{{"reason", GetParam().value}}, "reason"),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    SafeMetadata,
    ::testing::Values(MetadataCase{"trimmed", "  deploy  ", "deploy"},
                      MetadataCase{"max_bytes", std::string(256, 'a'), std::string(256, 'a')},
                      MetadataCase{"too_long", std::string(257, 'a'), std::nullopt},
                      MetadataCase{"multibyte_too_long",
                                   [] {
                                       std::string s;
                                       for (int i = 0; i < 86; ++i)
                                           s += "\xe2\x82\xac";
                                       return s;
                                   }(),
                                   std::nullopt},
                      MetadataCase{"blank", "   ", std::nullopt},
                      MetadataCase{"inner_tab", "a\tb", std::nullopt},
                      MetadataCase{"c1_control", "a\xc2\x85z", std::nullopt},
                      MetadataCase{"number", 5, std::nullopt},
                      MetadataCase{"secret", "password=hunter2", std::nullopt}),
    [](const auto& c) { return c.param.name; });

TEST(VaultKey, AcceptsOnlyKeyNames) {
    auto key = [](const char* text) { return json_vault_key(json::Json{{"key", text}}, "key"); };
    EXPECT_EQ(key("_API_TOKEN2"), "_API_TOKEN2");
    EXPECT_FALSE(key("2FA").has_value());
    EXPECT_FALSE(key("API-TOKEN").has_value());
    EXPECT_FALSE(key("API ").has_value());
    EXPECT_FALSE(key("").has_value());
}

} // namespace
} // namespace zorvel::activity::detail
