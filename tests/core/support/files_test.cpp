#include <zorvel/records/record_file.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/process_life.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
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

struct RecordCase {
    std::string name;
    std::string entry;       // what is read, inside the test folder
    std::string expect_text; // "" when the read must fail
    std::string message;     // a part of the failure's message
};

// A planted `.env` the refused entries lead to; no failure may quote it.
constexpr const char* k_env_text = "API_TOKEN=ghp_0123456789abcdefghijklmnopqrstuvwxyzAB\n";

class ReadRecordFile : public ::testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override {
        dir_.write("record.yaml", "schema_version: 1\n");
        dir_.write(".env", k_env_text);
        fs::create_symlink(dir_.path() / ".env", dir_.path() / "link-to-env");
        fs::create_symlink("/dev/zero", dir_.path() / "link-to-zero");
        ASSERT_EQ(::mkfifo((dir_.path() / "fifo").c_str(), 0600), 0);
        dir_.write("big", std::string(k_max_record_file_bytes + 1, 'a'));
        dir_.write("latin1", "name: caf\xe9\n");
        fs::create_directory(dir_.path() / "folder");
    }

    test::TempDir dir_;
};

TEST_P(ReadRecordFile, reads_only_a_bounded_regular_utf8_file) {
    const auto& c = GetParam();
    const fs::path path = c.entry.starts_with('/') ? fs::path(c.entry) : dir_.path() / c.entry;
    const auto result = records::read_record_file(path);
    if (!c.expect_text.empty()) {
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(*result, c.expect_text);
        return;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_NE(result.error().text().find(c.message), std::string::npos) << result.error().text();
    EXPECT_EQ(result.error().text().find("ghp_"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Entries,
    ReadRecordFile,
    ::testing::Values(RecordCase{"regular", "record.yaml", "schema_version: 1\n", ""},
                      RecordCase{"symlink_to_env", "link-to-env", "", "symbolic link"},
                      RecordCase{"symlink_to_device", "link-to-zero", "", "symbolic link"},
                      RecordCase{"fifo", "fifo", "", "not a regular file"},
                      RecordCase{"device", "/dev/null", "", "not a regular file"},
                      RecordCase{"directory", "folder", "", "not a regular file"},
                      RecordCase{"too_large", "big", "", "larger than 4194304 bytes"},
                      RecordCase{"not_utf8", "latin1", "", "valid UTF-8"},
                      RecordCase{"missing", "nope", "", "No such file"}),
    [](const auto& c) { return c.param.name; });

TEST(ReadRecordFile, takes_a_smaller_bound) {
    test::TempDir dir;
    const auto path = dir.write("small", "12345");
    EXPECT_TRUE(records::read_record_file(path, 5));
    EXPECT_FALSE(records::read_record_file(path, 4));
}

TEST(WriteFileAtomic, keeps_the_mode_of_the_file_it_replaces) {
    test::TempDir dir;
    const auto target = dir.write("env.yaml", "old");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_TRUE(write_file_atomic(target, "new"));

    struct stat st {};

    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
}

// Sets a file's modification time `age` seconds into the past.
void age_file(const fs::path& path, int age) {
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(age);
    fs::last_write_time(path, when);
}

TEST(WriteFileAtomic, removes_dead_writers_temporaries_of_its_own_naming_only) {
    test::TempDir dir;
    const pid_t gone = [] {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        int status = 0;
        ::waitpid(child, &status, 0);
        return child;
    }();
    const std::string dead = std::to_string(gone);
    const std::string live = std::to_string(::getpid());
    const std::string ours = std::string(k_temporary_prefix);
    const auto ticks = process_life::start_ticks(::getpid());
    ASSERT_TRUE(ticks.has_value());
    const std::string started = std::to_string(*ticks);
    const std::string other_start = std::to_string(*ticks + 1);

    struct Entry {
        std::string name;
        int age;
        bool removed;
    };

    const std::vector<Entry> entries{
        {ours + dead + "-0-123456.tmp", 0, true},                // writer gone
        {ours + dead + "-3-99.tmp", 7200, true},                 // writer gone, old
        {ours + live + "-2-123456.tmp", 120, false},             // writer alive
        {ours + live + "-4-123456.tmp", 7200, false},            // a live writer's, however old
        {ours + live + "-5-1-" + started + ".tmp", 7200, false}, // the same with its start
        {ours + live + "-6-1-" + other_start + ".tmp", 0, true}, // the pid reused since
        {".notes.tmp-" + dead + "-1-1", 7200, false},            // a user's file of a similar shape
        {".notes.tmp-12-1-1", 7200, false},                      // the same, any pid
        {".KEY.age.tmp-" + dead + "-0-1", 7200, false},          // not our prefix
        {ours + dead + "-0-1", 7200, false},                     // no suffix
        {ours + dead + "-0.tmp", 7200, false},                   // too few parts
        {ours + dead + "-0-1-2.tmp", 0, true},                   // writer gone, with its start
        {ours + dead + "-0-1-2-3.tmp", 7200, false},             // too many parts
        {ours + dead + "-x-1.tmp", 7200, false},                 // not digits
        {ours.substr(1) + dead + "-0-1.tmp", 7200, false},       // no leading dot
    };
    for (const auto& e : entries) {
        age_file(dir.write(e.name, "partial"), e.age);
    }
    const std::string folder = ours + dead + "-0-1.tmp";
    fs::create_directory(dir.path() / folder);
    age_file(dir.path() / folder, 7200);

    ASSERT_TRUE(write_file_atomic(dir.path() / "OTHER.age", "x", 0600));
    for (const auto& e : entries)
        EXPECT_EQ(fs::exists(dir.path() / e.name), !e.removed) << e.name;
    EXPECT_TRUE(fs::is_directory(dir.path() / folder));
    EXPECT_TRUE(fs::exists(dir.path() / "OTHER.age"));
    EXPECT_EQ(temporary_writer(temporary_name()), ::getpid());
}

} // namespace
} // namespace zorvel::files
