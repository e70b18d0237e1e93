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
    Layout() {
        dir_.write("ws/inside.txt", "x");
        dir_.write("ws/sub/keep", "x");
        dir_.write("outside/file", "x");
        fs::create_symlink(outside(), root() / "out-link");
        fs::create_symlink(outside() / "missing", root() / "dangling-out");
        fs::create_symlink("missing-target", root() / "dangling-in");
        fs::create_symlink("loop", root() / "loop");
        fs::create_symlink(root(), linked_root());
    }

    [[nodiscard]] fs::path root() const { return dir_.path() / "ws"; }

    [[nodiscard]] fs::path outside() const { return dir_.path() / "outside"; }

    [[nodiscard]] fs::path linked_root() const { return dir_.path() / "ws-link"; }

    [[nodiscard]] fs::path expand(std::string text) const {
        for (const auto& [key, value] :
             {std::pair<std::string, fs::path>{"{root}", root()}, {"{outside}", outside()}}) {
            if (const auto at = text.find(key); at != std::string::npos)
                text.replace(at, key.size(), value.string());
        }
        return text;
    }

private:
    test::TempDir dir_;
};

enum class Resolver { Existing, AllowMissing, Planned };

struct Case {
    std::string name;
    Resolver resolver = Resolver::Existing;
    std::string path;
    std::optional<std::string> expected{}; // the resolved path on success
    ErrorKind error = ErrorKind::Io;
    std::string error_path{}; // PathOutsideRoot's path
    std::string error_message{};
};

class Resolve : public testing::TestWithParam<Case> {};

TEST_P(Resolve, stays_inside_the_root) {
    const auto& c = GetParam();
    const Layout layout;
    const auto path = layout.expand(c.path);
    const auto result = [&] {
        switch (c.resolver) {
        case Resolver::Existing:
            return resolve_existing_workspace_path(layout.root(), path);
        case Resolver::AllowMissing:
            return resolve_workspace_path_allow_missing(layout.root(), path);
        case Resolver::Planned:
            return resolve_planned_workspace_path(layout.root(), layout.root(), path);
        }
        return Result<fs::path>(fs::path());
    }();
    if (c.expected) {
        ASSERT_TRUE(result) << result.error().debug();
        EXPECT_EQ(*result, layout.expand(*c.expected));
        return;
    }
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error().kind(), c.error) << result.error().debug();
    if (c.error == ErrorKind::PathOutsideRoot) {
        EXPECT_EQ(result.error().path(), layout.expand(c.error_path));
        EXPECT_EQ(result.error().root(), layout.root());
    }
    if (!c.error_message.empty()) {
        EXPECT_EQ(result.error().message(), layout.expand(c.error_message).string());
    }
}

constexpr auto k_outside = ErrorKind::PathOutsideRoot;
using R = Resolver;

INSTANTIATE_TEST_SUITE_P(
    Cases,
    Resolve,
    testing::Values(
        Case{.name = "existing_file", .path = "inside.txt", .expected = "{root}/inside.txt"},
        Case{.name = "existing_parent_step_inside",
             .path = "sub/../inside.txt",
             .expected = "{root}/inside.txt"},
        Case{.name = "existing_missing",
             .path = "nope/x",
             .error = ErrorKind::InvalidCommand,
             .error_message = "invalid command: requested path `nope/x` does not exist"},
        Case{.name = "existing_parent_escape",
             .path = "../outside",
             .error = k_outside,
             .error_path = "../outside"},
        Case{.name = "existing_absolute_outside",
             .path = "{outside}/file",
             .error = k_outside,
             .error_path = "{outside}/file"},
        // A link that leads out: the error names the path asked for, never the target.
        Case{.name = "existing_symlink_out",
             .path = "out-link",
             .error = k_outside,
             .error_path = "out-link",
             .error_message = "path out-link is outside workspace root {root}"},
        Case{.name = "existing_below_symlink_out",
             .path = "out-link/file",
             .error = k_outside,
             .error_path = "out-link/file",
             .error_message = "path out-link/file is outside workspace root {root}"},
        Case{.name = "existing_missing_is_screened",
             .path = "ghp_abcdef0123456789/x",
             .error = ErrorKind::InvalidCommand,
             .error_message = "invalid command: requested path `[redacted]` does not exist"},
        Case{.name = "missing_existing_file",
             .resolver = R::AllowMissing,
             .path = "inside.txt",
             .expected = "{root}/inside.txt"},
        Case{.name = "missing_new_tail",
             .resolver = R::AllowMissing,
             .path = "new/dir/file",
             .expected = "{root}/new/dir/file"},
        Case{.name = "missing_absolute_inside",
             .resolver = R::AllowMissing,
             .path = "{root}/sub/new",
             .expected = "{root}/sub/new"},
        Case{.name = "missing_parent_component",
             .resolver = R::AllowMissing,
             .path = "sub/../inside.txt",
             .error = k_outside,
             .error_path = "sub/../inside.txt"},
        Case{.name = "missing_symlink_out",
             .resolver = R::AllowMissing,
             .path = "out-link/new",
             .error = k_outside,
             .error_path = "out-link/new",
             .error_message = "path out-link/new is outside workspace root {root}"},
        Case{.name = "missing_dangling_link_out",
             .resolver = R::AllowMissing,
             .path = "dangling-out",
             .error = k_outside,
             .error_path = "dangling-out",
             .error_message = "path dangling-out is outside workspace root {root}"},
        Case{.name = "missing_below_dangling_link_out",
             .resolver = R::AllowMissing,
             .path = "dangling-out/new",
             .error = k_outside,
             .error_path = "dangling-out/new"},
        Case{.name = "missing_dangling_link_in",
             .resolver = R::AllowMissing,
             .path = "dangling-in",
             .expected = "{root}/missing-target"},
        Case{.name = "missing_link_loop", .resolver = R::AllowMissing, .path = "loop"},
        Case{.name = "missing_absolute_outside",
             .resolver = R::AllowMissing,
             .path = "/nonexistent/x",
             .error = k_outside,
             .error_path = "/nonexistent/x",
             .error_message = "path [local path] is outside workspace root {root}"},
        Case{.name = "planned_relative",
             .resolver = R::Planned,
             .path = "new/wt",
             .expected = "{root}/new/wt"},
        Case{.name = "planned_absolute",
             .resolver = R::Planned,
             .path = "{root}/abs",
             .expected = "{root}/abs"},
        Case{.name = "planned_escape",
             .resolver = R::Planned,
             .path = "../wt",
             .error = k_outside,
             .error_path = "../wt"}),
    [](const auto& c) { return c.param.name; });

TEST(Resolve, root_that_does_not_exist_is_io) {
    const auto result = resolve_existing_workspace_path("/nonexistent/root", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
}

TEST(Resolve, planned_path_builds_on_the_configured_root_unresolved) {
    const Layout layout;
    const auto result = resolve_planned_workspace_path(layout.root(), "rel/ws", "new");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, fs::current_path() / "rel/ws/new");
    const auto linked = resolve_planned_workspace_path(layout.root(), layout.linked_root(), "n");
    ASSERT_TRUE(linked);
    EXPECT_EQ(*linked, layout.linked_root() / "n");
}

TEST(LookupCandidates, add_the_root_as_given_when_it_differs) {
    const Layout layout;
    const auto via_link = workspace_lookup_candidates(layout.linked_root(), "sub/new");
    ASSERT_TRUE(via_link);
    EXPECT_EQ(*via_link,
              (std::vector<fs::path>{layout.root() / "sub/new", layout.linked_root() / "sub/new"}));
    const auto canonical = workspace_lookup_candidates(layout.root(), "inside.txt");
    ASSERT_TRUE(canonical);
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

TEST(Inside, is_a_component_prefix) {
    EXPECT_TRUE(is_inside("/ws", "/ws"));
    EXPECT_TRUE(is_inside("/ws", "/ws/a"));
    EXPECT_FALSE(is_inside("/ws", "/ws2/a"));
    EXPECT_FALSE(is_inside("/ws/a", "/ws"));
    const auto outside = ensure_inside_root("/ws", "/ws2/file");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(), "path [local path] is outside workspace root /ws");
    EXPECT_TRUE(reject_parent_components("/ws", "a/./b//c"));
    EXPECT_FALSE(reject_parent_components("/ws", "a/../b"));
}

TEST(RawRoot, joins_a_relative_root_to_the_current_directory) {
    EXPECT_EQ(raw_workspace_root("/abs/ws"), fs::path("/abs/ws"));
    EXPECT_EQ(raw_workspace_root("rel"), fs::current_path() / "rel");
    EXPECT_EQ(candidate_path("/ws", "a/../b"), fs::path("/ws/a/../b"));
    EXPECT_EQ(candidate_path("/ws", "/other"), fs::path("/other"));
}

} // namespace
} // namespace zorvel::paths
