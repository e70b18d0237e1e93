#include <zorvel/rules/glob.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zorvel::rules {
namespace {

struct GlobPatternCase {
    std::string name;
    std::string pattern;
    std::string path;
    bool matches;
};

class GlobDialect : public ::testing::TestWithParam<GlobPatternCase> {};

TEST_P(GlobDialect, matches_the_whole_path) {
    const GlobPatternCase& c = GetParam();
    auto glob = Glob::compile(c.pattern);
    ASSERT_TRUE(glob) << glob.error().message();
    EXPECT_EQ(glob->matches(c.path), c.matches) << c.pattern << " ~ " << c.path;
    // The shortcuts for common shapes must agree with the automaton.
    EXPECT_EQ(glob->matches_by_automaton(c.path), c.matches) << c.pattern << " ~ " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    GlobDialect,
    ::testing::Values(GlobPatternCase{"literal_equal", "a/b.txt", "a/b.txt", true},
                      GlobPatternCase{"literal_is_whole_path", "b.txt", "a/b.txt", false},
                      GlobPatternCase{"star_crosses_slash", "docs/*.md", "docs/sub/a.md", true},
                      GlobPatternCase{"star_suffix", "*.log", "x/y/app.log", true},
                      GlobPatternCase{"star_prefix", ".env.*", ".env.local", true},
                      GlobPatternCase{"star_prefix_needs_prefix", ".env.*", "a/.env.local", false},
                      GlobPatternCase{"star_empty", "a*b", "ab", true},
                      GlobPatternCase{"prefix_and_suffix_do_not_overlap", "ab*ba", "aba", false},
                      GlobPatternCase{"question_one_char", "a?c", "abc", true},
                      GlobPatternCase{"question_crosses_slash", "a?c", "a/c", true},
                      GlobPatternCase{"question_not_empty", "a?c", "ac", false},
                      GlobPatternCase{"question_one_code_point", "?", "\xC3\xA9", true},
                      GlobPatternCase{"leading_recursive_zero_dirs", "**/.env", ".env", true},
                      GlobPatternCase{"leading_recursive_many_dirs", "**/.env", "a/b/.env", true},
                      GlobPatternCase{"leading_recursive_needs_component", "**/.env", "a.env", false},
                      GlobPatternCase{"middle_recursive_zero_dirs", "a/**/b", "a/b", true},
                      GlobPatternCase{"middle_recursive_many_dirs", "a/**/b", "a/x/y/b", true},
                      GlobPatternCase{"middle_recursive_component", "a/**/b", "ab", false},
                      GlobPatternCase{"trailing_recursive", "build/**", "build/out/app.js", true},
                      GlobPatternCase{"trailing_recursive_not_dir_itself", "build/**", "build", false},
                      GlobPatternCase{"recursive_both_sides", "**/build/**", "pkg/build/x", true},
                      GlobPatternCase{"recursive_both_sides_prefix", "**/build/**", "build/x", true},
                      GlobPatternCase{"recursive_both_sides_partial_name", "**/build/**", "rebuild/x", false},
                      GlobPatternCase{"double_star_inside_component", "a**b", "a/x/b", true},
                      GlobPatternCase{"recursive_then_star", "**/*.log", "app.log", true},
                      GlobPatternCase{"class_member", "file[0-9].txt", "file7.txt", true},
                      GlobPatternCase{"class_non_member", "file[0-9].txt", "filex.txt", false},
                      GlobPatternCase{"class_list", "[abc]", "b", true},
                      GlobPatternCase{"class_bracket_first", "[]x]", "]", true},
                      GlobPatternCase{"class_dash_last", "[a-]", "-", true},
                      GlobPatternCase{"class_crosses_slash", "a[/]b", "a/b", true},
                      GlobPatternCase{"negated_class", "[!a-c]x", "dx", true},
                      GlobPatternCase{"negated_class_rejects_member", "[!a-c]x", "bx", false},
                      GlobPatternCase{"negated_class_matches_slash", "a[!x]b", "a/b", true},
                      GlobPatternCase{"braces", "*.{js,ts}", "src/app.ts", true},
                      GlobPatternCase{"braces_no_alternative", "*.{js,ts}", "src/app.rs", false},
                      GlobPatternCase{"braces_empty_alternative", "a{,b}", "a", true},
                      GlobPatternCase{"nested_braces", "{a,{b,c}d}", "cd", true},
                      GlobPatternCase{"nested_braces_outer", "{a,{b,c}d}", "a", true},
                      GlobPatternCase{"nested_braces_partial", "{a,{b,c}d}", "c", false},
                      GlobPatternCase{"braces_with_recursive", "{**/x,y}", "a/x", true},
                      GlobPatternCase{"class_inside_braces", "{[ab],c}", "b", true},
                      GlobPatternCase{"comma_outside_braces_is_literal", "a,b.txt", "a,b.txt", true},
                      GlobPatternCase{"hash_is_literal", "build # output", "build # output", true},
                      GlobPatternCase{"case_sensitive", "*.LOG", "app.log", false},
                      GlobPatternCase{"case_sensitive_class", "[A-Z]", "a", false},
                      GlobPatternCase{"backslash_escapes_star", "a\\*", "a*", true},
                      GlobPatternCase{"escaped_star_is_not_a_star", "a\\*", "ab", false},
                      GlobPatternCase{"escaped_brace_and_class", "\\{x\\[", "{x[", true},
                      GlobPatternCase{"escaped_backslash", "a\\\\b", "a\\b", true},
                      GlobPatternCase{"empty_matches_empty", "", "", true},
                      GlobPatternCase{"empty_matches_nothing_else", "", "a", false}),
    [](const auto& c) { return c.param.name; });

class FoldedGlob : public ::testing::TestWithParam<GlobPatternCase> {};

// A folded glob matches a folded path: its literals and classes hold each letter the way a
// case-folding volume compares it, and its ignorable code points count for nothing.
TEST_P(FoldedGlob, matches_the_folded_path) {
    const GlobPatternCase& c = GetParam();
    auto glob = Glob::compile(c.pattern, GlobCase::folded);
    ASSERT_TRUE(glob) << glob.error().message();
    EXPECT_EQ(glob->matches(c.path), c.matches) << c.pattern << " ~ " << c.path;
    EXPECT_EQ(glob->matches_by_automaton(c.path), c.matches) << c.pattern << " ~ " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    FoldedGlob,
    ::testing::Values(GlobPatternCase{"literal", "Secrets/", "secrets/", true},
                      GlobPatternCase{"suffix", "*.LOG", "app.log", true},
                      GlobPatternCase{"long_s_in_pattern", "id_r\u017Fa", "id_rsa", true},
                      GlobPatternCase{"class_range", "[A-C]x", "bx", true},
                      GlobPatternCase{"class_range_miss", "[A-C]x", "dx", false},
                      GlobPatternCase{"negated_class", "[!A-Z]", "q", false},
                      GlobPatternCase{"class_holding_kelvin", "[\u2100-\u2200]", "k", true},
                      GlobPatternCase{"ignorable_in_pattern", "a\u200Bb", "ab", true},
                      GlobPatternCase{"group", "{KEY,PEM}", "pem", true},
                      GlobPatternCase{"upper_path_is_not_folded", "*.log", "APP.LOG", false}),
    [](const auto& c) { return c.param.name; });

struct ErrorCase {
    std::string name;
    std::string pattern;
    std::string reason;
};

class GlobErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GlobErrors, rejects_malformed_patterns) {
    const ErrorCase& c = GetParam();
    auto glob = Glob::compile(c.pattern);
    ASSERT_FALSE(glob);
    EXPECT_EQ(glob.error().kind(), ErrorKind::Glob);
    EXPECT_NE(glob.error().message().find(c.reason), std::string::npos) << glob.error().message();
    EXPECT_TRUE(glob.error().message().starts_with("glob pattern error: "));
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    GlobErrors,
    ::testing::Values(ErrorCase{"unclosed_class", "a[bc", "unclosed character class"},
                      ErrorCase{"unclosed_negated_class", "[!", "unclosed character class"},
                      ErrorCase{"reversed_range", "[z-a]", "invalid range"},
                      ErrorCase{"unclosed_group", "{a,b", "unclosed alternate group"},
                      ErrorCase{"unopened_group", "a}", "unopened alternate group"},
                      ErrorCase{"dangling_escape", "a\\", "dangling"},
                      ErrorCase{
                          "deep_nesting", std::string(200, '{') + std::string(200, '}'), "nested"},
                      // Refused on both paths: the byte shortcut and the automaton disagreed.
                      ErrorCase{"latin1_literal", "caf\xe9", "invalid UTF-8"},
                      ErrorCase{"stray_byte_in_suffix", "*.\xff", "invalid UTF-8"},
                      ErrorCase{"truncated_sequence", "src/**/\xc3", "invalid UTF-8"}),
    [](const auto& c) { return c.param.name; });

TEST(GlobEscape, escaped_names_match_only_themselves) {
    for (const std::string name : {"a*b.env.local",
                                   "[x].env.local",
                                   "{a,b}.env.local",
                                   " lead.env.local",
                                   "q?.env.local",
                                   "back\\slash*.env.local",
                                   "plain.env.local"}) {
        const std::string escaped = escape_glob_literal(name);
        auto glob = Glob::compile(escaped);
        ASSERT_TRUE(glob) << escaped;
        EXPECT_TRUE(glob->matches(name)) << escaped;
    }
    EXPECT_EQ(escape_glob_literal("a*b"), "a[*]b");
    EXPECT_EQ(escape_glob_literal(" x"), "[ ]x");
    EXPECT_EQ(escape_glob_literal("plain.env.local"), "plain.env.local");
    auto star = Glob::compile(escape_glob_literal("*.env.local"));
    ASSERT_TRUE(star);
    EXPECT_FALSE(star->matches("prod.env.local"));
}

} // namespace
} // namespace zorvel::rules
