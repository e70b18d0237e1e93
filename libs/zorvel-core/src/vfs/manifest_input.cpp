#include "vfs/manifest_reader_detail.hpp"

#include <zorvel/support/text.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace zorvel::vfs::detail {

namespace {

// Bytes read from a source at a time.
constexpr std::size_t k_piece_bytes = 1 << 20;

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

} // namespace zorvel::vfs::detail
