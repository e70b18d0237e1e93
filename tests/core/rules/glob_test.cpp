#include <zorvel/rules/glob.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zorvel::rules {
namespace {

struct Case {
    std::string name;
    std::string pattern;
    std::string path;
    bool matches;
};

class GlobDialect : public ::testing::TestWithParam<Case> {};

TEST_P(GlobDialect, matches_the_whole_path) {
    const Case& c = GetParam();
    auto glob = Glob::compile(c.pattern);
    ASSERT_TRUE(glob) << glob.error().message();
    EXPECT_EQ(glob->matches(c.path), c.matches) << c.pattern << " ~ " << c.path;
    // The shortcuts for common shapes must agree with the automaton.
    EXPECT_EQ(glob->matches_by_automaton(c.path), c.matches) << c.pattern << " ~ " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    GlobDialect,
    ::testing::Values(Case{"literal_equal", "a/b.txt", "a/b.txt", true},
                      Case{"literal_is_whole_path", "b.txt", "a/b.txt", false},
                      Case{"star_crosses_slash", "docs/*.md", "docs/sub/a.md", true},
                      Case{"star_suffix", "*.log", "x/y/app.log", true},
                      Case{"star_prefix", ".env.*", ".env.local", true},
                      Case{"star_prefix_needs_prefix", ".env.*", "a/.env.local", false},
                      Case{"star_empty", "a*b", "ab", true},
                      Case{"prefix_and_suffix_do_not_overlap", "ab*ba", "aba", false},
                      Case{"question_one_char", "a?c", "abc", true},
                      Case{"question_crosses_slash", "a?c", "a/c", true},
                      Case{"question_not_empty", "a?c", "ac", false},
                      Case{"question_one_code_point", "?", "\xC3\xA9", true},
                      Case{"leading_recursive_zero_dirs", "**/.env", ".env", true},
                      Case{"leading_recursive_many_dirs", "**/.env", "a/b/.env", true},
                      Case{"leading_recursive_needs_component", "**/.env", "a.env", false},
                      Case{"middle_recursive_zero_dirs", "a/**/b", "a/b", true},
                      Case{"middle_recursive_many_dirs", "a/**/b", "a/x/y/b", true},
                      Case{"middle_recursive_component", "a/**/b", "ab", false},
                      Case{"trailing_recursive", "build/**", "build/out/app.js", true},
                      Case{"trailing_recursive_not_dir_itself", "build/**", "build", false},
                      Case{"recursive_both_sides", "**/build/**", "pkg/build/x", true},
                      Case{"recursive_both_sides_prefix", "**/build/**", "build/x", true},
                      Case{"recursive_both_sides_partial_name", "**/build/**", "rebuild/x", false},
                      Case{"double_star_inside_component", "a**b", "a/x/b", true},
                      Case{"recursive_then_star", "**/*.log", "app.log", true},
                      Case{"class_member", "file[0-9].txt", "file7.txt", true},
                      Case{"class_non_member", "file[0-9].txt", "filex.txt", false},
                      Case{"class_list", "[abc]", "b", true},
                      Case{"class_bracket_first", "[]x]", "]", true},
                      Case{"class_dash_last", "[a-]", "-", true},
                      Case{"class_crosses_slash", "a[/]b", "a/b", true},
                      Case{"negated_class", "[!a-c]x", "dx", true},
                      Case{"negated_class_rejects_member", "[!a-c]x", "bx", false},
                      Case{"negated_class_matches_slash", "a[!x]b", "a/b", true},
                      Case{"braces", "*.{js,ts}", "src/app.ts", true},
                      Case{"braces_no_alternative", "*.{js,ts}", "src/app.rs", false},
                      Case{"braces_empty_alternative", "a{,b}", "a", true},
                      Case{"nested_braces", "{a,{b,c}d}", "cd", true},
                      Case{"nested_braces_outer", "{a,{b,c}d}", "a", true},
                      Case{"nested_braces_partial", "{a,{b,c}d}", "c", false},
                      Case{"braces_with_recursive", "{**/x,y}", "a/x", true},
                      Case{"class_inside_braces", "{[ab],c}", "b", true},
                      Case{"comma_outside_braces_is_literal", "a,b.txt", "a,b.txt", true},
                      Case{"hash_is_literal", "build # output", "build # output", true},
                      Case{"case_sensitive", "*.LOG", "app.log", false},
                      Case{"case_sensitive_class", "[A-Z]", "a", false},
                      Case{"backslash_escapes_star", "a\\*", "a*", true},
                      Case{"escaped_star_is_not_a_star", "a\\*", "ab", false},
                      Case{"escaped_brace_and_class", "\\{x\\[", "{x[", true},
                      Case{"escaped_backslash", "a\\\\b", "a\\b", true},
                      Case{"empty_matches_empty", "", "", true},
                      Case{"empty_matches_nothing_else", "", "a", false}),
    [](const auto& c) { return c.param.name; });

class FoldedGlob : public ::testing::TestWithParam<Case> {};

// A folded glob matches a folded path: its literals and classes hold each letter the way a
// case-folding volume compares it, and its ignorable code points count for nothing.
TEST_P(FoldedGlob, matches_the_folded_path) {
    const Case& c = GetParam();
    auto glob = Glob::compile(c.pattern, GlobCase::folded);
    ASSERT_TRUE(glob) << glob.error().message();
    EXPECT_EQ(glob->matches(c.path), c.matches) << c.pattern << " ~ " << c.path;
    EXPECT_EQ(glob->matches_by_automaton(c.path), c.matches) << c.pattern << " ~ " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    FoldedGlob,
    ::testing::Values(Case{"literal", "Secrets/", "secrets/", true},
                      Case{"suffix", "*.LOG", "app.log", true},
                      Case{"long_s_in_pattern", "id_r\u017Fa", "id_rsa", true},
                      Case{"class_range", "[A-C]x", "bx", true},
                      Case{"class_range_miss", "[A-C]x", "dx", false},
                      Case{"negated_class", "[!A-Z]", "q", false},
                      Case{"class_holding_kelvin", "[\u2100-\u2200]", "k", true},
                      Case{"ignorable_in_pattern", "a\u200Bb", "ab", true},
                      Case{"group", "{KEY,PEM}", "pem", true},
                      Case{"upper_path_is_not_folded", "*.log", "APP.LOG", false}),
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
