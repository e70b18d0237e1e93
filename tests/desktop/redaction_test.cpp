#include <zorvel/support/clock.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/test/secret_shapes.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/root.hpp>

namespace larkspan::desktop {
namespace {

class SharedShapes : public ::testing::TestWithParam<zorvel::test::SecretShape> {};

// The desktop's redaction is the core's test in its form for peer text (token prefixes in
// any case, any armour block): every secret shape of the shared table, and no word list
// (`password` in prose passes).
TEST_P(SharedShapes, are_redacted_exactly_when_secret) {
    const auto& shape = GetParam();
    const std::string text = "peer said: " + shape.text;
    const bool redacted = redact_error_text(text) == k_redacted_text;
    EXPECT_EQ(redacted, zorvel::secrets::looks_like_secret_any_case(text));
    if (shape.secret) {
        EXPECT_TRUE(redacted);
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         SharedShapes,
                         ::testing::ValuesIn(zorvel::test::secret_shapes(LARKSPAN_TEST_DATA_DIR)),
                         [](const auto& c) { return c.param.name; });

struct RedactionCase {
    std::string name;
    std::string text;
    std::string shown;
};

class Redaction : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(Redaction, replaces_the_whole_text_or_screens_its_paths) {
    EXPECT_EQ(redact_error_text(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Errors,
    Redaction,
    ::testing::Values(
        RedactionCase{"jwt_without_the_words",
             "peer refused eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln",
             std::string(k_redacted_text)},
        RedactionCase{"token_in_capitals", "bad GHP_abc123 here", std::string(k_redacted_text)},
        RedactionCase{"armour_block", "got -----BEGIN CERTIFICATE-----", std::string(k_redacted_text)},
        RedactionCase{"words_alone_pass",
             "no credentials; the password is wrong",
             "no credentials; the password is wrong"},
        RedactionCase{"machine_path",
             "cannot open /usr/lib/x.so: denied",
             "cannot open [local path]: denied"},
        RedactionCase{"home_path", "wrote ~/.config/x", "wrote [local path]"},
        RedactionCase{"peer_route_stays", "GET /v1/jobs failed", "GET /v1/jobs failed"},
        RedactionCase{"plain", "daemon request failed", "daemon request failed"},
        RedactionCase{"empty", "", ""}),
    [](const auto& c) { return c.param.name; });

struct OriginCase {
    std::string name;
    zorvel::ZorvelError error;
    std::string shown; // empty: the message as it is
};

class RedactionByOrigin : public ::testing::TestWithParam<OriginCase> {};

// Our own refusals pass whatever words they hold; text from the OS, a library or a peer
// (the wrapped kinds) passes the secret test; their paths are left to the last screen.
TEST_P(RedactionByOrigin, screens_only_outside_text) {
    const auto& c = GetParam();
    EXPECT_EQ(redacted_error(c.error), c.shown.empty() ? c.error.message() : c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Errors,
    RedactionByOrigin,
    ::testing::Values(
        OriginCase{"own_refusal_naming_a_secret",
                   zorvel::ZorvelError::invalid_command("secret lease id must be positive"),
                   ""},
        OriginCase{"own_refusal_naming_a_token",
                   zorvel::ZorvelError::invalid_command(
                       "telemetry endpoint must not hold a token or credentials"),
                   ""},
        OriginCase{
            "own_vault_refusal", zorvel::ZorvelError::vault("vault passphrase does not match"), ""},
        // Its paths are the last screen's, which knows the workspace.
        OriginCase{"os_text", zorvel::ZorvelError::io("cannot open /run/token: denied"), ""},
        OriginCase{"git_text_in_prose",
                   zorvel::ZorvelError::git("fatal: could not read Password for 'https://x'"),
                   ""},
        OriginCase{"git_text_with_a_token",
                   zorvel::ZorvelError::git(
                       "fatal: unable to access 'https://ghp_abc123@github.com/o/r.git/'"),
                   std::string(k_redacted_text)},
        OriginCase{"parser_text_with_a_key",
                   zorvel::ZorvelError::json("syntax error near 'api_key: abc123'"),
                   std::string(k_redacted_text)},
        OriginCase{"outside_text_without_a_secret",
                   zorvel::ZorvelError::io("no such file or directory"),
                   ""}),
    [](const auto& c) { return c.param.name; });

struct PageCase {
    std::string name;
    bool ok;
    std::string text;
    std::string shown;
};

class PageScreen : public ::testing::TestWithParam<PageCase> {};

// The page's last screen keeps a clean reply byte for byte and the workspace's own paths,
// and screens what a command missed.
TEST_P(PageScreen, screens_replies_and_refusals_with_the_commands_root) {
    const auto& c = GetParam();
    const auto paths = page_reply_paths(std::string("/srv/ws"));
    EXPECT_EQ(c.ok ? screened_page_reply(c.text, &paths) : screened_page_error(c.text, &paths),
              c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Replies,
    PageScreen,
    ::testing::Values(
        PageCase{"clean_reply_in_its_order",
                 true,
                 R"({"z":1,"root":"/srv/ws","a":"/srv/ws/apps"})",
                 R"({"z":1,"root":"/srv/ws","a":"/srv/ws/apps"})"},
        PageCase{"secret_member_and_outside_path",
                 true,
                 R"({"z":1,"client_secret":"abc","log":"see /usr/lib/x","ok":true})",
                 R"({"z":1,"client_secret":"[redacted]","log":"see [local path]","ok":true})"},
        PageCase{"token_in_a_list", true, R"(["a","xoxb-1-2-abc"])", R"(["a","[redacted]"])"},
        PageCase{"refusal_with_a_token",
                 false,
                 "project `ghp_abc123` does not exist",
                 std::string(k_redacted_text)},
        PageCase{"refusal_with_an_outside_path",
                 false,
                 "cannot read /usr/lib/x",
                 "cannot read [local path]"},
        PageCase{"refusal_in_the_workspace",
                 false,
                 "cannot read /srv/ws/.zorvel/state",
                 "cannot read .zorvel/state"},
        PageCase{"refusal_naming_a_quoted_workspace_folder",
                 false,
                 "I/O error: failed to create directory `/srv/ws/.zorvel/local`: Not a directory",
                 "I/O error: failed to create directory `.zorvel/local`: Not a directory"},
        PageCase{"refusal_about_the_root_itself",
                 false,
                 "workspace root `/srv/ws` does not exist",
                 "workspace root `/srv/ws` does not exist"}),
    [](const auto& c) { return c.param.name; });

// The screen keeps the folder the command reads: the one named, else the variable's.
TEST(PageScreen, keeps_the_folder_the_command_reads_and_none_for_the_whole_machine) {
    ::unsetenv("LARKSPAN_WORKSPACE");
    for (const auto* root : {"/", "//"})
        EXPECT_TRUE(page_reply_paths(std::string(root)).roots.empty()) << root;
    // Nothing chosen: the folder the program started in is not the workspace's either.
    for (const std::optional<std::string>& root : {std::optional<std::string>(),
                                                   std::optional<std::string>(""),
                                                   std::optional<std::string>(" ")})
        EXPECT_TRUE(page_reply_paths(root).roots.empty()) << root.value_or("(none)");
    ::setenv("LARKSPAN_WORKSPACE", "/from/env", 1);
    EXPECT_EQ(page_reply_paths(std::nullopt).roots.front(), "/from/env");
    ::unsetenv("LARKSPAN_WORKSPACE");
    EXPECT_EQ(page_reply_paths(std::string(" /srv/ws/ ")).roots.front(), "/srv/ws");
    // The folder a person picks lies outside any workspace: its answer keeps its paths.
    EXPECT_FALSE(page_reply_paths("pick_desktop_workspace_root", std::nullopt));
    EXPECT_TRUE(page_reply_paths("get_desktop_overview", std::nullopt));
}

// Only a folder a person named is the workspace: the argument, else the variable; never the
// folder the program started in (a clone's, when started from a terminal in it).
TEST(ResolveRoot, takes_the_argument_then_the_variable_and_never_the_start_folder) {
    const auto refused = [](const std::optional<std::string>& root) {
        const auto resolved = resolve_root(root);
        return resolved ? std::string("resolved to ") + resolved->string()
                        : resolved.error().message();
    };
    ::setenv("LARKSPAN_WORKSPACE", " ~/code ", 1);
    EXPECT_EQ(*resolve_root(std::string("  /given  ")), "/given");
    EXPECT_EQ(*resolve_root(std::string("   ")), expand_typed_path("~/code"));
    EXPECT_TRUE(resolve_root(std::nullopt)->is_absolute());
    ::setenv("LARKSPAN_WORKSPACE", "code", 1);
    EXPECT_EQ(refused(std::nullopt),
              "invalid command: `LARKSPAN_WORKSPACE` must name the workspace folder by its "
              "absolute path");
    for (const char* unset : {"", "  "}) {
        ::setenv("LARKSPAN_WORKSPACE", unset, 1);
        EXPECT_EQ(refused(std::nullopt),
                  "invalid command: workspace root is unknown: no workspace folder is chosen yet; "
                  "type or pick one");
    }
    ::unsetenv("LARKSPAN_WORKSPACE");
    EXPECT_FALSE(resolve_root(std::nullopt));
    EXPECT_EQ(*resolve_root(std::string("/given")), "/given");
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
    EXPECT_EQ(clamp_text("abcde", 4), "abcd…");
    EXPECT_EQ(clamp_text("", 0), "");
    EXPECT_EQ(clamp_text("a", 0), "…");
    EXPECT_EQ(clamp_text("\u00e9\u00e8\u00ea", 2), "\u00e9\u00e8…");
    EXPECT_GT(zorvel::clock::unix_timestamp(), 1'600'000'000);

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
