#include "setup/toml_detail.hpp"

#include <zorvel/support/hex.hpp>
#include <zorvel/support/text.hpp>

#include <cstdint>
#include <map>
#include <set>

// Header-only and without exceptions, so a parse failure is a value here.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace zorvel::setup::detail {

namespace {

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;
};

// The code point at `i` of text already known to be valid UTF-8.
CodePoint code_point_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return {b0, 1};
    if ((b0 & 0xE0) == 0xC0)
        return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F)), 2};
    if ((b0 & 0xF0) == 0xE0)
        return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6)
                                      | (byte(i + 2) & 0x3F)),
                3};
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12)
                                  | ((byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F)),
            4};
}

// Every code point a `\uXXXX` or `\UXXXXXXXX` escape anywhere in the text names: more than
// the strings' own escapes, never fewer.
std::set<char32_t> escaped_code_points(std::string_view text) {
    std::set<char32_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\' || (text[i + 1] != 'u' && text[i + 1] != 'U'))
            continue;
        const std::size_t digits = text[i + 1] == 'u' ? 4 : 8;
        if (i + 2 + digits > text.size())
            continue;
        const auto value = text::hex_number(text.substr(i + 2, digits));
        if (value && *value <= 0x10FFFF)
            out.insert(static_cast<char32_t>(*value));
    }
    return out;
}

// The packaged library's white-space test is undefined for some code points (see
// `toml_whitespace_test_misreads`), so each such code point of the text is swapped, before
// the parser sees it, for a stand-in of the same UTF-8 length that the test answers
// correctly and that the text neither holds nor can make through an escape. The parse
// reads as a correct parser would read the original (the same errors at the same places),
// and every stand-in in what it returns is a swap that maps back to its own code point.
struct StandIns {
    std::string text;
    std::map<char32_t, char32_t> original; // stand-in -> the code point it replaced
    bool complete = true;                  // false when the stand-ins ran out
};

StandIns with_stand_ins(std::string_view text) {
    std::set<char32_t> present;
    std::set<char32_t> misread;
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint cp = code_point_at(text, i);
        present.insert(cp.value);
        if (toml_whitespace_test_misreads(cp.value))
            misread.insert(cp.value);
        i += cp.length;
    }
    StandIns out;
    if (misread.empty()) {
        out.text = std::string(text);
        return out;
    }
    std::set<char32_t> taken = escaped_code_points(text);
    taken.insert(present.begin(), present.end());
    // Stand-ins come from ranges the table answers right: U+049A..U+07FF for two-byte
    // code points, U+4E00..U+9FFF for three-byte ones.
    char32_t next_two = 0x049A;
    char32_t next_three = 0x4E00;
    std::map<char32_t, char32_t> stand_in_of;
    for (const char32_t c : misread) {
        const bool two = c < 0x800;
        char32_t& next = two ? next_two : next_three;
        const char32_t last = two ? 0x07FF : 0x9FFF;
        while (next <= last && taken.contains(next))
            ++next;
        if (next > last) {
            out.complete = false;
            return out;
        }
        stand_in_of[c] = next;
        out.original[next] = c;
        ++next;
    }
    out.text.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint cp = code_point_at(text, i);
        if (const auto it = stand_in_of.find(cp.value); it != stand_in_of.end())
            text::append_utf8(out.text, it->second);
        else
            out.text.append(text.substr(i, cp.length));
        i += cp.length;
    }
    return out;
}

// A text the parser returned, with each stand-in turned back into its own code point.
std::string restored(std::string_view parsed, const StandIns& stand_ins) {
    if (stand_ins.original.empty() || !text::is_valid_utf8(parsed))
        return std::string(parsed);
    std::string out;
    out.reserve(parsed.size());
    for (std::size_t i = 0; i < parsed.size();) {
        const CodePoint cp = code_point_at(parsed, i);
        if (const auto it = stand_ins.original.find(cp.value); it != stand_ins.original.end())
            text::append_utf8(out, it->second);
        else
            out.append(parsed.substr(i, cp.length));
        i += cp.length;
    }
    return out;
}

void collect(const toml::node& node,
             std::vector<std::string>& path,
             const StandIns& stand_ins,
             std::vector<TomlLeaf>& out) {
    if (const auto* table = node.as_table()) {
        for (auto&& [key, value] : *table) {
            path.push_back(restored(key.str(), stand_ins));
            collect(value, path, stand_ins, out);
            path.pop_back();
        }
    } else if (const auto* array = node.as_array()) {
        for (std::size_t i = 0; i < array->size(); ++i) {
            path.push_back(std::to_string(i));
            collect(*array->get(i), path, stand_ins, out);
            path.pop_back();
        }
    } else if (const auto* string = node.as_string()) {
        out.push_back({path, restored(string->get(), stand_ins), true});
    } else if (const auto* integer = node.as_integer()) {
        out.push_back({path, std::to_string(integer->get()), false});
    } else if (const auto* boolean = node.as_boolean()) {
        out.push_back({path, boolean->get() ? "true" : "false", false});
    }
}

// The parser's reason with the place it names, as a person finds it in an editor.
std::string toml_error_text(const toml::parse_error& error, const StandIns& stand_ins) {
    std::string text = restored(error.description(), stand_ins);
    const toml::source_position at = error.source().begin;
    if (at.line == 0)
        return text;
    return "line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": "
           + text;
}

bool path_starts_with(const std::vector<std::string>& path,
                      std::initializer_list<std::string_view> prefix) {
    if (path.size() < prefix.size())
        return false;
    std::size_t i = 0;
    for (const std::string_view key : prefix) {
        if (path[i++] != key)
            return false;
    }
    return true;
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

TomlDocument parse_toml_document(std::string_view text) {
    TomlDocument out;
    if (!text::is_valid_utf8(text)) {
        out.error = "the text is not valid UTF-8";
        return out;
    }
    const StandIns stand_ins = with_stand_ins(text);
    if (!stand_ins.complete) {
        out.error = "the text holds more distinct letters than can be read safely";
        return out;
    }
    toml::parse_result result = toml::parse(stand_ins.text);
    if (!result) {
        out.error = toml_error_text(result.error(), stand_ins);
        return out;
    }
    out.parsed = true;
    std::vector<std::string> path;
    collect(result.table(), path, stand_ins, out.leaves);
    return out;
}

std::optional<std::string> toml_problem(std::string_view text) {
    if (!text::is_valid_utf8(text))
        return std::string("the text is not valid UTF-8");
    const StandIns stand_ins = with_stand_ins(text);
    if (!stand_ins.complete)
        return std::string("the text holds more distinct letters than can be read safely");
    const toml::parse_result result = toml::parse(stand_ins.text);
    if (!result)
        return toml_error_text(result.error(), stand_ins);
    return std::nullopt;
}

std::optional<std::string> toml_string_at(const TomlDocument& document,
                                          std::initializer_list<std::string_view> path) {
    for (const TomlLeaf& leaf : document.leaves) {
        if (leaf.is_string && leaf.path.size() == path.size() && path_starts_with(leaf.path, path))
            return leaf.text;
    }
    return std::nullopt;
}

std::vector<const TomlLeaf*> toml_leaves_under(const TomlDocument& document,
                                               std::initializer_list<std::string_view> prefix) {
    std::vector<const TomlLeaf*> out;
    for (const TomlLeaf& leaf : document.leaves) {
        if (path_starts_with(leaf.path, prefix))
            out.push_back(&leaf);
    }
    return out;
}

} // namespace zorvel::setup::detail
