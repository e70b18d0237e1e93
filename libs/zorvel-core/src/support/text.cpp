/*
 * Decodes, checks, cleans and quotes text held as bytes that need not be valid UTF-8. One decoder
 * reads the code point at a position and moves the position past it; validation, repair, escaping,
 * trimming and shell quoting loop over it, and they end because it moves forward at least one byte
 * even on bad input. The control-character functions scan bytes directly instead. Nothing here
 * keeps state between calls, and trimming returns a view into the caller's bytes, which must
 * outlive it.
 */
#include <zorvel/support/hex.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/visible_text.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zorvel::text {
namespace {

constexpr char32_t k_invalid = k_not_utf8;

// Decodes one code point at `pos`, advancing it; returns k_invalid and advances by
// the length of the maximal ill-formed prefix (at least one byte) on bad input.
char32_t decode_one(std::string_view s, std::size_t& pos) {
    // The byte is read without a bounds check, so callers must ensure that pos is below the size.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    // These bounds hold for the second byte alone, where UTF-8 narrows the range after some lead
    // bytes. After E0 it starts at A0 and after F0 at 90, which rejects overlong forms; after ED
    // it ends at 9F, which rejects surrogates; after F4 it ends at 8F, which rejects values above
    // 10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // Leads C0 and C1 could only begin overlong forms, so they fall to the last branch together
    // with stray continuation bytes and F5 to FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        ++pos;
        return k_invalid;
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 0; k < need; ++k, ++i) {
        if (i >= s.size()) {
            pos = i;
            return k_invalid;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char l = k == 0 ? lo : 0x80;
        const unsigned char h = k == 0 ? hi : 0xBF;
        if (b < l || b > h) {
            // The offending byte is left unread, since it may begin a valid character: E2 41 gives
            // one invalid result, then `A`.
            pos = i;
            return k_invalid;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

} // namespace

bool is_control_character(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
}

// Returns the length in bytes of the control character at pos, or 0 when there is none, so a
// caller can step over exactly that much.
std::size_t control_character_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size())
        return 0;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x20 || byte == 0x7f)
        return 1;
    // A C1 code point is C2 80..C2 9F, and C2 never continues another sequence.
    if (byte == 0xc2 && pos + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[pos + 1]);
        if (next >= 0x80 && next <= 0x9f)
            return 2;
    }
    return 0;
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (control_character_at(text, i) != 0)
            return true;
    return false;
}

// Other bytes are copied as they stand, ill-formed ones included. A two-byte C1 control gets one
// replacement, not two.
std::string replace_control_characters(std::string_view text, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = control_character_at(text, i); n != 0) {
            out += with;
            i += n;
        } else {
            out += text[i++];
        }
    }
    return out;
}

char32_t decode_utf8(std::string_view bytes, std::size_t& pos) {
    return decode_one(bytes, pos);
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Runs of ASCII, the bulk of most texts, are passed eight bytes at a time.
        std::uint64_t word = 0;
        if (pos + sizeof word <= bytes.size()) {
            // The copy avoids an unaligned read, and the mask tests the top bit of each byte, so
            // byte order does not matter. Skipping whole words only when all eight bytes are ASCII
            // keeps pos at the start of a character.
            std::memcpy(&word, bytes.data() + pos, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += sizeof word;
                continue;
            }
        }
        if (decode_one(bytes, pos) == k_invalid)
            return false;
    }
    return true;
}

// The caller must pass a real code point, as no range is checked here. For 0x20AC the three-byte
// branch writes E2, 82, AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Each ill-formed prefix becomes one U+FFFD, however many bytes it spans: E2 82 41 gives one
// replacement, then `A`.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        if (decode_one(bytes, pos) == k_invalid)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(start, pos - start));
    }
    return out;
}

std::string escaped_name(std::string_view bytes) {
    // A valid name comes back unchanged, with its backslashes single; they are doubled only in a
    // name that also needs byte escapes.
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        if (decode_one(bytes, pos) == k_invalid) {
            for (std::size_t i = start; i < pos; ++i) {
                const auto b = static_cast<unsigned char>(bytes[i]);
                out += "\\x";
                out += k_hex[b >> 4];
                out += k_hex[b & 0x0F];
            }
        } else if (bytes[start] == '\\') {
            out += "\\\\";
        } else {
            out.append(bytes.substr(start, pos - start));
        }
    }
    return out;
}

bool is_white_space(char32_t cp) {
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Returns the byte length of the white space at pos, or 0. The decoder moves next before the
// subtraction reads it.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size())
        return 0;
    std::size_t next = pos;
    return is_white_space(decode_one(text, next)) ? next - pos : 0;
}

std::string_view trim(std::string_view value) {
    std::size_t begin = 0;
    std::size_t end = value.size();
    while (begin < end) {
        std::size_t next = begin;
        if (!is_white_space(decode_one(value, next)))
            break;
        begin = next;
    }
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80)
            --start;
        std::size_t next = start;
        const char32_t cp = decode_one(value, next);
        // The decoded character must end exactly at end. With a space followed by a stray 80 byte,
        // the step back reaches the space, but decoding it stops one byte short, so nothing is
        // trimmed.
        if (next != end || !is_white_space(cp))
            break;
        end = start;
    }
    return value.substr(begin, end - begin);
}

bool contains_white_space(std::string_view value) {
    std::size_t pos = 0;
    while (pos < value.size())
        if (is_white_space(decode_one(value, pos)))
            return true;
    return false;
}

bool is_blank(std::string_view value) {
    return trim(value).empty();
}

bool is_env_name(std::string_view name) {
    const auto head = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (name.empty() || !head(name.front()))
        return false;
    return std::all_of(
        name.begin() + 1, name.end(), [&](char c) { return head(c) || (c >= '0' && c <= '9'); });
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::uint32_t> hex_number(std::string_view digits) {
    // Eight digits are the most that fit in 32 bits, so the sum below cannot overflow; leading
    // zeros count towards the limit.
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = hex_value(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Decodes in one pass and never rereads its output, so `%2541` gives `%41`. A malformed or cut-off
// escape stays as written, and the result may hold any byte, zero included.
std::string percent_decode(std::string_view text, PlusSign plus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        // Only a literal `+` can turn into a space; `%2B` was handled above and remains a plus
        // sign.
        out.push_back(text[i] == '+' && plus == PlusSign::space ? ' ' : text[i]);
    }
    return out;
}

// Bytes outside A to Z pass unchanged, so UTF-8 sequences stay intact and the length is kept.
std::string ascii_lower(std::string_view value) {
    std::string out{value};
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Picks the simplest form that keeps the value one shell word: bare, then single quotes, then the
// `$'...'` form when something in it is ill-formed or not plainly printable. An empty value falls
// through to single quotes, as a bare one would vanish from the command line.
std::string quote_command_arg(std::string_view value) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || std::string_view("-._/:@+=,%").find(c) != std::string_view::npos;
    };
    // A leading `-` reads as an option and a leading `=` is expanded by zsh.
    if (!value.empty() && value.front() != '-' && value.front() != '='
        && std::all_of(value.begin(), value.end(), plain))
        return std::string(value);
    for (std::size_t pos = 0; pos < value.size();)
        if (const char32_t cp = decode_utf8(value, pos); cp == k_not_utf8 || !is_plainly_printable(cp))
            return ansi_c_quote(value);
    return single_quote(value);
}

// The result needs a shell that knows `$'...'`, such as bash or zsh. Ill-formed input is written
// byte by byte in hex, so the original bytes survive.
std::string ansi_c_quote(std::string_view value) {
    static constexpr std::string_view k_digits = "0123456789abcdef";
    const auto hex = [](std::string& out, std::uint32_t n, int width) {
        // Starts at the highest digit and keeps leading zeros: with width 4 the shifts are 12, 8,
        // 4 and 0, so 7 is written as 0007.
        for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
            out += k_digits[(n >> shift) & 0xF];
    };
    std::string out = "$'";
    for (std::size_t pos = 0; pos < value.size();) {
        const std::size_t from = pos;
        const char32_t cp = decode_utf8(value, pos);
        if (cp == k_not_utf8) {
            for (std::size_t i = from; i < pos; ++i) {
                out += "\\x";
                hex(out, static_cast<unsigned char>(value[i]), 2);
            }
        } else if (!is_plainly_printable(cp)) {
            // Always the full width, so a hex digit that follows is never read into it.
            out += cp > 0xFFFF ? "\\U" : "\\u";
            hex(out, cp, cp > 0xFFFF ? 8 : 4);
        } else {
            if (cp == '\\' || cp == '\'')
                out += '\\';
            out.append(value.substr(from, pos - from));
        }
    }
    return out + "'";
}

std::string single_quote(std::string_view value) {
    std::string out = "'";
    for (const char c : value) {
        // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
        // added and the quoting reopened: `it's` becomes `'it'\''s'`.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The separator goes only between items, so an empty list gives an empty string, while empty items
// still keep their separators.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += separator;
        out += items[i];
    }
    return out;
}

} // namespace zorvel::text
