/*
 * Turns configuration text into release preflight reports and checks the blocker and warning codes
 * that come out. Small builders assemble the JSON as text, and the parameterized cases compare the
 * codes as vectors, so a change of order fails as surely as a missing code. Findings are data in a
 * successful result, while text that does not parse is an error. The other tests cover the
 * built-in configuration, the JSON form of a report and the endpoint and segment helpers.
 */
#include <zorvel/support/json.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/embedded/release_preflight.hpp>

namespace larkspan::desktop {
namespace {

using Codes = std::vector<std::string>;

// A configuration complete for packaging and signed update, with `updater` spliced in.
std::string config_with(const std::string& updater, const std::string& names = "") {
    // The text leaves plugins and the root object open and the final pair of braces closes both,
    // so the document is valid with or without an updater section. An empty updater drops the key
    // itself, not just its value.
    return R"({"productName":"Larkspan","version":"0.1.7","identifier":"com.dunmoray.larkspan",)"
           + names
           + R"("bundle":{"active":true,"targets":"all","icon":["i.png"],"createUpdaterArtifacts":true},)"
             R"("plugins":{"deep-link":{"desktop":{"schemes":["larkspan"]}})"
           + (updater.empty() ? "" : R"(,"updater":)" + updater) + "}}";
}

// Both arguments are pasted in as raw JSON: endpoints must be a whole array, and more must start
// with its own comma, as the windows member in the insecure_transport case does.
std::string updater(const std::string& endpoints, const std::string& more = "") {
    return R"({"pubkey":"dW50cnVzdGVk","endpoints":)" + endpoints + more + "}";
}

TEST(ReleasePreflight, the_built_in_configuration_is_ready_for_signed_update_smoke) {
    const auto result = desktop_release_preflight_report(embedded_app_config_text(), true);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->blockers, Codes{});
    EXPECT_EQ(result->warnings, Codes{});
    EXPECT_TRUE(result->deep_link_scheme_configured);
    EXPECT_TRUE(result->updater_signature_configured);
    const auto json = to_json(*result);
    EXPECT_TRUE(json["ready_for_packaged_smoke"].get<bool>());
    EXPECT_TRUE(json["ready_for_signed_update_smoke"].get<bool>());
    EXPECT_EQ(json.dump().find("cloud.dunmoray"), std::string::npos);
    EXPECT_EQ(json.begin().key(), "available");
    EXPECT_EQ(json.dump().find("com.dunmoray"), std::string::npos); // no value is returned
}

struct ReleasePreflightCase {
    // Used as the suffix of the generated test name, so GoogleTest needs it unique and made of
    // ASCII letters, digits and underscores.
    std::string name;
    std::string config;
    // Passed beside the configuration because the icon list alone does not settle the matter: an
    // icon list of [1] raises no blocker with true here, and missing-bundle-icon with false.
    bool icon_embedded = true;
    Codes blockers{};
    Codes warnings{};
    // Counts non-blank strings, whether or not they pass as endpoints: six entries in the unsafe
    // case, less the blank one and the number 7, give 4.
    std::uint64_t endpoint_count = 1;
};

class ReleasePreflightCases : public ::testing::TestWithParam<ReleasePreflightCase> {};

TEST_P(ReleasePreflightCases, lists_the_codes_in_order) {
    const ReleasePreflightCase& c = GetParam();
    const auto result = desktop_release_preflight_report(c.config, c.icon_embedded);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->blockers, c.blockers);
    EXPECT_EQ(result->warnings, c.warnings);
    EXPECT_EQ(result->updater_endpoint_count, c.endpoint_count);
}

// A bare updater section gets separate warnings for its gaps, while an absent one gets the single
// updater-not-configured, even though update artifacts are missing there too. In the unsafe case
// the last URL ends in a slash: it still passes as an HTTPS endpoint, so
// updater-https-endpoint-missing stays away, but it is no channel file. The release download path
// is accepted on github.com and not on example.org.
INSTANTIATE_TEST_SUITE_P(
    Release,
    ReleasePreflightCases,
    ::testing::Values(
        ReleasePreflightCase{"complete",
             config_with(updater(R"(["https://updates.example/downloads/latest.json"])"))},
        ReleasePreflightCase{"query_after_the_channel_file",
             config_with(updater(R"(["https://u.example/downloads/latest.json?target=linux"])"))},
        ReleasePreflightCase{"versioned_channel",
             config_with(
                 updater(R"(["https://u.example/v1/releases/updater/linux/x86_64/latest.json"])"))},
        ReleasePreflightCase{
            "code_host_channel",
            config_with(updater(
                R"(["https://github.com/dunmoray/larkspan/releases/latest/download/latest.json"])"))},
        ReleasePreflightCase{
            "code_host_path_elsewhere",
            config_with(updater(
                R"(["https://example.org/dunmoray/larkspan/releases/latest/download/latest.json"])")),
            true,
            {},
            {"updater-channel-missing", "signed-update-smoke-required"}},
        ReleasePreflightCase{"unsafe_endpoints_are_counted_but_not_safe",
             config_with(updater(R"(["http://u.example/downloads/latest.json",)"
                                 R"("https://a:b@u.example/downloads/latest.json",)"
                                 R"("https://u.example/downloads/latest.json#x","  ",7,)"
                                 R"("https://u.example/downloads/latest.json/"])")),
             true,
             {},
             {"updater-channel-missing", "signed-update-smoke-required"},
             4},
        ReleasePreflightCase{"insecure_transport",
             config_with(updater(R"(["https://u.example/downloads/latest.json"])",
                                 R"(,"windows":{"dangerousInsecureTransportProtocol":true})")),
             true,
             {},
             {"updater-insecure-transport", "signed-update-smoke-required"}},
        ReleasePreflightCase{"no_endpoints_no_signature_no_artifacts",
             R"({"productName":"L","version":"1","identifier":"a.b","bundle":{"active":true,)"
             R"("targets":["deb"],"icon":[1]},"plugins":{"updater":{"pubkey":" "}}})",
             true,
             {},
             {"deep-link-scheme-missing",
              "updater-artifacts-missing",
              "updater-endpoints-missing",
              "updater-https-endpoint-missing",
              "updater-channel-missing",
              "updater-signature-missing",
              "signed-update-smoke-required"},
             0},
        ReleasePreflightCase{"blank_name_token_version_and_no_embedded_icon",
             R"({"productName":"  ","version":"ghp_0123","identifier":"a.b",)"
             R"("bundle":{"active":"yes","targets":["",""],"icon":[1]}})",
             false,
             {"missing-product-name",
              "missing-app-version",
              "bundle-inactive",
              "missing-bundle-targets",
              "missing-bundle-icon"},
             {"deep-link-scheme-missing", "updater-not-configured", "signed-update-smoke-required"},
             0}),
    [](const auto& p) { return p.param.name; });

TEST(ReleasePreflight, endpoint_and_segment_tests_and_invalid_json) {
    EXPECT_TRUE(desktop_release_endpoint_is_safe_https(" https://u.example/x?y=1 "));
    // Each entry breaks a different rule: empty text, plain http, user info, a fragment, a host
    // starting with akia, and text that is no URL.
    for (const char* unsafe : {"",
                               "http://u.example/",
                               "https://u:p@u.example/",
                               "https://u.example/#f",
                               "https://akia.example/",
                               "not a url"})
        EXPECT_FALSE(desktop_release_endpoint_is_safe_https(unsafe)) << unsafe;
    EXPECT_TRUE(desktop_release_safe_route_segment("x86_64-v1.2"));
    EXPECT_FALSE(desktop_release_safe_route_segment(std::string(81, 'a')));
    EXPECT_FALSE(desktop_release_safe_route_segment("a b"));
    EXPECT_FALSE(desktop_release_safe_route_segment(""));
    // An unclosed object must come back as an error. Just the prefix is compared, which leaves the
    // wording after it free to change.
    EXPECT_TRUE(desktop_release_preflight_report("{", true).error().message().starts_with(
        "invalid command: desktop release config is invalid: "));
}

} // namespace
} // namespace larkspan::desktop
