#include <gtest/gtest.h>

#include <cstdlib>

#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/root.hpp>

namespace larkspan::desktop {
namespace {

struct Case {
    std::string name;
    std::string text;
    bool redacted = false;
};

class Redaction : public ::testing::TestWithParam<Case> {};

TEST_P(Redaction, replaces_the_whole_text_or_keeps_it) {
    const Case& c = GetParam();
    EXPECT_EQ(redact_error_text(c.text), c.redacted ? std::string(k_redacted_text) : c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Errors,
    Redaction,
    ::testing::Values(
        Case{.name = "token_in_capitals", .text = "bad TOKEN here", .redacted = true},
        Case{.name = "plural", .text = "tokens expired", .redacted = true},
        Case{.name = "secretary", .text = "ask the secretary", .redacted = true},
        Case{.name = "password", .text = "Password wrong", .redacted = true},
        Case{.name = "credentials", .text = "no credentials", .redacted = true},
        Case{.name = "private_key", .text = "a Private Key leaked", .redacted = true},
        Case{.name = "hyphenated_private_key", .text = "private-key", .redacted = false},
        Case{.name = "plain", .text = "daemon request failed", .redacted = false},
        Case{.name = "empty", .text = "", .redacted = false}),
    [](const auto& c) { return c.param.name; });

struct OriginCase {
    std::string name;
    zorvel::ZorvelError error;
    bool redacted = false;
};

class RedactionByOrigin : public ::testing::TestWithParam<OriginCase> {};

// Our own refusals pass whatever words they hold; text from the OS, a library or a peer
// (the wrapped kinds) gets the word rule.
TEST_P(RedactionByOrigin, applies_the_word_rule_only_to_outside_text) {
    const auto& c = GetParam();
    EXPECT_EQ(redacted_error(c.error),
              c.redacted ? std::string(k_redacted_text) : c.error.message());
}

INSTANTIATE_TEST_SUITE_P(
    Errors,
    RedactionByOrigin,
    ::testing::Values(
        OriginCase{"own_refusal_naming_a_secret",
                   zorvel::ZorvelError::invalid_command("secret lease id must be positive")},
        OriginCase{"own_refusal_naming_a_token",
                   zorvel::ZorvelError::invalid_command(
                       "telemetry endpoint must not hold a token or credentials")},
        OriginCase{"own_vault_refusal",
                   zorvel::ZorvelError::vault("vault passphrase does not match")},
        OriginCase{"own_plain_refusal",
                   zorvel::ZorvelError::invalid_command("workspace root is unknown")},
        OriginCase{"os_text", zorvel::ZorvelError::io("cannot open /run/token: denied"), true},
        OriginCase{"git_text",
                   zorvel::ZorvelError::git("fatal: could not read Password for 'https://x'"),
                   true},
        OriginCase{"parser_text", zorvel::ZorvelError::json("syntax error near 'secret'"), true},
        OriginCase{"outside_text_without_the_words",
                   zorvel::ZorvelError::io("no such file or directory")}),
    [](const auto& c) { return c.param.name; });

TEST(ResolveRoot, prefers_the_trimmed_argument_then_the_variable_then_the_cwd) {
    ::setenv("LARKSPAN_WORKSPACE", "/from/env", 1);
    EXPECT_EQ(*resolve_root(std::string("  /given  ")), "/given");
    EXPECT_EQ(*resolve_root(std::string("   ")), "/from/env");
    EXPECT_EQ(*resolve_root(std::nullopt), "/from/env");
    ::setenv("LARKSPAN_WORKSPACE", "", 1);
    EXPECT_EQ(*resolve_root(std::nullopt), "");
    ::unsetenv("LARKSPAN_WORKSPACE");
    EXPECT_EQ(*resolve_root(std::nullopt), std::filesystem::current_path());
}

TEST(AppConfig, embeds_the_files_verbatim_with_the_updater) {
    EXPECT_TRUE(embedded_app_config_text().starts_with("{\n  \"productName\": \"Larkspan\""));
    EXPECT_TRUE(embedded_app_config_text().ends_with("}\n"));
    EXPECT_NE(embedded_capability_text().find("\"opener:allow-default-urls\""), std::string::npos);
    EXPECT_TRUE(desktop_updater_plugin_configured(embedded_app_config_text()));
    EXPECT_TRUE(desktop_updater_plugin_configured(R"({"plugins":{"updater":{"pubkey":"k"}}})"));
    EXPECT_FALSE(desktop_updater_plugin_configured(R"({"plugins":{"updater":null}})"));
    EXPECT_FALSE(desktop_updater_plugin_configured("not json"));
}

TEST(PlatformText, clamps_by_characters_and_screens_secret_looking_values) {
    EXPECT_EQ(clamp_text("abcd", 4), "abcd");
    EXPECT_EQ(clamp_text("abcde", 4), "abcd...");
    EXPECT_EQ(clamp_text("", 0), "");
    EXPECT_EQ(clamp_text("a", 0), "...");
    EXPECT_EQ(clamp_text("\u00e9\u00e8\u00ea", 2), "\u00e9\u00e8...");
    EXPECT_GT(unix_timestamp(), 1'600'000'000);

    for (const char* text : {"key LQ_SESS_abc",
                             "sk_live_1",
                             "ghp_x",
                             "xoxb-1",
                             "AKIAXYZ",
                             "-----BEGIN OPENSSH PRIVATE KEY-----",
                             "lq_dtx_9",
                             // The core's one test: every shape it knows, in any case.
                             "sk_test_1",
                             "GLPAT-abc",
                             "PGPASSWORD=hunter2"})
        EXPECT_TRUE(desktop_text_contains_secret_value(text)) << text;
    for (const char* text : {"Larkspan", "com.dunmoray.larkspan", "ghp", "token_count: 3"})
        EXPECT_FALSE(desktop_text_contains_secret_value(text)) << text;
}

} // namespace
} // namespace larkspan::desktop
