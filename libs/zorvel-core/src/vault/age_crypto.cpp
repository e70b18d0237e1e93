/*
 * Wraps the OpenSSL calls the age code is built on: random bytes, scrypt, HKDF, HMAC and
 * ChaCha20-Poly1305. The two key derivations each fill a parameter list and share derive, which
 * returns the key in a SecretString. Contexts are created and freed within a call, so no cipher or
 * key state is carried over. Failures come back as text from OpenSSL's error queue or a fallback,
 * but sealed data that does not open gives an empty text.
 */
#include "vault/age_crypto_detail.hpp"

#include <array>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace zorvel::vault::detail {

namespace {

// One deleter with an overload per handle type, so Owned calls the matching OpenSSL free function
// on every early return.
struct KdfFree {
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }

    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }

    void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }

    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }

    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

template <class T>
using Owned = std::unique_ptr<T, KdfFree>;

// OpenSSL's queued error text, or `fallback` when the queue is empty.
std::string openssl_error(std::string_view fallback) {
    // Takes the oldest queued error and drops the rest; entries left behind would be reported as
    // the cause of a later, unrelated failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return std::string(fallback);
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    return buffer.data();
}

const unsigned char* bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* bytes(std::string& text) {
    return reinterpret_cast<unsigned char*>(text.data());
}

// OpenSSL's parameter constructors want a non-const pointer even for input. The result is for
// parameters that are only read and must not be written through.
void* mutable_ptr(std::string_view text) {
    return const_cast<char*>(text.data());
}

// The parameters hold pointers and not copies, so what they refer to must stay alive until this
// returns. The output length is k_key_size for either derivation.
CryptoResult<SecretString> derive(const char* name, OSSL_PARAM* params) {
    Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, name, nullptr));
    if (!kdf)
        return std::unexpected(openssl_error("key derivation is not available"));
    Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx)
        return std::unexpected(openssl_error("key derivation could not start"));
    // OpenSSL writes straight into the SecretString, so the key does not pass through an ordinary
    // string on its way out.
    SecretString out;
    out.resize(k_key_size);
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), k_key_size, params)
        <= 0)
        return std::unexpected(openssl_error("key derivation failed"));
    return out;
}

} // namespace

CryptoResult<std::string> random_bytes(std::size_t size) {
    std::string out(size, '\0');
    // RAND_bytes reports success as exactly 1. A size of zero skips the call and gives an empty
    // string.
    if (size > 0 && RAND_bytes(bytes(out), static_cast<int>(size)) != 1)
        return std::unexpected(openssl_error("random generator failed"));
    return out;
}

CryptoResult<SecretString>
scrypt_key(std::string_view passphrase, std::string_view salt, int log_n) {
    // log_n must be below 64 for the shift; callers check it against their limit first. With 18, n
    // is 262144 and the ceiling computed below comes to about 257 MiB.
    std::uint64_t n = std::uint64_t{1} << log_n;
    std::uint32_t r = 8;
    std::uint32_t p = 1;
    // OpenSSL's default ceiling (32 MiB) is below what age's usual work factors need:
    // V takes 128 * r * N bytes and B 128 * r * p more.
    std::uint64_t maxmem = 128 * std::uint64_t{r} * (n + 2 + p) + (std::uint64_t{1} << 20);
    // A non-null pointer even for an empty passphrase.
    static const char empty = '\0';
    void* pass = passphrase.empty() ? const_cast<char*>(&empty) : mutable_ptr(passphrase);
    // The list points at n, r, p and maxmem, so these locals have to outlive the derive call.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, pass, passphrase.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutable_ptr(salt), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
        OSSL_PARAM_construct_end(),
    };
    return derive(OSSL_KDF_NAME_SCRYPT, params);
}

CryptoResult<SecretString>
hkdf_sha256(std::string_view key, std::string_view salt, std::string_view info) {
    char digest[] = "SHA256";
    // Room for digest, key, salt, info and the end marker; without a salt the marker moves up to
    // the fourth slot.
    OSSL_PARAM params[5];
    std::size_t i = 0;
    params[i++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[i++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutable_ptr(key), key.size());
    // No salt is the same as an empty one: HMAC pads both to zeros.
    if (!salt.empty())
        params[i++] =
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutable_ptr(salt), salt.size());
    // The info text separates keys drawn from one input: age.cpp uses "header" for the MAC key and
    // "payload" for the payload key.
    params[i++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutable_ptr(info), info.size());
    params[i] = OSSL_PARAM_construct_end();
    return derive(OSSL_KDF_NAME_HKDF, params);
}

CryptoResult<std::string> hmac_sha256(std::string_view key, std::string_view message) {
    Owned<EVP_MAC> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac)
        return std::unexpected(openssl_error("HMAC is not available"));
    Owned<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx)
        return std::unexpected(openssl_error("HMAC could not start"));
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    // 32 bytes is the size of a SHA-256 digest, and a MAC of another length is treated as a
    // failure.
    std::string out(32, '\0');
    std::size_t out_len = 0;
    // The chain stops at the first step that fails, so no step runs on a context the one before it
    // did not prepare.
    if (EVP_MAC_init(ctx.get(), bytes(key), key.size(), params) != 1
        || EVP_MAC_update(ctx.get(), bytes(message), message.size()) != 1
        || EVP_MAC_final(ctx.get(), bytes(out), &out_len, out.size()) != 1 || out_len != 32)
        return std::unexpected(openssl_error("HMAC failed"));
    return out;
}

CryptoResult<std::string>
aead_seal(std::string_view key, std::string_view nonce, std::string_view plaintext) {
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::unexpected(openssl_error("cipher could not start"));
    // The ciphertext is as long as the plaintext, and the tag goes right behind it, where
    // aead_open expects it.
    std::string out(plaintext.size() + k_tag_size, '\0');
    int len = 0;
    int final_len = 0;
    // OpenSSL is given no key or nonce length and reads what the cipher needs, 32 and 12 bytes, so
    // callers must pass views at least that long. The tag can be fetched only after the final
    // step.
    if (EVP_EncryptInit_ex2(ctx.get(), EVP_chacha20_poly1305(), bytes(key), bytes(nonce), nullptr)
            != 1
        || EVP_EncryptUpdate(
               ctx.get(), bytes(out), &len, bytes(plaintext), static_cast<int>(plaintext.size()))
               != 1
        || EVP_EncryptFinal_ex(ctx.get(), bytes(out) + len, &final_len) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(),
                               EVP_CTRL_AEAD_GET_TAG,
                               static_cast<int>(k_tag_size),
                               bytes(out) + plaintext.size())
               != 1)
        return std::unexpected(openssl_error("encryption failed"));
    return out;
}

CryptoResult<std::string>
aead_open(std::string_view key, std::string_view nonce, std::string_view sealed) {
    // Without this test the subtraction below would wrap around for input shorter than a tag.
    if (sealed.size() < k_tag_size)
        return std::unexpected(std::string());
    const std::string_view body = sealed.substr(0, sealed.size() - k_tag_size);
    // A copy, because the control call that sets the tag takes a non-const pointer.
    std::string tag(sealed.substr(body.size()));
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::unexpected(openssl_error("cipher could not start"));
    std::string out(body.size(), '\0');
    int len = 0;
    int final_len = 0;
    // The update step writes plaintext before anything is verified. The tag has to be set before
    // the final step, which does the comparison and decides whether `out` may be returned.
    if (EVP_DecryptInit_ex2(ctx.get(), EVP_chacha20_poly1305(), bytes(key), bytes(nonce), nullptr)
            != 1
        || EVP_DecryptUpdate(
               ctx.get(), bytes(out), &len, bytes(body), static_cast<int>(body.size()))
               != 1
        || EVP_CIPHER_CTX_ctrl(
               ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(k_tag_size), bytes(tag))
               != 1
        || EVP_DecryptFinal_ex(ctx.get(), bytes(out) + len, &final_len) != 1) {
        // Unverified plaintext never leaves this function.
        OPENSSL_cleanse(out.data(), out.size());
        // A tag that does not match is an ordinary outcome, such as a wrong passphrase, so its
        // queue entries are dropped and the error text is left empty.
        ERR_clear_error();
        return std::unexpected(std::string());
    }
    return out;
}

// OPENSSL_cleanse is used because a plain memset just before the string is discarded could be
// optimized away. The string is empty afterwards.
void wipe(std::string& bytes) {
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

// CRYPTO_memcmp reads the same length from both sides, so sizes are compared first. Its running
// time does not depend on where the contents differ, though a difference in length returns early.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace zorvel::vault::detail
