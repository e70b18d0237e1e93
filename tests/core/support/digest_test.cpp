/*
 * Checks the hex writer, the SHA-256 hasher and the two functions that hash a file, including how
 * those give up once the time budget is spent. Known digests anchor the one-shot hash, which then
 * serves as the reference for the incremental hasher and the file hashers. The budget is set by a
 * scope object and not passed as an argument, so the scope has to be alive while the hash call
 * runs.
 */
#include <zorvel/objects/store.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace zorvel {
namespace {

TEST(HexEncode, writes_two_lower_case_digits_per_byte) {
    EXPECT_EQ(hex_encode(std::string_view("abc")), "616263");
    EXPECT_EQ(hex_encode(std::string_view()), "");
    const std::array<std::uint8_t, 3> bytes{0x00, 0xAB, 0xFF};
    EXPECT_EQ(hex_encode(std::span<const std::uint8_t>(bytes)), "00abff");
}

// Every loop that hashes a file's blocks asks the request's budget: once it is spent, a
// 64 GB sparse file is refused at once with the reason, never hashed in part and shown
// whole; with time left the same call hashes.
TEST(FileHashing, stops_once_the_request_budget_is_spent) {
    test::TempDir dir;
    const auto huge = dir.path() / "disk.img";
    { std::ofstream(huge).put('x'); }
    // The file must exist before it can be resized, hence the byte written first. The 64-bit
    // operand is needed because 64 << 30 does not fit a 32-bit int.
    std::filesystem::resize_file(huge, std::uint64_t{64} << 30);
    // Each gives its error's message, or "" when it hashed.
    const std::vector<std::function<std::string()>> hashers = {
        [&] {
            const auto r = sha256_file_hex(huge);
            return r ? std::string() : r.error().message();
        },
        [&] {
            const auto r = objects::hash_file(huge);
            return r ? std::string() : r.error().message();
        },
    };
    for (const auto& hashes : hashers) {
        // A budget of zero is spent from the start. Each round makes its own scope, which ends
        // with the round, so none is left to affect the small file below.
        const budget::Scope spent(std::chrono::milliseconds(0));
        EXPECT_NE(hashes().find(budget::spent_reason()), std::string::npos);
    }
    const auto small = dir.path() / "small";
    { std::ofstream(small) << "abc"; }
    const budget::Scope roomy(std::chrono::seconds(30));
    // On failure value_or gives an empty string, which cannot equal a digest, so an error shows up
    // as a failed comparison.
    EXPECT_EQ(sha256_file_hex(small).value_or(""), sha256_hex("abc"));
    EXPECT_EQ(objects::hash_file(small).value_or(objects::FileDigest{}).sha256, sha256_hex("abc"));
}

TEST(Sha256, matches_known_vectors_and_resets_after_finish) {
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Sha256 hasher;
    hasher.update("a");
    hasher.update(std::string_view("bc"));
    EXPECT_EQ(hasher.finish_hex(), sha256_hex("abc"));
    // Without a reset in finish_hex this would carry on from the finished state and not give the
    // digest of abc alone.
    hasher.update("abc");
    EXPECT_EQ(hasher.finish_hex(), sha256_hex("abc"));
}

TEST(Sha256, file_streaming_equals_one_shot) {
    test::TempDir dir;
    std::string content;
    // Grows to at least 204817 bytes. Counting up keeps the text from repeating, so a block
    // skipped, doubled or read out of order would change the digest.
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
