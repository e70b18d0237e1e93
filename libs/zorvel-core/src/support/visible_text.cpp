/*
 * Makes text fit to show by testing each code point against a table of printable ranges. Both
 * public string functions share one UTF-8 walk and differ in what they do with a code point
 * outside the table: one writes a visible marker, the other drops it.
 */
#include <zorvel/support/text.hpp>
#include <zorvel/support/visible_text.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace zorvel::text {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

constexpr Range k_printable[] = {
#include "printable_ranges.inc"
};

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// Each code point of the text in order with its bytes, an ill-formed sequence read as U+FFFD.
template <class Each>
void each_code_point(std::string_view text, Each&& each) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t cp = decode_utf8(text, pos);
        const bool ok = cp == k_not_utf8 ? each(char32_t{0xFFFD}, k_replacement)
                                         : each(cp, text.substr(start, pos - start));
        if (!ok)
            return;
    }
}

// `⟨U+XXXX⟩`: upper-case hex, at least four digits.
std::string marker(char32_t cp) {
    std::string digits;
    // The digit count keeps zeros coming after the value runs out: 0x7 gives 0007, while 0x1F600
    // gives all five digits.
    for (auto v = static_cast<std::uint32_t>(cp); v != 0 || digits.size() < 4; v >>= 4)
        digits.insert(digits.begin(), "0123456789ABCDEF"[v & 0xF]);
    return "\u27E8U+" + digits + "\u27E9";
}

} // namespace

bool is_plainly_printable(char32_t cp) {
    // Finds the first range starting past cp, so only the one before it can hold cp. This needs
    // the table sorted by first, without overlaps.
    const auto* after = std::upper_bound(std::begin(k_printable),
                                         std::end(k_printable),
                                         cp,
                                         [](char32_t c, const Range& r) { return c < r.first; });
    return after != std::begin(k_printable) && cp <= std::prev(after)->last;
}

std::string visible_text(std::string_view text, std::size_t max_bytes) {
    std::string shown;
    each_code_point(text, [&](char32_t cp, std::string_view bytes) {
        const std::string piece = is_plainly_printable(cp) ? std::string(bytes) : marker(cp);
        // Stops at the first piece that does not fit, so no character or marker is cut. The
        // subtraction cannot wrap, as shown never outgrows max_bytes.
        if (piece.size() > max_bytes - shown.size())
            return false;
        shown += piece;
        return true;
    });
    return shown;
}

std::string printable_only(std::string_view text) {
    std::string kept;
    each_code_point(text, [&](char32_t cp, std::string_view bytes) {
        if (is_plainly_printable(cp))
            kept += bytes;
        return true;
    });
    return kept;
}

} // namespace zorvel::text
