// The age file reader: the header parser on its own, then the whole passphrase decryption
// with the scrypt work factor held low so each input stays quick.
#include "fuzz_targets.hpp"
#include "vault/age_header_detail.hpp"

#include <zorvel/vault/age.hpp>

#include <string_view>

namespace larkspan::fuzz {

int age_header(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    auto header = zorvel::vault::detail::parse_header(file);
    if (header) {
        if (header->mac.size() != 32)
            property_broken("a header MAC is not 32 bytes");
        if (header->mac_input_size >= header->payload_offset || header->payload_offset > size)
            property_broken("a header's offsets lie outside the file");
    }
    (void)zorvel::vault::decrypt_with_passphrase(file, "password", {.max_work_factor = 10});
    return 0;
}

} // namespace larkspan::fuzz
