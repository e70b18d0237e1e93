/*
 * Checks how local file paths are hidden in text shown to others. Each table row runs one text
 * through the screen twice, with the same root but different options, and compares both results.
 * The last test goes through shown_text, which applies the same screening with and without a root.
 */
#include <zorvel/support/path_screen.hpp>
#include <zorvel/support/secret_text.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zorvel::text {
namespace {

// Rows fill these fields by position, so their order matters: swapping the last two would exchange
// the expectations of the two runs.
struct ScreenCase {
    std::string name;
    std::string text;
    std::string relative; // roots shown relative
    std::string kept;     // roots kept, only existing top folders count
};

// Lets GoogleTest print a failing case by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const ScreenCase& c) {
    return out << c.name;
}

class PathScreenText : public testing::TestWithParam<ScreenCase> {};

// One screen for error reasons (root-relative) and daemon replies (root kept, routes kept).
TEST_P(PathScreenText, finds_paths_wherever_a_word_can_start) {
    const auto& c = GetParam();
    EXPECT_EQ(screen_local_paths(c.text, {.roots = {"/ws/root"}}), c.relative);
    EXPECT_EQ(
        screen_local_paths(
            c.text,
            {.roots = {"/ws/root"}, .relative_to_root = false, .existing_top_folders_only = true}),
        c.kept);
}

// The two expectations differ where a root or an unknown top folder is involved.
// "/ws/root/a/b.txt" becomes "a/b.txt" in the first run and stays whole in the second, and the
// root itself becomes ".". "/ws/rootx/a" only shares leading characters with the root, so the
// first run hides it; the second keeps it, as it does "/cloud/jobs/1", which relies on the machine
// having no top folder /ws or /cloud.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    PathScreenText,
    testing::Values(
        ScreenCase{"plain", "nothing here", "nothing here", "nothing here"},
        ScreenCase{"blank", "open /etc/passwd", "open [local path]", "open [local path]"},
        ScreenCase{"semicolon", "x;/etc/passwd", "x;[local path]", "x;[local path]"},
        ScreenCase{"pipe", "a|/tmp/k", "a|[local path]", "a|[local path]"},
        ScreenCase{"brace", "{/tmp/k}", "{[local path]}", "{[local path]}"},
        ScreenCase{"backquote", "`/etc/hosts`", "`[local path]`", "`[local path]`"},
        ScreenCase{"ampersand", "a&/etc/x", "a&[local path]", "a&[local path]"},
        ScreenCase{"quoted_with_blanks",
                   "'/tmp/my file' gone",
                   "'[local path]' gone",
                   "'[local path]' gone"},
        ScreenCase{
            "clause_colon", "/etc/x: denied", "[local path]: denied", "[local path]: denied"},
        ScreenCase{"file_url", "file:///etc/passwd", "[local path]", "[local path]"},
        ScreenCase{"file_url_any_case_with_host",
                   "see FILE://host/etc/x.",
                   "see [local path]",
                   "see [local path]"},
        ScreenCase{"file_url_root", "file:///ws/root/a", "a", "file:///ws/root/a"},
        ScreenCase{"root_itself", "in /ws/root", "in .", "in /ws/root"},
        ScreenCase{"below_root", "in /ws/root/a/b.txt", "in a/b.txt", "in /ws/root/a/b.txt"},
        ScreenCase{"sibling_of_root", "in /ws/rootx/a", "in [local path]", "in /ws/rootx/a"},
        ScreenCase{"peer_route", "/cloud/jobs/1", "[local path]", "/cloud/jobs/1"},
        ScreenCase{"home_shorthand", "~/.ssh/id", "[local path]", "[local path]"},
        ScreenCase{"drive", "at C:\\Users\\me", "at [local path]", "at [local path]"},
        ScreenCase{"url_path_stays", "https://h/home/x", "https://h/home/x", "https://h/home/x"},
        ScreenCase{
            "inside_a_word_stays", "a/home/x and ~x/y", "a/home/x and ~x/y", "a/home/x and ~x/y"},
        ScreenCase{"relative_stays", "src/a.c:3", "src/a.c:3", "src/a.c:3"}),
    [](const auto& c) { return c.param.name; });

TEST(ShownText, screens_local_paths_outside_the_roots) {
    // Without options there is no root to exempt, so the absolute path is replaced.
    EXPECT_EQ(secrets::shown_text("link to /etc/shadow"), "link to [local path]");
    EXPECT_EQ(secrets::shown_text("/ws/a", {.roots = {"/ws"}, .relative_to_root = false}), "/ws/a");
}

} // namespace
} // namespace zorvel::text
