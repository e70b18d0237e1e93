/*
 * Checks how a workspace path is placed against its root, using a real directory tree with
 * symbolic links where the answer depends on the disk. A `Layout` builds that tree afresh in each
 * test that needs it, and its `expand` puts the temporary directory's real paths into table text
 * that had to be written beforehand. The lookup tests cover resolution and refusal. The later
 * tests for relative paths, containment and the raw root use literal paths and need no tree.
 */
#include <zorvel/paths/paths.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorvel::paths {
namespace {

// ws/ (the root): inside.txt, sub/, out-link -> outside, dangling-out -> outside/missing,
// dangling-in -> missing-target, loop -> loop; outside/ beside it; ws-link -> ws.
class Layout {
public:
    // The files are written first because `create_symlink` needs the link's parent directory to
    // exist. It does not need the target to exist, which is what makes the dangling links and the
    // loop possible.
    Layout() {
        dir_.write("ws/inside.txt", "x");
        dir_.write("ws/sub/keep", "x");
        dir_.write("outside/file", "x");
        fs::create_symlink(outside(), root() / "out-link");
        fs::create_symlink(outside() / "missing", root() / "dangling-out");
        // A relative target is read from the directory that holds the link, so this one points to
        // `ws/missing-target`, inside the root.
        fs::create_symlink("missing-target", root() / "dangling-in");
        fs::create_symlink("loop", root() / "loop");
        // A second name for the same root, so a test can pass a root whose given form differs from
        // its canonical form.
        fs::create_symlink(root(), linked_root());
    }

    [[nodiscard]] fs::path root() const { return dir_.path() / "ws"; }

    [[nodiscard]] fs::path outside() const { return dir_.path() / "outside"; }

    [[nodiscard]] fs::path linked_root() const { return dir_.path() / "ws-link"; }

    // Table rows are built without knowing the temporary directory, so they carry placeholders.
    // Text without one comes back unchanged.
    [[nodiscard]] fs::path expand(std::string text) const {
        for (const auto& [key, value] :
             {std::pair<std::string, fs::path>{"{root}", root()}, {"{outside}", outside()}}) {
            // Replaces the first occurrence of a placeholder; a second one in the same text would
            // stay as it is.
            if (const auto at = text.find(key); at != std::string::npos)
                text.replace(at, key.size(), value.string());
        }
        return text;
    }

private:
    test::TempDir dir_;
};

// `expected` selects the branch: when it is set the lookup must succeed, otherwise the error
// fields apply.
struct PathCase {
    std::string name;
    std::string path;
    std::optional<std::string> expected{}; // the resolved path on success
    // `missing_link_loop` names no error and relies on this default: following `loop` ends in an
    // Io error, not in an outside-root refusal.
    ErrorKind error = ErrorKind::Io;
    std::string error_path{}; // PathOutsideRoot's path
    std::string error_message{};
};

class Resolve : public testing::TestWithParam<PathCase> {};

// The first lookup form: the path under the canonical root, a missing tail allowed.
TEST_P(Resolve, stays_inside_the_root) {
    const auto& c = GetParam();
    const Layout layout;
    const auto path = layout.expand(c.path);
    const auto result = workspace_lookup_candidates(layout.root(), path);
    if (c.expected) {
        ASSERT_TRUE(result) << result.error().debug();
        // Just the first candidate is compared. The expected text is built from `root()` without
        // resolving it, so the temporary directory's own path must already be canonical.
        EXPECT_EQ(result->front(), layout.expand(*c.expected));
        return;
    }
    ASSERT_FALSE(result) << result->front();
    EXPECT_EQ(result.error().kind(), c.error) << result.error().debug();
    if (c.error == ErrorKind::PathOutsideRoot) {
        // The error must carry the path as the caller wrote it, not the place a link led to.
        EXPECT_EQ(result.error().path(), layout.expand(c.error_path));
        EXPECT_EQ(result.error().root(), layout.root());
    }
    if (!c.error_message.empty()) {
        // Compares the complete message, so a change of wording has to be made in the table too.
        EXPECT_EQ(result.error().message(), layout.expand(c.error_message).string());
    }
}

constexpr auto k_outside = ErrorKind::PathOutsideRoot;

// `sub/../inside.txt` is refused although it would land inside: this lookup does not accept parent
// components, whereas `resolve_under_root` folds them. Dangling links are judged by their target,
// so `dangling-in` resolves to `{root}/missing-target` and `dangling-out` is refused. For an
// absolute path outside, the message says `[local path]` while the error's path field keeps the
// real text.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    Resolve,
    testing::Values(
        PathCase{.name = "missing_existing_file",
             .path = "inside.txt",
             .expected = "{root}/inside.txt"},
        PathCase{.name = "missing_new_tail",
             .path = "new/dir/file",
             .expected = "{root}/new/dir/file"},
        PathCase{.name = "missing_absolute_inside",
             .path = "{root}/sub/new",
             .expected = "{root}/sub/new"},
        PathCase{.name = "missing_parent_component",
             .path = "sub/../inside.txt",
             .error = k_outside,
             .error_path = "sub/../inside.txt"},
        PathCase{.name = "missing_symlink_out",
             .path = "out-link/new",
             .error = k_outside,
             .error_path = "out-link/new",
             .error_message = "path out-link/new is outside workspace root {root}"},
        PathCase{.name = "missing_dangling_link_out",
             .path = "dangling-out",
             .error = k_outside,
             .error_path = "dangling-out",
             .error_message = "path dangling-out is outside workspace root {root}"},
        PathCase{.name = "missing_below_dangling_link_out",
             .path = "dangling-out/new",
             .error = k_outside,
             .error_path = "dangling-out/new"},
        PathCase{.name = "missing_dangling_link_in",
             .path = "dangling-in",
             .expected = "{root}/missing-target"},
        PathCase{.name = "missing_link_loop", .path = "loop"},
        PathCase{.name = "missing_absolute_outside",
             .path = "/nonexistent/x",
             .error = k_outside,
             .error_path = "/nonexistent/x",
             .error_message = "path [local path] is outside workspace root {root}"}),
    [](const auto& c) { return c.param.name; });

TEST(LookupCandidates, add_the_root_as_given_when_it_differs) {
    const Layout layout;
    const auto via_link = workspace_lookup_candidates(layout.linked_root(), "sub/new");
    ASSERT_TRUE(via_link);
    // Order matters here: the canonical form comes first and the form through the link second.
    EXPECT_EQ(*via_link,
              (std::vector<fs::path>{layout.root() / "sub/new", layout.linked_root() / "sub/new"}));
    const auto canonical = workspace_lookup_candidates(layout.root(), "inside.txt");
    ASSERT_TRUE(canonical);
    // With a root that is already canonical the two forms coincide, and the list must hold one
    // entry, not a duplicate.
    EXPECT_EQ(*canonical, std::vector<fs::path>{layout.root() / "inside.txt"});
}

struct RelativeCase {
    std::string name;
    std::string root;
    std::string path;
    std::string expected;
};

class RelativePath : public testing::TestWithParam<RelativeCase> {};

TEST_P(RelativePath, is_the_part_below_the_root) {
    const auto& c = GetParam();
    EXPECT_EQ(relative_workspace_path(c.root, c.path), c.expected);
}

// A path that is not below the root comes back whole, as `/ws2/a` does, so the caller cannot take
// a non-absolute result for granted. The root itself gives an empty string. A backslash is an
// ordinary character here, and the invalid byte FF is replaced by EF BF BD, the UTF-8 form of
// U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    RelativePath,
    testing::Values(RelativeCase{"root_itself", "/ws", "/ws", ""},
                    RelativeCase{"below", "/ws", "/ws/a/b", "a/b"},
                    RelativeCase{"root_with_trailing_slash", "/ws/", "/ws/a", "a"},
                    RelativeCase{"text_prefix_is_not_inside", "/ws", "/ws2/a", "/ws2/a"},
                    RelativeCase{"backslash_in_name", "/ws", "/ws/a\\b", "a\\b"},
                    RelativeCase{"invalid_utf8", "/ws", "/ws/a\xFF", "a\xEF\xBF\xBD"}),
    [](const auto& c) { return c.param.name; });

// The root counts as inside itself, and the relation has a direction: `/ws` is not inside `/ws/a`.
TEST(Inside, is_a_component_prefix) {
    EXPECT_TRUE(is_inside("/ws", "/ws"));
    EXPECT_TRUE(is_inside("/ws", "/ws/a"));
    EXPECT_FALSE(is_inside("/ws", "/ws2/a"));
    EXPECT_FALSE(is_inside("/ws/a", "/ws"));
}

// Neither path has to exist: the expected values are plain joins, with no link resolved.
TEST(RawRoot, joins_a_relative_root_to_the_current_directory) {
    EXPECT_EQ(raw_workspace_root("/abs/ws"), fs::path("/abs/ws"));
    EXPECT_EQ(raw_workspace_root("rel"), fs::current_path() / "rel");
}

} // namespace
} // namespace zorvel::paths
