// The few-children facts against the one-command-per-fact reference on repositories in
// every state the reports distinguish.
#include "git/facts_detail.hpp"
#include "git_fixtures.hpp"

#include <zorvel/git/freshness.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::git {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::TempWorkspace;
using test_support::publish;

// Repositories that between them hold every fact in each of its states.
// The user's own global config while it lives: a repository's own config may not rewrite
// URLs, the user's may, and the files are read as git reads them.
class UserGitConfig {
public:
    UserGitConfig() { ::setenv("GIT_CONFIG_GLOBAL", file().c_str(), 1); }

    ~UserGitConfig() { ::unsetenv("GIT_CONFIG_GLOBAL"); }

    UserGitConfig(const UserGitConfig&) = delete;
    UserGitConfig& operator=(const UserGitConfig&) = delete;

    void append(std::string_view text) const {
        std::ofstream out(file(), std::ios::app | std::ios::binary);
        out << text;
    }

private:
    [[nodiscard]] fs::path file() const { return dir_.path() / "gitconfig"; }

    test::TempDir dir_;
};

struct FixtureWorkspace {
    UserGitConfig user;
    TempWorkspace ws;
    std::vector<std::unique_ptr<GitRepo>> repos;

    GitRepo& add(const std::string& relative) {
        repos.push_back(std::make_unique<GitRepo>(GitRepo::InDirectory{ws.root() / relative}));
        return *repos.back();
    }

    FixtureWorkspace() {
        GitRepo& clean = add("clean");
        publish(clean);

        // Nested in `clean` and never committed to: unborn branch, no remote, no default.
        add("clean/vendor/unborn");

        GitRepo& detached = add("detached");
        detached.write("a.txt", "a\n");
        detached.commit_all("one");
        detached.git({"checkout", "-q", "--detach", "HEAD"});
        detached.write("untracked.txt", "x\n");

        // One commit ahead of and one behind its upstream, a staged rename whose new name
        // looks like a status header, and origin/HEAD naming another branch.
        GitRepo& diverged = add("diverged");
        publish(diverged);
        diverged.write("b.txt", "b\n");
        diverged.commit_all("two");
        diverged.push();
        diverged.create_branch("develop");
        diverged.push("origin", "develop");
        diverged.git({"remote", "set-head", "origin", "develop"});
        diverged.git({"reset", "-q", "--hard", "HEAD~1"});
        diverged.write("c.txt", "c\n");
        diverged.commit_all("three");
        diverged.git({"mv", "README.md", "# branch.head renamed"});

        // A branch without upstream, origin's default present only remotely.
        GitRepo& no_upstream = add("no-upstream");
        publish(no_upstream);
        no_upstream.create_branch("feature", true);
        no_upstream.git({"branch", "-D", "main"});

        // An upstream that is configured but gone, and a default found only as master.
        GitRepo& gone = add("gone");
        gone.write("a.txt", "a\n");
        gone.commit_all("one");
        gone.git({"branch", "-m", "master"});
        const auto bare = gone.add_bare_remote();
        gone.git({"remote", "set-url", "origin", test_support::file_url(bare)});
        gone.push("origin", "master");
        gone.create_branch("topic", true);
        gone.push("origin", "topic");
        gone.git({"update-ref", "-d", "refs/remotes/origin/topic"});

        clean.git({"worktree", "add", "-q", "-b", "side", (ws.root() / "linked").string()});

        // A branch whose name is the text git prints for a detached HEAD.
        GitRepo& odd = add("odd-branch");
        odd.write("a.txt", "a\n");
        odd.commit_all("one");
        odd.create_branch("(detached)", true);

        // Refs only in `packed-refs`, origin/HEAD set, and the checked-out default branch
        // one behind the origin copy it tracks.
        GitRepo& packed = add("packed");
        publish(packed);
        packed.write("d.txt", "d\n");
        packed.commit_all("two");
        packed.push();
        packed.git({"reset", "-q", "--hard", "HEAD~1"});
        packed.git({"remote", "set-head", "origin", "main"});
        packed.git({"pack-refs", "--all"});

        // The default branch behind origin's copy while another branch is checked out.
        GitRepo& behind = add("behind");
        publish(behind);
        behind.write("d.txt", "d\n");
        behind.commit_all("two");
        behind.push();
        behind.git({"reset", "-q", "--hard", "HEAD~1"});
        behind.create_branch("topic", true);

        // The git directory elsewhere, named by a `.git` file, where a submodule's is kept.
        GitRepo& separate = add("separate");
        publish(separate);
        fs::create_directories(ws.root() / "clean" / ".git" / "modules");
        separate.git({"init",
                      "-q",
                      "--separate-git-dir",
                      (ws.root() / "clean" / ".git" / "modules" / "separate").string()});

        // The origin URL rewritten by the user's `insteadOf`, and set in an included file; a
        // conditional include that could change it is left to git.
        GitRepo& rewritten = add("rewritten");
        const auto rewritten_bare = publish(rewritten);
        rewritten.git({"remote", "set-url", "origin", "vendor:rewritten"});
        user.append("[url \"file:///elsewhere/\"]\n\tinsteadOf = vendor:\n");
        GitRepo& included = add("included");
        publish(included);
        included.git({"remote", "remove", "origin"});
        fs::create_directories(ws.root() / "config");
        included.write(".git/more.config",
                       "[remote \"origin\"]\n\turl = \"" + test_support::file_url(rewritten_bare)
                           + "\" ; kept\n\turl = file:///second\n");
        included.git({"config", "include.path", "more.config"});
        GitRepo& conditional = add("conditional");
        publish(conditional);
        conditional.write(".git/cond.config", "[remote \"origin\"]\n\turl = file:///cond/\n");
        {
            // Before the repository's own URL, so that git takes the included one first.
            const fs::path config = conditional.path() / ".git" / "config";
            std::ifstream in(config, std::ios::binary);
            const std::string rest((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            in.close();
            std::ofstream out(config, std::ios::trunc | std::ios::binary);
            out << "[includeIf \"gitdir:/\"]\n\tpath = cond.config\n" << rest;
        }

        // A `.git` that is a link counts when it leads to something, not when it dangles.
        fs::create_directories(ws.root() / "via-link");
        fs::create_directory_symlink(ws.root() / "clean" / ".git", ws.root() / "via-link" / ".git");
        fs::create_directories(ws.root() / "dangling");
        fs::create_symlink(ws.root() / "nowhere", ws.root() / "dangling" / ".git");
    }
};

TEST(RepositoryFacts, discovery_and_freshness_equal_the_one_command_per_fact_reports) {
    const FixtureWorkspace fixture;
    const fs::path& root = fixture.ws.root();
    const auto found = discover_repositories(root);
    ASSERT_TRUE(found.has_value());
    std::vector<RepoInfo> reference;
    for (const char* path : {"behind",
                             "clean",
                             "clean/vendor/unborn",
                             "conditional",
                             "detached",
                             "diverged",
                             "gone",
                             "included",
                             "linked",
                             "no-upstream",
                             "odd-branch",
                             "packed",
                             "rewritten",
                             "separate",
                             "via-link"})
        reference.push_back(
            detail::repo_info_by_commands(zorvel::test::GitScopeFor(root), root, root / path));
    EXPECT_EQ(*found, reference);

    for (const auto& info : reference) {
        for (const Fetch fetch : {Fetch::no, Fetch::yes}) {
            const fs::path dir = root / info.path;
            const auto expected = detail::check_repo_freshness_by_commands(
                zorvel::test::GitScopeFor(root), root, dir, fetch);
            const auto actual = check_repo_freshness(root, dir, fetch);
            ASSERT_TRUE(expected.has_value()) << info.path;
            ASSERT_TRUE(actual.has_value()) << info.path;
            EXPECT_EQ(json::dump_compact(json::OrderedJson(*actual)),
                      json::dump_compact(json::OrderedJson(*expected)))
                << info.path;
        }
    }
    // The states the fixture is meant to hold are really there.
    const auto diverged = check_repo_freshness(root, root / "diverged", Fetch::no);
    EXPECT_EQ(diverged->upstream_ahead, std::optional<std::uint32_t>(1));
    EXPECT_EQ(diverged->upstream_behind, std::optional<std::uint32_t>(1));
    EXPECT_EQ(diverged->default_branch, std::optional<std::string>("develop"));
    EXPECT_EQ(diverged->dirty, true);
    const auto info = [&](std::string_view path) {
        const auto it = std::find_if(
            found->begin(), found->end(), [&](const RepoInfo& r) { return r.path == path; });
        return it == found->end() ? RepoInfo{} : *it;
    };
    EXPECT_EQ(info("detached").branch, std::nullopt);
    EXPECT_EQ(info("gone").default_branch, std::optional<std::string>("master"));
    EXPECT_EQ(info("odd-branch").branch, std::optional<std::string>("(detached)"));
    EXPECT_TRUE(info("rewritten").remote->starts_with("file:///elsewhere/"))
        << *info("rewritten").remote;
    EXPECT_TRUE(info("conditional").remote->starts_with("file:///cond/"));
    EXPECT_TRUE(info("included").remote->ends_with("/origin.git")) << *info("included").remote;
    const auto packed = check_repo_freshness(root, root / "packed", Fetch::no);
    EXPECT_EQ(packed->default_behind, std::optional<std::uint32_t>(1));
    const auto behind = check_repo_freshness(root, root / "behind", Fetch::no);
    EXPECT_EQ(behind->default_behind, std::optional<std::uint32_t>(1));
}

// A `git` on the search path that notes each start, then runs the real one. git's listing
// of a config (what decides whether git may run at all) is left out of the count.
class CountedGit {
public:
    CountedGit() {
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        std::string real;
        for (std::size_t start = 0; start <= old_path_.size();) {
            const auto end = std::min(old_path_.find(':', start), old_path_.size());
            const fs::path candidate = fs::path(old_path_.substr(start, end - start)) / "git";
            if (real.empty() && ::access(candidate.c_str(), X_OK) == 0)
                real = candidate.string();
            start = end + 1;
        }
        dir_.write("git",
                   "#!/bin/sh\ncase \"$*\" in *' config --list '*) ;; *) echo x >> '"
                       + log().string() + "';; esac\nexec '" + real + "' \"$@\"\n");
        ::chmod((dir_.path() / "git").c_str(), 0755);
        ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }

    ~CountedGit() { ::setenv("PATH", old_path_.c_str(), 1); }

    CountedGit(const CountedGit&) = delete;
    CountedGit& operator=(const CountedGit&) = delete;

    // Starts since the last call.
    std::size_t take() {
        std::error_code ec;
        const auto size = fs::file_size(log(), ec);
        if (ec)
            return 0;
        fs::remove(log(), ec);
        return static_cast<std::size_t>(size / 2); // one "x\n" a start
    }

private:
    fs::path log() const { return dir_.path() / "starts"; }

    test::TempDir dir_;
    // Its log is written from inside the sandbox.
    process::SandboxWritableForTests writable_{{dir_.path()}};
    std::string old_path_;
};

TEST(RepositoryFacts, one_git_child_per_repository) {
    const FixtureWorkspace fixture;
    const fs::path& root = fixture.ws.root();
    CountedGit git;
    const auto found = discover_repositories(root);
    ASSERT_TRUE(found.has_value());
    // Only the includes that could change the origin URL are git's to read.
    EXPECT_EQ(git.take(), found->size() + 2);
    // More only where git must answer: a configured upstream that is gone is asked after,
    // a default branch away from origin's copy is counted, the includes read.
    const std::map<std::string, std::size_t> more{
        {"gone", 2}, {"behind", 2}, {"conditional", 2}, {"included", 2}};
    for (const auto& repo : *found) {
        ASSERT_TRUE(check_repo_freshness(root, root / repo.path, Fetch::no));
        const auto it = more.find(repo.path);
        EXPECT_EQ(git.take(), it == more.end() ? 1U : it->second) << repo.path;
    }
}

TEST(RepositoryFacts, places_that_are_no_work_tree_fail_or_fall_back_like_the_reference) {
    TempWorkspace ws;
    GitRepo repo(GitRepo::InDirectory{ws.root() / "repo"});
    publish(repo);
    for (const fs::path& dir : {ws.root(), ws.root() / "repo" / ".git", ws.root() / "missing"}) {
        const auto expected = detail::check_repo_freshness_by_commands(
            zorvel::test::GitScopeFor(ws.root()), ws.root(), dir, Fetch::no);
        const auto actual = check_repo_freshness(ws.root(), dir, Fetch::no);
        ASSERT_EQ(actual.has_value(), expected.has_value()) << dir;
        if (actual)
            EXPECT_EQ(*actual, *expected) << dir;
        else
            EXPECT_EQ(actual.error().message(), expected.error().message()) << dir;
        EXPECT_EQ(
            repo_info(ws.root(), dir),
            detail::repo_info_by_commands(zorvel::test::GitScopeFor(ws.root()), ws.root(), dir))
            << dir;
    }
}

} // namespace
} // namespace zorvel::git

namespace zorvel::git {
namespace {

struct ConfigCase {
    std::string name;
    std::string config;        // appended to the repository's own config
    std::string user_config{}; // the user's own global config
    // The one URL: also what `git config --get remote.origin.url` prints for the file.
    bool single_url = false;
};

// The origin URL and default branch read from the files equal git's answer for config
// in every form git accepts.
class OriginConfig : public testing::TestWithParam<ConfigCase> {};

TEST_P(OriginConfig, reads_as_git_reads) {
    test::GitRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all("one");
    {
        std::ofstream out(repo.path() / ".git" / "config", std::ios::app | std::ios::binary);
        out << GetParam().config;
    }
    const UserGitConfig user;
    user.append(GetParam().user_config);
    const auto root = repo.path().parent_path();
    const auto info = repo_info(root, repo.path());
    EXPECT_EQ(info,
              detail::repo_info_by_commands(zorvel::test::GitScopeFor(root), root, repo.path()));
    if (GetParam().single_url) {
        std::string got = repo.git({"config", "--get", "remote.origin.url"});
        while (!got.empty() && (got.back() == '\n' || got.back() == ' '))
            got.pop_back();
        EXPECT_EQ(info.remote, std::optional(got));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    OriginConfig,
    testing::Values(
        ConfigCase{"plain", "[remote \"origin\"]\n\turl = https://example.invalid/a.git\n"},
        ConfigCase{
            "quoted_escapes_and_comments",
            "[remote \"origin\"] ; note\n  URL = \"https://ex.invalid/a b\\\\c\\\"d\" # c\n"},
        ConfigCase{"continued_line",
                   "[remote \"origin\"]\nurl = https://ex.invalid/\\\nrepo.git\n"},
        ConfigCase{"old_section_form", "[remote.Origin]\nurl = https://ex.invalid/old.git\n"},
        ConfigCase{"key_on_header_line", "[remote \"origin\"] url = https://ex.invalid/h.git\n"},
        ConfigCase{"other_remote_only", "[remote \"Origin\"]\nurl = https://ex.invalid/x.git\n"},
        ConfigCase{"trailing_blanks", "[remote \"origin\"]\nurl = https://ex.invalid/t.git \t \n"},
        ConfigCase{"credentials_redacted",
                   "[remote \"origin\"]\nurl = https://user:secret@ex.invalid/c.git\n"},
        ConfigCase{.name = "longest_insteadof",
                   .config = "[remote \"origin\"]\nurl = gh:org/repo\n",
                   .user_config = "[url \"https://a.invalid/\"]\n"
                                  "insteadOf = g\n[url \"https://b.invalid/\"]\ninsteadOf = gh:\n"
                                  "[url \"ssh://push.invalid/\"]\npushInsteadOf = gh:\n"},
        ConfigCase{"fetch_only_remote", "[remote \"origin\"]\nfetch = +refs/heads/*:refs/x/*\n"},
        ConfigCase{"empty_url_then_url",
                   "[remote \"origin\"]\nurl =\nurl = https://ex.invalid/e.git\n"},
        ConfigCase{.name = "blanks_outside_quotes_become_spaces",
                   .config = "[remote \"origin\"]\nurl = https://ex.invalid/team\t\tname.git\n",
                   .single_url = true},
        ConfigCase{.name = "tab_kept_in_quotes_and_a_lone_cr",
                   .config = "[remote \"origin\"]\nurl = \"https://ex.invalid/a\tb\" c\rd.git\n",
                   .single_url = true},
        ConfigCase{.name = "nul_ends_the_value",
                   .config = std::string(
                       "[remote \"origin\"]\nurl = https://ex.invalid/x.git\0/evil\n", 55),
                   .single_url = true}),
    [](const auto& param_info) { return param_info.param.name; });

// A workspace root that is (or lies inside) a repository: our own untracked state there is
// no change of the repository, anything else beside it still is, and the reference agrees.
struct OwnStateCase {
    const char* name;
    const char* root;                   // the workspace root inside the repository
    std::vector<const char*> untracked; // written after the commit
    std::vector<const char*> committed; // committed, then changed
    bool dirty;
};

class OwnState : public testing::TestWithParam<OwnStateCase> {};

TEST_P(OwnState, is_no_change_of_the_repository) {
    const auto& c = GetParam();
    const GitRepo repo("clone");
    repo.write("README.md", "# app\n");
    for (const char* path : c.committed)
        repo.write(path, "kept\n");
    repo.commit_all("first");
    for (const char* path : c.committed)
        repo.write(path, "changed\n");
    for (const char* path : c.untracked)
        repo.write(path, "x");
    const fs::path root = (repo.path() / c.root).lexically_normal();
    fs::create_directories(root);

    const auto info = repo_info(root, repo.path());
    EXPECT_EQ(info.dirty, std::optional(c.dirty))
        << info.status_unknown.value_or(StatusUnknown{}).reason;
    EXPECT_EQ(
        detail::repo_info_by_commands(zorvel::test::GitScopeFor(root), root, repo.path()).dirty,
        std::optional(c.dirty));
    const auto fresh = check_repo_freshness(root, repo.path(), Fetch::no);
    ASSERT_TRUE(fresh) << fresh.error().text();
    EXPECT_EQ(fresh->dirty, std::optional(c.dirty));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes,
    OwnState,
    testing::Values(
        OwnStateCase{"database_alone",
                     ".",
                     {".zorvel/state/larkspan.sqlite", ".zorvel/state/larkspan.sqlite-wal"},
                     {},
                     false},
        OwnStateCase{
            "objects_and_state", ".", {".zorvel/state/a", ".zorvel/objects/tmp/b"}, {}, false},
        OwnStateCase{"beside_a_file_of_the_user",
                     ".",
                     {".zorvel/state/larkspan.sqlite", ".zorvel/env.yaml"},
                     {},
                     true},
        OwnStateCase{"beside_an_untracked_folder",
                     ".",
                     {".zorvel/state/larkspan.sqlite", "notes/todo.md"},
                     {},
                     true},
        OwnStateCase{
            "a_committed_state_file_changed", ".", {}, {".zorvel/state/larkspan.sqlite"}, true},
        OwnStateCase{"beside_a_committed_manifest",
                     ".",
                     {".zorvel/state/larkspan.sqlite"},
                     {".zorvel/workspace.yaml"},
                     true},
        OwnStateCase{
            "root_in_a_subfolder", "work", {"work/.zorvel/state/larkspan.sqlite"}, {}, false},
        OwnStateCase{"another_roots_state", "work", {".zorvel/state/larkspan.sqlite"}, {}, true}),
    [](const auto& param) {
        std::string name = param.param.name;
        return name;
    });

} // namespace
} // namespace zorvel::git
