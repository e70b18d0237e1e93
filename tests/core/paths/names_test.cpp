/*
 * Runs tables of component spellings through the naming functions and compares the answers with
 * fixed expectations. Folding brings a spelling to one comparison form, the reserved-name lookup
 * says whether a component means `.git` or `.zorvel`, and the refusal check says why a given
 * system could not hold a name. A table pairs a row struct with a parameterised test body, and the
 * row's `name` becomes the test's suffix. One test leaves the tables and sweeps the code points
 * above ASCII against the C library.
 */
#include <zorvel/paths/names.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cwctype>
#include <optional>
#include <string>

#include <locale.h>

namespace zorvel::paths {
namespace {

// A row that stops after `component` leaves `reserved` at nullopt, which states that the component
// is an ordinary name. The near misses in the table are written that way.
struct NamesCase {
    // GoogleTest takes this as the test suffix, so it must be unique within the table and hold
    // just ASCII letters, digits and underscores.
    std::string name;
    std::string component;
    std::optional<std::string> reserved{}; // what `reserved_name_of` says
};

class ReservedName : public testing::TestWithParam<NamesCase> {};

// Checks the lookup and, on the same input, that a second fold changes nothing. A row added for a
// new spelling therefore tests both properties.
TEST_P(ReservedName, is_decided_by_the_fold) {
    const auto& c = GetParam();
    const auto got = reserved_name_of(c.component);
    // The result is rebuilt as an optional string so that both sides have one type and "not
    // reserved" compares equal to nullopt. The folded form is printed on failure because it shows
    // which step of the folding went astray.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.reserved)
        << fold_name(c.component);
    // Folding is done once and for all.
    EXPECT_EQ(fold_name(fold_name(c.component)), fold_name(c.component));
}

// The answers are the lower-case dotted names, whatever the input looked like: `.GIT`, `GIT~1` and
// `.git::$INDEX_ALLOCATION` must each give `.git`.
const std::string git = ".git";
const std::string zorvel = ".zorvel";

// The near misses fix the limits of the rule. `GIT~1234567` has eleven characters, too many for an
// eight-character short name, while `git~4711` has exactly eight. `zorve~10` gives up a letter of
// the stem for the second digit. `Git~2.` is reserved because its trailing dot goes first, but
// `git~1.txt` keeps a real extension and is not. The bytes E0 81 A7 would decode to 0x67, the
// letter g, if overlong forms were accepted; they must not be. A `\x` escape takes in the hex
// digits that follow it, so keep the next letter outside a to f.
INSTANTIATE_TEST_SUITE_P(Cases,
                         ReservedName,
                         testing::Values(NamesCase{"plain_git", ".git", git},
                                         NamesCase{"upper_git", ".GIT", git},
                                         NamesCase{"mixed_git", ".gIt", git},
                                         NamesCase{"trailing_dots_and_spaces", ".git . .", git},
                                         NamesCase{"short_form", "GIT~1", git},
                                         NamesCase{"short_form_any_number", "git~4711", git},
                                         NamesCase{"short_form_with_trailing_dot", "Git~2.", git},
                                         NamesCase{"hashed_short_form", "GIB00C~1", git},
                                         NamesCase{"stream", ".git::$INDEX_ALLOCATION", git},
                                         NamesCase{"stream_after_trailing_dot", ".GIT.:$DATA", git},
                                         NamesCase{"hfs_ignorable_first", "\u200E.git", git},
                                         NamesCase{"hfs_ignorable_last_range", ".gi\u206Ft", git},
                                         NamesCase{"word_joiner", ".g\u2060it", git},
                                         NamesCase{"variation_selector", ".git\uFE0F", git},
                                         NamesCase{"dotless_i", ".G\u0131T", git},
                                         NamesCase{"dotted_capital_i", ".g\u0130t", git},
                                         NamesCase{"backslash_piece", "a\\.Git", git},
                                         NamesCase{"upper_zorvel", ".ZorVel", zorvel},
                                         NamesCase{"short_zorvel", "ZORVEL~3", zorvel},
                                         NamesCase{"short_zorvel_long_number", "zorve~10", zorvel},
                                         NamesCase{"stream_zorvel", ".zorvel:x", zorvel},
                                         NamesCase{"github", ".github"},
                                         NamesCase{"gitignore", ".GITIGNORE"},
                                         NamesCase{"short_form_of_github", "GITHUB~1"},
                                         NamesCase{"short_form_with_extension", "git~1.txt"},
                                         NamesCase{"tilde_without_number", "GIT~X"},
                                         NamesCase{"number_without_stem", "~1"},
                                         NamesCase{"not_hex_after_stem", "GIXYZW~1"},
                                         NamesCase{"too_long_for_a_short_name", "GIT~1234567"},
                                         NamesCase{"bare_repository", "repo.git"},
                                         NamesCase{"no_dot", "git"},
                                         NamesCase{"combining_mark_stays", ".gi\u0301t"},
                                         NamesCase{"fullwidth_stays", "\uFF0E\uFF47\uFF49\uFF54"},
                                         NamesCase{"not_utf8", ".g\xC4t"},
                                         NamesCase{"overlong_is_no_letter", ".\xE0\x81\xA7it"},
                                         NamesCase{"env_is_for_the_rules", ".ENV"},
                                         NamesCase{"dot", "."},
                                         NamesCase{"dot_dot", ".."}),
                         [](const auto& c) { return c.param.name; });

// `folded` is the complete expected output, so a row also shows which characters stay as they are.
struct FoldCase {
    std::string name;
    std::string component;
    std::string folded;
};

class FoldName : public testing::TestWithParam<FoldCase> {};

// Compares the whole folded string, unlike the reserved-name test, which sees just the final
// decision.
TEST_P(FoldName, gives_the_form_volumes_compare) {
    EXPECT_EQ(fold_name(GetParam().component), GetParam().folded);
}

// Letters are lowered in ASCII alone: in `RÉSUMÉ` the accented capitals stay, giving `rÉsumÉ`. The
// Kelvin sign and the long s do fold, to k and s, because case mapping takes them into ASCII. A
// stream suffix is cut at the colon, so `C:` becomes `c`. Short forms of env files are expanded
// but keep their cut extension: `ENVPRO~1.LOC` becomes `.env.loc`, not `.env.production.local`. An
// undecodable byte turns into U+FFFD instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    FoldName,
    testing::Values(FoldCase{"as_is", "src", "src"},
                    FoldCase{"case", "README.Md", "readme.md"},
                    FoldCase{"kelvin", "server.\u212Aey", "server.key"},
                    FoldCase{"long_s", "id_r\u017Fa", "id_rsa"},
                    FoldCase{"stream", "a:stream.txt", "a"},
                    FoldCase{"drive", "C:", "c"},
                    FoldCase{"trailing", ".npmrc. ", ".npmrc"},
                    FoldCase{"short_env", "ENV~1", ".env"},
                    FoldCase{"short_env_local", "ENV~1.LOC", ".env.loc"},
                    FoldCase{"short_env_production_local", "ENVPRO~1.LOC", ".env.loc"},
                    FoldCase{"ordinary_short_form", "PROGRA~1", "progra~1"},
                    FoldCase{"not_utf8", "a\xFF", "a\uFFFD"},
                    FoldCase{"accents_stay", "R\u00C9SUM\u00C9", "r\u00C9sum\u00C9"}),
    [](const auto& c) { return c.param.name; });

// Folding a path does not normalise it: the `.` in `a\B/./c` survives as a component of its own.
// Trailing dots are still dropped from a longer component, so `.ENV.` ends as `.env`.
TEST(FoldPath, folds_each_component_and_reads_backslash_as_a_separator) {
    EXPECT_EQ(fold_path("Web/.ENV."), "web/.env");
    EXPECT_EQ(fold_path("a\\B/./c"), "a/b/./c");
    EXPECT_EQ(fold_path("plain/path.txt"), "plain/path.txt");
}

// The C library's Unicode case mapping stands for the volumes' own: every code point it maps
// into ASCII (as an upper-casing NTFS or a lower-casing APFS compares) folds to that letter,
// and no other code point above ASCII folds at all.
TEST(FoldCodePoint, agrees_with_the_unicode_case_mapping_on_every_code_point) {
    // A separate locale object goes to the `_l` functions, so the process-wide locale stays as it
    // was for other tests. `C.UTF-8` brings no language-specific case rules.
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // A null locale means that the system has none by this name. The skip returns from the test,
    // so the null handle is not used or freed.
    if (utf8 == locale_t{})
        GTEST_SKIP() << "no C.UTF-8 locale";
    // Starts just above ASCII, where plain A to Z folding is not in question, and ends at the last
    // Unicode code point.
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not characters in their own right, so a case mapping has nothing to say
        // about them.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const auto wide = static_cast<wint_t>(cp);
        // Stays empty when neither mapping reaches ASCII; `value_or(cp)` then demands that the
        // code point folds to itself.
        std::optional<char32_t> ascii;
        // Both directions are needed. U+017F reaches ASCII by upper-casing, to S, and U+212A by
        // lower-casing, to k. The final `tolower` brings both results to the lower-case letter
        // that folding gives.
        for (const wint_t mapped : {towupper_l(wide, utf8), towlower_l(wide, utf8)})
            if (mapped < 0x80)
                ascii = static_cast<char32_t>(std::tolower(static_cast<int>(mapped)));
        // An EXPECT lets the sweep go on, so one run lists the mismatches together, and the code
        // point is printed in hex. An ASSERT here would leave the function before the locale is
        // freed.
        EXPECT_EQ(static_cast<std::uint32_t>(fold_code_point(cp)),
                  static_cast<std::uint32_t>(ascii.value_or(cp)))
            << std::hex << static_cast<std::uint32_t>(cp);
    }
    freelocale(utf8);
}

// `refused_because` is a fragment that the refusal text must contain, not the whole text.
struct RefusalCase {
    std::string name;
    std::string component;
    std::string refused_because{}; // empty: a Windows volume holds it as itself
};

class WindowsName : public testing::TestWithParam<RefusalCase> {};

// A row is checked against two systems: the Windows answer follows the row, while the POSIX answer
// must be "no refusal" even for rows such as `a\xFF` or `C:`.
TEST_P(WindowsName, is_held_as_itself_or_refused_with_a_reason) {
    const auto& c = GetParam();
    const auto refused = name_refusal(c.component, NameSystem::windows);
    if (c.refused_because.empty()) {
        // The message is built just when the expectation fails, which is when `refused` holds a
        // value, so the dereference is sound.
        EXPECT_FALSE(refused) << *refused;
    } else {
        // Has to be an ASSERT: the next line dereferences the optional.
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find(c.refused_because), std::string::npos) << *refused;
    }
    // Only the Windows plans refuse these; elsewhere a name is bytes.
    EXPECT_FALSE(name_refusal(c.component, NameSystem::posix));
}

// The rows come in pairs around a limit: 255 letters pass and 256 do not, `com7.log` is a device
// and `com10` is not, `a~b.txt` passes while `PROGRA~1` has the short-name shape. A device is
// recognised by the part before the first dot, with spaces at its end ignored, so `Aux.tar.gz` and
// `prn .txt` are both refused. The reason quotes the device in capitals, and a superscript digit
// as a plain one: `lpt²` is reported as `LPT2`.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    WindowsName,
    testing::Values(RefusalCase{"plain", "report.txt"},
                    RefusalCase{"dotfile", ".github"},
                    RefusalCase{"spaces_inside", "my notes.md"},
                    RefusalCase{"non_ascii", "r\u00E9sum\u00E9.pdf"},
                    RefusalCase{"tilde_word", "a~b.txt"},
                    RefusalCase{"device_prefix", "console"},
                    RefusalCase{"device_number_too_long", "com10"},
                    RefusalCase{"device_lookalike", "nul_"},
                    RefusalCase{"drive", "C:", "`:`"},
                    RefusalCase{"stream", "a:stream.txt", "`:`"},
                    RefusalCase{"backslash", "dir\\file", "separator"},
                    RefusalCase{"control", "a\x7F", "does not allow"},
                    RefusalCase{"c1_control", "a\xC2\x85", "does not allow"},
                    RefusalCase{"question_mark", "what?", "does not allow"},
                    RefusalCase{"quote", "a\"b", "does not allow"},
                    RefusalCase{"less_than", "a<b", "does not allow"},
                    RefusalCase{"not_utf8", "a\xFF", "UTF-8"},
                    RefusalCase{"too_long", std::string(256, 'a'), "255"},
                    RefusalCase{"longest", std::string(255, 'a')},
                    RefusalCase{"trailing_dot", "trail.", "ends in a dot"},
                    RefusalCase{"trailing_space", "space ", "ends in a dot or a space"},
                    RefusalCase{"short_form", "PROGRA~1", "8.3"},
                    RefusalCase{"short_form_with_extension", "git~1.txt", "8.3"},
                    RefusalCase{"short_form_of_a_reserved_name", "GIT~1", "8.3"},
                    RefusalCase{"device", "CON", "`CON`"},
                    RefusalCase{"device_lower", "nul", "`NUL`"},
                    RefusalCase{"device_with_extension", "Aux.tar.gz", "`AUX`"},
                    RefusalCase{"device_space_before_extension", "prn .txt", "`PRN`"},
                    RefusalCase{"numbered_device", "com7.log", "`COM7`"},
                    RefusalCase{"numbered_device_zero", "LPT0", "`LPT0`"},
                    RefusalCase{"superscript_device", "lpt\u00B2", "`LPT2`"},
                    RefusalCase{"console_device", "CONOUT$.txt", "`CONOUT$`"}),
    [](const auto& c) { return c.param.name; });

// A colon is refused for Windows but passes here, and accented letters pass too; the row with the
// lone byte FF fails because it is not valid UTF-8.
TEST(AppleName, must_be_utf8) {
    EXPECT_FALSE(name_refusal("a:b", NameSystem::apple));
    EXPECT_FALSE(name_refusal("r\u00E9sum\u00E9", NameSystem::apple));
    EXPECT_TRUE(name_refusal("a\xFF", NameSystem::apple));
}

} // namespace
} // namespace zorvel::paths
