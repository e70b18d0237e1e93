/*
 * Checks how a file is cut into parts for a multipart upload: the part size is chosen first, then
 * a plan lists number, offset, size and digest of each part. The plan is made against an expected
 * digest and size for the whole file and fails as a whole when the file no longer fits them. A
 * last test covers the copy of a single range, which returns the digest of the bytes it copied.
 */
#include <zorvel/objects/parts.hpp>
#include <zorvel/objects/store.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zorvel::objects {
namespace {

constexpr std::uint64_t k_mib = 1024 * 1024;

TEST(PartSize, normalizes_into_the_part_limits) {
    // Neither an empty object nor a request of zero goes below the minimum of 5 MiB.
    EXPECT_EQ(normalize_part_size(0, 0).value(), 5'242'880U);
    EXPECT_EQ(normalize_part_size(1, 1).value(), 5'242'880U);
    EXPECT_EQ(normalize_part_size(52'428'800'000ULL, 8 * k_mib).value(), 8'388'608U);
    // 100 GiB over 10,000 parts is 10,737,418.24 bytes, which is rounded up. Rounding down would
    // leave a rest that needs part 10,001.
    EXPECT_EQ(normalize_part_size(100ULL * 1024 * k_mib, 5 * k_mib).value(), 10'737'419U);
    // A request of 6 GiB is lowered to the largest part size, 5 GiB.
    EXPECT_EQ(normalize_part_size(1, 6ULL * 1024 * k_mib).value(), 5'368'709'120U);
    EXPECT_EQ(normalize_part_size(1, 5'242'881).value(), 5'242'881U);
    // Exactly 10,000 parts of 5 GiB. One byte more, on the next line, can't be planned with any
    // permitted size.
    EXPECT_EQ(normalize_part_size(53'687'091'200'000ULL, 0).value(), 5'368'709'120U);
    EXPECT_EQ(normalize_part_size(53'687'091'200'001ULL, 0).error().text(),
              "object is too large for the 10000 part limit");
    EXPECT_TRUE(validate_part_number(1).has_value());
    EXPECT_TRUE(validate_part_number(10'000).has_value());
    EXPECT_EQ(validate_part_number(0).error().text(), "part number must be between 1 and 10000");
    EXPECT_FALSE(validate_part_number(10'001).has_value());
}

struct PlanCase {
    std::string name;
    std::uint64_t size;
    std::vector<std::uint64_t> part_sizes;
};

class PartPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PartPlan, covers_the_file_without_gaps_and_digests_every_part) {
    const zorvel::test::TempWorkspace workspace;
    std::string body(GetParam().size, '\0');
    // The pattern repeats every 251 bytes, and 5 MiB is not a multiple of that, so full parts
    // start at different points of it and get different digests.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 31 % 251);
    workspace.write("f.bin", body);
    const auto plan = plan_staged_object_parts(
        workspace.root(), "f.bin", sha256_hex(body), body.size(), 5 * k_mib);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    ASSERT_EQ(plan->size(), GetParam().part_sizes.size());
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < plan->size(); ++i) {
        const auto& part = (*plan)[i];
        EXPECT_EQ(part.part_number, i + 1);
        // The running sum of the sizes must match each offset, which rules out both gaps and
        // overlaps.
        EXPECT_EQ(part.offset, offset);
        EXPECT_EQ(part.size, GetParam().part_sizes[i]);
        EXPECT_EQ(part.sha256, sha256_hex(std::string_view(body).substr(offset, part.size)));
        offset += part.size;
    }
}

// An exact multiple gets no empty part at its end, but an empty file still gets one part of size
// zero.
INSTANTIATE_TEST_SUITE_P(
    Files,
    PartPlan,
    ::testing::Values(PlanCase{"twelve_mib", 12 * k_mib, {5 * k_mib, 5 * k_mib, 2 * k_mib}},
                      PlanCase{"ten_mib", 10 * k_mib, {5 * k_mib, 5 * k_mib}},
                      PlanCase{"empty", 0, {0}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(PartPlanFailures, return_no_parts) {
    const zorvel::test::TempWorkspace workspace;
    workspace.write("f", "abcd");
    // The file has one byte more than expected. The message gives the size and digest of the whole
    // file, so it must be read beyond the expected end.
    const auto grown = plan_staged_object_parts(workspace.root(), "f", sha256_hex("abc"), 3, 0);
    ASSERT_FALSE(grown.has_value());
    EXPECT_EQ(grown.error().text(),
              "staged object `" + (workspace.root() / "f").string() + "` changed; expected 3 bytes/"
                  + sha256_hex("abc") + ", found 4 bytes/" + sha256_hex("abcd"));
    std::filesystem::create_directories(workspace.root() / "d");
    EXPECT_EQ(plan_staged_object_parts(workspace.root(), "d", sha256_hex(""), 0, 0).error().text(),
              "`" + (workspace.root() / "d").string() + "` is not a staged object file");
}

TEST(RangeCopy, copies_one_range_and_fails_when_the_source_ends_early) {
    const zorvel::test::TempWorkspace workspace;
    const auto source = workspace.write("s", "0123456789");
    const auto dest = workspace.write("d", "old content");
    EXPECT_EQ(copy_range_and_hash(source, dest, 3, 4).value(), sha256_hex("3456"));
    // The old content had 11 bytes; a size of 4 shows that the target was cut and not just
    // overwritten at its start.
    EXPECT_EQ(std::filesystem::file_size(dest), 4U);
    // Starting past the end is fine as long as no bytes are asked for.
    EXPECT_EQ(copy_range_and_hash(source, dest, 20, 0).value(), sha256_hex(""));
    EXPECT_EQ(copy_range_and_hash(source, dest, 20, 5).error().text(),
              "localfs part expected 5 bytes but copied 0");
    // Only 2 of the 10 bytes remain from offset 8, so a short copy is reported with its count.
    EXPECT_EQ(copy_range_and_hash(source, dest, 8, 5).error().text(),
              "localfs part expected 5 bytes but copied 2");
}

} // namespace
} // namespace zorvel::objects
