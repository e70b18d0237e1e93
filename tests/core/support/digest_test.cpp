#include <zorvel/support/digest.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <array>

namespace zorvel {
namespace {

TEST(HexEncode, writes_two_lower_case_digits_per_byte) {
    EXPECT_EQ(hex_encode(std::string_view("abc")), "616263");
    EXPECT_EQ(hex_encode(std::string_view()), "");
    const std::array<std::uint8_t, 3> bytes{0x00, 0xAB, 0xFF};
    EXPECT_EQ(hex_encode(std::span<const std::uint8_t>(bytes)), "00abff");
}

TEST(Sha256, matches_known_vectors_and_resets_after_finish) {
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Sha256 hasher;
    hasher.update("a");
    hasher.update(std::string_view("bc"));
    EXPECT_EQ(hasher.finish_hex(), sha256_hex("abc"));
    hasher.update("abc");
    EXPECT_EQ(hasher.finish_hex(), sha256_hex("abc"));
}

TEST(Sha256, file_streaming_equals_one_shot) {
    test::TempDir dir;
    std::string content;
    for (int i = 0; content.size() < 200 * 1024 + 17; ++i)
        content += std::to_string(i) + ",";
    const auto file = dir.write("big", content);
    const auto streamed = sha256_file_hex(file);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(*streamed, sha256_hex(content));
    const auto missing = sha256_file_hex(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

} // namespace
} // namespace zorvel
