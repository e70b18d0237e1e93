#include "setup/toml_detail.hpp"

#include <zorvel/support/text.hpp>

#include <cstdint>

// Header-only and without exceptions, so a parse failure is a value here.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace zorvel::setup::detail {

namespace {

std::optional<std::string> string_at(const toml::node_view<const toml::node> view) {
    if (const auto* value = view.as_string())
        return value->get();
    return std::nullopt;
}

// toml++ 3.3.0 (Debian's) asks "is this white space?" of a code point wherever a token may
// start, and for three blocks of code points (most of Latin-1 to Cyrillic, U+2C8E..U+3087,
// U+FB26..U+FEFE) its generated table falls through to an unreachable point: undefined
// behaviour, found by fuzzing with a text that starts with U+FEC7. None of those code
// points is white space, so each is swapped, before the parser sees the text, for one of
// the same UTF-8 length that the table answers correctly (U+0500 or U+4E00). The parse then
// reads exactly as a correct parser would read the original: the same errors at the same
// places, and strings and comments with such letters still read.
std::string without_misread_code_points(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(out[i]);
        const auto b1 = static_cast<unsigned char>(out[i + 1]);
        if ((b0 & 0xE0) == 0xC0 && (b1 & 0xC0) == 0x80) {
            const auto c = static_cast<char32_t>(((b0 & 0x1F) << 6) | (b1 & 0x3F));
            if (toml_whitespace_test_misreads(c)) {
                out[i] = '\xD4';
                out[i + 1] = '\x80';
            }
            ++i;
        } else if ((b0 & 0xF0) == 0xE0 && i + 2 < out.size() && (b1 & 0xC0) == 0x80
                   && (static_cast<unsigned char>(out[i + 2]) & 0xC0) == 0x80) {
            const auto c = static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6)
                                                 | (static_cast<unsigned char>(out[i + 2]) & 0x3F));
            if (toml_whitespace_test_misreads(c)) {
                out[i] = '\xE4';
                out[i + 1] = '\xB8';
                out[i + 2] = '\x80';
            }
            i += 2;
        }
    }
    return out;
}

} // namespace

bool toml_whitespace_test_misreads(char32_t c) {
    // The same arithmetic as the library's table: blocks of 0x3FA code points from U+00A0,
    // one mask bit per block, and a switch that names only blocks 5 and 7.
    if (c < 0xA0 || c > 0xFEFF)
        return false;
    const std::uint64_t block = (static_cast<std::uint64_t>(c) - 0xA0) / 0x3FA;
    if ((std::uint64_t{1} << block) & 0x7FFFFFFFFFFFF75EULL)
        return false;
    if (c == 0xA0 || c == 0x3000 || c == 0xFEFF)
        return false;
    return block != 5 && block != 7;
}

TomlStrings pyproject_python_strings(std::string_view text) {
    TomlStrings out;
    if (!text::is_valid_utf8(text)) {
        out.error = "pyproject.toml is not valid UTF-8";
        return out;
    }
    const std::string safe = without_misread_code_points(text);
    toml::parse_result result = toml::parse(safe);
    if (!result) {
        out.error = std::string(result.error().description());
        return out;
    }
    const toml::table& table = result.table();
    out.parsed = true;
    out.requires_python = string_at(table["project"]["requires-python"]);
    out.poetry_python = string_at(table["tool"]["poetry"]["dependencies"]["python"]);
    return out;
}

} // namespace zorvel::setup::detail
