/*
 * Checks what a caller may reach below a workspace root, and in what form the answer comes back.
 * `resolve_under_root` gives a relative path, an absolute path and an existence flag, or an error
 * that depends on the intended use; `project_relative_path` gives just a key. Both run from tables
 * against a temporary tree of reserved folders and links. `RootResolver` is then compared with
 * `resolve_under_root` on one list of paths, walked in both directions, so that reuse cannot
 * change an answer.
 */
#include <zorvel/paths/paths.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvel::paths {
namespace {

using namespace std::string_literals;

// ws/ (the root) with files, reserved folders, rule-decided files and links; outside/
// beside it.
class Layout {
public:
    // The files go in before the links, since the links are placed in `ws/`, which must exist by
    // then.
    Layout() {
        for (const auto* file : {"ws/inside.txt",
                                 "ws/sub/keep",
                                 "ws/.git/config",
                                 "ws/.zorvel/state/db",
                                 "ws/.env",
                                 "ws/node_modules/pkg/index.js",
                                 "ws/secrets/prod.env.example",
                                 "ws/proj/.zorvel/env.yaml",
                                 "ws/proj/.zorvel/vault-local/API_KEY.age",
                                 "outside/file"})
            dir_.write(file, "x");
        // A link to the file system's root makes `docs/etc/shadow` a path that looks local but
        // leaves the workspace.
        fs::create_symlink("/", root() / "docs");
        fs::create_symlink(outside() / "missing", root() / "dangling-out");
        fs::create_symlink("sub", root() / "inlink");
        // The target is relative to `ws/`, so this is an ordinary-looking name for the reserved
        // `.git` folder inside the root.
        fs::create_symlink(".git", root() / "gitlink");
    }

    [[nodiscard]] fs::path root() const { return dir_.path() / "ws"; }

    [[nodiscard]] fs::path outside() const { return dir_.path() / "outside"; }

    // Returns a string, so a row with an embedded NUL reaches the resolver with its full length.
    [[nodiscard]] std::string expand(std::string text) const {
        for (const auto& [key, value] :
             {std::pair<std::string, fs::path>{"{root}", root()}, {"{outside}", outside()}}) {
            // Handles one occurrence of a placeholder, which is enough for the rows here.
            if (const auto at = text.find(key); at != std::string::npos)
                text.replace(at, key.size(), value.string());
        }
        return text;
    }

private:
    test::TempDir dir_;
};

// Setting `relative` makes the row a success case. Then `exists` is checked and the error fields
// are ignored; without it the reverse holds.
struct ResolveCase {
    std::string name;
    PathUse use = PathUse::local;
    std::string path;
    std::optional<std::string> relative{}; // on success
    bool exists = true;
    // Most refusals by a naming or use rule rely on this default, while the escapes from the root
    // name their own kind.
    ErrorKind error = ErrorKind::InvalidCommand;
    // When a row leaves this out, the search for an empty text succeeds at position 0 and the
    // error kind alone decides.
    std::string message_part{};
};

class UnderRoot : public testing::TestWithParam<ResolveCase> {};

// The tree is built anew for a row, so rows cannot influence one another through the disk.
TEST_P(UnderRoot, resolves_or_refuses) {
    const auto& c = GetParam();
    const Layout layout;
    const auto result = resolve_under_root(layout.root(), layout.expand(c.path), c.use);
    if (c.relative) {
        ASSERT_TRUE(result) << result.error().debug();
        EXPECT_EQ(result->relative, *c.relative);
        const auto base = fs::canonical(layout.root());
        // Joining an empty path would add a trailing separator, and `ws/` does not compare equal
        // to `ws`. The root row therefore needs the base by itself.
        EXPECT_EQ(result->absolute, c.relative->empty() ? base : base / *c.relative);
        EXPECT_EQ(result->exists, c.exists);
        return;
    }
    ASSERT_FALSE(result) << result->relative;
    EXPECT_EQ(result.error().kind(), c.error) << result.error().debug();
    // Looks for a fragment, so the rest of the sentence can be reworded without touching the
    // table.
    EXPECT_NE(result.error().message().find(c.message_part), std::string::npos)
        << result.error().message();
    // The text of a link's target never comes back, only what the caller gave.
    if (c.path.find("{outside}") == std::string::npos) {
        // `dangling-out/new` is such a case: the link's target starts with the outside folder's
        // path, and the refusal must not reveal it. Rows that pass `{outside}` themselves are left
        // out because a message may repeat the caller's own input.
        EXPECT_EQ(result.error().message().find(layout.outside().string()), std::string::npos);
    }
}

constexpr auto k_outside = ErrorKind::PathOutsideRoot;
constexpr auto k_incoming = PathUse::incoming;
constexpr auto k_outgoing = PathUse::outgoing;

// Some rows fix the order of checks: `a/../.git/x` is folded before the `.git` test, and a NUL is
// reported before the `.git` folder or the escape beside it. Those literals need the `s` suffix,
// or they would end at the NUL. `inlink/keep` keeps the link's name for local use but is refused
// for incoming and outgoing use. `dangling-out` itself counts as existing, yet a path below it is
// outside. The bytes C2 85 are the control U+0085, while C2 A0 is U+00A0 and passes.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    UnderRoot,
    testing::Values(
        ResolveCase{.name = "file", .path = "inside.txt", .relative = "inside.txt"},
        ResolveCase{.name = "root", .path = ".", .relative = ""},
        ResolveCase{.name = "folded_parent", .path = "sub/../inside.txt", .relative = "inside.txt"},
        ResolveCase{.name = "absolute_inside", .path = "{root}/sub/keep", .relative = "sub/keep"},
        ResolveCase{.name = "missing_tail", .path = "new/dir/f", .relative = "new/dir/f", .exists = false},
        ResolveCase{.name = "link_inside_followed", .path = "inlink/keep", .relative = "inlink/keep"},
        ResolveCase{.name = "dangling_last_link_exists", .path = "dangling-out", .relative = "dangling-out"},
        ResolveCase{.name = "project_zorvel", .path = "proj/.zorvel/env.yaml", .relative = "proj/.zorvel/env.yaml"},
        ResolveCase{.name = "parent_escape", .path = "../outside", .error = k_outside},
        ResolveCase{.name = "absolute_outside", .path = "{outside}/file", .error = k_outside},
        ResolveCase{.name = "link_to_slash", .path = "docs", .error = k_outside},
        ResolveCase{.name = "below_link_to_slash", .path = "docs/etc/shadow", .error = k_outside},
        ResolveCase{.name = "below_dangling_link", .path = "dangling-out/new", .error = k_outside},
        ResolveCase{.name = "link_into_git", .path = "gitlink/config", .message_part = "into a `.git` directory"},
        ResolveCase{.name = "git_top", .path = ".git/config", .message_part = "`.git` directory"},
        ResolveCase{.name = "git_deep", .path = "app/src/.git", .message_part = "`.git` directory"},
        ResolveCase{.name = "git_after_fold", .path = "a/../.git/x", .message_part = "`.git` directory"},
        ResolveCase{.name = "root_zorvel", .path = ".zorvel/state/db", .message_part = "`.zorvel`"},
        ResolveCase{.name = "nul_before_git_check",
             .path = "app/src/.git\0"s,
             .message_part = "NUL or control character"},
        ResolveCase{.name = "newline", .path = "a\nb", .message_part = "NUL or control character"},
        ResolveCase{.name = "c1_control", .path = "a\xC2\x85z", .message_part = "NUL or control character"},
        ResolveCase{.name = "no_break_space_is_no_control", .path = "a\xC2\xA0z", .relative = "a\xC2\xA0z", .exists = false},
        ResolveCase{.name = "nul_before_escape", .path = "../\0x"s, .message_part = "NUL"},
        ResolveCase{.name = "incoming_shared_contract",
             .use = k_incoming,
             .path = "proj/.zorvel/env.yaml",
             .relative = "proj/.zorvel/env.yaml"},
        ResolveCase{.name = "incoming_missing", .use = k_incoming, .path = "a/b", .relative = "a/b", .exists = false},
        ResolveCase{.name = "incoming_vault_local",
             .use = k_incoming,
             .path = "proj/.zorvel/vault-local/API_KEY.age",
             .message_part = "`local_only`"},
        ResolveCase{.name = "incoming_env", .use = k_incoming, .path = "web/.env", .message_part = "`blocked`"},
        ResolveCase{.name = "incoming_through_inside_link",
             .use = k_incoming,
             .path = "inlink/new",
             .message_part = "goes through `inlink`, which is a symbolic link"},
        ResolveCase{.name = "outgoing_file", .use = k_outgoing, .path = "inside.txt", .relative = "inside.txt"},
        ResolveCase{.name = "outgoing_env", .use = k_outgoing, .path = ".env", .message_part = "`blocked`"},
        ResolveCase{.name = "outgoing_ignored",
             .use = k_outgoing,
             .path = "node_modules/pkg/index.js",
             .message_part = "`ignored`"},
        ResolveCase{.name = "outgoing_vault_local",
             .use = k_outgoing,
             .path = "proj/.zorvel/vault-local/API_KEY.age",
             .message_part = "`local_only`"},
        ResolveCase{.name = "outgoing_example_in_secret_folder",
             .use = k_outgoing,
             .path = "secrets/prod.env.example",
             .message_part = "`blocked`"},
        ResolveCase{.name = "outgoing_through_link",
             .use = k_outgoing,
             .path = "inlink/keep",
             .message_part = "symbolic link"}),
    [](const auto& c) { return c.param.name; });

// Every entry below `dir`, links not followed.
std::set<fs::path> tree(const fs::path& dir) {
    // The iterator's default of not entering linked directories is essential: `docs` points to
    // `/`, and following it would walk the whole file system. A set makes two snapshots comparable
    // whatever order the entries arrive in.
    std::set<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        out.insert(entry.path());
    return out;
}

// Has no existence flag, unlike the resolver's rows, because a project key is just a string and a
// missing project gets one too.
struct ProjectCase {
    std::string name;
    std::string project;
    std::optional<std::string> relative{}; // on success
    ErrorKind error = ErrorKind::InvalidCommand;
    std::string message_part{};
};

class ProjectKey : public testing::TestWithParam<ProjectCase> {};

// A project filter or request names a project that may not exist yet; it is keyed as the
// index keys it, or refused as a project argument is, and never creates anything.
TEST_P(ProjectKey, keys_or_refuses_and_creates_nothing) {
    const auto& c = GetParam();
    const Layout layout;
    // Taken from the parent of the root, so something created beside the workspace, such as in
    // `outside/`, would be noticed as well.
    const auto before = tree(layout.root().parent_path());
    const auto result = project_relative_path(layout.root(), layout.expand(c.project));
    // Stands before the branch so that it applies to accepted and refused projects alike. It
    // compares paths, not file contents.
    EXPECT_EQ(tree(layout.root().parent_path()), before);
    if (c.relative) {
        ASSERT_TRUE(result) << result.error().debug();
        EXPECT_EQ(*result, *c.relative);
        return;
    }
    // The key is printed if a refusal was expected but did not come.
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error().kind(), c.error) << result.error().debug();
    EXPECT_NE(result.error().message().find(c.message_part), std::string::npos)
        << result.error().message();
}

// Keys use the link's target: `inlink/new` becomes `sub/new`, where `resolve_under_root` would
// keep `inlink` in the relative path. This gives one folder one key. A dangling link has no folder
// to lead to and keeps its own name. The rule on `.zorvel` is also stricter: `proj/.zorvel` is
// refused as a project, although `proj/.zorvel/env.yaml` resolves as a file.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ProjectKey,
    testing::Values(
        ProjectCase{.name = "folder", .project = "./sub/", .relative = "sub"},
        ProjectCase{.name = "root", .project = ".", .relative = ""},
        ProjectCase{.name = "link_inside_followed", .project = "inlink", .relative = "sub"},
        ProjectCase{.name = "missing", .project = "new/app", .relative = "new/app"},
        ProjectCase{
            .name = "missing_below_inside_link", .project = "inlink/new", .relative = "sub/new"},
        ProjectCase{.name = "dangling_link_not_followed",
                    .project = "dangling-out",
                    .relative = "dangling-out"},
        ProjectCase{.name = "link_out", .project = "docs", .error = k_outside},
        ProjectCase{.name = "below_link_out", .project = "docs/tmp", .error = k_outside},
        ProjectCase{.name = "parent_escape", .project = "../x", .error = k_outside},
        ProjectCase{.name = "absolute_outside", .project = "{outside}", .error = k_outside},
        ProjectCase{.name = "line_feed", .project = "sub\nx", .message_part = "control character"},
        ProjectCase{.name = "git",
                    .project = "sub/.git/x",
                    .message_part = "resolves into a `.git` folder"},
        ProjectCase{.name = "link_into_git", .project = "gitlink", .message_part = "`.git` folder"},
        ProjectCase{.name = "project_zorvel",
                    .project = "proj/.zorvel",
                    .message_part = "resolves into a `.zorvel` folder"},
        ProjectCase{.name = "missing_in_project_zorvel",
                    .project = "proj/.zorvel/x",
                    .message_part = "`.zorvel` folder"}),
    [](const auto& c) { return c.param.name; });

// One resolver asked many paths, as a listing asks its entries, answers each as a fresh
// resolution does, whatever the path before it was: siblings in a folder on disk, below a
// missing one, through a link, below a file, in a reserved folder, and back again.
TEST(RootResolver, answers_every_path_as_a_fresh_resolution_in_any_order) {
    const Layout layout;
    // The order is part of the test. Neighbours share a parent (`new/dir/f`, `new/dir/g`), go up
    // to it (`new/dir`), move to a sibling branch (`new/other/f`), or come back after a detour
    // (`sub/keep`, `sub/none`, `sub/keep`). Put a new path beside the one it could be confused
    // with.
    const std::vector<std::string> paths = {
        "sub/keep",   "sub/none",      "sub/keep",       "inlink/keep", "inlink/none",
        "sub/none",   "new/dir/f",     "new/dir/g",      "new/dir",     "new/other/f",
        "inside.txt", "inside.txt/x",  "inside.txt/y",   ".env",        "web/.env",
        "web/a.txt",  "docs/etc",      "docs/tmp",       "gitlink/config", "gitlink/x",
        "dangling-out", "dangling-out/x", ".git/config", ".zorvel/state/db", "sub/.git/x",
        "proj/.zorvel/vault-local/API_KEY.age", "proj/.zorvel/vault-local/x", "proj/.zorvel/env.yaml",
        "node_modules/pkg/index.js", "node_modules/pkg/x", "secrets/prod.env.example",
        "secrets/x.txt", ".", "a", "a/b", "{root}/sub/keep", "{root}/new/dir/f", "../x"};
    // A failed ASSERT returns from this lambda and not from the test, so the remaining paths are
    // still compared. It also requires the lambda to return nothing.
    const auto same = [&](const std::string& path, PathUse use, const RootResolver& shared) {
        const auto fresh = resolve_under_root(layout.root(), layout.expand(path), use);
        const auto kept = shared.resolve(layout.expand(path), use);
        // Both must agree on success before either is dereferenced or asked for its error.
        ASSERT_EQ(fresh.has_value(), kept.has_value()) << path;
        if (fresh) {
            // Compares the whole result, not just the relative path.
            EXPECT_EQ(*kept, *fresh) << path;
            return;
        }
        EXPECT_EQ(kept.error().kind(), fresh.error().kind()) << path;
        // The text must match too, so a reused resolver cannot name a different link or rule in
        // its refusal.
        EXPECT_EQ(kept.error().message(), fresh.error().message()) << path;
    };
    // Includes `record`, a use that the table above has no row for. Here it is held to consistency
    // between the two ways of asking, not to a fixed answer.
    for (const auto use : {PathUse::local, PathUse::incoming, PathUse::outgoing, PathUse::record}) {
        // A new resolver for a use and direction means that nothing left from an earlier pass can
        // influence this one.
        const auto forward = RootResolver::open(layout.root());
        ASSERT_TRUE(forward);
        for (const auto& path : paths)
            same(path, use, *forward);
        const auto backward = RootResolver::open(layout.root());
        ASSERT_TRUE(backward);
        // Walking backwards gives a path a different predecessor: `new/dir` follows `new/dir/g` on
        // the way forward and `new/other/f` on the way back.
        for (auto it = paths.rbegin(); it != paths.rend(); ++it)
            same(*it, use, *backward);
    }
}

// A plain test, listed as `UnderRoot`, while the table rows run under `Cases/UnderRoot`; a filter
// on one does not select the other.
TEST(UnderRoot, missing_root_is_workspace_not_found_and_created_by_nobody) {
    const test::TempDir dir;
    // Just a path: nothing is written there, so the root is missing when the resolver looks.
    const auto root = dir.path() / "gone";
    const auto result = resolve_under_root(root, "a", PathUse::local);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::WorkspaceNotFound);
    // A failed resolution must leave the disk as it found it, or a mistyped root would become a
    // new empty workspace.
    EXPECT_FALSE(fs::exists(root));
}

} // namespace
} // namespace zorvel::paths
