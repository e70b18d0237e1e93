// libcrypto, loaded when first called instead of when the program starts: mapping it and
// applying its twenty thousand relocations is most of what a fresh larkspan-mcp spends before
// `main`, and `initialize` and `tools/list` need none of it. These definitions of the libcrypto
// functions the program uses forward to the real ones in libcrypto.so.3 (the system's copy,
// so its security updates still apply). When that library cannot be loaded every call fails
// the way libcrypto reports a failure (a null pointer or 0), so callers report an error.
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace {

void* library() {
    static void* const handle = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <class Fn>
Fn real(const char* name) {
    void* handle = library();
    return handle == nullptr ? nullptr : reinterpret_cast<Fn>(::dlsym(handle, name));
}

// Each function is looked up once; the static is initialised thread-safely.
#define ZORVEL_CRYPTO_REAL(name) static const auto fn = real<decltype(&::name)>(#name)

constexpr const char* k_not_loaded = "libcrypto could not be loaded";

} // namespace

extern "C" {

// Wiping needs no library: done here, so dropping a secret never loads libcrypto.
void OPENSSL_cleanse(void* ptr, size_t len) {
    ::explicit_bzero(ptr, len);
}

int CRYPTO_memcmp(const void* in_a, const void* in_b, size_t len) {
    ZORVEL_CRYPTO_REAL(CRYPTO_memcmp);
    if (fn != nullptr)
        return fn(in_a, in_b, len);
    // Without the library nothing was computed to compare; still constant in time.
    const auto* a = static_cast<const unsigned char*>(in_a);
    const auto* b = static_cast<const unsigned char*>(in_b);
    unsigned char diff = 0;
    for (size_t i = 0; i < len; ++i)
        diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
    return diff;
}

void ERR_clear_error(void) {
    ZORVEL_CRYPTO_REAL(ERR_clear_error);
    if (fn != nullptr)
        fn();
}

unsigned long ERR_get_error(void) {
    ZORVEL_CRYPTO_REAL(ERR_get_error);
    return fn != nullptr ? fn() : 0;
}

void ERR_error_string_n(unsigned long e, char* buf, size_t len) {
    ZORVEL_CRYPTO_REAL(ERR_error_string_n);
    if (fn != nullptr)
        fn(e, buf, len);
    else if (len > 0)
        std::snprintf(buf, len, "%s", k_not_loaded);
}

int RAND_bytes(unsigned char* buf, int num) {
    ZORVEL_CRYPTO_REAL(RAND_bytes);
    return fn != nullptr ? fn(buf, num) : 0;
}

const EVP_MD* EVP_sha256(void) {
    ZORVEL_CRYPTO_REAL(EVP_sha256);
    return fn != nullptr ? fn() : nullptr;
}

const EVP_CIPHER* EVP_chacha20_poly1305(void) {
    ZORVEL_CRYPTO_REAL(EVP_chacha20_poly1305);
    return fn != nullptr ? fn() : nullptr;
}

EVP_MD_CTX* EVP_MD_CTX_new(void) {
    ZORVEL_CRYPTO_REAL(EVP_MD_CTX_new);
    return fn != nullptr ? fn() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
    ZORVEL_CRYPTO_REAL(EVP_MD_CTX_free);
    if (fn != nullptr)
        fn(ctx);
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
    ZORVEL_CRYPTO_REAL(EVP_DigestInit_ex);
    return fn != nullptr ? fn(ctx, type, impl) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt) {
    ZORVEL_CRYPTO_REAL(EVP_DigestUpdate);
    return fn != nullptr ? fn(ctx, d, cnt) : 0;
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s) {
    ZORVEL_CRYPTO_REAL(EVP_DigestFinal_ex);
    return fn != nullptr ? fn(ctx, md, s) : 0;
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) {
    ZORVEL_CRYPTO_REAL(EVP_CIPHER_CTX_new);
    return fn != nullptr ? fn() : nullptr;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx) {
    ZORVEL_CRYPTO_REAL(EVP_CIPHER_CTX_free);
    if (fn != nullptr)
        fn(ctx);
}

int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
    ZORVEL_CRYPTO_REAL(EVP_CIPHER_CTX_ctrl);
    return fn != nullptr ? fn(ctx, type, arg, ptr) : 0;
}

int EVP_EncryptInit_ex2(EVP_CIPHER_CTX* ctx,
                        const EVP_CIPHER* cipher,
                        const unsigned char* key,
                        const unsigned char* iv,
                        const OSSL_PARAM params[]) {
    ZORVEL_CRYPTO_REAL(EVP_EncryptInit_ex2);
    return fn != nullptr ? fn(ctx, cipher, key, iv, params) : 0;
}

int EVP_EncryptUpdate(
    EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
    ZORVEL_CRYPTO_REAL(EVP_EncryptUpdate);
    return fn != nullptr ? fn(ctx, out, outl, in, inl) : 0;
}

int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
    ZORVEL_CRYPTO_REAL(EVP_EncryptFinal_ex);
    return fn != nullptr ? fn(ctx, out, outl) : 0;
}

int EVP_DecryptInit_ex2(EVP_CIPHER_CTX* ctx,
                        const EVP_CIPHER* cipher,
                        const unsigned char* key,
                        const unsigned char* iv,
                        const OSSL_PARAM params[]) {
    ZORVEL_CRYPTO_REAL(EVP_DecryptInit_ex2);
    return fn != nullptr ? fn(ctx, cipher, key, iv, params) : 0;
}

int EVP_DecryptUpdate(
    EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
    ZORVEL_CRYPTO_REAL(EVP_DecryptUpdate);
    return fn != nullptr ? fn(ctx, out, outl, in, inl) : 0;
}

int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl) {
    ZORVEL_CRYPTO_REAL(EVP_DecryptFinal_ex);
    return fn != nullptr ? fn(ctx, outm, outl) : 0;
}

EVP_KDF* EVP_KDF_fetch(OSSL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
    ZORVEL_CRYPTO_REAL(EVP_KDF_fetch);
    return fn != nullptr ? fn(libctx, algorithm, properties) : nullptr;
}

void EVP_KDF_free(EVP_KDF* kdf) {
    ZORVEL_CRYPTO_REAL(EVP_KDF_free);
    if (fn != nullptr)
        fn(kdf);
}

EVP_KDF_CTX* EVP_KDF_CTX_new(EVP_KDF* kdf) {
    ZORVEL_CRYPTO_REAL(EVP_KDF_CTX_new);
    return fn != nullptr ? fn(kdf) : nullptr;
}

void EVP_KDF_CTX_free(EVP_KDF_CTX* ctx) {
    ZORVEL_CRYPTO_REAL(EVP_KDF_CTX_free);
    if (fn != nullptr)
        fn(ctx);
}

int EVP_KDF_derive(EVP_KDF_CTX* ctx, unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
    ZORVEL_CRYPTO_REAL(EVP_KDF_derive);
    return fn != nullptr ? fn(ctx, key, keylen, params) : 0;
}

EVP_MAC* EVP_MAC_fetch(OSSL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
    ZORVEL_CRYPTO_REAL(EVP_MAC_fetch);
    return fn != nullptr ? fn(libctx, algorithm, properties) : nullptr;
}

void EVP_MAC_free(EVP_MAC* mac) {
    ZORVEL_CRYPTO_REAL(EVP_MAC_free);
    if (fn != nullptr)
        fn(mac);
}

EVP_MAC_CTX* EVP_MAC_CTX_new(EVP_MAC* mac) {
    ZORVEL_CRYPTO_REAL(EVP_MAC_CTX_new);
    return fn != nullptr ? fn(mac) : nullptr;
}

void EVP_MAC_CTX_free(EVP_MAC_CTX* ctx) {
    ZORVEL_CRYPTO_REAL(EVP_MAC_CTX_free);
    if (fn != nullptr)
        fn(ctx);
}

int EVP_MAC_init(EVP_MAC_CTX* ctx,
                 const unsigned char* key,
                 size_t keylen,
                 const OSSL_PARAM params[]) {
    ZORVEL_CRYPTO_REAL(EVP_MAC_init);
    return fn != nullptr ? fn(ctx, key, keylen, params) : 0;
}

int EVP_MAC_update(EVP_MAC_CTX* ctx, const unsigned char* data, size_t datalen) {
    ZORVEL_CRYPTO_REAL(EVP_MAC_update);
    return fn != nullptr ? fn(ctx, data, datalen) : 0;
}

int EVP_MAC_final(EVP_MAC_CTX* ctx, unsigned char* out, size_t* outl, size_t outsize) {
    ZORVEL_CRYPTO_REAL(EVP_MAC_final);
    return fn != nullptr ? fn(ctx, out, outl, outsize) : 0;
}

unsigned char* HMAC(const EVP_MD* evp_md,
                    const void* key,
                    int key_len,
                    const unsigned char* data,
                    size_t data_len,
                    unsigned char* md,
                    unsigned int* md_len) {
    ZORVEL_CRYPTO_REAL(HMAC);
    return fn != nullptr ? fn(evp_md, key, key_len, data, data_len, md, md_len) : nullptr;
}

OSSL_PARAM OSSL_PARAM_construct_end(void) {
    ZORVEL_CRYPTO_REAL(OSSL_PARAM_construct_end);
    return fn != nullptr ? fn() : OSSL_PARAM{};
}

OSSL_PARAM OSSL_PARAM_construct_octet_string(const char* key, void* buf, size_t bsize) {
    ZORVEL_CRYPTO_REAL(OSSL_PARAM_construct_octet_string);
    return fn != nullptr ? fn(key, buf, bsize) : OSSL_PARAM{};
}

OSSL_PARAM OSSL_PARAM_construct_utf8_string(const char* key, char* buf, size_t bsize) {
    ZORVEL_CRYPTO_REAL(OSSL_PARAM_construct_utf8_string);
    return fn != nullptr ? fn(key, buf, bsize) : OSSL_PARAM{};
}

OSSL_PARAM OSSL_PARAM_construct_uint32(const char* key, uint32_t* buf) {
    ZORVEL_CRYPTO_REAL(OSSL_PARAM_construct_uint32);
    return fn != nullptr ? fn(key, buf) : OSSL_PARAM{};
}

OSSL_PARAM OSSL_PARAM_construct_uint64(const char* key, uint64_t* buf) {
    ZORVEL_CRYPTO_REAL(OSSL_PARAM_construct_uint64);
    return fn != nullptr ? fn(key, buf) : OSSL_PARAM{};
}

} // extern "C"
