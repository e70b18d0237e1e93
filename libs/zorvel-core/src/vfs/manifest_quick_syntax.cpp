/*
 * Recognises the pieces of one line of YAML: indentation, keys, quoted and plain scalars, comments
 * and item starts. add_field ties them together: split_key cuts the line at its colon, then
 * value_of sends the rest to a quoted or a plain scanner and checks what follows. Results are
 * views into the line unless escapes had to be decoded, so the line's bytes must outlive them. A
 * form outside the accepted subset gives nullopt or false instead of a best guess.
 */
#include "vfs/manifest_quick_yaml_detail.hpp"

#include <zorvel/support/hex.hpp>
#include <zorvel/support/text.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zorvel::vfs::detail {

namespace {

// What a plain scalar may not start with: YAML's indicators and white space.
constexpr std::string_view k_indicators = "-?:,[]{}#&*!|>'\"%@` \t";

constexpr bool is_flow_indicator(char c) {
    return c == ',' || c == '[' || c == ']' || c == '{' || c == '}';
}

bool safe_code_point(std::uint32_t cp) {
    return cp >= 0x20 && !(cp >= 0x7f && cp <= 0x9f) && !(cp >= 0xd800 && cp <= 0xdfff)
           && cp != 0x2028 && cp != 0x2029 && cp != 0xfeff && cp != 0xfffe && cp != 0xffff
           && cp <= 0x10ffff;
}

// A quoted scalar at the start of `s` (one line); `used` gets the bytes it took.
std::optional<Scalar> double_quoted_at(std::string_view s, std::size_t& used) {
    Scalar out{.quoted = true};
    // Fast path: if a quote comes before any backslash, the content is a plain view. For `"ab" #
    // c`, `close` is 3, `used` becomes 4 and `raw` is `ab`. A missing close also goes on to the
    // loop, which then runs off the end and declines.
    const std::size_t close = s.find_first_of("\"\\", 1);
    if (close != std::string_view::npos && s[close] == '"') {
        used = close + 1;
        out.raw = s.substr(1, close - 1);
        return out;
    }
    out.decoded = true;
    std::string& text = out.owned;
    std::size_t i = 1;
    for (;;) {
        if (i >= s.size())
            return std::nullopt;
        const char c = s[i];
        if (c == '"')
            break;
        if (c != '\\') {
            text.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= s.size())
            return std::nullopt;
        const char e = s[i + 1];
        if (e == '\\' || e == '"' || e == '/') {
            text.push_back(e);
            i += 2;
            continue;
        }
        // Escapes such as `\n` have width 0 and decline. For `\x41` the width is 2: the two digits
        // give `A`, and `i` moves on by 4.
        const std::size_t width = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
        if (width == 0 || i + 2 + width > s.size())
            return std::nullopt;
        const auto cp = zorvel::text::hex_number(s.substr(i + 2, width));
        if (!cp || !safe_code_point(*cp))
            return std::nullopt;
        zorvel::text::append_utf8(text, static_cast<char32_t>(*cp));
        i += 2 + width;
    }
    used = i + 1;
    return out;
}

std::optional<Scalar> single_quoted_at(std::string_view s, std::size_t& used) {
    Scalar out{.quoted = true};
    const std::size_t close = s.find('\'', 1);
    // A quote followed by another is an escaped quote, not the end, so only a lone one lets the
    // content stay a view.
    if (close != std::string_view::npos && (close + 1 >= s.size() || s[close + 1] != '\'')) {
        used = close + 1;
        out.raw = s.substr(1, close - 1);
        return out;
    }
    out.decoded = true;
    std::string& text = out.owned;
    std::size_t i = 1;
    for (;;) {
        if (i >= s.size())
            return std::nullopt;
        // In `'it''s'` the pair at 3 and 4 adds one quote and `i` jumps to 5; the lone quote at 6
        // ends the text `it's` with `used` at 7.
        if (s[i] == '\'') {
            if (i + 1 < s.size() && s[i + 1] == '\'') {
                text.push_back('\'');
                i += 2;
                continue;
            }
            break;
        }
        text.push_back(s[i++]);
    }
    used = i + 1;
    return out;
}

// A plain scalar in block context, `s` the rest of its line from its first character: it
// ends at white space before a comment or the line's end; `: ` inside it is YAML's error.
std::optional<Scalar> block_plain(std::string_view s) {
    if (!plain_start(s, false))
        return std::nullopt;
    std::size_t end = s.size();
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (is_ws(c)) {
            // White space inside the text is kept: `a b # c` passes the first gap, then ends at 3,
            // giving `a b`. A `#` with no space before it, as in `a#b`, stays part of the value.
            const std::size_t next = skip_ws(s, i);
            if (next == s.size() || s[next] == '#') {
                end = i;
                break;
            }
            i = next;
        } else if (c == ':' && (i + 1 == s.size() || is_ws(s[i + 1]))) {
            return std::nullopt;
        } else {
            ++i;
        }
    }
    return Scalar{.raw = s.substr(0, end)};
}

} // namespace

bool plain_start(std::string_view s, bool flow) {
    // Reads the first character unchecked, so `s` must not be empty.
    if (k_indicators.find(s.front()) == std::string_view::npos)
        return true;
    if (s.front() != '-' && s.front() != '?' && s.front() != ':')
        return false;
    // `-5` passes and a lone `-` does not. In flow form `-,` is refused as well, because the comma
    // would end the value.
    return s.size() > 1 && !is_ws(s[1]) && !(flow && is_flow_indicator(s[1]));
}

std::size_t skip_ws(std::string_view s, std::size_t at) {
    while (at < s.size() && is_ws(s[at]))
        ++at;
    return at;
}

bool blank_or_comment(std::string_view rest) {
    const std::size_t at = skip_ws(rest, 0);
    return at == rest.size() || rest[at] == '#';
}

bool value_tail(std::string_view rest) {
    const std::size_t at = skip_ws(rest, 0);
    // `at > 0` demands the space before `#`, which blank_or_comment does not.
    return at == rest.size() || (rest[at] == '#' && at > 0);
}

std::optional<Scalar> quoted_at(std::string_view s, std::size_t& used) {
    // Whatever is not a double quote is scanned as single-quoted, so callers check the first
    // character beforehand.
    return s.front() == '"' ? double_quoted_at(s, used) : single_quoted_at(s, used);
}

std::optional<Scalar> value_of(std::string_view rest) {
    const std::size_t start = skip_ws(rest, 0);
    if (start == rest.size() || rest[start] == '#')
        return Scalar{};
    rest.remove_prefix(start);
    if (rest.front() == '"' || rest.front() == '\'') {
        std::size_t used = 0;
        auto out = quoted_at(rest, used);
        // Text after the closing quote, as in `"a" b`, declines the whole value.
        if (!out || !value_tail(rest.substr(used)))
            return std::nullopt;
        return out;
    }
    return block_plain(rest);
}

std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && is_key_char(static_cast<unsigned char>(line[i])))
        ++i;
    if (i == 0 || i >= line.size() || line[i] != ':')
        return std::nullopt;
    if (i + 1 < line.size() && !is_ws(line[i + 1]))
        return std::nullopt;
    // The rest keeps its leading white space, which value_of skips: `size: 12` gives `size` and `
    // 12`.
    return std::pair{line.substr(0, i), line.substr(i + 1)};
}

std::size_t indent_of(std::string_view line) {
    std::size_t i = 0;
    // Tabs are not counted, as YAML bars them from indentation.
    while (i < line.size() && line[i] == ' ')
        ++i;
    return i;
}

bool starts_item(std::string_view line, std::size_t indent) {
    // The length test comes first and keeps the three reads after it in range. With indent 2, `  -
    // path: x` has its dash at 2 and its key at 4; a second space after the dash fails.
    return line.size() > indent + 2 && indent_of(line) == indent && line[indent] == '-'
           && line[indent + 1] == ' '
           && (is_key_char(static_cast<unsigned char>(line[indent + 2]))
               || line[indent + 2] == '{');
}

// `---` alone on its line, or with a comment.
bool document_start(std::string_view line) {
    return line.starts_with("---")
           && (line.size() == 3 || (is_ws(line[3]) && value_tail(line.substr(3))));
}

bool add_field(Fields& fields, std::string_view line) {
    const auto kv = split_key(line);
    if (!kv)
        return false;
    // YAML keys must be unique within a mapping, so a repeat declines rather than letting one
    // value win.
    for (const auto& [name, value] : fields)
        if (name == kv->first)
            return false;
    auto value = value_of(kv->second);
    if (!value)
        return false;
    // Moving the scalar is harmless to decoded text: text() builds its view from `owned` at each
    // call, so no stored view is left pointing at the old string.
    fields.emplace_back(kv->first, std::move(*value));
    return true;
}

} // namespace zorvel::vfs::detail
