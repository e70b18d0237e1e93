/*
 * Checks that the configuration ordinary tools leave in a clone does not stop the repository's
 * status from being read, and that submodules are reported as git itself sees them. A shared
 * `Origin` supplies a source repository and its bare copy, from which the tests make clones in the
 * same workspace. The parameterised cases each build one shape of clone and pass it through
 * `git_refusal` and `repo_info`. The submodule tests step a clone through several states and read
 * it again after each, so their steps depend on order.
 */
#include "git_fixtures.hpp"

#include <zorvel/git/freshness.hpp>
#include <zorvel/git/repo_info.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/index.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

namespace zorvel::git {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::TempWorkspace;
using test_support::file_url;

// A published repository with a second commit, whose bare origin serves filtered clones.
struct Origin {
    // Declaration order is the order of construction: the source needs the workspace's root, and
    // publishing needs the source.
    TempWorkspace ws;
    GitRepo source{GitRepo::InDirectory{ws.root() / "source"}};
    fs::path bare = test_support::publish(source);

    // The second commit gives the submodule tests a `HEAD~1` to move back to.
    Origin() {
        source.write("src/lib.cpp", "int f() { return 1; }\n");
        source.commit_all("second");
        source.push();
        // `--git-dir` aims the command at the bare copy. Without this setting its server side
        // ignores `--filter`, and the blobless case would be a full clone.
        source.git({"--git-dir", bare.string(), "config", "uploadpack.allowFilter", "true"});
    }

    // Runs with the source repository's home, so what git writes globally, as `maintenance
    // register` does, goes there and not to the home of whoever runs the tests.
    std::string git(const fs::path& cwd, const std::vector<std::string>& args) const {
        return test::run_git(cwd, source.home(), args);
    }
};

struct RealClone {
    std::string name;
    // Makes the clone at `ws/<name>` as real tools leave it.
    std::function<void(const Origin& origin, const fs::path& target)> make;
};

// gtest finds this by argument-dependent lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const RealClone& c, std::ostream* out) {
    *out << c.name;
}

class RealClones : public testing::TestWithParam<RealClone> {};

// What git itself (and the tools beside it) write into an ordinary clone's config is all
// data: none of these reads "not checked", and each status is read.
TEST_P(RealClones, ordinary_clones_pass_the_allow_list) {
    const Origin origin;
    const fs::path target = origin.ws.root() / GetParam().name;
    GetParam().make(origin, target);
    const auto refusal = git_refusal(origin.ws.root(), target);
    // An empty optional means the clone was accepted. The reason is read only when the expectation
    // fails, which is just when there is one.
    EXPECT_FALSE(refusal) << refusal->reason;
    const auto info = repo_info(origin.ws.root(), target);
    // Either value will do: the check is that a status was obtained, not that the tree is clean.
    EXPECT_TRUE(info.dirty.has_value())
        << (info.status_unknown ? info.status_unknown->reason : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RealClones,
    testing::Values(
        RealClone{"plain",
                  [](const Origin& from, const fs::path& into) {
                      from.git(from.ws.root(), {"clone", "-q", file_url(from.bare), into.string()});
                  }},
        RealClone{
            "blobless",
            [](const Origin& from, const fs::path& into) {
                from.git(from.ws.root(),
                         {"clone", "-q", "--filter=blob:none", file_url(from.bare), into.string()});
            }},
        RealClone{"sparse_with_worktree_config",
                  [](const Origin& from, const fs::path& into) {
                      from.git(from.ws.root(), {"clone", "-q", file_url(from.bare), into.string()});
                      // Sparse checkout turns on the per-worktree config file and writes there, so
                      // this clone has two config files to pass.
                      from.git(into, {"sparse-checkout", "set", "src"});
                      from.git(into, {"config", "branch.main.vscode-merge-base", "origin/main"});
                      from.git(into, {"config", "user.name", "Someone"});
                      from.git(into, {"config", "pull.rebase", "true"});
                  }},
        RealClone{"with_submodules",
                  [](const Origin& from, const fs::path& into) {
                      from.git(from.ws.root(), {"clone", "-q", file_url(from.bare), into.string()});
                      // Git refuses the file transport for submodules by default; `-c` allows it
                      // for this one command and writes nothing to the config under test.
                      from.git(into,
                               {"-c",
                                "protocol.file.allow=always",
                                "submodule",
                                "add",
                                "-q",
                                file_url(from.bare),
                                "third_party/lib"});
                      from.git(into, {"commit", "-q", "-m", "submodule"});
                      from.git(into, {"config", "submodule.active", "."});
                  }},
        RealClone{"git_lfs_marks",
                  [](const Origin& from, const fs::path& into) {
                      from.git(from.ws.root(), {"clone", "-q", file_url(from.bare), into.string()});
                      from.git(into, {"config", "lfs.repositoryformatversion", "0"});
                      // Git splits a key at its first and last dot, so the section is `lfs`, the
                      // key is `access`, and the whole URL between them, dots included, is the
                      // subsection.
                      from.git(into,
                               {"config",
                                "lfs.https://example.com/team/app.git/info/lfs.access",
                                "basic"});
                  }},
        RealClone{"linked_worktree_with_its_own_config",
                  [](const Origin& from, const fs::path& into) {
                      const fs::path main =
                          into.parent_path() / (into.filename().string() + "-main");
                      from.git(from.ws.root(), {"clone", "-q", file_url(from.bare), main.string()});
                      // Has to come before the two `--worktree` writes: with more than one work
                      // tree git rejects that option unless this extension is on.
                      from.git(main, {"config", "extensions.worktreeConfig", "true"});
                      from.git(main, {"worktree", "add", "-q", "-b", "topic", into.string()});
                      from.git(into, {"config", "--worktree", "core.sparseCheckout", "false"});
                      from.git(into, {"config", "--worktree", "user.email", "me@example.com"});
                  }},
        RealClone{"clone_of_a_local_path",
                  [](const Origin& from, const fs::path& into) {
                      from.git(from.ws.root(), {"clone", "-q", from.bare.string(), into.string()});
                  }},
        RealClone{"shallow_single_branch",
                  [](const Origin& from, const fs::path& into) {
                      // The file URL matters: git ignores `--depth` when cloning from a plain
                      // local path.
                      from.git(from.ws.root(),
                               {"clone",
                                "-q",
                                "--depth",
                                "1",
                                "--single-branch",
                                file_url(from.bare),
                                into.string()});
                  }},
        RealClone{"fork_with_upstream",
                  [](const Origin& from, const fs::path& into) {
                      from.git(from.ws.root(), {"clone", "-q", file_url(from.bare), into.string()});
                      from.git(into, {"remote", "add", "upstream", file_url(from.bare)});
                      from.git(into, {"config", "remote.upstream.gh-resolved", "base"});
                      // The fetch creates `upstream/main`, which the next command needs.
                      from.git(into, {"fetch", "-q", "upstream"});
                      from.git(into, {"branch", "-q", "--set-upstream-to=upstream/main"});
                  }},
        RealClone{"maintenance_registered",
                  [](const Origin& from, const fs::path& into) {
                      from.git(from.ws.root(), {"clone", "-q", file_url(from.bare), into.string()});
                      // Writes to the repository's config and to the global one, the latter in the
                      // source's home.
                      from.git(into, {"maintenance", "register"});
                  }},
        RealClone{"includes_the_users_own_file",
                  [](const Origin& from, const fs::path& into) {
                      from.git(from.ws.root(), {"clone", "-q", file_url(from.bare), into.string()});
                      from.ws.write("shared/team.gitconfig", "[user]\n\tname = Team\n");
                      // Git resolves the path from the folder of the file that holds it, here
                      // `.git`: one step up is the clone, two the workspace, hence
                      // `shared/team.gitconfig` under the workspace root. The second include names
                      // a file that does not exist, which git passes over.
                      from.git(into, {"config", "include.path", "../../shared/team.gitconfig"});
                      from.git(into, {"config", "includeIf.onbranch:main.path", "missing.cfg"});
                  }}),
    [](const auto& c) { return c.param.name; });

// git-lfs set up as its installer leaves it: the filter in the user's own global config,
// the repository's `.gitattributes` naming it and its `lfs` section. The user's filter is
// the user's own: the status is read.
TEST(RealCloneConfigs, the_users_own_lfs_filter_is_no_repositorys_key) {
    const Origin origin;
    const fs::path target = origin.ws.root() / "app";
    origin.git(origin.ws.root(), {"clone", "-q", file_url(origin.bare), target.string()});
    const test::TempDir user;
    // `cat` stands in for the lfs programs, so nothing has to be installed.
    const auto global = user.write("gitconfig",
                                   "[filter \"lfs\"]\n\tclean = cat\n\tsmudge = cat\n"
                                   "\tprocess = cat\n\trequired = true\n");
    origin.git(target, {"config", "lfs.repositoryformatversion", "0"});
    // Both the copied attributes and `data.bin` stay untracked in the clone, and that is what
    // makes it dirty at the end.
    origin.source.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    fs::copy_file(origin.source.path() / ".gitattributes", target / ".gitattributes");
    std::ofstream(target / "data.bin") << "bytes\n";
    // Copied because `setenv` may invalidate the pointer. Both reads happen while the variable is
    // changed, and it is put back before the expectations so that later tests do not inherit it.
    const char* before = std::getenv("GIT_CONFIG_GLOBAL");
    const std::optional<std::string> kept =
        before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("GIT_CONFIG_GLOBAL", global.c_str(), 1);
    const auto refusal = git_refusal(origin.ws.root(), target);
    const auto info = repo_info(origin.ws.root(), target);
    if (kept)
        ::setenv("GIT_CONFIG_GLOBAL", kept->c_str(), 1);
    else
        ::unsetenv("GIT_CONFIG_GLOBAL");
    EXPECT_FALSE(refusal) << refusal->reason;
    EXPECT_EQ(info.dirty, std::optional<bool>(true))
        << (info.status_unknown ? info.status_unknown->reason : std::string());
}

// A submodule as git sees it, without entering its work tree: at the commit the
// superproject records it is clean and where it belongs (not behind origin); moved, or moved
// and staged, the superproject is dirty.
TEST(Submodules, a_changed_or_staged_pointer_reads_dirty) {
    const Origin origin;
    const fs::path super = origin.ws.root() / "app";
    origin.git(origin.ws.root(), {"clone", "-q", file_url(origin.bare), super.string()});
    origin.git(super,
               {"-c",
                "protocol.file.allow=always",
                "submodule",
                "add",
                "-q",
                file_url(origin.bare),
                "third_party/proto"});
    origin.git(super, {"commit", "-q", "-m", "submodule"});
    const auto dirty = [&] { return repo_info(origin.ws.root(), super).dirty; };
    EXPECT_EQ(dirty(), false);
    // The submodule now differs from what the index records; the `add` below makes the index
    // agree, and the difference moves to index against HEAD. Dirty either way until the commit.
    origin.git(super / "third_party" / "proto", {"checkout", "-q", "HEAD~1"});
    EXPECT_EQ(dirty(), true);
    origin.git(super, {"add", "third_party/proto"});
    EXPECT_EQ(dirty(), true);

    // Recorded one commit behind origin's main: where it belongs, not behind.
    origin.git(super, {"commit", "-q", "-m", "older pointer"});
    EXPECT_EQ(dirty(), false);
    // Tells whether the freshness check gave the warning for a submodule at its recorded commit,
    // and expects the submodule not to be stale in either case.
    const auto at_recorded = [&] {
        const auto f =
            check_repo_freshness(origin.ws.root(), super / "third_party" / "proto", Fetch::no);
        EXPECT_TRUE(f) << f.error().text();
        EXPECT_FALSE(f->stale) << testing::PrintToString(f->warnings);
        return std::find(f->warnings.begin(), f->warnings.end(), k_at_recorded_commit)
               != f->warnings.end();
    };
    EXPECT_TRUE(at_recorded());
    // Main is one commit past the recorded one: still not stale, being level with origin, but the
    // warning has to go.
    origin.git(super / "third_party" / "proto", {"checkout", "-q", "main"});
    EXPECT_FALSE(at_recorded());
}

// A submodule added upstream and never initialised here (a clone without
// `--recurse-submodules`): git reads the superproject clean, and so does every answer,
// with a note naming the submodule until it is checked out. A submodule folder that is
// gone is a deletion, named as missing.
TEST(Submodules, an_uninitialised_submodule_is_clean_with_a_note_and_a_gone_one_missing) {
    const Origin origin;
    const fs::path made = origin.ws.root() / "made";
    origin.git(origin.ws.root(), {"clone", "-q", file_url(origin.bare), made.string()});
    origin.git(made,
               {"-c",
                "protocol.file.allow=always",
                "submodule",
                "add",
                "-q",
                file_url(origin.bare),
                "third_party/proto"});
    origin.git(made, {"commit", "-q", "-m", "submodule"});
    const fs::path app = origin.ws.root() / "app";
    // Cloning without recursion records the submodule but leaves an empty folder for it; the two
    // assertions confirm that state before the test relies on it.
    origin.git(origin.ws.root(), {"clone", "-q", file_url(made), app.string()});
    ASSERT_TRUE(fs::is_directory(app / "third_party" / "proto"));
    ASSERT_FALSE(fs::exists(app / "third_party" / "proto" / ".git"));
    const std::string words =
        "submodule `third_party/proto` is not initialised: its files are not checked out";
    const auto warned = [&](const RepoFreshness& f) {
        return std::find(f.warnings.begin(), f.warnings.end(), words) != f.warnings.end();
    };

    // The note does not make the status unknown: `dirty` holds a definite false, `status_unknown`
    // is empty, and the note comes in a field of its own.
    const auto info = repo_info(origin.ws.root(), app);
    EXPECT_EQ(info.dirty, false);
    EXPECT_FALSE(info.status_unknown);
    EXPECT_EQ(info.status_note, std::optional(words));
    auto fresh = check_repo_freshness(origin.ws.root(), app, Fetch::no);
    ASSERT_TRUE(fresh) << fresh.error().text();
    EXPECT_EQ(fresh->dirty, false);
    EXPECT_EQ(fresh->status_reason, std::nullopt);
    EXPECT_TRUE(warned(*fresh));
    // The same answer must come through the index: the state is opened, filled by indexing, then
    // listed. The row is picked by path because `source` and `made` sit in the same workspace.
    auto state = state::LocalState::open(origin.ws.root());
    ASSERT_TRUE(state);
    ASSERT_TRUE(workspace::index_workspace(*state, origin.ws.root()));
    const auto rows = state::list_projects(*state);
    ASSERT_TRUE(rows);
    const auto row = std::find_if(
        rows->begin(), rows->end(), [](const state::StateProject& p) { return p.path == "app"; });
    ASSERT_NE(row, rows->end());
    EXPECT_EQ(row->dirty, false);

    // A change of the superproject's own stays a change; the submodule is still named.
    origin.git(app, {"rm", "-q", "--cached", "src/lib.cpp"});
    // Only the index loses the file, which stays on disk, so the later reset is enough to return
    // the clone to clean.
    EXPECT_EQ(repo_info(origin.ws.root(), app).dirty, true);
    fresh = check_repo_freshness(origin.ws.root(), app, Fetch::no);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(warned(*fresh));
    origin.git(app, {"reset", "-q"});

    origin.git(app, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init"});
    const auto checked_out = repo_info(origin.ws.root(), app);
    EXPECT_EQ(checked_out.dirty, false);
    EXPECT_FALSE(checked_out.status_unknown);
    EXPECT_FALSE(checked_out.status_note);
    fresh = check_repo_freshness(origin.ws.root(), app, Fetch::no);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->dirty, false);
    EXPECT_FALSE(warned(*fresh));

    // Its folder deleted: git's deletion, named as missing, never as not initialised.
    fs::remove_all(app / "third_party" / "proto");
    // An empty folder is how git leaves a submodule that is not checked out, so it is no change;
    // no folder at all is a deletion, so `dirty` turns true and the wording differs.
    const auto gone = repo_info(origin.ws.root(), app);
    EXPECT_EQ(gone.dirty, true);
    EXPECT_EQ(gone.status_note,
              std::optional<std::string>(
                  "submodule `third_party/proto` is missing: its folder is gone from the work "
                  "tree"));
}

} // namespace
} // namespace zorvel::git
