#include "vfs/manifest_reader_detail.hpp"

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

// A value as written (a view of the source) or, when escapes were decoded, its own copy.
struct Scalar {
    bool quoted = false;
    bool decoded = false;
    std::string_view raw{};
    std::string owned{};

    [[nodiscard]] std::string_view text() const { return decoded ? owned : raw; }
};

using Fields = std::vector<std::pair<std::string_view, Scalar>>;

// Bytes the quick road never takes: control characters other than the line feed, DEL,
// C1 controls, what YAML reads as a line break or a byte-order mark (U+0085 is one of the
// C1s; U+2028, U+2029, U+FEFF), and the two non-characters U+FFFE and U+FFFF.
bool only_plain_bytes(std::string_view text) {
    constexpr std::uint64_t k_ones = 0x0101010101010101ULL;
    constexpr std::uint64_t k_highs = 0x8080808080808080ULL;
    for (std::size_t i = 0; i < text.size(); ++i) {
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
        if ((c < 0x20 && c != '\n') || c == 0x7f)
            return false;
        const auto at = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        if (c == 0xc2 && at(1) >= 0x80 && at(1) <= 0x9f)
            return false;
        if (c == 0xe2 && at(1) == 0x80 && (at(2) == 0xa8 || at(2) == 0xa9))
            return false;
        if (c == 0xef && ((at(1) == 0xbb && at(2) == 0xbf) || (at(1) == 0xbf && at(2) >= 0xbe)))
            return false; // a byte-order mark, or U+FFFE / U+FFFF
    }
    return true;
}

constexpr bool is_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_key_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A plain scalar is taken only when it cannot start an indicator, a comment, a mapping
// value or a flow collection.
bool plain_first(unsigned char c) {
    return is_alnum(c) || c == '_' || c == '/' || c == '.' || c == '~' || c >= 0x80;
}

// After the first character quotes and backslashes are plain text too; looked up in a
// table, as every byte of every plain value passes here.
constexpr std::array<bool, 256> k_plain_rest = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = is_alnum(static_cast<unsigned char>(c)) || c >= 0x80 || c == ' ';
    for (char allowed : std::string_view("_./+=,%~()$^-\"'\\"))
        table[static_cast<unsigned char>(allowed)] = true;
    return table;
}();

bool plain_rest(unsigned char c) {
    return k_plain_rest[c];
}

bool safe_code_point(std::uint32_t cp) {
    return cp >= 0x20 && !(cp >= 0x7f && cp <= 0x9f) && !(cp >= 0xd800 && cp <= 0xdfff)
           && cp != 0x2028 && cp != 0x2029 && cp != 0xfeff && cp != 0xfffe && cp != 0xffff
           && cp <= 0x10ffff;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

std::optional<std::uint32_t> hex_value(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
        std::uint32_t d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + d;
    }
    return value;
}

bool only_spaces(std::string_view rest) {
    return rest.find_first_not_of(' ') == std::string_view::npos;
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
        const auto cp = hex_value(s.substr(i + 2, width));
        if (!cp || !safe_code_point(*cp))
            return std::nullopt;
        append_utf8(text, *cp);
        i += 2 + width;
    }
    used = i + 1;
    return out;
}

std::optional<Scalar> single_quoted_at(std::string_view s, std::size_t& used) {
    Scalar out{.quoted = true, .decoded = true};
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

// A quoted scalar that is the rest of its line.
std::optional<Scalar> quoted_line(std::string_view s, bool double_quotes) {
    std::size_t used = 0;
    auto out = double_quotes ? double_quoted_at(s, used) : single_quoted_at(s, used);
    if (!out || !only_spaces(s.substr(used)))
        return std::nullopt;
    return out;
}

// The value after `key:`; an empty one is a plain empty scalar.
std::optional<Scalar> value_of(std::string_view rest) {
    if (!rest.empty() && rest.front() != ' ')
        return std::nullopt;
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return Scalar{};
    rest.remove_prefix(start);
    if (rest.front() == '"' || rest.front() == '\'')
        return quoted_line(rest, rest.front() == '"');
    // A leading '-' is text (a negative number, a name) only when no space follows it.
    const bool dash = rest.front() == '-' && rest.size() > 1 && rest[1] != ' ';
    if (!dash && !plain_first(static_cast<unsigned char>(rest.front())))
        return std::nullopt;
    for (char c : rest)
        if (!plain_rest(static_cast<unsigned char>(c)))
            return std::nullopt;
    while (rest.back() == ' ')
        rest.remove_suffix(1);
    return Scalar{.quoted = false, .raw = rest};
}

// `key: value` with a lower-case key; absent for any other line.
std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && is_key_char(static_cast<unsigned char>(line[i])))
        ++i;
    if (i == 0 || i >= line.size() || line[i] != ':')
        return std::nullopt;
    return std::pair{line.substr(0, i), line.substr(i + 1)};
}

std::size_t indent_of(std::string_view line) {
    const auto first = line.find_first_not_of(' ');
    return first == std::string_view::npos ? line.size() : first;
}

bool starts_item(std::string_view line, std::size_t indent) {
    return line.size() > indent + 2 && indent_of(line) == indent && line[indent] == '-'
           && line[indent + 1] == ' '
           && (is_key_char(static_cast<unsigned char>(line[indent + 2]))
               || line[indent + 2] == '{');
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

// The text line by line; the current line's end is found once.
class Lines {
public:
    explicit Lines(std::string_view text)
        : text_(text) {
        find_end();
    }

    [[nodiscard]] bool done() const { return pos_ >= text_.size(); }

    [[nodiscard]] std::string_view peek() const { return text_.substr(pos_, end_ - pos_); }

    void next() {
        pos_ = end_ < text_.size() ? end_ + 1 : text_.size();
        find_end();
    }

    // To the line starting at `pos`.
    void seek(std::size_t pos) {
        pos_ = std::min(pos, text_.size());
        find_end();
    }

private:
    void find_end() {
        const auto end = text_.find('\n', pos_);
        end_ = end == std::string_view::npos ? text_.size() : end;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

using TopField = std::function<bool(std::string_view, const Scalar&)>;
using ItemFields = std::function<bool(const Fields&)>;

// Flow collections: `{path: a, size: 1}` items, or a whole `[{...}, {...}]` sequence over
// as many lines as it likes. Keys as in the block form, `: ` after each, values one-line
// scalars that ',' or '}' ends; an empty value, a trailing comma, a comment or a line that
// does not start with a space declines.
class Flow {
public:
    Flow(std::string_view text, std::size_t at)
        : text_(text)
        , at_(at) {}

    [[nodiscard]] std::size_t at() const { return at_; }

    // Spaces, and with `lines` line feeds, each followed by an indented line.
    bool skip(bool lines) {
        for (;;) {
            while (at_ < text_.size() && text_[at_] == ' ')
                ++at_;
            if (!lines || at_ >= text_.size() || text_[at_] != '\n')
                return true;
            ++at_;
            if (at_ >= text_.size() || text_[at_] != ' ')
                return false;
        }
    }

    [[nodiscard]] bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

    [[nodiscard]] bool rest_of_line_blank() const { return only_spaces(line_rest()); }

    // The mapping at '{'.
    std::optional<Fields> mapping(bool lines) {
        ++at_;
        if (!skip(lines))
            return std::nullopt;
        Fields fields;
        for (;;) {
            std::size_t k = at_;
            while (k < text_.size() && is_key_char(static_cast<unsigned char>(text_[k])))
                ++k;
            if (k == at_ || k + 1 >= text_.size() || text_[k] != ':' || text_[k + 1] != ' ')
                return std::nullopt;
            const std::string_view key = text_.substr(at_, k - at_);
            for (const auto& [name, value] : fields)
                if (name == key)
                    return std::nullopt;
            at_ = k + 2;
            skip(false);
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

    // The sequence at '[', each item a mapping.
    bool sequence(const std::function<bool(const Fields&)>& item) {
        ++at_;
        if (!skip(true))
            return false;
        if (peek(']')) {
            ++at_;
            return true;
        }
        for (;;) {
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
    // The end of the current line is looked for once per line, never per value: a whole
    // sequence may stand on one line of many megabytes.
    [[nodiscard]] std::string_view line_rest() const {
        if (line_end_ < at_ || line_end_ == std::string_view::npos)
            line_end_ = std::min(text_.find('\n', at_), text_.size());
        return text_.substr(at_, line_end_ - at_);
    }

    std::optional<Scalar> scalar() {
        const std::string_view rest = line_rest();
        if (rest.empty())
            return std::nullopt;
        if (rest.front() == '"' || rest.front() == '\'') {
            std::size_t used = 0;
            auto out =
                rest.front() == '"' ? double_quoted_at(rest, used) : single_quoted_at(rest, used);
            if (out)
                at_ += used;
            return out;
        }
        const bool dash = rest.front() == '-' && rest.size() > 1 && rest[1] != ' ';
        if (!dash && !plain_first(static_cast<unsigned char>(rest.front())))
            return std::nullopt;
        std::size_t n = 0;
        for (; n < rest.size() && rest[n] != ',' && rest[n] != '}'; ++n)
            if (!plain_rest(static_cast<unsigned char>(rest[n])))
                return std::nullopt;
        std::string_view raw = rest.substr(0, n);
        while (!raw.empty() && raw.back() == ' ')
            raw.remove_suffix(1);
        at_ += n;
        return Scalar{.quoted = false, .raw = raw};
    }

    std::string_view text_;
    std::size_t at_ = 0;
    mutable std::size_t line_end_ = std::string_view::npos;
};

// The items of a block sequence; `lines` stands on its first item.
bool read_items(Lines& lines, const ItemFields& item) {
    const std::size_t indent = indent_of(lines.peek());
    Fields fields;
    while (!lines.done() && starts_item(lines.peek(), indent)) {
        fields.clear();
        if (lines.peek()[indent + 2] == '{') {
            // `- {path: a, size: 1}`: the whole item on its line, nothing below it.
            Flow flow(lines.peek(), indent + 2);
            auto flow_fields = flow.mapping(false);
            if (!flow_fields || !flow.rest_of_line_blank())
                return false;
            lines.next();
            if (!lines.done() && !lines.peek().empty() && indent_of(lines.peek()) > indent)
                return false;
            if (!item(*flow_fields))
                return false;
            continue;
        }
        if (!add_field(fields, lines.peek().substr(indent + 2)))
            return false;
        lines.next();
        while (!lines.done()) {
            const std::string_view line = lines.peek();
            if (line.empty() || indent_of(line) != indent + 2)
                break;
            if (!add_field(fields, line.substr(indent + 2)))
                return false;
            lines.next();
        }
        if (!item(fields))
            return false;
    }
    // What follows is the next top-level key or the end; anything else is not this form.
    return lines.done()
           || (!lines.peek().empty() && lines.peek().front() != ' ' && lines.peek().front() != '-');
}

bool read_document(std::string_view text,
                   std::string_view sequence_key,
                   const TopField& top,
                   const ItemFields& item,
                   bool& sequence_seen) {
    sequence_seen = false;
    if (text.empty() || !only_plain_bytes(text))
        return false;
    Lines lines(text);
    std::vector<std::string_view> seen;
    while (!lines.done()) {
        const std::string_view line = lines.peek();
        const auto kv = split_key(line);
        if (!kv)
            return false;
        for (const auto& key : seen)
            if (key == kv->first)
                return false;
        seen.push_back(kv->first);
        lines.next();
        if (kv->first != sequence_key) {
            const auto value = value_of(kv->second);
            if (!value || !top(kv->first, *value))
                return false;
            continue;
        }
        sequence_seen = true;
        const std::string_view rest = kv->second;
        const auto start = rest.find_first_not_of(' ');
        const std::string_view shown =
            start == std::string_view::npos ? std::string_view{} : rest.substr(start);
        if (shown.starts_with("[]") && only_spaces(shown.substr(2)))
            continue;
        if (shown.starts_with('[')) {
            Flow flow(text, static_cast<std::size_t>(shown.data() - text.data()));
            if (!flow.sequence(item) || !flow.rest_of_line_blank())
                return false;
            const auto end = text.find('\n', flow.at());
            lines.seek(end == std::string_view::npos ? text.size() : end + 1);
            if (!lines.done() && (lines.peek().empty() || lines.peek().front() == ' '))
                return false;
            continue;
        }
        if (!shown.empty())
            return false;
        // An empty value reads as an empty sequence; otherwise its items follow.
        if (lines.done())
            continue;
        const std::string_view first = lines.peek();
        if (!starts_item(first, indent_of(first))) {
            if (first.empty() || first.front() == ' ' || first.front() == '-')
                return false;
            continue;
        }
        if (!read_items(lines, item))
            return false;
    }
    return true;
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

bool quick_read_snapshot_manifest(std::string_view text,
                                  CloudSnapshotPlaceholderManifest& head,
                                  const std::function<void(const SnapshotEntryView&)>& each) {
    head = CloudSnapshotPlaceholderManifest{};
    const TopField top = [&](std::string_view key, const Scalar& value) {
        if (key == "schema_version")
            return set_u32(head.schema_version, value);
        if (key == "workspace_id") {
            set_text(head.workspace_id, value);
            return true;
        }
        if (key == "snapshot_id") {
            set_text(head.snapshot_id, value);
            return true;
        }
        if (key == "object_count")
            return set_u64(head.object_count, value);
        if (key == "file_contents_materialized")
            return set_bool(head.file_contents_materialized, value);
        if (key == "secret_values_materialized")
            return set_bool(head.secret_values_materialized, value);
        return false;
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
            } else {
                return false;
            }
        }
        if (!has_path)
            return false;
        each(entry);
        return true;
    };
    bool listed = false;
    return read_document(text, "entries", top, item, listed);
}

bool quick_read_object_manifest(std::string_view text,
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
        else
            return false;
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
            for (std::size_t i = 0; i < k_entry.size(); ++i)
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
                return false;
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
    if (!read_document(text, "manifests", top, item, listed))
        return false;
    return listed && (top_seen | (1u << 3)) == 0x3fu;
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
