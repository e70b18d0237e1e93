// The content test of a file: its bytes decoded as what they are (UTF-16/32, archives,
// compressed streams, notebooks), then judged as text in windows to the end.
#include "secret_content_detail.hpp"
#include "secret_text_detail.hpp"

#include <zorvel/support/secret_text.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvel::secrets {

namespace {

using detail::ContentKind;
using detail::DecodeBudget;

// A text is judged in windows of this size, each overlapping the last by enough to hold any
// one secret form whole (a key block's first lines, an assignment, a token).
constexpr std::size_t k_window = std::size_t{1} << 20;
constexpr std::size_t k_window_overlap = std::size_t{16} << 10;

// Up to the record bound a text is judged by every form; past it, to its end, by the forms
// of keys and tokens (armour, prefixes, JSON Web Tokens, webhooks), which cost a pass.
constexpr std::size_t k_every_form_bound = std::size_t{4} << 20;

bool starts_with_bytes(std::string_view bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && bytes.compare(0, magic.size(), magic) == 0;
}

// Bytes that are no text part words as a line end does, so a NUL or a binary header never
// hides what stands beside it; the rest is judged as it is. Whether the bytes are binary
// (more than one in a hundred no text): a program or an image is judged by the forms a key
// or token has, not by how random its bytes look.
// Each byte as the text shows it, and folded to lower case; a table answers both in one pass.
struct ByteTables {
    std::array<char, 256> shown{};
    std::array<char, 256> folded{};
    std::array<std::uint8_t, 256> other{};
};

constexpr ByteTables k_byte_tables = [] {
    ByteTables out{};
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool other = b < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f';
        out.shown[static_cast<std::size_t>(b)] = other ? '\n' : c;
        out.folded[static_cast<std::size_t>(b)] = detail::fold_ascii(other ? '\n' : c);
        out.other[static_cast<std::size_t>(b)] = other ? 1 : 0;
    }
    return out;
}();

bool text_of_bytes(std::string_view bytes, std::string& out, std::string& lower) {
    out.resize(bytes.size());
    lower.resize(bytes.size());
    std::size_t control = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const auto b = static_cast<unsigned char>(bytes[at]);
        control += k_byte_tables.other[b];
        out[at] = k_byte_tables.shown[b];
        lower[at] = k_byte_tables.folded[b];
    }
    return control * 100 > out.size();
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 or UTF-32 text as UTF-8; a unit that is no character becomes a line end.
std::string transcoded(std::string_view bytes, ContentKind kind) {
    const bool wide = kind == ContentKind::utf32le || kind == ContentKind::utf32be;
    const bool big = kind == ContentKind::utf16be || kind == ContentKind::utf32be;
    const std::size_t unit = wide ? 4 : 2;
    const auto at = [&](std::size_t pos) {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < unit; ++k) {
            const auto b = static_cast<unsigned char>(bytes[pos + (big ? k : unit - 1 - k)]);
            value = (value << 8) | b;
        }
        return value;
    };
    std::string out;
    out.reserve(bytes.size() / unit);
    for (std::size_t pos = 0; pos + unit <= bytes.size(); pos += unit) {
        std::uint32_t cp = at(pos);
        if (!wide && cp >= 0xD800 && cp < 0xDC00 && pos + 2 * unit <= bytes.size()) {
            const std::uint32_t low = at(pos + unit);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                pos += unit;
            }
        }
        if (cp == 0xFEFF && pos == 0)
            continue;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) || (cp < 0x20 && cp != '\t' && cp != '\r'))
            cp = '\n';
        append_utf8(out, cp);
    }
    return out;
}

// UTF-16 or UTF-32 without a byte-order mark, told by where its NUL bytes stand: ASCII text
// in UTF-16LE has a NUL at every odd place, in UTF-32LE three in every four.
ContentKind wide_text_kind(std::string_view head) {
    const std::size_t n = std::min<std::size_t>(head.size(), 512) & ~std::size_t{3};
    if (n < 16)
        return ContentKind::plain;
    std::array<std::size_t, 4> nuls{};
    for (std::size_t i = 0; i < n; ++i)
        nuls[i % 4] += head[i] == '\0' ? 1 : 0;
    const std::size_t quarter = n / 4;
    const auto most = [&](std::size_t count) { return count * 10 >= quarter * 9; };
    const auto few = [&](std::size_t count) { return count * 10 <= quarter; };
    if (few(nuls[0]) && most(nuls[1]) && most(nuls[2]) && most(nuls[3]))
        return ContentKind::utf32le;
    if (most(nuls[0]) && most(nuls[1]) && most(nuls[2]) && few(nuls[3]))
        return ContentKind::utf32be;
    if (few(nuls[0]) && few(nuls[2]) && most(nuls[1]) && most(nuls[3]))
        return ContentKind::utf16le;
    if (most(nuls[0]) && most(nuls[2]) && few(nuls[1]) && few(nuls[3]))
        return ContentKind::utf16be;
    return ContentKind::plain;
}

// The text of every string of a notebook's JSON (its cells' sources and outputs), unescaped
// and one to a line, so a token split by `\n` escapes or written in a later output is whole.
std::string notebook_strings(std::string_view json) {
    std::string out;
    for (std::size_t at = 0; at < json.size(); ++at) {
        if (json[at] != '"')
            continue;
        for (++at; at < json.size() && json[at] != '"'; ++at) {
            if (json[at] != '\\' || at + 1 >= json.size()) {
                out += json[at];
                continue;
            }
            const char escape = json[++at];
            switch (escape) {
            case 'n':
            case 'r':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::uint32_t cp = 0;
                std::size_t k = 0;
                for (; k < 4 && at + 1 < json.size() && detail::is_hex_digit(json[at + 1]); ++k) {
                    const char c = json[++at];
                    cp = cp * 16 + static_cast<std::uint32_t>(
                                       c <= '9' ? c - '0' : detail::fold_ascii(c) - 'a' + 10);
                }
                append_utf8(out, cp < 0x20 || (cp >= 0xD800 && cp < 0xE000) ? '\n' : cp);
                break;
            }
            default:
                out += escape;
            }
        }
        out += '\n';
    }
    return out;
}

// The name gzip kept of the file it compressed (`gzip .env` keeps `.env`), when it kept one.
std::string_view gzip_original_name(std::string_view bytes) {
    if (bytes.size() < 10 || (static_cast<unsigned char>(bytes[3]) & 0x08U) == 0)
        return {};
    std::size_t at = 10;
    if ((static_cast<unsigned char>(bytes[3]) & 0x04U) != 0) {
        if (at + 2 > bytes.size())
            return {};
        at += 2 + (static_cast<unsigned char>(bytes[at]) | (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8));
    }
    if (at >= bytes.size())
        return {};
    const auto end = bytes.find('\0', at);
    if (end == std::string_view::npos || end - at > 4096)
        return {};
    return bytes.substr(at, end - at);
}

// Every window of a text, each with its overlap; the forms of a whole document count in the
// first one.
ContentSecret judge_text_windows(std::string_view text, bool whole) {
    std::string cleaned;
    std::string lower;
    for (std::size_t start = 0;; start += k_window - k_window_overlap) {
        const bool binary = text_of_bytes(text.substr(start, k_window), cleaned, lower);
        const auto found = detail::judge_text(
            cleaned, lower, whole && start == 0, binary || start >= k_every_form_bound);
        if (found != ContentSecret::none)
            return found;
        if (start + k_window >= text.size())
            return ContentSecret::none;
    }
}

} // namespace

namespace detail {

ContentKind content_kind(std::string_view head) {
    if (starts_with_bytes(head, "\x1f\x8b"))
        return ContentKind::gzip;
    if (head.size() >= 10 && starts_with_bytes(head, "BZh") && head[3] >= '1' && head[3] <= '9'
        && (head.compare(4, 6, "1AY&SY") == 0 || head.compare(4, 6, "\x17\x72\x45\x38\x50\x90") == 0))
        return ContentKind::bzip2;
    if (starts_with_bytes(head, std::string_view("\xFD" "7zXZ\0", 6)))
        return ContentKind::xz;
    if (starts_with_bytes(head, "PK\x03\x04") || starts_with_bytes(head, "PK\x05\x06"))
        return ContentKind::zip;
    if (head.size() >= 263 && head.compare(257, 5, "ustar") == 0)
        return ContentKind::tar;
    if (starts_with_bytes(head, std::string_view("\xFF\xFE\0\0", 4)))
        return ContentKind::utf32le;
    if (starts_with_bytes(head, std::string_view("\0\0\xFE\xFF", 4)))
        return ContentKind::utf32be;
    if (starts_with_bytes(head, "\xFF\xFE"))
        return ContentKind::utf16le;
    if (starts_with_bytes(head, "\xFE\xFF"))
        return ContentKind::utf16be;
    const auto wide = wide_text_kind(head);
    if (wide != ContentKind::plain)
        return wide;
    auto start = head.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos && head[start] == '{'
        && head.substr(0, 4096).find("\"cells\"") != std::string_view::npos)
        return ContentKind::notebook;
    return ContentKind::plain;
}

bool held_whole(ContentKind kind) {
    return kind != ContentKind::plain && kind != ContentKind::notebook;
}

ContentSecret judge_bytes(std::string_view bytes,
                          int depth,
                          DecodeBudget& budget,
                          const CredentialName& credential_name) {
    const ContentKind kind = content_kind(bytes);
    switch (kind) {
    case ContentKind::gzip:
    case ContentKind::bzip2:
    case ContentKind::xz: {
        if (depth >= k_nesting_bound)
            return ContentSecret::not_checked;
        if (kind == ContentKind::gzip && credential_name) {
            const auto name = gzip_original_name(bytes);
            if (!name.empty() && credential_name(name.substr(name.find_last_of("/\\") + 1)))
                return ContentSecret::credential_member;
        }
        std::string out;
        if (!decompressed(kind, bytes, budget, out))
            return ContentSecret::not_checked;
        return judge_bytes(out, depth + 1, budget, credential_name);
    }
    case ContentKind::zip:
    case ContentKind::tar:
        if (depth >= k_nesting_bound)
            return ContentSecret::not_checked;
        return judge_archive(kind, bytes, depth, budget, credential_name);
    case ContentKind::utf16le:
    case ContentKind::utf16be:
    case ContentKind::utf32le:
    case ContentKind::utf32be:
        return judge_text_windows(transcoded(bytes, kind), true);
    case ContentKind::notebook: {
        const auto found = judge_text_windows(bytes, true);
        if (found != ContentSecret::none)
            return found;
        return judge_text_windows(notebook_strings(bytes), false);
    }
    case ContentKind::plain:
        break;
    }
    if (starts_with_bytes(bytes, "\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    return judge_text_windows(bytes, true);
}

} // namespace detail

ContentScreen::ContentScreen(CredentialName credential_name)
    : credential_name_(std::move(credential_name)) {}

void ContentScreen::judge_window(std::string_view window) {
    std::string cleaned;
    std::string lower;
    const bool binary = text_of_bytes(window, cleaned, lower);
    found_ = detail::judge_text(cleaned, lower, first_window_, binary || judged_ >= k_every_form_bound);
    first_window_ = false;
}

void ContentScreen::push(std::string_view bytes) {
    if (decided())
        return;
    held_.append(bytes);
    if (!streaming_ && held_.size() > k_content_held_bound) {
        // Past the held bound an archive or a stream cannot be read to its end; a text is
        // judged window by window from here on.
        if (detail::held_whole(detail::content_kind(held_))) {
            found_ = ContentSecret::not_checked;
            std::string().swap(held_);
            return;
        }
        streaming_ = true;
    }
    while (streaming_ && !decided() && held_.size() >= k_window) {
        judge_window(std::string_view(held_).substr(0, k_window));
        held_.erase(0, k_window - k_window_overlap);
        judged_ += k_window - k_window_overlap;
    }
}

ContentSecret ContentScreen::finish() {
    if (!decided()) {
        if (streaming_) {
            if (held_.size() > k_window_overlap || first_window_)
                judge_window(held_);
        } else {
            DecodeBudget budget;
            found_ = detail::judge_bytes(held_, 0, budget, credential_name_);
        }
    }
    std::string().swap(held_);
    return found_;
}

ContentSecret content_secret(std::string_view content, const CredentialName& credential_name) {
    DecodeBudget budget;
    if (content.size() > k_content_held_bound && detail::held_whole(detail::content_kind(content)))
        return ContentSecret::not_checked;
    return detail::judge_bytes(content, 0, budget, credential_name);
}

std::string_view content_secret_reason(ContentSecret found) {
    switch (found) {
    case ContentSecret::private_key:
        return "content holds a private key";
    case ContentSecret::token:
        return "content holds a token";
    case ContentSecret::assigned_value:
        return "content holds a random-looking value assigned to a key";
    case ContentSecret::terraform_state:
        return "content is a Terraform state";
    case ContentSecret::kubernetes_secret:
        return "content is a Kubernetes Secret holding data";
    case ContentSecret::credential_member:
        return "content is an archive holding a credential file";
    case ContentSecret::not_checked:
        return "content not checked: it could not be read to its end within the screen's bounds";
    case ContentSecret::none:
        break;
    }
    return {};
}

} // namespace zorvel::secrets
