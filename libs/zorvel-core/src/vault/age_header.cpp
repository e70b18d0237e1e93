/*
 * Reads and writes the text header of an age file. parse_header pulls lines through a single
 * LineReader: the version line, then stanzas, each an argument line followed by its body, until
 * the MAC line ends the loop. The reader's offsets at that point give the range the MAC covers and
 * the start of the payload. write_header_without_mac lays out stanzas in the same form and stops
 * at "---", so the MAC can be computed over exactly that text and appended.
 */
#include "vault/age_header_detail.hpp"

#include <zorvel/support/base64.hpp>

#include <algorithm>
#include <optional>

namespace zorvel::vault::detail {

namespace {

constexpr std::size_t k_column_limit = 64;
constexpr std::size_t k_mac_size = 32;

// A cursor over text it does not own: the lines it returns are views into that text, which must
// outlive them.
class LineReader {
public:
    explicit LineReader(std::string_view text)
        : text_(text) {}

    // The next line without its "\n"; absent at the end of the text.
    std::optional<std::string_view> next() {
        const std::size_t end = text_.find('\n', pos_);
        // A last line without its "\n" counts as the end, so a header cut off in mid-line is
        // reported as truncated, not parsed.
        if (end == std::string_view::npos)
            return std::nullopt;
        line_start_ = pos_;
        const std::string_view line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return line;
    }

    [[nodiscard]] std::size_t line_start() const { return line_start_; }

    [[nodiscard]] std::size_t position() const { return pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_start_ = 0;
};

// Visible ASCII only. Space (32) is the separator, and bytes above 127 fail one of the two tests
// whether char is signed or not.
bool is_arg_char(char c) {
    return c >= 33 && c <= 126;
}

// Splits on single spaces, so a leading, trailing or doubled space gives an empty argument and is
// refused. An empty rest is refused too, which means a successful result holds at least args[0].
std::expected<std::vector<std::string>, std::string> split_args(std::string_view rest) {
    std::vector<std::string> args;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = rest.find(' ', start);
        const std::string_view arg = rest.substr(
            start, space == std::string_view::npos ? std::string_view::npos : space - start);
        if (arg.empty())
            return std::unexpected("stanza has an empty argument");
        for (const char c : arg) {
            if (!is_arg_char(c))
                return std::unexpected("stanza argument has an invalid character");
        }
        args.emplace_back(arg);
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    return args;
}

// Consumes lines up to and including the short one, leaving the reader at the next stanza or the
// MAC line. A 48-byte body encodes to exactly 64 characters, so an empty line must follow it.
std::expected<std::string, std::string> read_body(LineReader& reader) {
    std::string encoded;
    while (true) {
        const auto line = reader.next();
        if (!line)
            return std::unexpected("header is truncated in a stanza body");
        if (line->size() > k_column_limit)
            return std::unexpected("stanza body line is too long");
        for (const char c : *line) {
            if (base64::digit(c) < 0)
                return std::unexpected("stanza body is not unpadded base64");
        }
        encoded += *line;
        // A full line promises more; the body ends with the first short (maybe empty) line.
        if (line->size() < k_column_limit)
            break;
    }
    auto body = base64::decode(encoded);
    if (!body)
        return std::unexpected("stanza body is not canonical base64");
    return std::move(*body);
}

} // namespace

std::expected<Header, std::string> parse_header(std::string_view file) {
    LineReader reader(file);
    const auto version = reader.next();
    if (!version || *version != k_version_line)
        return std::unexpected("not an age version 1 file");

    Header header;
    while (true) {
        const auto line = reader.next();
        if (!line)
            return std::unexpected("header is truncated");
        if (line->starts_with("-> ")) {
            auto args = split_args(line->substr(3));
            if (!args)
                return std::unexpected(std::move(args).error());
            auto body = read_body(reader);
            if (!body)
                return std::unexpected(std::move(body).error());
            header.stanzas.push_back(Stanza{std::move(*args), std::move(*body)});
            continue;
        }
        if (line->starts_with("--- ")) {
            const std::string_view encoded = line->substr(4);
            auto mac = base64::decode(encoded);
            if (!mac || mac->size() != k_mac_size)
                return std::unexpected("header MAC line is malformed");
            header.mac = std::move(*mac);
            // The line starts at the first dash, so adding 3 covers "---" but not the space after
            // it, as write_header_without_mac does. With the MAC line at offset 100, the MAC
            // covers the first 103 bytes.
            header.mac_input_size = reader.line_start() + 3;
            // The reader already stands past the MAC line's "\n". Stopping here keeps the payload
            // from being read as lines.
            header.payload_offset = reader.position();
            break;
        }
        return std::unexpected("header line is neither a stanza nor the MAC");
    }
    if (header.stanzas.empty())
        return std::unexpected("header has no recipient stanza");
    return header;
}

std::string write_header_without_mac(const std::vector<Stanza>& stanzas) {
    std::string out(k_version_line);
    out += '\n';
    for (const Stanza& stanza : stanzas) {
        out += "->";
        for (const std::string& arg : stanza.args) {
            out += ' ';
            out += arg;
        }
        out += '\n';
        const std::string encoded = base64::encode(stanza.body);
        // The loop ends only after a chunk shorter than 64, which is the end mark read_body looks
        // for. An empty body writes one empty line, 64 characters write a full line and an empty
        // one, and 100 write 64 and 36.
        for (std::size_t pos = 0;; pos += k_column_limit) {
            const std::string_view chunk =
                std::string_view(encoded).substr(std::min(pos, encoded.size()), k_column_limit);
            out += chunk;
            out += '\n';
            if (chunk.size() < k_column_limit)
                break;
        }
    }
    out += "---";
    return out;
}

} // namespace zorvel::vault::detail
