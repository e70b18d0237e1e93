#include "git/hardening_detail.hpp"

#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace zorvel::git::detail {
namespace {

// The user's own config while it lives (git and our reader both take it from the variable).
class UserConfig {
public:
    explicit UserConfig(std::string_view text)
        : file_(dir_.write("gitconfig", text)) {
        ::setenv("GIT_CONFIG_GLOBAL", file_.c_str(), 1);
    }

    ~UserConfig() { ::unsetenv("GIT_CONFIG_GLOBAL"); }

    UserConfig(const UserConfig&) = delete;
    UserConfig& operator=(const UserConfig&) = delete;

private:
    test::TempDir dir_;
    std::filesystem::path file_;
};

// The values given with `-c` on the command line, in order.
std::vector<std::string> command_line_config(const GitInvocation& inv) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < inv.leading.size(); ++i)
        if (inv.leading[i] == "-c")
            out.push_back(inv.leading[i + 1]);
    return out;
}

bool has(const std::vector<std::string>& values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// A local read offers no credential and reaches no transport, whatever the user's config
// says; a network command offers the user's own helpers again, for its one https host
// only, after clearing every helper any config named.
TEST(GitCredentials, reads_offer_none_and_network_commands_only_to_the_https_host) {
    const UserConfig user("[credential]\n\thelper = store\n"
                          "[credential \"https://other.example\"]\n\thelper = other\n"
                          "[protocol \"file\"]\n\tallow = always\n");

    const auto read = hardened_invocation(zorvel::test::GitScopeFor(), std::nullopt);
    const auto local = command_line_config(read);
    EXPECT_TRUE(has(local, "credential.helper=")) << ::testing::PrintToString(local);
    EXPECT_TRUE(has(local, "protocol.allow=never"));
    EXPECT_TRUE(has(local, "protocol.file.allow=never"));
    EXPECT_TRUE(has(local, "core.askPass="));
    EXPECT_EQ(read.env.at("GIT_ALLOW_PROTOCOL"), std::string());
    EXPECT_FALSE(std::any_of(local.begin(), local.end(), [](const std::string& v) {
        return v.starts_with("credential.") && v != "credential.helper=";
    }));

    const auto fetch = command_line_config(
        hardened_invocation(zorvel::test::GitScopeFor(),
                            std::nullopt,
                            {.network = true, .url = "https://me@GitHub.com:443/team/app.git"}));
    const auto cleared = std::find(fetch.begin(), fetch.end(), "credential.helper=");
    const auto scoped =
        std::find(fetch.begin(), fetch.end(), "credential.https://github.com:443.helper=store");
    EXPECT_TRUE(cleared < scoped && scoped != fetch.end()) << ::testing::PrintToString(fetch);
    EXPECT_FALSE(has(fetch, "protocol.allow=never"));
    for (const auto& v : fetch)
        EXPECT_EQ(v.find("other"), std::string::npos) << v;

    for (const char* url : {"http://github.com/team/app.git", "ssh://git@github.com/app.git"}) {
        const auto plain = command_line_config(hardened_invocation(
            zorvel::test::GitScopeFor(), std::nullopt, {.network = true, .url = url}));
        for (const auto& v : plain)
            EXPECT_TRUE(!v.starts_with("credential.") || v == "credential.helper=") << v;
    }
}

// A fetch's remote comes from the repository's config, which a stranger writes: the
// user's helpers are offered only where the manifest names that project's remote on the
// same https host.
TEST(GitCredentials, fetch_offers_helpers_only_to_the_host_the_manifest_names) {
    const UserConfig user("[credential]\n\thelper = store\n");
    const test::TempWorkspace ws;

    struct Case {
        std::string path;
        std::string origin;   // the repository's own config
        std::string manifest; // the manifest's remote; empty: not listed
        bool offered;
    };

    const std::vector<Case> cases{
        {"app", "https://github.com/team/app.git", "https://github.com/team/app.git", true},
        {"moved", "https://evil.example/team/app.git", "https://github.com/team/app.git", false},
        {"plain", "http://github.com/team/app.git", "http://github.com/team/app.git", false},
        {"unlisted", "https://github.com/team/app.git", "", false},
    };
    workspace::WorkspaceManifest manifest{.name = "ws", .root = ws.root().string()};
    std::vector<std::unique_ptr<test::GitRepo>> repos;
    for (const auto& c : cases) {
        repos.push_back(
            std::make_unique<test::GitRepo>(test::GitRepo::InDirectory{ws.root() / c.path}));
        repos.back()->git({"remote", "add", "origin", c.origin});
        if (!c.manifest.empty())
            manifest.projects.push_back({.path = c.path, .remote = c.manifest});
    }
    ASSERT_TRUE(workspace::save_workspace(ws.root(), manifest));

    {
        Scope scope(ws.root());
        for (const auto& c : cases) {
            const auto dir = ws.root() / c.path;
            const auto args = bounded_fetch_args("origin");
            const auto inv =
                hardened_invocation(scope.state(), dir, traffic_of(scope.state(), dir, args));
            ASSERT_FALSE(inv.refusal) << c.path << ": " << inv.refusal->reason;
            const auto values = command_line_config(inv);
            EXPECT_EQ(has(values, "credential.https://github.com.helper=store"), c.offered)
                << c.path << ": " << ::testing::PrintToString(values);
            for (const auto& v : values)
                EXPECT_TRUE(c.offered || !v.starts_with("credential.") || v == "credential.helper=")
                    << v;
        }
    }
    // In a scope of no workspace no manifest speaks for a repository.
    const auto dir = ws.root() / "app";
    EXPECT_TRUE(traffic_of(zorvel::test::GitScopeFor(), dir, {"fetch", "origin"}).url.empty());
}

// The user's helper behind the user's own conditional include (for the folders of one
// workspace) is offered to a fetch there as git itself would offer it, and not elsewhere.
TEST(GitCredentials, a_helper_behind_the_users_conditional_include_is_kept) {
    const test::TempWorkspace ws;
    const test::TempWorkspace other;
    const test::TempDir user_dir;
    const auto work = user_dir.write("work.gitconfig", "[credential]\n\thelper = store\n");
    const UserConfig user("[includeIf \"gitdir:" + ws.root().string() + "/\"]\n\tpath = "
                          + work.string() + "\n");
    for (const auto* root : {&ws, &other}) {
        const test::GitRepo repo(test::GitRepo::InDirectory{root->root() / "app"});
        repo.git({"remote", "add", "origin", "https://github.com/team/app.git"});
        workspace::WorkspaceManifest manifest{.name = "ws", .root = root->root().string()};
        manifest.projects.push_back(
            {.path = "app", .remote = std::string("https://github.com/team/app.git")});
        ASSERT_TRUE(workspace::save_workspace(root->root(), manifest));
        Scope scope(root->root());
        const auto dir = root->root() / "app";
        const auto args = bounded_fetch_args("origin");
        const auto values = command_line_config(
            hardened_invocation(scope.state(), dir, traffic_of(scope.state(), dir, args)));
        EXPECT_EQ(has(values, "credential.https://github.com.helper=store"), root == &ws)
            << ::testing::PrintToString(values);
    }
}

} // namespace
} // namespace zorvel::git::detail
