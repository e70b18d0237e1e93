#include "vfs/manifest_quick_yaml_detail.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::vfs::detail {

namespace {

// How far ahead of an entry (or a top-level line) its bytes are held: an entry longer than
// this is not the plain form. YAML's own reader looks no further ahead than this either.
constexpr std::size_t k_lookahead = 256 * 1024;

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
} // namespace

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

} // namespace zorvel::vfs::detail
