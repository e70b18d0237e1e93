#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::files {
namespace {

namespace fs = std::filesystem;

std::size_t entry_count(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
        ++n;
    return n;
}

TEST(WriteFileAtomic, replaces_content_and_leaves_no_temporary) {
    test::TempDir dir;
    const auto target = dir.path() / "state.json";
    ASSERT_TRUE(write_file_atomic(target, "first version, longer"));
    ASSERT_TRUE(write_file_atomic(target, "second"));
    const auto content = read_file(target);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, "second");
    EXPECT_EQ(entry_count(dir.path()), 1U);
}

TEST(WriteFileAtomic, applies_an_explicit_mode) {
    test::TempDir dir;
    const auto target = dir.path() / "secret";
    ASSERT_TRUE(write_file_atomic(target, "x", 0600));

    struct stat st {};

    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
}

TEST(WriteFileAtomic, fails_with_io_in_a_missing_directory) {
    test::TempDir dir;
    const auto result = write_file_atomic(dir.path() / "missing" / "file", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_EQ(entry_count(dir.path()), 0U);
}

TEST(ReadFile, fails_with_io_when_missing) {
    test::TempDir dir;
    const auto result = read_file(dir.path() / "nope");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
}

TEST(ReadRegularFileBounded, reads_only_small_regular_files) {
    test::TempDir dir;
    const auto small = dir.write("small", "12345");
    fs::create_symlink(small, dir.path() / "link");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

    const auto read = [&](const char* name, std::uint64_t max) {
        auto result = read_regular_file_bounded(dir.path() / name, max);
        EXPECT_TRUE(result) << name;
        return result ? *result : std::nullopt;
    };
    EXPECT_EQ(read("small", 5), "12345");
    EXPECT_EQ(read("small", 4), std::nullopt);
    EXPECT_EQ(read("link", 100), std::nullopt);
    EXPECT_EQ(read("fifo", 100), std::nullopt);
    EXPECT_EQ(read("missing", 100), std::nullopt);
    EXPECT_EQ(read("", 100), std::nullopt); // the directory itself
}

} // namespace
} // namespace zorvel::files
