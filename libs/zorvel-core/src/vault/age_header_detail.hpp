// Reading and writing the text header of an age file.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::vault::detail {

inline constexpr std::string_view k_version_line = "age-encryption.org/v1";

struct Stanza {
    std::vector<std::string> args; // args[0] is the recipient type
    std::string body;              // decoded
};

struct Header {
    std::vector<Stanza> stanzas;
    std::string mac;                // decoded, 32 bytes
    std::size_t mac_input_size = 0; // the header bytes the MAC covers, up to "---"
    std::size_t payload_offset = 0; // first byte after the MAC line
};

// The header at the start of `file`, checked against every rule of the format that does
// not depend on a recipient type; the error is a short description.
[[nodiscard]] std::expected<Header, std::string> parse_header(std::string_view file);

// The header text up to and including "---", ready for the MAC.
[[nodiscard]] std::string write_header_without_mac(const std::vector<Stanza>& stanzas);

} // namespace zorvel::vault::detail
