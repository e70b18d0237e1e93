/*
 * Checks the age passphrase format from the inside, without any other tool. Values are encrypted
 * and decrypted again, the header is parsed to check the file size and stanza, and files are
 * altered at chosen offsets to see which failure class comes back. The last tests cover the header
 * writer and the unpadded base64 that the header depends on.
 */
#include "vault/age_header_detail.hpp"

#include <zorvel/support/base64.hpp>
#include <zorvel/vault/age.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zorvel::vault {
namespace {

// The work factor is the base-2 logarithm of the scrypt cost: 4 means 16, while the default of 18
// means 262144. The low value keeps the many encryptions here quick.
constexpr EncryptOptions k_fast{.work_factor = 4};

// Repeatable binary data that starts 7, 138, 13, so a misplaced or lost byte shows up in the
// comparison.
std::string age_pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return out;
}

struct RoundTripCase {
    std::string name;
    std::size_t size;
};

class AgeRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Besides the round trip, the exact file size is checked, which catches a missing or an extra
// chunk that the decrypted value alone might not reveal.
TEST_P(AgeRoundTrip, decrypts_to_the_same_bytes) {
    const std::string value = age_pattern(GetParam().size);
    auto file = encrypt_value(value, "correct horse", k_fast);
    ASSERT_TRUE(file) << file.error().message();
    const auto plain = decrypt_with_passphrase(*file, "correct horse");
    ASSERT_TRUE(plain) << plain.error().detail;
    EXPECT_EQ(*plain, value);
    // Nonce, header and one tag per 64 KiB chunk (at least one chunk).
    const std::size_t chunks = value.empty() ? 1 : (value.size() + 65535) / 65536;
    const auto header = detail::parse_header(*file);
    ASSERT_TRUE(header);
    // For 65537 bytes the rounding gives (65537 + 65535) / 65536 = 2 chunks, so the payload is 16
    // + 65537 + 32 bytes. For 65536 it gives 1, so a full last chunk is not followed by an empty
    // one.
    EXPECT_EQ(file->size(), header->payload_offset + 16 + value.size() + 16 * chunks);
}

// The sizes lie on both sides of the 65536-byte limit, where an error in splitting chunks or
// marking the last one would show.
INSTANTIATE_TEST_SUITE_P(Sizes,
                         AgeRoundTrip,
                         ::testing::Values(RoundTripCase{"empty", 0},
                                           RoundTripCase{"one_byte", 1},
                                           RoundTripCase{"one_chunk_less_one", 65535},
                                           RoundTripCase{"exactly_one_chunk", 65536},
                                           RoundTripCase{"one_chunk_and_one", 65537},
                                           RoundTripCase{"three_chunks", 3 * 65536 + 100}),
                         [](const auto& c) { return c.param.name; });

// No options are passed, so the "18" in the header is the library's default. The arguments are the
// stanza type, the salt and the work factor as decimal text.
TEST(AgeEncrypt, writes_one_scrypt_stanza_with_the_default_work_factor) {
    auto file = encrypt_value("v", "pw");
    ASSERT_TRUE(file);
    const auto header = detail::parse_header(*file);
    ASSERT_TRUE(header);
    ASSERT_EQ(header->stanzas.size(), 1u);
    const auto& args = header->stanzas[0].args;
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "scrypt");
    EXPECT_EQ(args[2], "18");
    EXPECT_TRUE(file->starts_with("age-encryption.org/v1\n-> scrypt "));
}

// The value, passphrase and options are the same, so only the random parts can make the two files
// differ.
TEST(AgeEncrypt, uses_fresh_randomness_each_time) {
    auto a = encrypt_value("same", "pw", k_fast);
    auto b = encrypt_value("same", "pw", k_fast);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

// Both values must be refused as an error result, and the message must not contain the passphrase.
TEST(AgeEncrypt, refuses_a_work_factor_out_of_range) {
    for (const int factor : {0, 23}) {
        auto file = encrypt_value("v", "pw", EncryptOptions{.work_factor = factor});
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().kind(), ErrorKind::Vault);
        EXPECT_TRUE(file.error().text().starts_with("failed to start encryption: "));
        EXPECT_EQ(file.error().text().find("pw"), std::string::npos);
    }
}

// A case names the change, the passphrase to try afterwards and the failure class expected. A
// change may overwrite bytes in place or alter the length of the file.
struct TamperCase {
    std::string name;
    // Changes an encrypted two-chunk file; `payload` is the offset of the payload nonce.
    void (*change)(std::string& file, std::size_t payload);
    std::string passphrase;
    AgeFailure failure;
};

class AgeTamper : public ::testing::TestWithParam<TamperCase> {};

// The value of 65546 bytes makes one full chunk and a last one of 10 bytes, so the cases can
// damage or drop the last chunk alone. The header is parsed before the change, because the offset
// must come from an intact file.
TEST_P(AgeTamper, is_refused_with_its_class) {
    auto file = encrypt_value(age_pattern(65536 + 10), "pw", k_fast);
    ASSERT_TRUE(file);
    const auto header = detail::parse_header(*file);
    ASSERT_TRUE(header);
    GetParam().change(*file, header->payload_offset);
    const auto plain = decrypt_with_passphrase(*file, GetParam().passphrase);
    ASSERT_FALSE(plain);
    // The class matters as much as the refusal. A wrong passphrase fails to unwrap the file key
    // and gives NoMatch, while a nonce cut to 8 of its 16 bytes already counts as HeaderFailure.
    EXPECT_EQ(plain.error().failure, GetParam().failure) << plain.error().detail;
}

// Offsets are relative to p, where the payload nonce starts. The byte at p - 1 ends the MAC line,
// and p - 2 is a base64 character with spare bits, so p - 3 is changed to keep the text decodable.
// The last chunk takes 10 + 16 = 26 bytes, so size - 20 hits its ciphertext and not its tag.
// Cutting at p + 16 + 65536 + 16 leaves a whole first chunk that is not marked as the last one.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    AgeTamper,
    ::testing::Values(
        TamperCase{
            "wrong_passphrase", [](std::string&, std::size_t) {}, "wrong", AgeFailure::NoMatch},
        TamperCase{"header_byte_changed",
                   [](std::string& f, std::size_t) {
                       // The salt sits in the stanza line; change a character of it.
                       f[28] = f[28] == 'A' ? 'B' : 'A';
                   },
                   "pw",
                   AgeFailure::NoMatch},
        TamperCase{"mac_changed",
                   [](std::string& f, std::size_t p) { f[p - 3] = f[p - 3] == 'A' ? 'B' : 'A'; },
                   "pw",
                   AgeFailure::HmacFailure},
        TamperCase{"nonce_changed",
                   [](std::string& f, std::size_t p) { f[p] ^= 1; },
                   "pw",
                   AgeFailure::PayloadFailure},
        TamperCase{"second_chunk_changed",
                   [](std::string& f, std::size_t) { f[f.size() - 20] ^= 1; },
                   "pw",
                   AgeFailure::PayloadFailure},
        TamperCase{"final_chunk_dropped",
                   [](std::string& f, std::size_t p) { f.resize(p + 16 + 65536 + 16); },
                   "pw",
                   AgeFailure::PayloadFailure},
        TamperCase{"trailing_byte",
                   [](std::string& f, std::size_t) { f += 'x'; },
                   "pw",
                   AgeFailure::PayloadFailure},
        TamperCase{"nonce_truncated",
                   [](std::string& f, std::size_t p) { f.resize(p + 8); },
                   "pw",
                   AgeFailure::HeaderFailure},
        TamperCase{"version_changed",
                   [](std::string& f, std::size_t) { f[20] = '2'; },
                   "pw",
                   AgeFailure::HeaderFailure}),
    [](const auto& c) { return c.param.name; });

// The passphrase is right, but the file asks for 5 and the reader allows 4. The factor comes from
// the file, so this limit is what bounds the work a file can demand.
TEST(AgeDecrypt, bounds_the_work_factor) {
    auto file = encrypt_value("v", "pw", EncryptOptions{.work_factor = 5});
    ASSERT_TRUE(file);
    const auto plain = decrypt_with_passphrase(*file, "pw", DecryptOptions{.max_work_factor = 4});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().failure, AgeFailure::HeaderFailure);
}

// A stanza body ends with a line shorter than 64 columns; that is how a reader finds its end.
TEST(AgeHeader, wraps_stanza_bodies_at_64_columns) {
    // 48 bytes encode to exactly one full line, so an empty line must end the body.
    const detail::Stanza stanza{{"x", "a"}, std::string(48, 'z')};
    // The text stops right after the dashes, without a space or MAC, because the MAC is computed
    // over exactly these bytes.
    const std::string text = detail::write_header_without_mac({stanza});
    const std::string body = zorvel::base64::encode(stanza.body);
    ASSERT_EQ(body.size(), 64u);
    EXPECT_EQ(text, "age-encryption.org/v1\n-> x a\n" + body + "\n\n---");
    // And a 49-byte body takes a second, short line.
    const detail::Stanza longer{{"x"}, std::string(49, 'z')};
    // The first 48 bytes encode to 64 characters and the last byte to 2, so the second line is
    // short and no empty line is needed.
    const std::string encoded = zorvel::base64::encode(longer.body);
    EXPECT_EQ(detail::write_header_without_mac({longer}),
              "age-encryption.org/v1\n-> x\n" + encoded.substr(0, 64) + "\n" + encoded.substr(64)
                  + "\n---");
}

// A refused text has nullopt, which differs from the empty string that the empty text decodes to.
struct Base64Case {
    std::string name;
    std::string text;
    std::optional<std::string> bytes;
};

class Base64 : public ::testing::TestWithParam<Base64Case> {};

// Encoding the decoded bytes must give back the same text, so each byte string has a single
// accepted spelling.
TEST_P(Base64, decodes_only_canonical_unpadded_text) {
    EXPECT_EQ(zorvel::base64::decode(GetParam().text), GetParam().bytes);
    if (GetParam().bytes) {
        EXPECT_EQ(zorvel::base64::encode(*GetParam().bytes), GetParam().text);
    }
}

// "Zg" holds the 8 bits of "f" and four zero bits. "Zh" differs only in those spare bits and is
// refused instead of also reading as "f". In "Zm9vY" the fifth character carries 6 bits, too few
// for a byte.
INSTANTIATE_TEST_SUITE_P(Cases,
                         Base64,
                         ::testing::Values(Base64Case{"empty", "", ""},
                                           Base64Case{"one_byte", "Zg", "f"},
                                           Base64Case{"two_bytes", "Zm8", "fo"},
                                           Base64Case{"three_bytes", "Zm9v", "foo"},
                                           Base64Case{"high_bits", "+/8", "\xfb\xff"},
                                           Base64Case{"padded", "Zg==", std::nullopt},
                                           Base64Case{"spare_bits_set", "Zh", std::nullopt},
                                           Base64Case{"lone_char", "Zm9vY", std::nullopt},
                                           Base64Case{"url_alphabet", "-_8", std::nullopt}),
                         [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::vault
