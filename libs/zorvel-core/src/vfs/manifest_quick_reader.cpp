#include "vfs/manifest_reader_detail.hpp"

#include <zorvel/support/hex.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvel::vfs::detail {

namespace {

// Bytes read from a source at a time.
constexpr std::size_t k_piece_bytes = 1 << 20;

// How far ahead of an entry (or a top-level line) its bytes are held: an entry longer than
// this is not the plain form. YAML's own reader looks no further ahead than this either.
constexpr std::size_t k_lookahead = 256 * 1024;

constexpr bool is_ws(char c) {
    return c == ' ' || c == '\t';
}

// The index of the first byte in `text` the quick reader never takes, or npos; `at_start`
// when `text` starts the whole text, where a byte-order mark may stand.
std::size_t first_odd_byte(std::string_view text, bool at_start) {
    constexpr std::uint64_t k_ones = 0x0101010101010101ULL;
    constexpr std::uint64_t k_highs = 0x8080808080808080ULL;
    std::size_t i = at_start && text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (; i < text.size(); ++i) {
        // Eight bytes at a time while they are all printable ASCII (0x20 to 0x7e): such a
        // word has no high bit, no byte below 0x20 and no DEL.
        while (i + 8 <= text.size()) {
            std::uint64_t w = 0;
            std::memcpy(&w, text.data() + i, sizeof w);
            const std::uint64_t below_space = (w - k_ones * 0x20) & ~w & k_highs;
            const std::uint64_t del = w ^ (k_ones * 0x7f);
            const std::uint64_t is_del = (del - k_ones) & ~del & k_highs;
            if (((w & k_highs) | below_space | is_del) != 0)
                break;
            i += 8;
        }
        if (i >= text.size())
            break;
        const auto c = static_cast<unsigned char>(text[i]);
        const auto at = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        if (c == '\r' ? at(1) != '\n' : ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f))
            return i;
        if (c == 0xc2 && at(1) >= 0x80 && at(1) <= 0x9f)
            return i; // a C1 control, U+0085 (a line break to YAML) among them
        if (c == 0xe2 && at(1) == 0x80 && (at(2) == 0xa8 || at(2) == 0xa9))
            return i;
        if (c == 0xef && ((at(1) == 0xbb && at(2) == 0xbf) || (at(1) == 0xbf && at(2) >= 0xbe)))
            return i; // a byte-order mark, or U+FFFE / U+FFFF
    }
    return std::string_view::npos;
}

// The length of `text` without a UTF-8 sequence its last bytes begin but do not finish, and
// without a last CR, whose LF may be still to come.
std::size_t whole_prefix(std::string_view text) {
    std::size_t n = text.size();
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xc0) == 0x80)
            continue; // a continuation byte: its lead is further back
        const std::size_t length = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        if (length > back)
            n -= back;
        break;
    }
    if (n > 0 && text[n - 1] == '\r')
        --n;
    return n;
}

} // namespace

ManifestInput::ManifestInput(std::string_view text)
    : held_(text) {
    if (const auto odd = first_odd_byte(text, true); odd != std::string_view::npos)
        odd_ = odd;
}

ManifestInput::ManifestInput(Source source)
    : source_(std::move(source))
    , at_end_(false) {}

void ManifestInput::ensure(std::size_t want) {
    if (at_end_ || held_.size() - pos >= want)
        return;
    // What the reader is past is dropped, all but bytes not yet checked.
    const std::size_t keep = std::min(pos, checked_);
    if (keep > 0) {
        std::memmove(buffer_.data(), buffer_.data() + keep, filled_ - keep);
        filled_ -= keep;
        pos -= keep;
        checked_ -= keep;
        base_ += keep;
    }
    read_more(want);
}

void ManifestInput::read_more(std::size_t want) {
    if (buffer_.size() < pos + want + k_piece_bytes)
        buffer_.resize(pos + want + k_piece_bytes);
    while (!at_end_ && filled_ - pos < want) {
        const auto got = source_(buffer_.data() + filled_, buffer_.size() - filled_);
        if (!got) {
            failure_ = got.error();
            at_end_ = true;
            break;
        }
        if (*got == 0) {
            at_end_ = true;
            break;
        }
        digest_.update(std::string_view(buffer_.data() + filled_, *got));
        filled_ += *got;
        check(false);
        if (failure_)
            at_end_ = true;
    }
    if (at_end_ && !failure_)
        check(true);
    // A failed text reads no further than its last checked byte.
    held_ = std::string_view(buffer_.data(), failure_ ? checked_ : filled_);
    pos = std::min(pos, held_.size());
}

void ManifestInput::check(bool final) {
    const std::string_view fresh(buffer_.data() + checked_, filled_ - checked_);
    const std::size_t whole = final ? fresh.size() : whole_prefix(fresh);
    const std::string_view part = fresh.substr(0, whole);
    if (!text::is_valid_utf8(part)) {
        failure_ = ZorvelError::io("stream did not contain valid UTF-8");
        return;
    }
    if (!odd_) {
        if (const auto odd = first_odd_byte(part, base_ + checked_ == 0);
            odd != std::string_view::npos)
            odd_ = base_ + checked_ + odd;
    }
    checked_ += whole;
}

void ManifestInput::drain() {
    while (!at_end_) {
        pos = held_.size();
        ensure(k_piece_bytes);
    }
    pos = held_.size();
}

std::uint64_t ManifestInput::digest() const {
    return source_ ? digest_.finish() : manifest_digest(held_);
}

namespace {

// A value as written (a view of the source) or, when escapes were decoded, its own copy.
struct Scalar {
    bool quoted = false;
    bool decoded = false;
    std::string_view raw{};
    std::string owned{};

    [[nodiscard]] std::string_view text() const { return decoded ? owned : raw; }
};

using Fields = std::vector<std::pair<std::string_view, Scalar>>;

constexpr bool is_key_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// What a plain scalar may not start with: YAML's indicators and white space.
constexpr std::string_view k_indicators = "-?:,[]{}#&*!|>'\"%@` \t";

constexpr bool is_flow_indicator(char c) {
    return c == ',' || c == '[' || c == ']' || c == '{' || c == '}';
}

// A plain scalar's first character: no indicator, save `-`, `?` and `:` before a character
// that may follow them (YAML reads `-x` as text, `- x` as an item).
bool plain_start(std::string_view s, bool flow) {
    if (k_indicators.find(s.front()) == std::string_view::npos)
        return true;
    if (s.front() != '-' && s.front() != '?' && s.front() != ':')
        return false;
    return s.size() > 1 && !is_ws(s[1]) && !(flow && is_flow_indicator(s[1]));
}

bool safe_code_point(std::uint32_t cp) {
    return cp >= 0x20 && !(cp >= 0x7f && cp <= 0x9f) && !(cp >= 0xd800 && cp <= 0xdfff)
           && cp != 0x2028 && cp != 0x2029 && cp != 0xfeff && cp != 0xfffe && cp != 0xffff
           && cp <= 0x10ffff;
}

std::size_t skip_ws(std::string_view s, std::size_t at) {
    while (at < s.size() && is_ws(s[at]))
        ++at;
    return at;
}

// A line (or what follows `key:`) of nothing but white space, or white space and a comment.
bool blank_or_comment(std::string_view rest) {
    const std::size_t at = skip_ws(rest, 0);
    return at == rest.size() || rest[at] == '#';
}

// After a value: nothing, or white space and a comment (`#` right after a value is no
// comment to YAML).
bool value_tail(std::string_view rest) {
    const std::size_t at = skip_ws(rest, 0);
    return at == rest.size() || (rest[at] == '#' && at > 0);
}

// A quoted scalar at the start of `s` (one line); `used` gets the bytes it took.
std::optional<Scalar> double_quoted_at(std::string_view s, std::size_t& used) {
    Scalar out{.quoted = true};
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

std::optional<Scalar> quoted_at(std::string_view s, std::size_t& used) {
    return s.front() == '"' ? double_quoted_at(s, used) : single_quoted_at(s, used);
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

// The value after `key:` on a block line (`rest` empty or starting with white space); an
// empty one is a plain empty scalar.
std::optional<Scalar> value_of(std::string_view rest) {
    const std::size_t start = skip_ws(rest, 0);
    if (start == rest.size() || rest[start] == '#')
        return Scalar{};
    rest.remove_prefix(start);
    if (rest.front() == '"' || rest.front() == '\'') {
        std::size_t used = 0;
        auto out = quoted_at(rest, used);
        if (!out || !value_tail(rest.substr(used)))
            return std::nullopt;
        return out;
    }
    return block_plain(rest);
}

// `key:` at the start of `line`, a lower-case key followed by `:` and white space or the
// line's end: the key and the rest after the colon. Anything else is no key to YAML
// (`key:value` is a plain scalar) or not one this reader takes.
std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && is_key_char(static_cast<unsigned char>(line[i])))
        ++i;
    if (i == 0 || i >= line.size() || line[i] != ':')
        return std::nullopt;
    if (i + 1 < line.size() && !is_ws(line[i + 1]))
        return std::nullopt;
    return std::pair{line.substr(0, i), line.substr(i + 1)};
}

std::size_t indent_of(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ')
        ++i;
    return i;
}

bool starts_item(std::string_view line, std::size_t indent) {
    return line.size() > indent + 2 && indent_of(line) == indent && line[indent] == '-'
           && line[indent + 1] == ' '
           && (is_key_char(static_cast<unsigned char>(line[indent + 2]))
               || line[indent + 2] == '{');
}

// `---` alone on its line, or with a comment.
bool document_start(std::string_view line) {
    return line.starts_with("---") && (line.size() == 3 || (is_ws(line[3]) && value_tail(line.substr(3))));
}

bool add_field(Fields& fields, std::string_view line) {
    const auto kv = split_key(line);
    if (!kv)
        return false;
    for (const auto& [name, value] : fields)
        if (name == kv->first)
            return false;
    auto value = value_of(kv->second);
    if (!value)
        return false;
    fields.emplace_back(kv->first, std::move(*value));
    return true;
}

using TopField = std::function<bool(std::string_view, const Scalar&)>;
using ItemFields = std::function<bool(const Fields&)>;

enum class Got { line, end, bad };

// The text line by line over the input's window. Views of lines hold until the next
// `refill`, which is called only where no view is kept.
class Reader {
public:
    explicit Reader(ManifestInput& input)
        : in_(input) {}

    [[nodiscard]] ManifestInput& input() { return in_; }

    [[nodiscard]] std::uint64_t line_number() const { return line_; }

    void count_lines(std::size_t n) { line_ += n; }

    // Holds the lookahead from here on; false when a byte this reader never takes is held.
    bool refill() {
        const std::string_view before = in_.held();
        const std::size_t pos = in_.pos;
        in_.ensure(k_lookahead);
        if (in_.held().data() != before.data() || in_.held().size() != before.size()
            || in_.pos != pos)
            cached_ = false;
        odd_ = in_.odd_byte().has_value();
        return !odd_;
    }

    // Where the reader declined: at its line, or at the line of the byte it never takes.
    [[nodiscard]] QuickRead declined() const {
        return QuickRead{.read = false, .line = odd_ ? odd_line() : line_};
    }

    // The current line without its line break. A line longer than the lookahead is `bad`,
    // or with `allow_long` its held part, for a flow sequence that may fill one line.
    Got peek(std::string_view& line, bool allow_long = false) {
        if (cached_) {
            if (long_ && !allow_long)
                return Got::bad;
            line = line_view_;
            return Got::line;
        }
        const std::string_view held = in_.held();
        // A text that failed (a read error, bytes not UTF-8) is never read to its end.
        if (in_.pos >= held.size())
            return in_.at_end() && !in_.failure() ? Got::end : Got::bad;
        const void* nl = std::memchr(held.data() + in_.pos, '\n', held.size() - in_.pos);
        std::size_t end = held.size();
        long_ = nl == nullptr && !in_.at_end();
        if (nl != nullptr)
            end = static_cast<std::size_t>(static_cast<const char*>(nl) - held.data());
        else if (long_ && !allow_long)
            return Got::bad; // longer than the lookahead
        next_ = nl != nullptr ? end + 1 : end;
        if (end > in_.pos && held[end - 1] == '\r')
            --end;
        line_view_ = held.substr(in_.pos, end - in_.pos);
        cached_ = true;
        line = line_view_;
        return Got::line;
    }

    // Whether the line last peeked runs past the bytes held.
    [[nodiscard]] bool long_line() const { return cached_ && long_; }

    void next() {
        std::string_view ignored;
        if ((!cached_ || long_) && peek(ignored) != Got::line)
            return;
        in_.pos = next_;
        cached_ = false;
        ++line_;
    }

    // To `pos` on the current line (a flow collection ended there).
    void seek_within_line(std::size_t pos) {
        in_.pos = pos;
        cached_ = false;
    }

    // The line number of the first odd byte, when one is held.
    [[nodiscard]] std::uint64_t odd_line() const {
        const auto odd = in_.odd_byte();
        if (!odd || *odd < in_.offset())
            return line_;
        const std::string_view held = in_.held();
        const auto until = static_cast<std::size_t>(
            std::min<std::uint64_t>(*odd - in_.offset() + in_.pos, held.size()));
        return line_
               + static_cast<std::uint64_t>(
                   std::count(held.begin() + static_cast<std::ptrdiff_t>(in_.pos),
                              held.begin() + static_cast<std::ptrdiff_t>(until),
                              '\n'));
    }

private:
    ManifestInput& in_;
    std::uint64_t line_ = 1;
    bool odd_ = false;
    bool cached_ = false;
    bool long_ = false;
    std::string_view line_view_{};
    std::size_t next_ = 0;
};

// Flow collections: `{path: a, size: 1}` items, or a whole `[{...}, {...}]` sequence over
// as many lines as it likes. Keys as in the block form, `: ` after each, values one-line
// scalars that ',' or '}' ends; an empty value, a trailing comma, a comment not after white
// space or a line that does not start with a space declines.
class Flow {
public:
    Flow(Reader& reader, std::size_t at)
        : r_(reader)
        , at_(at) {}

    [[nodiscard]] std::size_t at() const { return at_; }

    // Spaces and tabs, and with `lines` comments and line breaks, each followed by an
    // indented line.
    bool skip(bool lines) {
        const std::string_view text = r_.input().held();
        for (;;) {
            const std::size_t from = at_;
            at_ = skip_ws(text, at_);
            if (!lines)
                return true;
            if (at_ < text.size() && text[at_] == '#') {
                if (at_ == from && (at_ == 0 || !is_ws(text[at_ - 1])))
                    return false; // `,#` or `[#`: no comment to YAML
                at_ = line_end();
            }
            if (at_ < text.size() && text[at_] == '\r')
                ++at_; // the window holds a CR only before its LF
            if (at_ >= text.size() || text[at_] != '\n')
                return true;
            ++at_;
            r_.count_lines(1);
            if (at_ >= text.size() || text[at_] != ' ')
                return false;
        }
    }

    [[nodiscard]] bool peek(char c) const {
        const std::string_view text = r_.input().held();
        return at_ < text.size() && text[at_] == c;
    }

    [[nodiscard]] bool rest_of_line_blank() { return value_tail(line_rest()); }

    // The mapping at '{'.
    std::optional<Fields> mapping(bool lines) {
        const std::string_view text = r_.input().held();
        ++at_;
        if (!skip(lines))
            return std::nullopt;
        Fields fields;
        for (;;) {
            std::size_t k = at_;
            while (k < text.size() && is_key_char(static_cast<unsigned char>(text[k])))
                ++k;
            if (k == at_ || k + 1 >= text.size() || text[k] != ':' || !is_ws(text[k + 1]))
                return std::nullopt;
            const std::string_view key = text.substr(at_, k - at_);
            for (const auto& [name, value] : fields)
                if (name == key)
                    return std::nullopt;
            at_ = skip_ws(text, k + 1);
            auto value = scalar();
            if (!value)
                return std::nullopt;
            fields.emplace_back(key, std::move(*value));
            if (!skip(lines))
                return std::nullopt;
            if (peek('}')) {
                ++at_;
                return fields;
            }
            if (!peek(','))
                return std::nullopt;
            ++at_;
            if (!skip(lines) || peek('}'))
                return std::nullopt;
        }
    }

    // The sequence at '[', each item a mapping; the window slides at each item.
    bool sequence(const ItemFields& item) {
        ++at_;
        if (!skip(true))
            return false;
        if (peek(']')) {
            ++at_;
            return true;
        }
        for (;;) {
            r_.seek_within_line(at_);
            if (!r_.refill())
                return false;
            at_ = r_.input().pos;
            if (!peek('{'))
                return false;
            const auto fields = mapping(true);
            if (!fields || !item(*fields) || !skip(true))
                return false;
            if (peek(']')) {
                ++at_;
                return true;
            }
            if (!peek(','))
                return false;
            ++at_;
            if (!skip(true))
                return false;
        }
    }

private:
    // The end of the current line, found once per line and never per value (a whole
    // sequence may stand on one line of many megabytes): kept as an offset in the whole text,
    // which the window's sliding leaves as it is.
    std::size_t line_end() {
        ManifestInput& in = r_.input();
        const std::string_view text = in.held();
        const std::uint64_t base = in.offset() - in.pos;
        const std::uint64_t here = base + at_;
        if (!(found_ && from_ <= here && here <= end_)) {
            // No line break lies in [from_, searched_) when none was found from `from_` on.
            const std::uint64_t from = !found_ && from_ <= here ? std::max(here, searched_) : here;
            from_ = here;
            const auto start = static_cast<std::size_t>(from - base);
            const void* nl = start < text.size()
                                 ? std::memchr(text.data() + start, '\n', text.size() - start)
                                 : nullptr;
            found_ = nl != nullptr;
            if (!found_) {
                searched_ = base + text.size();
                return text.size();
            }
            end_ = base + static_cast<std::uint64_t>(static_cast<const char*>(nl) - text.data());
        }
        std::size_t end = static_cast<std::size_t>(end_ - base);
        if (end > at_ && text[end - 1] == '\r')
            --end;
        return end;
    }

    std::string_view line_rest() {
        const std::size_t end = line_end();
        return r_.input().held().substr(at_, end - at_);
    }

    std::optional<Scalar> scalar() {
        const std::string_view rest = line_rest();
        if (rest.empty())
            return std::nullopt;
        if (rest.front() == '"' || rest.front() == '\'') {
            std::size_t used = 0;
            auto out = quoted_at(rest, used);
            if (out)
                at_ += used;
            return out;
        }
        if (!plain_start(rest, true))
            return std::nullopt;
        // It ends at ',' or '}', or at white space before a comment or the line's end; what
        // YAML might read otherwise (`:`, `#`, another indicator) declines.
        std::size_t n = 0;
        std::size_t end = 0;
        for (; n < rest.size(); ++n) {
            const char c = rest[n];
            if (c == ',' || c == '}')
                break;
            if (is_ws(c)) {
                const std::size_t next = skip_ws(rest, n);
                if (next < rest.size() && rest[next] == '#')
                    break; // a comment ends it
                continue;
            }
            // yaml-cpp takes `?` in a flow scalar for a key's indicator and refuses it.
            if (c == ':' || c == '#' || c == '[' || c == ']' || c == '{' || c == '?')
                return std::nullopt;
            end = n + 1;
        }
        at_ += end;
        return Scalar{.raw = rest.substr(0, end)};
    }

    Reader& r_;
    std::size_t at_ = 0;
    bool found_ = false;
    std::uint64_t from_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t searched_ = 0;
};

// A line whose indentation holds a tab: inside a block collection yaml-cpp refuses it even
// on a blank or comment line, so only the full reader decides.
bool tab_indented(std::string_view line) {
    const std::size_t at = line.find_first_not_of(' ');
    return at != std::string_view::npos && line[at] == '\t';
}

// Lines that say nothing (blank, comments) up to the next one that does; the window slides
// at each when `slide`. `bad` for a line this reader cannot hold or a byte it never takes.
Got next_meaningful(Reader& r, std::string_view& line, bool slide, bool allow_long = false) {
    for (;;) {
        if (slide && !r.refill())
            return Got::bad;
        const Got got = r.peek(line, allow_long);
        if (got != Got::line || !blank_or_comment(line))
            return got;
        if (r.long_line() || tab_indented(line))
            return Got::bad; // a comment past the lookahead, or one yaml-cpp may refuse
        r.next();
    }
}

// The items of a block sequence; the reader stands on its first item.
bool read_items(Reader& r, const ItemFields& item) {
    std::string_view line;
    if (r.peek(line) != Got::line)
        return false;
    const std::size_t indent = indent_of(line);
    Fields fields;
    for (;;) {
        // Each item is held whole from its first line on.
        if (!r.refill() || r.peek(line) != Got::line || !starts_item(line, indent))
            return false;
        fields.clear();
        if (line[indent + 2] == '{') {
            // `- {path: a, size: 1}`: the whole item on its line, nothing below it.
            const std::size_t start = r.input().pos;
            Flow flow(r, start + indent + 2);
            auto flow_fields = flow.mapping(false);
            if (!flow_fields || !flow.rest_of_line_blank())
                return false;
            r.next();
            const Got below = next_meaningful(r, line, false);
            if (below == Got::bad || (below == Got::line && indent_of(line) > indent))
                return false;
            if (!item(*flow_fields))
                return false;
        } else {
            if (!add_field(fields, line.substr(indent + 2)))
                return false;
            r.next();
            for (;;) {
                const Got got = next_meaningful(r, line, false);
                if (got == Got::bad)
                    return false;
                if (got == Got::end)
                    break;
                const std::size_t at = indent_of(line);
                if (at <= indent)
                    break;
                if (at != indent + 2 || !add_field(fields, line.substr(at)))
                    return false;
                r.next();
            }
            if (!item(fields))
                return false;
        }
        // What follows is the next item, or the next top-level key or the end.
        const Got got = next_meaningful(r, line, true);
        if (got == Got::end)
            return true;
        if (got == Got::bad)
            return false;
        if (starts_item(line, indent))
            continue;
        return indent_of(line) == 0 && line.front() != '-' && line.front() != '\t';
    }
}

// The value of the sequence key: empty (with its items below, or none), or a flow sequence.
bool read_sequence(Reader& r, std::string_view rest, const ItemFields& item) {
    const std::size_t start = skip_ws(rest, 0);
    if (start < rest.size() && rest[start] == '[') {
        const auto at = static_cast<std::size_t>(rest.data() + start - r.input().held().data());
        Flow flow(r, at);
        if (!flow.sequence(item) || !flow.rest_of_line_blank())
            return false;
        r.seek_within_line(flow.at());
        if (!r.refill())
            return false;
        r.next();
        return true;
    }
    if (!blank_or_comment(rest))
        return false;
    r.next();
    // An empty value reads as an empty sequence; otherwise its items follow.
    std::string_view line;
    const Got got = next_meaningful(r, line, true);
    if (got != Got::line)
        return got == Got::end;
    if (starts_item(line, indent_of(line)))
        return read_items(r, item);
    return line.front() != ' ' && line.front() != '\t' && line.front() != '-';
}

// `key: [` at the start of `line`, `key` the sequence key: the one line that may run past the
// lookahead, as a flow sequence of any length may stand on it.
bool opens_flow_sequence(std::string_view line, std::string_view sequence_key) {
    const auto kv = split_key(line);
    if (!kv || kv->first != sequence_key)
        return false;
    const std::size_t at = skip_ws(kv->second, 0);
    return at < kv->second.size() && kv->second[at] == '[';
}

QuickRead read_document(ManifestInput& input,
                        std::string_view sequence_key,
                        const TopField& top,
                        const ItemFields& item,
                        bool& sequence_seen) {
    sequence_seen = false;
    Reader r(input);
    const auto declined = [&r] { return r.declined(); };
    if (!r.refill())
        return declined();
    if (input.offset() == 0 && input.held().starts_with("\xEF\xBB\xBF"))
        input.pos += 3;
    std::vector<std::string> seen;
    bool marker_allowed = true;
    for (;;) {
        std::string_view line;
        const Got got = next_meaningful(r, line, true, true);
        if (got == Got::end)
            return QuickRead{.read = true, .line = r.line_number()};
        if (got == Got::bad)
            return declined();
        if (r.long_line() && !opens_flow_sequence(line, sequence_key))
            return declined();
        if (marker_allowed && document_start(line)) {
            marker_allowed = false;
            r.next();
            continue;
        }
        marker_allowed = false;
        const auto kv = split_key(line);
        if (!kv)
            return declined();
        if (std::find(seen.begin(), seen.end(), kv->first) != seen.end())
            return declined();
        seen.emplace_back(kv->first);
        if (kv->first == sequence_key) {
            sequence_seen = true;
            if (!read_sequence(r, kv->second, item))
                return declined();
            continue;
        }
        const auto value = value_of(kv->second);
        if (!value || !top(kv->first, *value))
            return declined();
        r.next();
    }
}

bool is_null_word(const Scalar& s) {
    const std::string_view t = s.text();
    return !s.quoted && (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL");
}

std::optional<std::uint64_t> unsigned_digits(std::string_view t) {
    if (t.empty() || (t.size() > 1 && t.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::optional<std::uint64_t> unsigned_value(const Scalar& s) {
    if (s.quoted)
        return std::nullopt;
    return unsigned_digits(s.text());
}

std::optional<std::int64_t> signed_value(const Scalar& s) {
    if (s.quoted)
        return std::nullopt;
    const std::string_view t = s.text();
    if (!t.starts_with('-')) {
        const auto value = unsigned_digits(t);
        if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(*value);
    }
    const auto magnitude = unsigned_digits(t.substr(1));
    if (!magnitude || *magnitude == 0
        || *magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return -static_cast<std::int64_t>(*magnitude);
}

bool set_u32(std::uint32_t& out, const Scalar& s) {
    const auto value = unsigned_value(s);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max())
        return false;
    out = static_cast<std::uint32_t>(*value);
    return true;
}

bool set_u64(std::uint64_t& out, const Scalar& s) {
    const auto value = unsigned_value(s);
    if (value)
        out = *value;
    return value.has_value();
}

bool set_bool(bool& out, const Scalar& s) {
    if (s.quoted || (s.text() != "true" && s.text() != "false"))
        return false;
    out = s.text() == "true";
    return true;
}

// A text field reads null words and an empty value as the characters written.
void set_text(std::string& out, const Scalar& s) {
    out = s.text();
}

void set_text(std::string_view& out, const Scalar& s) {
    out = s.text();
}

std::optional<std::string_view> optional_text(const Scalar& s) {
    if (is_null_word(s))
        return std::nullopt;
    return s.text();
}

} // namespace

QuickRead quick_read_snapshot_manifest(ManifestInput& input,
                                       CloudSnapshotPlaceholderManifest& head,
                                       const std::function<void(const SnapshotEntryView&)>& each) {
    head = CloudSnapshotPlaceholderManifest{};
    // Keys of neither table are skipped with their value, as the full reader skips them.
    const TopField top = [&](std::string_view key, const Scalar& value) {
        if (key == "schema_version")
            return set_u32(head.schema_version, value);
        if (key == "workspace_id")
            set_text(head.workspace_id, value);
        else if (key == "snapshot_id")
            set_text(head.snapshot_id, value);
        else if (key == "object_count")
            return set_u64(head.object_count, value);
        else if (key == "file_contents_materialized")
            return set_bool(head.file_contents_materialized, value);
        else if (key == "secret_values_materialized")
            return set_bool(head.secret_values_materialized, value);
        return true;
    };
    const ItemFields item = [&](const Fields& fields) {
        SnapshotEntryView entry;
        bool has_path = false;
        for (const auto& [name, value] : fields) {
            if (name == "path") {
                set_text(entry.path, value);
                has_path = true;
            } else if (name == "size") {
                if (!is_null_word(value)) {
                    std::uint64_t size = 0;
                    if (!set_u64(size, value))
                        return false;
                    entry.size = size;
                }
            } else if (name == "sha256") {
                entry.sha256 = optional_text(value);
            }
        }
        if (!has_path)
            return false;
        each(entry);
        return true;
    };
    bool listed = false;
    return read_document(input, "entries", top, item, listed);
}

QuickRead quick_read_object_manifest(ManifestInput& input,
                                     CloudObjectPlaceholderManifest& head,
                                     const std::function<void(const ObjectEntryView&)>& each) {
    head = CloudObjectPlaceholderManifest{};
    static constexpr std::array<std::string_view, 6> k_top = {"schema_version",
                                                              "workspace_id",
                                                              "manifest_count",
                                                              "manifests",
                                                              "file_contents_materialized",
                                                              "secret_values_materialized"};
    static constexpr std::array<std::string_view, 10> k_entry = {"path",
                                                                 "provider",
                                                                 "bucket",
                                                                 "object_key",
                                                                 "sha256",
                                                                 "size",
                                                                 "source_snapshot_id",
                                                                 "source_path",
                                                                 "updated_by_device",
                                                                 "updated_at"};
    // Every field but the two sources is required.
    constexpr unsigned k_entry_required = 0x3ffu & ~(1u << 6) & ~(1u << 7);
    unsigned top_seen = 0;
    const TopField top = [&](std::string_view key, const Scalar& value) {
        bool ok = true;
        if (key == "schema_version")
            ok = set_u32(head.schema_version, value);
        else if (key == "workspace_id")
            set_text(head.workspace_id, value);
        else if (key == "manifest_count")
            ok = set_u64(head.manifest_count, value);
        else if (key == "file_contents_materialized")
            ok = set_bool(head.file_contents_materialized, value);
        else if (key == "secret_values_materialized")
            ok = set_bool(head.secret_values_materialized, value);
        for (std::size_t i = 0; i < k_top.size(); ++i)
            if (k_top[i] == key)
                top_seen |= 1u << i;
        return ok;
    };
    const ItemFields item = [&](const Fields& fields) {
        ObjectEntryView entry;
        unsigned seen = 0;
        for (const auto& [name, value] : fields) {
            std::size_t index = k_entry.size();
            for (std::size_t i = 0; i < k_entry.size() && index == k_entry.size(); ++i)
                if (k_entry[i] == name)
                    index = i;
            bool ok = true;
            switch (index) {
            case 0:
                set_text(entry.path, value);
                break;
            case 1:
                set_text(entry.provider, value);
                break;
            case 2:
                set_text(entry.bucket, value);
                break;
            case 3:
                set_text(entry.object_key, value);
                break;
            case 4:
                set_text(entry.sha256, value);
                break;
            case 5:
                ok = set_u64(entry.size, value);
                break;
            case 6:
                entry.source_snapshot_id = optional_text(value);
                break;
            case 7:
                entry.source_path = optional_text(value);
                break;
            case 8:
                set_text(entry.updated_by_device, value);
                break;
            case 9:
                if (const auto at = signed_value(value))
                    entry.updated_at = *at;
                else
                    ok = false;
                break;
            default:
                continue; // a key of neither table
            }
            if (!ok)
                return false;
            seen |= 1u << index;
        }
        if ((seen & k_entry_required) != k_entry_required)
            return false;
        each(entry);
        return true;
    };
    bool listed = false;
    auto read = read_document(input, "manifests", top, item, listed);
    if (read && !(listed && (top_seen | (1u << 3)) == 0x3fu))
        return QuickRead{.read = false, .line = read.line};
    return read;
}

QuickRead quick_read_snapshot_manifest(std::string_view text,
                                       CloudSnapshotPlaceholderManifest& head,
                                       const std::function<void(const SnapshotEntryView&)>& each) {
    ManifestInput input(text);
    return quick_read_snapshot_manifest(input, head, each);
}

QuickRead quick_read_object_manifest(std::string_view text,
                                     CloudObjectPlaceholderManifest& head,
                                     const std::function<void(const ObjectEntryView&)>& each) {
    ManifestInput input(text);
    return quick_read_object_manifest(input, head, each);
}

CloudSnapshotPlaceholderEntry owned_entry(const SnapshotEntryView& v) {
    return CloudSnapshotPlaceholderEntry{.path = std::string(v.path),
                                         .size = v.size,
                                         .sha256 = v.sha256 ? std::optional<std::string>(*v.sha256)
                                                            : std::nullopt};
}

CloudObjectPlaceholderEntry owned_entry(const ObjectEntryView& v) {
    const auto text = [](const std::optional<std::string_view>& t) {
        return t ? std::optional<std::string>(*t) : std::nullopt;
    };
    return CloudObjectPlaceholderEntry{.path = std::string(v.path),
                                       .provider = std::string(v.provider),
                                       .bucket = std::string(v.bucket),
                                       .object_key = std::string(v.object_key),
                                       .sha256 = std::string(v.sha256),
                                       .size = v.size,
                                       .source_snapshot_id = text(v.source_snapshot_id),
                                       .source_path = text(v.source_path),
                                       .updated_by_device = std::string(v.updated_by_device),
                                       .updated_at = v.updated_at};
}

SnapshotEntryView entry_view(const CloudSnapshotPlaceholderEntry& e) {
    return SnapshotEntryView{.path = e.path,
                             .size = e.size,
                             .sha256 = e.sha256 ? std::optional<std::string_view>(*e.sha256)
                                                : std::nullopt};
}

ObjectEntryView entry_view(const CloudObjectPlaceholderEntry& e) {
    const auto text = [](const std::optional<std::string>& t) {
        return t ? std::optional<std::string_view>(*t) : std::nullopt;
    };
    return ObjectEntryView{.path = e.path,
                           .provider = e.provider,
                           .bucket = e.bucket,
                           .object_key = e.object_key,
                           .sha256 = e.sha256,
                           .size = e.size,
                           .source_snapshot_id = text(e.source_snapshot_id),
                           .source_path = text(e.source_path),
                           .updated_by_device = e.updated_by_device,
                           .updated_at = e.updated_at};
}

} // namespace zorvel::vfs::detail
