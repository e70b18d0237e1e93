#include <zorvel/support/files.hpp>
#include <zorvel/support/hex.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/visible_text.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace zorvel::text {
namespace {

TEST(Utf8, validates_and_replaces_ill_formed_sequences) {
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));         // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80")); // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));         // truncated
    // Long ASCII runs are passed in words: a bad byte or a sequence cut at any offset
    // inside or after one is still seen.
    for (std::size_t at = 0; at < 20; ++at) {
        const std::string run(at, 'a');
        EXPECT_FALSE(is_valid_utf8(run + "\xFF" + run)) << at;
        EXPECT_FALSE(is_valid_utf8(run + "\xE2\x82")) << at;
        EXPECT_TRUE(is_valid_utf8(run + "\xC3\xA9" + run)) << at;
    }
    EXPECT_EQ(lossy_utf8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(lossy_utf8("\xE2\x82"
                         "x"),
              "\xEF\xBF\xBD"
              "x");
}

// Names that are not UTF-8 show escaped, each as itself: never two alike, never merged into
// one replacement character.
TEST(EscapedName, shows_every_name_that_is_not_utf8_as_itself) {
    EXPECT_EQ(escaped_name("plain \xC3\xA9 a\\b"), "plain \xC3\xA9 a\\b");
    EXPECT_EQ(escaped_name("a\xFF.txt"), "a\\xFF.txt");
    EXPECT_EQ(escaped_name("\xE2\x82x"), "\\xE2\\x82x"); // a cut sequence, byte by byte
    // Inside an escaped name a backslash is escaped too, so text that looks like an escape
    // cannot pass for a byte.
    EXPECT_EQ(escaped_name("\\xFE\xFF"), "\\\\xFE\\xFF");
    const std::vector<std::string> names = {
        "a\xFE", "a\xFF", "a\xEF\xBF\xBD\xFF", "a\xFF\xFE", "\\xFF\xFE", "\xFF\xFE", "a\xC0\xAF"};
    std::vector<std::string> shown;
    for (const auto& name : names) {
        shown.push_back(escaped_name(name));
        EXPECT_TRUE(is_valid_utf8(shown.back())) << shown.back();
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());
}

TEST(Trim, removes_unicode_white_space_only) {
    EXPECT_EQ(trim(" \t\n value \r"), "value");
    EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80v a\xE2\x80\xA8"), "v a"); // NBSP, ideographic, LS
    EXPECT_EQ(trim("\xE2\x80\x8B"
                   "x"),
              "\xE2\x80\x8B"
              "x"); // zero-width space stays
    EXPECT_TRUE(is_blank(" \xE2\x80\x83 "));
    EXPECT_FALSE(is_blank(" x "));
}

struct ControlCase {
    std::string name;
    std::string text;
    std::string replaced; // each control character as `?`
};

class ControlCharacters : public testing::TestWithParam<ControlCase> {};

// C0, DEL and C1 are decided as code points: the bytes of a C1 control go together, and a
// lone byte of an ill-formed sequence is no control character.
TEST_P(ControlCharacters, are_c0_del_and_c1_code_points) {
    const auto& c = GetParam();
    EXPECT_EQ(has_control_character(c.text), c.replaced != c.text);
    EXPECT_EQ(replace_control_characters(c.text, "?"), c.replaced);
}

INSTANTIATE_TEST_SUITE_P(
    Text,
    ControlCharacters,
    testing::Values(ControlCase{"plain", "a b\xC3\xA9", "a b\xC3\xA9"},
                    ControlCase{"nul_tab_newline", std::string("a\0b\tc\n", 6), "a?b?c?"},
                    ControlCase{"del", "a\x7F", "a?"},
                    ControlCase{"c1_next_line",
                                "a\xC2\x85"
                                "b",
                                "a?b"},
                    ControlCase{"c1_last", "\xC2\x9F", "?"},
                    ControlCase{"no_break_space", "\xC2\xA0", "\xC2\xA0"},
                    ControlCase{"lone_c1_byte", "a\x85", "a\x85"},
                    ControlCase{"cut_lead", "a\xC2", "a\xC2"},
                    ControlCase{"line_separator", "\xE2\x80\xA8", "\xE2\x80\xA8"}),
    [](const auto& c) { return c.param.name; });

TEST(WhiteSpace, is_measured_as_one_code_point) {
    EXPECT_EQ(white_space_at("a b", 1), 1u);
    EXPECT_EQ(white_space_at("\xE3\x80\x80x", 0), 3u);
    EXPECT_EQ(white_space_at("\xC2\x85", 0), 2u);
    EXPECT_EQ(white_space_at("\xE2\x80\x8B", 0), 0u); // zero-width space is none
    EXPECT_EQ(white_space_at("\xE3\x80", 0), 0u);     // cut sequence
    EXPECT_EQ(white_space_at("a", 1), 0u);
}

TEST(EnvName, is_a_letter_or_underscore_then_letters_digits_underscores) {
    for (const char* good : {"_", "PATH", "a1_b", "_9"})
        EXPECT_TRUE(is_env_name(good)) << good;
    for (const char* bad : {"", "1A", "9", "A-B", "A B", "A.B", "A=B", "\xC3\xA9"})
        EXPECT_FALSE(is_env_name(bad)) << bad;
}

TEST(PercentDecode, takes_two_hex_digits_and_reads_plus_as_space_in_forms_only) {
    EXPECT_EQ(percent_decode("a%20b%2fc%zz%4"), "a b/c%zz%4");
    EXPECT_EQ(percent_decode("%E2%80%A8x"), "\xE2\x80\xA8x");
    EXPECT_EQ(percent_decode("a+b%2B"), "a+b+");
    EXPECT_EQ(percent_decode("a+b%2B", PlusSign::space), "a b+");
}

TEST(HexNumber, reads_one_to_eight_digits_of_either_case_and_nothing_else) {
    EXPECT_EQ(hex_number("0"), 0u);
    EXPECT_EQ(hex_number("aF"), 0xAFu);
    EXPECT_EQ(hex_number("0010FFFF"), 0x10FFFFu);
    EXPECT_EQ(hex_number("FFFFFFFF"), 0xFFFFFFFFu);
    for (const char* bad : {"", "g", "1 ", "-1", "+1", "0x1", "123456789"})
        EXPECT_FALSE(hex_number(bad)) << bad;
}

struct QuoteCase {
    std::string name;
    std::string value;
    std::string quoted;
};

class QuoteCommandArg : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteCommandArg, quotes_anything_a_shell_would_act_on) {
    EXPECT_EQ(text::quote_command_arg(GetParam().value), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Text,
                         QuoteCommandArg,
                         testing::Values(QuoteCase{"plain",
                                                   "/home/u/work-1.2/a_b:c@d+e=f,g%",
                                                   "/home/u/work-1.2/a_b:c@d+e=f,g%"},
                                         QuoteCase{"blank", "my app", "'my app'"},
                                         QuoteCase{"empty", "", "''"},
                                         QuoteCase{"substitution", "20`touch x`", "'20`touch x`'"},
                                         QuoteCase{"dollar", "$(id)", "'$(id)'"},
                                         QuoteCase{"separator", "3.11;id", "'3.11;id'"},
                                         QuoteCase{"single_quote", "it's", "'it'\\''s'"},
                                         QuoteCase{"glob", "lts/*", "'lts/*'"},
                                         QuoteCase{"newline", "a\nb", "$'a\\u000ab'"},
                                         QuoteCase{
                                             "ill_formed_utf8", "a\xFF\xC3", "$'a\\xff\\xc3'"},
                                         QuoteCase{"bang", "a!b", "'a!b'"}),
                         [](const auto& c) { return c.param.name; });

// The table the page's quoting is tested against as well.
std::vector<QuoteCase> shared_quote_cases() {
    const auto text =
        files::read_file(std::filesystem::path(LARKSPAN_TEST_DATA_DIR) / "command_args.json");
    auto parsed = json::parse(text ? *text : std::string());
    std::vector<QuoteCase> out;
    if (text && parsed)
        for (const auto& item : parsed->at("cases"))
            out.push_back({item.at("name").get<std::string>(),
                           item.at("value").get<std::string>(),
                           item.at("quoted").get<std::string>()});
    return out;
}

class SharedQuoteCommandArg : public testing::TestWithParam<QuoteCase> {};

TEST_P(SharedQuoteCommandArg, matches_the_shared_table) {
    EXPECT_EQ(text::quote_command_arg(GetParam().value), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Shared,
                         SharedQuoteCommandArg,
                         testing::ValuesIn(shared_quote_cases()),
                         [](const auto& c) { return c.param.name; });

TEST(SharedQuoteCommandArg, table_is_read) {
    EXPECT_FALSE(shared_quote_cases().empty());
}

// The quoted word is what a person pastes: bash must read it back to the very bytes.
TEST(SharedQuoteCommandArg, bash_reads_every_quoted_word_back_to_its_value) {
    auto cases = shared_quote_cases();
    cases.push_back({"ill_formed_utf8", "a\xFF\xC3\x28", ""});
    for (const auto& c : cases) {
        auto ran =
            process::run({.argv = {"/bin/bash", "-c", "printf %s " + quote_command_arg(c.value)},
                          .env = {{"LC_ALL", "C.UTF-8"}}});
        ASSERT_TRUE(ran) << c.name;
        EXPECT_EQ(ran->exit_code, 0) << c.name;
        EXPECT_EQ(ran->stdout_data, c.value) << c.name;
    }
}

// The same characters the page's allow-list is tested with.
TEST(ShowsAsItself, hides_what_the_shared_table_hides) {
    const auto text =
        files::read_file(std::filesystem::path(LARKSPAN_TEST_DATA_DIR) / "command_args.json");
    ASSERT_TRUE(text);
    const auto parsed = json::parse(*text);
    ASSERT_TRUE(parsed);
    ASSERT_FALSE(parsed->at("characters").empty());
    for (const auto& item : parsed->at("characters")) {
        const auto cp = item.at("code_point").get<std::uint32_t>();
        EXPECT_EQ(is_plainly_printable(cp), item.at("shown").get<bool>()) << cp;
    }
}

} // namespace
} // namespace zorvel::text
