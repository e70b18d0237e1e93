/*
 * Encrypts and decrypts values in the age format with a passphrase, on top of the primitives in
 * vault::detail. A random file key is sealed under a key that scrypt derives from the passphrase;
 * HKDF then turns the file key into a header MAC key and a payload key. The output is the header
 * with its MAC, a nonce and the sealed chunks, and decryption walks through them in that order.
 * Labels, nonces and chunk size must match in both directions, or authentication fails.
 */
#include "vault/age_crypto_detail.hpp"
#include "vault/age_header_detail.hpp"

#include <zorvel/support/base64.hpp>
#include <zorvel/vault/age.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zorvel::vault {

using namespace detail;

namespace {

constexpr std::size_t k_file_key_size = 16;
constexpr std::size_t k_salt_size = 16;
constexpr std::size_t k_payload_nonce_size = 16;
constexpr std::size_t k_chunk_size = 64 * 1024;
// Encryption cuts the plaintext by k_chunk_size and decryption cuts the file by this size, so a
// chunk and its tag stay together.
constexpr std::size_t k_sealed_chunk_size = k_chunk_size + k_tag_size;
constexpr std::string_view k_scrypt_label = "age-encryption.org/v1/scrypt";
constexpr std::string_view k_scrypt_type = "scrypt";

// A constant nonce fits here because each wrap key comes from a fresh random salt and seals a
// single file key. It must not be used with a key that seals more than one message.
std::string zero_nonce() {
    return std::string(k_aead_nonce_size, '\0');
}

// STREAM nonce: an 11-byte big-endian chunk counter and the last-chunk flag.
std::string chunk_nonce(std::uint64_t counter, bool last) {
    std::string nonce(k_aead_nonce_size, '\0');
    // The low byte goes to index 10 and higher ones to its left; 64 bits reach down to index 3, so
    // 0 to 2 stay zero. Counter 258 sets byte 10 to 2 and byte 9 to 1.
    for (int i = 10; i >= 3 && counter != 0; --i) {
        nonce[static_cast<std::size_t>(i)] = static_cast<char>(counter & 0xff);
        counter >>= 8;
    }
    // With the flag in the nonce, a file cut at a chunk boundary is noticed: the chunk that is now
    // last was sealed with flag 0 but is opened with flag 1.
    nonce[11] = last ? '\x01' : '\x00';
    return nonce;
}

std::string scrypt_salt(std::string_view salt) {
    std::string out(k_scrypt_label);
    out += salt;
    return out;
}

// A work factor as the format writes it: decimal, no sign, no leading zero.
std::optional<int> parse_work_factor(std::string_view text) {
    // Two digits at most keep the sum far from overflow. "18" gives 1 and then 18, while "08" and
    // "100" are refused. The upper limit is applied by the caller.
    if (text.empty() || text.size() > 2 || text[0] == '0')
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::unexpected<AgeDecryptError> decrypt_fail(AgeFailure failure, std::string detail) {
    return std::unexpected(AgeDecryptError{failure, std::move(detail)});
}

std::unexpected<ZorvelError> encrypt_fail(std::string_view stage, std::string_view text) {
    return fail(ZorvelError::vault(std::string(stage) + ": " + std::string(text)));
}

constexpr std::string_view k_start = "failed to start encryption";
constexpr std::string_view k_write = "failed to write encrypted value";
constexpr std::string_view k_finish = "failed to finish encryption";

// Opens the chunks in order and returns text only once the final one has verified; a failure on
// the way drops what was opened before it.
std::expected<std::string, AgeDecryptError> decrypt_payload(std::string_view payload_key,
                                                            std::string_view sealed) {
    if (sealed.empty())
        return decrypt_fail(AgeFailure::PayloadFailure, "payload has no chunk");
    std::string plaintext;
    // Slightly more than needed, as the tags are counted too, so the string does not reallocate
    // and leave copies of plaintext in freed memory.
    plaintext.reserve(sealed.size());
    std::size_t offset = 0;
    for (std::uint64_t counter = 0;; ++counter) {
        const std::size_t left = sealed.size() - offset;
        // Whatever fits in one sealed chunk is the last one; a full chunk may be last too.
        const bool last = left <= k_sealed_chunk_size;
        // With 16-byte tags a sealed chunk has 65552 bytes. An input of 65572 splits into 65552
        // and a last chunk of 20, while one of exactly 65552 is a single last chunk.
        const std::size_t size = last ? left : k_sealed_chunk_size;
        if (size < k_tag_size)
            return decrypt_fail(AgeFailure::PayloadFailure, "payload chunk is truncated");
        auto chunk =
            aead_open(payload_key, chunk_nonce(counter, last), sealed.substr(offset, size));
        if (!chunk)
            return decrypt_fail(AgeFailure::PayloadFailure,
                                last ? "final payload chunk does not verify"
                                     : "payload chunk does not verify");
        // An empty last chunk is accepted only as the first chunk, where it stands for an empty
        // value. After a full chunk it would be a second encoding of the same plaintext.
        if (last && chunk->empty() && counter > 0)
            return decrypt_fail(AgeFailure::PayloadFailure, "final payload chunk is empty");
        plaintext += *chunk;
        offset += size;
        if (last)
            break;
    }
    return plaintext;
}

} // namespace

std::string_view age_failure_name(AgeFailure failure) {
    switch (failure) {
    case AgeFailure::HeaderFailure:
        return "header failure";
    case AgeFailure::NoMatch:
        return "no match";
    case AgeFailure::HmacFailure:
        return "HMAC failure";
    case AgeFailure::PayloadFailure:
        return "payload failure";
    }
    // Reached only by a value outside the named cases.
    return "header failure";
}

Result<std::string>
encrypt_value(std::string_view value, std::string_view passphrase, const EncryptOptions& options) {
    // The factor is the base-2 logarithm of scrypt's N and ends up as a shift count in scrypt_key,
    // so it is bounded before use.
    if (options.work_factor < 1 || options.work_factor > k_max_work_factor)
        return encrypt_fail(k_start, "scrypt work factor out of range");
    // All three are drawn anew on each call, so encrypting the same value twice with one
    // passphrase gives different output.
    auto file_key_bytes = random_bytes(k_file_key_size);
    auto salt = random_bytes(k_salt_size);
    auto nonce = random_bytes(k_payload_nonce_size);
    if (!file_key_bytes || !salt || !nonce)
        return encrypt_fail(k_start,
                            !file_key_bytes ? file_key_bytes.error()
                            : !salt         ? salt.error()
                                            : nonce.error());
    const SecretString file_key(*file_key_bytes);
    // The ordinary string would leave the key in freed memory, so it is wiped once the
    // SecretString holds its copy.
    wipe(*file_key_bytes);

    // The passphrase lives only in wiped memory while the key is derived.
    const SecretString secret(passphrase);
    auto wrap_key = scrypt_key(secret.view(), scrypt_salt(*salt), options.work_factor);
    if (!wrap_key)
        return encrypt_fail(k_start, wrap_key.error());
    auto wrapped = aead_seal(wrap_key->view(), zero_nonce(), file_key.view());
    if (!wrapped)
        return encrypt_fail(k_start, wrapped.error());

    // Decryption reads these arguments by position: type, salt, work factor.
    const std::vector<Stanza> stanzas{Stanza{
        {std::string(k_scrypt_type), base64::encode(*salt), std::to_string(options.work_factor)},
        std::move(*wrapped)}};
    std::string out = write_header_without_mac(stanzas);
    // The MAC covers `out` as it stands at this point, so it must be computed before the space and
    // the MAC itself are appended.
    auto mac_key = hkdf_sha256(file_key.view(), "", "header");
    if (!mac_key)
        return encrypt_fail(k_start, mac_key.error());
    auto mac = hmac_sha256(mac_key->view(), out);
    if (!mac)
        return encrypt_fail(k_start, mac.error());
    out += ' ';
    out += base64::encode(*mac);
    out += '\n';

    auto payload_key = hkdf_sha256(file_key.view(), *nonce, "payload");
    if (!payload_key)
        return encrypt_fail(k_start, payload_key.error());
    // Rounds up: 65536 bytes make 1 chunk and 65537 make 2. An empty value counts as 1 because its
    // empty chunk still carries a tag.
    const std::size_t chunks = value.empty() ? 1 : (value.size() + k_chunk_size - 1) / k_chunk_size;
    out.reserve(out.size() + k_payload_nonce_size + value.size() + chunks * k_tag_size);
    out += *nonce;

    // An empty value is one empty final chunk; otherwise the last chunk may be full.
    std::size_t offset = 0;
    for (std::uint64_t counter = 0;; ++counter) {
        const std::size_t size = std::min(k_chunk_size, value.size() - offset);
        // A value of exactly 65536 bytes is last in the first round, so no empty chunk follows it;
        // decrypt_payload would refuse one.
        const bool last = offset + size == value.size();
        auto sealed =
            aead_seal(payload_key->view(), chunk_nonce(counter, last), value.substr(offset, size));
        if (!sealed)
            return encrypt_fail(last ? k_finish : k_write, sealed.error());
        out += *sealed;
        offset += size;
        if (last)
            break;
    }
    return out;
}

// Checks the stanza's form before the costly scrypt run, then opens the file key, verifies the
// header MAC and only then turns to the payload. The failure kind tells the caller which stage
// refused the file.
std::expected<std::string, AgeDecryptError> decrypt_with_passphrase(std::string_view file,
                                                                    std::string_view passphrase,
                                                                    const DecryptOptions& options) {
    auto header = parse_header(file);
    if (!header)
        return decrypt_fail(AgeFailure::HeaderFailure, std::move(header).error());

    // The scan looks at each stanza before judging, so a file without a scrypt stanza is NoMatch,
    // while scrypt beside other recipients is a header failure.
    const Stanza* scrypt = nullptr;
    for (const Stanza& stanza : header->stanzas) {
        if (stanza.args[0] == k_scrypt_type)
            scrypt = &stanza;
    }
    if (scrypt == nullptr)
        return decrypt_fail(AgeFailure::NoMatch, "file has no passphrase recipient");
    // A passphrase file must not be openable by anyone else as well.
    if (header->stanzas.size() != 1)
        return decrypt_fail(AgeFailure::HeaderFailure,
                            "a passphrase recipient must be the only recipient");
    if (scrypt->args.size() != 3)
        return decrypt_fail(AgeFailure::HeaderFailure, "scrypt stanza needs salt and work factor");
    const auto salt = base64::decode(scrypt->args[1]);
    if (!salt || salt->size() != k_salt_size)
        return decrypt_fail(AgeFailure::HeaderFailure, "scrypt salt is malformed");
    const auto work_factor = parse_work_factor(scrypt->args[2]);
    if (!work_factor)
        return decrypt_fail(AgeFailure::HeaderFailure, "scrypt work factor is malformed");
    // The file itself names this factor, and scrypt's memory doubles with each step, so the
    // caller's limit must apply before scrypt_key runs.
    if (*work_factor > options.max_work_factor)
        return decrypt_fail(AgeFailure::HeaderFailure, "scrypt work factor is too large");
    if (scrypt->body.size() != k_file_key_size + k_tag_size)
        return decrypt_fail(AgeFailure::HeaderFailure, "scrypt stanza body has the wrong size");

    const SecretString secret(passphrase);
    auto wrap_key = scrypt_key(secret.view(), scrypt_salt(*salt), *work_factor);
    if (!wrap_key)
        return decrypt_fail(AgeFailure::NoMatch, "passphrase key could not be derived");
    auto unwrapped = aead_open(wrap_key->view(), zero_nonce(), scrypt->body);
    // A wrong passphrase and an altered stanza body look alike here, so both are reported as
    // NoMatch.
    if (!unwrapped)
        return decrypt_fail(AgeFailure::NoMatch, "passphrase does not open the file");
    const SecretString file_key(*unwrapped);
    wipe(*unwrapped);

    auto mac_key = hkdf_sha256(file_key.view(), "", "header");
    if (!mac_key)
        return decrypt_fail(AgeFailure::HmacFailure, "header MAC key could not be derived");
    // The MAC is taken over the file's own bytes and not over a header written anew, so a change
    // that parsing would ignore still counts.
    auto mac = hmac_sha256(mac_key->view(), file.substr(0, header->mac_input_size));
    if (!mac || !equal_in_constant_time(*mac, header->mac))
        return decrypt_fail(AgeFailure::HmacFailure, "header MAC does not verify");

    const std::string_view rest = file.substr(header->payload_offset);
    if (rest.size() < k_payload_nonce_size)
        return decrypt_fail(AgeFailure::HeaderFailure, "payload nonce is missing");
    auto payload_key =
        hkdf_sha256(file_key.view(), rest.substr(0, k_payload_nonce_size), "payload");
    if (!payload_key)
        return decrypt_fail(AgeFailure::PayloadFailure, "payload key could not be derived");
    return decrypt_payload(payload_key->view(), rest.substr(k_payload_nonce_size));
}

} // namespace zorvel::vault
