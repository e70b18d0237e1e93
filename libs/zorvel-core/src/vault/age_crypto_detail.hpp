// The primitives of the age format, on OpenSSL 3's EVP interfaces. Byte buffers are
// std::string; failures carry OpenSSL's own error text and never any key material.
#pragma once

#include <zorvel/vault/secret.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zorvel::vault::detail {

template <class T>
using CryptoResult = std::expected<T, std::string>;

inline constexpr std::size_t k_key_size = 32;
inline constexpr std::size_t k_tag_size = 16;
inline constexpr std::size_t k_aead_nonce_size = 12;

[[nodiscard]] CryptoResult<std::string> random_bytes(std::size_t size);

// scrypt with r = 8, p = 1 and a 32-byte output; memory is allowed for N = 2^log_n.
[[nodiscard]] CryptoResult<SecretString>
scrypt_key(std::string_view passphrase, std::string_view salt, int log_n);

// HKDF-SHA-256 with a 32-byte output; an empty salt means no salt.
[[nodiscard]] CryptoResult<SecretString>
hkdf_sha256(std::string_view key, std::string_view salt, std::string_view info);

[[nodiscard]] CryptoResult<std::string> hmac_sha256(std::string_view key, std::string_view message);

// ChaCha20-Poly1305 with no associated data; the tag follows the ciphertext.
[[nodiscard]] CryptoResult<std::string>
aead_seal(std::string_view key, std::string_view nonce, std::string_view plaintext);

// Absent plaintext (an empty error text) when the tag does not verify.
[[nodiscard]] CryptoResult<std::string>
aead_open(std::string_view key, std::string_view nonce, std::string_view sealed);

// Overwrites a buffer that held key material.
void wipe(std::string& bytes);

[[nodiscard]] bool equal_in_constant_time(std::string_view a, std::string_view b);

} // namespace zorvel::vault::detail
