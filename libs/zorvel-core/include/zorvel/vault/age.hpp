// The age version 1 file format in its binary form, with one scrypt passphrase recipient:
// what every local vault file holds.
#pragma once

#include <zorvel/error.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace zorvel::vault {

// log2 of scrypt's N for new files: the common default of age tools.
inline constexpr int k_default_work_factor = 18;
// The largest work factor a file may ask for when it is decrypted (4 GiB of memory).
inline constexpr int k_max_work_factor = 22;

struct EncryptOptions {
    // Tests lower it; anything from 1 to `k_max_work_factor`.
    int work_factor = k_default_work_factor;
};

// The value encrypted as a complete age file for `passphrase`, with a fresh file key,
// salt and payload nonce. Vault errors "failed to start encryption: {}", "failed to write
// encrypted value: {}" or "failed to finish encryption: {}" with the library's text.
[[nodiscard]] Result<std::string> encrypt_value(std::string_view value,
                                                std::string_view passphrase,
                                                const EncryptOptions& options = {});

// Why a file did not decrypt, in the classes the format's test vectors use.
enum class AgeFailure {
    HeaderFailure, // the header breaks the format, or the payload nonce is missing
    NoMatch,       // no scrypt recipient, or the passphrase does not unwrap the file key
    HmacFailure,   // the header MAC does not verify
    PayloadFailure // a chunk is malformed, fails to verify, or data follows the end
};

// "header failure", "no match", "HMAC failure" or "payload failure".
[[nodiscard]] std::string_view age_failure_name(AgeFailure failure);

struct AgeDecryptError {
    AgeFailure failure;
    std::string detail; // a fixed sentence; never key material or the passphrase

    bool operator==(const AgeDecryptError&) const = default;
};

struct DecryptOptions {
    int max_work_factor = k_max_work_factor;
};

// The plaintext of a binary age file whose only recipient is a scrypt stanza that
// `passphrase` unwraps. The header is parsed and its MAC verified before any payload is
// read; the payload is returned only when every chunk verified and nothing follows it.
[[nodiscard]] std::expected<std::string, AgeDecryptError> decrypt_with_passphrase(
    std::string_view file, std::string_view passphrase, const DecryptOptions& options = {});

} // namespace zorvel::vault
