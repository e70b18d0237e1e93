#include <zorvel/support/text.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/page_inputs/input_checks.hpp>

namespace larkspan::desktop {
namespace {

struct RemoteCase {
    std::string name;
    std::string remote;
    std::string error; // empty: accepted
};

class GitRemoteCheck : public testing::TestWithParam<RemoteCase> {};

TEST_P(GitRemoteCheck, accepts_safe_forms_and_names_the_label_in_refusals) {
    const auto& c = GetParam();
    const auto checked = desktop_required_git_remote(c.remote, "project registration remote");
    if (c.error.empty()) {
        ASSERT_TRUE(checked) << checked.error().message();
        EXPECT_EQ(*checked, std::string(zorvel::text::trim(c.remote)));
    } else {
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(),
                  "invalid command: project registration remote " + c.error);
        EXPECT_EQ(checked.error().message().find("hunter2"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Remotes,
    GitRemoteCheck,
    testing::Values(RemoteCase{"https", " https://example.test/o/r.git ", ""},
                    RemoteCase{"ssh_url", "ssh://git@example.test/o/r.git", ""},
                    RemoteCase{"file_url", "file:///srv/git/r.git", ""},
                    RemoteCase{"scp_style", "git@example.test:o/r.git", ""},
                    RemoteCase{"blank", "   ", "is required"},
                    RemoteCase{"en_dash_is_not_space",
                               "git@example.test:o/r\xe2\x80\x93"
                               "b.git",
                               ""},
                    RemoteCase{"no_break_space",
                               "git@example.test:o/r\xc2\xa0"
                               "b.git",
                               "must not contain whitespace or control characters"},
                    RemoteCase{"inner_space",
                               "git@example.test:o/r b.git",
                               "must not contain whitespace or control characters"},
                    RemoteCase{"https_user",
                               "https://bob@example.test/o.git",
                               "must not include embedded credentials"},
                    RemoteCase{"password",
                               "ssh://bob:hunter2@example.test/o.git",
                               "must not include embedded credentials, query, or fragment data"},
                    RemoteCase{"token_as_user",
                               "https://ghp_abc123@example.test/o.git",
                               "must not include embedded credentials"},
                    RemoteCase{"token_in_path",
                               "https://example.test/AKIAIOSFODNN7EXAMPLE/o.git",
                               "appears to contain a secret value"},
                    RemoteCase{"query",
                               "https://example.test/o.git?x=1",
                               "must not include embedded credentials, query, or fragment data"},
                    RemoteCase{"ext_transport",
                               "ext::sh -c touch% /tmp/x",
                               "must not contain whitespace or control characters"},
                    RemoteCase{"ext_no_space",
                               "ext::sh",
                               "must be an http(s), ssh, git, file, or scp-style SSH remote"},
                    RemoteCase{"option",
                               "--upload-pack=x",
                               "must be an http(s), ssh, git, file, or scp-style SSH remote"},
                    RemoteCase{"plain_path",
                               "/srv/git/r.git",
                               "must be an http(s), ssh, git, file, or scp-style SSH remote"},
                    RemoteCase{"scp_absolute",
                               "git@example.test:/o/r.git",
                               "must be an http(s), ssh, git, file, or scp-style SSH remote"},
                    RemoteCase{"token",
                               "https://example.test/ghp_abcdefghijklmnop",
                               "appears to contain a secret value"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(DesktopRelativePath, refuses_absolute_and_climbing_paths_and_allows_dot) {
    EXPECT_TRUE(validate_desktop_relative_path("./apps/web", "p"));
    EXPECT_EQ(validate_desktop_relative_path("/etc", "p").error().message(),
              "invalid command: p `/etc` must be a non-empty relative path");
    EXPECT_EQ(validate_desktop_relative_path("a/../../b", "p").error().message(),
              "invalid command: p `a/../../b` must stay inside the workspace");
    EXPECT_FALSE(validate_desktop_relative_path("", "p"));
}

TEST(DesktopCloneMode, reads_any_ascii_case_and_defaults_to_blobless) {
    using zorvel::workspace::CloneMode;
    EXPECT_EQ(desktop_clone_mode(std::nullopt), CloneMode::blobless);
    EXPECT_EQ(desktop_clone_mode(std::string("  ")), CloneMode::blobless);
    EXPECT_EQ(desktop_clone_mode(std::string(" Full ")), CloneMode::full);
    EXPECT_EQ(desktop_clone_mode(std::string("BLOBLESS")), CloneMode::blobless);
    EXPECT_EQ(desktop_clone_mode(std::string("shallow")).error().message(),
              "invalid command: project registration clone mode must be blobless or full");
}

} // namespace
} // namespace larkspan::desktop
