/*
 * Plans a macOS File Provider domain for a workspace and checks the names it derives and the
 * option values it refuses. Where an option is unset, the name comes from the scope path. The
 * parameterised suite sets one option at a time on the root scope and compares the whole error
 * text, so a change of wording fails it.
 */
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/macos_file_provider_plan.hpp>

#include <gtest/gtest.h>

namespace zorvel::vfs {
namespace {

TEST(MacosFileProviderPlan, defaults_follow_the_scope) {
    test::TempWorkspace ws;
    ws.write(".zorvel/cloud-snapshot.yaml", "entries:\n  - {path: docs/My Project/a.md}\n");
    const auto whole = plan_macos_file_provider_domain(ws.root(), ".", {});
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    EXPECT_EQ(whole->display_name, "Larkspan");
    EXPECT_EQ(whole->document_storage_path, "Larkspan");
    EXPECT_EQ(whole->domain_identifier, "zorvel.larkspan.workspace");
    const auto json = to_json(*whole);
    // The single manifest entry counts as three placeholders: docs, docs/My Project and the file
    // a.md.
    EXPECT_EQ(json["placeholder_count"], 3);
    EXPECT_EQ(json["ready_to_register"], false);
    EXPECT_EQ(json["preflight"]["platform_probe_status"], "not_current_platform");

    const auto scoped = plan_macos_file_provider_domain(ws.root(), "docs/My Project", {});
    ASSERT_TRUE(scoped.has_value()) << scoped.error().message();
    // The scope's parts are joined by spaces in the display name and by slashes in the storage
    // path. In the identifier the space inside My Project becomes a dot too, and letters go to
    // lower case.
    EXPECT_EQ(scoped->display_name, "Larkspan docs My Project");
    EXPECT_EQ(scoped->document_storage_path, "Larkspan/docs/My Project");
    EXPECT_EQ(scoped->domain_identifier, "zorvel.larkspan.docs.my.project");
    // Leading and trailing separators drop out and a run such as __ or // becomes one dot. A text
    // of separators alone gives an empty suffix.
    EXPECT_EQ(safe_reverse_dns_suffix("..A__b//C.."), "a.b.c");
    EXPECT_EQ(safe_reverse_dns_suffix("--"), "");
}

// message holds only the text after the common prefix, which the test body adds. name becomes part
// of the test name, so it must be unique and use letters, digits and underscores.
struct OptionCase {
    std::string name;
    MacosFileProviderDomainPlanOptions options;
    std::string message; // empty: accepted
};

class MacosFileProviderOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(MacosFileProviderOptions, validate_in_order) {
    test::TempWorkspace ws;
    const auto plan = plan_macos_file_provider_domain(ws.root(), ".", GetParam().options);
    if (GetParam().message.empty()) {
        EXPECT_TRUE(plan.has_value()) << plan.error().message();
    } else {
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().message(),
                  "invalid command: macOS File Provider " + GetParam().message);
    }
}

// The length limit is tested on both sides: 128 bytes pass and 129 do not. A blank display name is
// accepted while a blank domain identifier is an error. The value a.b_c has its dot, so the
// underscore is what fails it.
INSTANTIATE_TEST_SUITE_P(
    Options,
    MacosFileProviderOptions,
    ::testing::Values(
        OptionCase{"blank_display_name", {.display_name = "   "}, ""},
        OptionCase{"display_128", {.display_name = std::string(128, 'x')}, ""},
        OptionCase{"display_129",
                   {.display_name = std::string(129, 'x')},
                   "display_name must be at most 128 bytes"},
        OptionCase{"display_secret",
                   {.display_name = "my TOKEN=abc"},
                   "display_name appears to contain secret material"},
        OptionCase{"domain_blank", {.domain_identifier = "  "}, "domain_identifier is required"},
        OptionCase{"domain_tab",
                   {.domain_identifier = "a\tb"},
                   "domain_identifier must not contain control characters"},
        OptionCase{"domain_colon",
                   {.domain_identifier = "a:b"},
                   "domain_identifier must not contain slash, backslash, or colon"},
        OptionCase{"bundle_no_dot",
                   {.extension_bundle_identifier = "abc"},
                   "extension_bundle_identifier must be a reverse-DNS bundle identifier"},
        OptionCase{"bundle_underscore",
                   {.extension_bundle_identifier = "a.b_c"},
                   "extension_bundle_identifier must be a reverse-DNS bundle identifier"},
        OptionCase{"storage_backslash", {.document_storage_path = "a\\b"}, ""},
        OptionCase{"storage_absolute",
                   {.document_storage_path = "/a"},
                   "document_storage_path must be a relative document-storage path"},
        OptionCase{"storage_double_slash",
                   {.document_storage_path = "a//b"},
                   "document_storage_path must not contain empty or traversal segments"},
        OptionCase{"storage_dotdot",
                   {.document_storage_path = "a/.."},
                   "document_storage_path must not contain empty or traversal segments"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::vfs
