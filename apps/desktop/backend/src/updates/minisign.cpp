/*
 * Checks minisign signatures over update packages with OpenSSL. A key or signature arrives as
 * minisign text or as that text inside a further base64 layer; the decode functions peel the outer
 * layer and pass the rest to the parse functions, which check the line layout and exact byte
 * lengths before copying fixed slices. The verify step then compares key ids, checks the signature
 * over the package, and last the one over the trusted comment. Until that step succeeds, a parsed
 * trusted comment is unproven text.
 */
#include <larkspan/desktop/updates/minisign.hpp>

#include <zorvel/support/text.hpp>

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace larkspan::desktop::updates {

using zorvel::Result;
using zorvel::ZorvelError;

namespace {

// Legacy signature files may be large; the payload itself is streamed for the prehashed form.
constexpr std::uintmax_t k_max_legacy_bytes = 256ULL * 1024 * 1024;

// A signature or key that does not verify is the file's failure, not the caller's input.
ZorvelError minisign_fail(std::string text) {
    return ZorvelError::peer(std::move(text));
}

// Padded standard base64; absent on any foreign character or a wrong length.
std::optional<std::string> base64_decode(std::string_view text) {
    // Trimming comes first, since a trailing newline would otherwise break the multiple-of-four
    // length test.
    text = zorvel::text::trim(text);
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, so they are cut off by hand. A 74-byte
    // signature is 100 characters ending in one "=": 75 bytes come back and one is dropped. A
    // 64-byte one is 88 characters ending in "==": 66 less two.
    std::size_t size = static_cast<std::size_t>(n);
    if (text.ends_with("=="))
        size -= 2;
    else if (text.ends_with("="))
        size -= 1;
    out.resize(size);
    return out;
}

// Splits at newlines and drops one carriage return per line, so files with either line ending
// parse alike. Blank lines at the end are removed, but those in between still count towards the
// parsers' line totals. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && zorvel::text::is_blank(lines.back()))
        lines.pop_back();
    return lines;
}

// Copies exactly N bytes without looking at the source's length; callers check the decoded size
// first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
    std::memcpy(to.data(), from.data(), N);
}

// One-shot Ed25519 check; the signature pointer must have 64 readable bytes. A failed allocation
// or setup gives false just like a mismatch, so nothing passes by accident.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key,
                    const std::uint8_t* signature,
                    const std::uint8_t* message,
                    std::size_t size) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                &EVP_MD_CTX_free);
    if (!pkey || !ctx)
        return false;
    // The digest argument stays null because Ed25519 does its own hashing and OpenSSL accepts no
    // separate one for it.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), signature, 64, message, size) == 1;
}

// Hashes the file in 64 KiB pieces, so memory use does not grow with the package.
Result<std::string> blake2b512_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(minisign_fail("update package cannot be read"));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
        return std::unexpected(minisign_fail("update package digest is not available"));
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and puts the stream in a failed state, yet gcount
        // still holds the bytes it got; they must be hashed before the loop ends.
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Only bad() marks a real read error here, since reaching the end of the file sets the fail
    // bit too.
    if (in.bad())
        return std::unexpected(minisign_fail("update package cannot be read"));
    std::string digest(64, '\0');
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &size);
    digest.resize(size);
    return digest;
}

Result<std::string> read_whole(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec)
        return std::unexpected(minisign_fail("update package cannot be read"));
    // The limit is tested before the buffer is allocated, because this form needs the whole
    // package in memory.
    if (size > k_max_legacy_bytes)
        return std::unexpected(minisign_fail("update package is too large for a legacy signature"));
    std::ifstream in(file, std::ios::binary);
    std::string data(static_cast<std::size_t>(size), '\0');
    // A file that could not be opened, or that shrank after its size was taken, also ends up here.
    if (!in.read(data.data(), static_cast<std::streamsize>(data.size())))
        return std::unexpected(minisign_fail("update package cannot be read"));
    return data;
}

} // namespace

// Accepts either the bare key line or the comment line followed by the key line; the key is the
// last line in both cases.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.empty() || lines.size() > 2
        || (lines.size() == 2 && !lines[0].starts_with("untrusted comment:")))
        return std::unexpected(minisign_fail("updater public key is not a minisign public key"));
    const auto raw = base64_decode(lines.back());
    // The 42 bytes are a 2-byte algorithm mark, an 8-byte key id and a 32-byte key, which gives
    // the offsets 2 and 10 below.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
        return std::unexpected(minisign_fail("updater public key is not a minisign public key"));
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
    copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
    return key;
}

Result<MinisignPublicKey> decode_updater_public_key(std::string_view base64_text) {
    const auto text = base64_decode(base64_text);
    if (!text)
        return std::unexpected(minisign_fail("updater public key is not a minisign public key"));
    return parse_minisign_public_key(*text);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    const auto lines = lines_of(text);
    constexpr std::string_view k_trusted = "trusted comment: ";
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature, in that order.
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:")
        || !lines[2].starts_with(k_trusted))
        return std::unexpected(minisign_fail("update signature is not a minisign signature"));
    const auto raw = base64_decode(lines[1]);
    const auto global = base64_decode(lines[3]);
    // 74 bytes are the 2-byte mark, the 8-byte key id and the 64-byte signature; the global
    // signature is 64 bytes with no header.
    if (!raw || raw->size() != 74 || !global || global->size() != 64)
        return std::unexpected(minisign_fail("update signature is not a minisign signature"));
    const std::string_view alg = std::string_view(*raw).substr(0, 2);
    if (alg != "Ed" && alg != "ED")
        return std::unexpected(minisign_fail("update signature uses an unknown algorithm"));
    MinisignSignature signature;
    // "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file's own bytes; verification picks
    // its message by this flag.
    signature.prehashed = alg == "ED";
    copy_bytes(signature.key_id, std::string_view(*raw).substr(2, 8));
    copy_bytes(signature.signature, std::string_view(*raw).substr(10, 64));
    // Kept byte for byte after the prefix, with no trimming, because the global signature covers
    // this exact text.
    signature.trusted_comment = std::string(lines[2].substr(k_trusted.size()));
    copy_bytes(signature.global_signature, *global);
    return signature;
}

Result<MinisignSignature> decode_update_signature(std::string_view base64_text) {
    const auto text = base64_decode(base64_text);
    if (!text)
        return std::unexpected(minisign_fail("update signature is not a minisign signature"));
    return parse_minisign_signature(*text);
}

Result<void> verify_minisign_file(const MinisignPublicKey& key,
                                  const MinisignSignature& signature,
                                  const std::filesystem::path& file) {
    // The key id is only a label and proves nothing, but comparing it first gives a clearer
    // message and spares reading the package.
    if (signature.key_id != key.key_id)
        return std::unexpected(minisign_fail("update signature was made with another key"));
    std::string message;
    if (signature.prehashed) {
        ZORVEL_TRY_ASSIGN(auto digest, blake2b512_file(file));
        message = std::move(digest);
    } else {
        ZORVEL_TRY_ASSIGN(auto data, read_whole(file));
        message = std::move(data);
    }
    if (!ed25519_verify(key.key,
                        signature.signature.data(),
                        reinterpret_cast<const std::uint8_t*>(message.data()),
                        message.size()))
        return std::unexpected(minisign_fail("update signature does not match the package"));
    // The global signature covers the 64 signature bytes followed by the comment. This ties the
    // comment to this one signature, so a comment taken from another release does not verify.
    std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), 64);
    signed_comment += signature.trusted_comment;
    if (!ed25519_verify(key.key,
                        signature.global_signature.data(),
                        reinterpret_cast<const std::uint8_t*>(signed_comment.data()),
                        signed_comment.size()))
        return std::unexpected(minisign_fail("update signature's trusted comment does not verify"));
    return {};
}

} // namespace larkspan::desktop::updates
