// Verification of minisign-format signatures (Ed25519; the prehashed form signs the
// BLAKE2b-512 of the file), as the release build signs update packages.
#pragma once

#include <zorvel/error.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace larkspan::desktop::updates {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false; // "ED": the signed message is BLAKE2b-512 of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{}; // over signature and trusted comment
};

// The public-key file text (comment line, key line) or the key line alone.
[[nodiscard]] zorvel::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The updater configuration's form: the base64 encoding of the public-key file text.
[[nodiscard]] zorvel::Result<MinisignPublicKey>
decode_updater_public_key(std::string_view base64_text);

// The four-line signature file text.
[[nodiscard]] zorvel::Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The release feed's form: the base64 encoding of the signature file text.
[[nodiscard]] zorvel::Result<MinisignSignature>
decode_update_signature(std::string_view base64_text);

// Fails unless `signature` was made by `key` over the file's bytes and its trusted comment.
[[nodiscard]] zorvel::Result<void> verify_minisign_file(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature,
                                                        const std::filesystem::path& file);

} // namespace larkspan::desktop::updates
