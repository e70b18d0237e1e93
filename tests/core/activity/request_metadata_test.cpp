/*
 * Runs the two JSON field readers of the activity code over accepted and rejected values. Each
 * test wraps a value in a one-key object and reads that key back, so rejection shows up as an
 * empty optional rather than an error. The free-text reader trims its input; the key-name reader
 * takes it exactly as given.
 */
#include "activity/request_metadata.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorvel::activity::detail {
namespace {

struct MetadataCase {
    std::string name;
    json::Json value;
    // Empty when the reader must reject the value, otherwise the trimmed text.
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
                                       // The limit counts bytes, not characters: 86 three-byte
                                       // characters make 258 bytes, just over the 256 accepted
                                       // above.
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
    // Digits pass after the first character but not as the first, and a trailing space is
    // rejected, not trimmed.
    auto key = [](const char* text) { return json_vault_key(json::Json{{"key", text}}, "key"); };
    EXPECT_EQ(key("_API_TOKEN2"), "_API_TOKEN2");
    EXPECT_FALSE(key("2FA").has_value());
    EXPECT_FALSE(key("API-TOKEN").has_value());
    EXPECT_FALSE(key("API ").has_value());
    EXPECT_FALSE(key("").has_value());
}

} // namespace
} // namespace zorvel::activity::detail
