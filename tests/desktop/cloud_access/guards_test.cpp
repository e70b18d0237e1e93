#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/hosted/hosted_client.hpp>
#include <larkspan/desktop/hosted/hosted_forms.hpp>
#include <larkspan/desktop/page_inputs/guards.hpp>

namespace larkspan::desktop::cloud {
namespace {

// The message of a failed result, or "ok: <value>".
template <class T>
std::string outcome(const zorvel::Result<T>& result) {
    if (!result)
        return result.error().text();
    if constexpr (std::is_same_v<T, std::string>)
        return "ok: " + *result;
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return *result ? "ok: " + **result : std::string("ok: none");
    else
        return "ok";
}

struct GuardsCase {
    std::string name;
    std::string input;
    std::string expected;
};

std::string case_name(const testing::TestParamInfo<GuardsCase>& info) {
    return info.param.name;
}

class GitRemote : public testing::TestWithParam<GuardsCase> {};

TEST_P(GitRemote, accepts_only_plain_remotes) {
    EXPECT_EQ(outcome(desktop_required_git_remote(GetParam().input, "remote")),
              GetParam().expected);
}

const std::string k_unsupported =
    "remote must be an http(s), ssh, git, file, or scp-style SSH remote";

INSTANTIATE_TEST_SUITE_P(
    Remotes,
    GitRemote,
    testing::Values(
        GuardsCase{"ssh", "ssh://git@host/repo", "ok: ssh://git@host/repo"},
        GuardsCase{"git", "git://host/repo", "ok: git://host/repo"},
        GuardsCase{"file", "file:///srv/repo", "ok: file:///srv/repo"},
        GuardsCase{"https", " https://host/repo ", "ok: https://host/repo"},
        GuardsCase{"scp", "git@host:org/repo.git", "ok: git@host:org/repo.git"},
        GuardsCase{"https_user", "https://me@host/repo", "remote must not include embedded credentials"},
        GuardsCase{"https_query",
             "https://host/repo?x=1",
             "remote must not include embedded credentials, query, or fragment data"},
        GuardsCase{"scp_absolute", "git@host:/abs", k_unsupported},
        GuardsCase{"no_user", "@host:repo", k_unsupported},
        GuardsCase{"no_host", "git@:repo", k_unsupported},
        GuardsCase{"no_path", "git@host:", k_unsupported},
        GuardsCase{"scheme_like", "host:repo", k_unsupported},
        GuardsCase{"ftp", "ftp://host/repo", k_unsupported},
        GuardsCase{"blank", "  ", "remote is required"},
        GuardsCase{"space", "git@host:a b", "remote must not contain whitespace or control characters"},
        // A credentialed remote gets its own reason before the secret test speaks.
        GuardsCase{"token_as_user",
             "https://lq_sess_abc@host/r",
             "remote must not include embedded credentials"},
        GuardsCase{"password_in_ssh",
             "ssh://me:hunter2@host/r",
             "remote must not include embedded credentials, query, or fragment data"},
        GuardsCase{"token_in_path",
             "https://host/ghp_abc123/r",
             "remote appears to contain a secret value"}),
    case_name);

class ProviderEndpoint : public testing::TestWithParam<GuardsCase> {};

TEST_P(ProviderEndpoint, keeps_an_origin_as_typed) {
    EXPECT_EQ(outcome(desktop_optional_provider_endpoint(GetParam().input, "provider endpoint")),
              GetParam().expected);
}

const std::string k_origin =
    "provider endpoint must be an http(s) origin without embedded credentials, query, or fragment";

INSTANTIATE_TEST_SUITE_P(
    Endpoints,
    ProviderEndpoint,
    testing::Values(GuardsCase{"trailing", "https://host/base//", "ok: https://host/base"},
                    GuardsCase{"capitals", "HTTPS://Host/x", "ok: HTTPS://Host/x"},
                    GuardsCase{"blank", "   ", "ok: none"},
                    GuardsCase{"user", "https://u@host", k_origin},
                    GuardsCase{"empty_query", "https://host/?", k_origin},
                    GuardsCase{"fragment", "https://host/#x", k_origin},
                    GuardsCase{"ftp", "ftp://host", k_origin}),
    case_name);

class CloudEndpoint : public testing::TestWithParam<GuardsCase> {};

TEST_P(CloudEndpoint, is_trimmed_and_kept_as_typed) {
    EXPECT_EQ(outcome(normalize_cloud_endpoint(GetParam().input)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Endpoints,
                         CloudEndpoint,
                         testing::Values(GuardsCase{"spaces", "  https://host/  ", "ok: https://host"},
                                         GuardsCase{"prefix", "https://host/api", "ok: https://host/api"},
                                         GuardsCase{"slashes", "///", "cloud endpoint is required"},
                                         GuardsCase{"blank", " ", "cloud endpoint is required"}),
                         case_name);

TEST(CloudEndpoint, text_that_is_no_url_names_the_parser_error) {
    EXPECT_TRUE(outcome(normalize_cloud_endpoint("not a url"))
                    .starts_with("cloud endpoint is not a valid URL: "));
}

TEST(HostedTransport, only_https_or_loopback_http_is_used) {
    EXPECT_TRUE(require_hosted_transport("https://cloud.example.test/api"));
    EXPECT_TRUE(require_hosted_transport("http://127.0.0.1:4000"));
    EXPECT_TRUE(require_hosted_transport("http://localhost:4000"));
    EXPECT_TRUE(require_hosted_transport("http://[::1]:4000"));
    for (const auto* url :
         {"http://cloud.example.test", "http://127.0.0.1.example.test", "ftp://127.0.0.1"}) {
        const auto refused = require_hosted_transport(url);
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error().text(),
                  "cloud endpoint must use https unless it is a loopback address");
    }
}

TEST(HostedUrl, appends_encoded_segments_after_the_endpoint_path) {
    const HostedCallTexts texts{"x", "x", "an x"};
    EXPECT_EQ(*hosted_path_url(
                  "https://host", {"v1", "auth", "sessions", "current"}, HostedQuery::keep, texts),
              "https://host/v1/auth/sessions/current");
    EXPECT_EQ(*hosted_path_url(
                  "https://host/api?t=1#f", {"v1", "workspaces", "list"}, HostedQuery::keep, texts),
              "https://host/api/v1/workspaces/list?t=1");
    EXPECT_EQ(
        *hosted_path_url(
            "https://host/api?t=1", {"v1", "auth", "login", "start"}, HostedQuery::remove, texts),
        "https://host/api/v1/auth/login/start");
    EXPECT_EQ(
        *hosted_path_url(
            "https://host", {"v1", "workspaces", "a/b%c", "replay"}, HostedQuery::keep, texts),
        "https://host/v1/workspaces/a%2Fb%25c/replay");
}

// The service's words as a failure quotes them: the page's shown-as-is list, the secret test
// seeing through a hidden character, nothing from a body that is not its JSON.
class HostedWords : public testing::TestWithParam<GuardsCase> {};

TEST_P(HostedWords, are_shown_as_outside_text) {
    const auto said = hosted_error_said(GetParam().input);
    EXPECT_EQ(said ? *said : std::string("none"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies,
    HostedWords,
    testing::Values(GuardsCase{"plain", R"({"error":"  invite revoked "})", "invite revoked"},
                    GuardsCase{"bidi_override",
                         "{\"error\":\"org acme\\u202Egnp.exe\"}",
                         "org acme\u27E8U+202E\u27E9gnp.exe"},
                    GuardsCase{"line_break_and_escape",
                         "{\"error\":\"a\\nb\\u001b[0m\"}",
                         "a\u27E8U+000A\u27E9b\u27E8U+001B\u27E9[0m"},
                    GuardsCase{
                        "secret_parted_by_a_zero_width_space",
                        "{\"error\":\"bad token ghp_\\u200Babcdefghijklmnopqrstuvwxyz0123456789\"}",
                        "[redacted]"},
                    GuardsCase{"not_json", "<html>invite revoked</html>", "none"},
                    GuardsCase{"blank", R"({"error":" \u2028 "})", "none"}),
    [](const auto& c) { return c.param.name; });

TEST(AccessToken, kinds_and_bearer_forms) {
    EXPECT_EQ(desktop_cloud_access_token_kind("lq_sess_abc"), "session");
    EXPECT_EQ(desktop_cloud_access_token_kind("lq_live_abc"), "api");
    EXPECT_EQ(desktop_cloud_access_token_kind("LQ_SESS_abc"), "unknown");
    EXPECT_EQ(desktop_cloud_access_token_kind("lq_sess"), "unknown");
    EXPECT_EQ(*validate_desktop_cloud_access_token("  lq_live_x  ", "list workspaces"),
              "lq_live_x");
    EXPECT_EQ(validate_desktop_cloud_access_token(" ", "list workspaces").error().text(),
              "cloud access or saved access profile is required to list workspaces");
    EXPECT_EQ(
        validate_desktop_cloud_access_token("lq_join_x", "list workspaces").error().text(),
        "device invite credentials cannot access workspaces; use a scoped session or API bearer");
    EXPECT_EQ(validate_desktop_cloud_access_token("ghp_x", "list workspaces").error().text(),
              "cloud access must be a scoped session or API bearer");
}

TEST(AccessToken, a_stored_prefix_never_holds_a_short_token) {
    EXPECT_EQ(desktop_cloud_token_prefix("lq_sess_" + std::string(56, 'a')), "lq_sess_aaaaaaaa");
    EXPECT_EQ(desktop_cloud_token_prefix("lq_sess_short_token_1234"), "lq_sess_");
    EXPECT_EQ(desktop_cloud_token_prefix("lq_se"), "lq_se");
}

TEST(InputGuards, secret_text_paths_names_and_modes) {
    EXPECT_EQ(desktop_required_public_metadata("x LQ_SESS_y", "org id").error().text(),
              "org id appears to contain a secret value");
    EXPECT_TRUE(desktop_required_public_metadata("sessions", "org id"));
    for (const auto* ok : {"./a/b", "a/./b"})
        EXPECT_TRUE(validate_desktop_relative_path(ok, "path")) << ok;
    EXPECT_EQ(validate_desktop_relative_path("", "path").error().text(),
              "path `` must be a non-empty relative path");
    EXPECT_EQ(validate_desktop_relative_path("/a", "path").error().text(),
              "path `/a` must be a non-empty relative path");
    EXPECT_EQ(validate_desktop_relative_path("a/../b", "path").error().text(),
              "path `a/../b` must stay inside the workspace");
    EXPECT_FALSE(validate_desktop_relative_path("..", "path"));
    EXPECT_EQ(**desktop_optional_env_name(" _X1 ", "env"), "_X1");
    EXPECT_EQ(**desktop_optional_env_name(std::string(128, 'A'), "env"), std::string(128, 'A'));
    for (const std::string& bad : std::vector<std::string>{
             "1X", "A-B", "Ä", "HOME; id", "$(id)", "../x", "A B", std::string(129, 'A')})
        EXPECT_EQ(desktop_optional_env_name(bad, "env").error().text(),
                  "env must be an environment variable name")
            << bad;
    // A token pasted where a name belongs can have a name's shape; it is refused as a secret.
    EXPECT_EQ(desktop_optional_env_name(std::string("ghp_abcdef123456"), "env").error().text(),
              "env appears to contain a secret value");
    EXPECT_FALSE(*desktop_optional_env_name(std::string("  "), "env"));
    EXPECT_EQ(*desktop_clone_mode(std::string(" FULL ")), CloneMode::full);
    EXPECT_EQ(*desktop_clone_mode(std::nullopt), CloneMode::blobless);
    EXPECT_EQ(desktop_clone_mode(std::string("shallow")).error().text(),
              "project registration clone mode must be blobless or full");
}

TEST(InputGuards, env_setup_values_are_ordered_and_unique) {
    const auto values = desktop_env_setup_values({{"B", "1"}, {" A ", " "}});
    ASSERT_TRUE(values);
    EXPECT_EQ(values->begin()->first, "A");
    EXPECT_EQ(values->begin()->second, " ");
    EXPECT_EQ(desktop_env_setup_values({{"A", "1"}, {" A", "2"}}).error().text(),
              "env setup value for `A` was provided more than once");
    EXPECT_EQ(desktop_env_setup_values({{"A", ""}}).error().text(),
              "env setup value for `A` is required");
    EXPECT_EQ(desktop_env_setup_values({{" ", "x"}}).error().text(),
              "env setup value name is required");
}

TEST(InputGuards, workspace_project_and_echoes) {
    zorvel::test::TempDir dir;
    dir.write("web/x/f", "");
    EXPECT_EQ(
        desktop_workspace_project(dir.path(), std::string(" "), "setup plan project path")->label,
        ".");
    EXPECT_EQ(desktop_workspace_project(dir.path(), std::string("api"), "setup plan project path")
                  .error()
                  .text(),
              "setup plan project `api` does not exist");
    EXPECT_EQ(desktop_workspace_project(dir.path(), std::string("web\\x"), "project path")->label,
              "web/x");
    EXPECT_FALSE(desktop_response_echoes_sensitive_text(
        "abc 123456789012345", "zz", std::string("123456789012345")));
    EXPECT_TRUE(desktop_response_echoes_sensitive_text(
        "abc 1234567890123456", "zz", std::string("1234567890123456")));
    std::string url = "https://h/p";
    append_optional_query_pair(url, "q", std::string(" a b "));
    append_optional_query_pair(url, "r", std::string("  "));
    EXPECT_EQ(url, "https://h/p?q=a+b");
}

} // namespace
} // namespace larkspan::desktop::cloud
