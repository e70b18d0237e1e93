// The one decoding of file names lists show: any bytes at all give valid UTF-8 that reads
// back to exactly those bytes, so two names never show alike.
#include "fuzz_targets.hpp"

#include <zorvel/support/text.hpp>

#include <optional>
#include <string>

namespace larkspan::fuzz {
namespace {

// Reads a shown name back to its bytes; nothing when it is no form `escaped_name` writes.
std::optional<std::string> read_back(std::string_view shown) {
    if (shown.find('\\') == std::string_view::npos)
        return std::string(shown);
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            out += shown[i];
        } else if (i + 1 < shown.size() && shown[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < shown.size() && shown[i + 1] == 'x' && hex(shown[i + 2]) >= 0
                   && hex(shown[i + 3]) >= 0) {
            out += static_cast<char>(hex(shown[i + 2]) << 4 | hex(shown[i + 3]));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

int file_name(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string shown = zorvel::text::escaped_name(name);
    if (!zorvel::text::is_valid_utf8(shown))
        property_broken("a shown name is not UTF-8");
    if (zorvel::text::is_valid_utf8(name)) {
        if (shown != name)
            property_broken("a UTF-8 name is not shown as itself");
    } else if (read_back(shown) != std::string(name)) {
        property_broken("an escaped name does not read back to its bytes");
    }
    return 0;
}

} // namespace larkspan::fuzz
