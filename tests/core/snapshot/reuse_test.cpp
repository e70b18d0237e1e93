// Digests of unchanged files carried over from the last persisted snapshot.
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/snapshot/store.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace zorvel::snapshot {
namespace {

namespace fs = std::filesystem;

// Builds the stamp a snapshot would compare against, from the file's present metadata and a digest
// of the caller's choosing. Times are joined into whole nanoseconds: 2 s and 5 ns become
// 2000000005. It uses lstat, so a link would be described and not its target.
FileStamp stamp_now(const fs::path& file, std::string path, std::string sha256) {
    struct stat info {};

    EXPECT_EQ(::lstat(file.c_str(), &info), 0);
    return FileStamp{
        .path = std::move(path),
        .size = static_cast<std::uint64_t>(info.st_size),
        .mtime_ns = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
        .ctime_ns = info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec,
        .inode = static_cast<std::uint64_t>(info.st_ino),
        .device = static_cast<std::uint64_t>(info.st_dev),
        .sha256 = std::move(sha256),
    };
}

std::string digest_of(const SnapshotReport& report, std::string_view path) {
    for (const auto& e : report.entries)
        if (e.path == path)
            return e.sha256;
    return "";
}

// Gives nullopt both for an entry without a mark and for a path with no entry, so the tests check
// digest_of for the same path first.
std::optional<std::uint64_t> lfs_size_of(const SnapshotReport& report, std::string_view path) {
    for (const auto& e : report.entries)
        if (e.path == path)
            return e.lfs_size;
    return std::nullopt;
}

// A marker digest stands in the stamp: seeing it back proves the file was not read again.
const std::string k_marker(64, 'e');

TEST(SnapshotReuse, takes_the_digest_only_while_every_part_of_the_stamp_holds) {
    test::TempWorkspace ws;
    const fs::path file = ws.write("a.txt", "alpha");
    ws.write("b.txt", "beta");

    DigestCache cache;
    // Only a.txt gets a stamp. b.txt has none and must be hashed, which shows that a cache
    // covering part of the workspace is enough.
    cache["a.txt"] = stamp_now(file, "a.txt", k_marker);
    // The lfs mark goes with the digest it was judged on.
    cache["a.txt"].lfs_size = 77;
    auto reused = create_snapshot(ws.root(), cache);
    ASSERT_TRUE(reused) << reused.error().message();
    EXPECT_EQ(digest_of(*reused, "a.txt"), k_marker);
    EXPECT_EQ(lfs_size_of(*reused, "a.txt"), std::optional<std::uint64_t>(77));
    EXPECT_EQ(digest_of(*reused, "b.txt"), sha256_hex("beta"));

    struct Case {
        const char* name;
        void (*change)(FileStamp&);
    };

    const Case cases[] = {
        {"size", [](FileStamp& s) { s.size += 1; }},
        {"mtime", [](FileStamp& s) { s.mtime_ns -= 1; }},
        {"ctime", [](FileStamp& s) { s.ctime_ns -= 1; }},
        {"inode", [](FileStamp& s) { s.inode += 1; }},
        {"device", [](FileStamp& s) { s.device += 1; }},
    };
    // Each round starts from a fresh copy, so exactly one field differs from the real file. One
    // mismatch must discard the digest and the mark of 77 together.
    for (const Case& c : cases) {
        DigestCache changed = cache;
        c.change(changed["a.txt"]);
        auto read = create_snapshot(ws.root(), changed);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(digest_of(*read, "a.txt"), sha256_hex("alpha")) << c.name;
        EXPECT_EQ(lfs_size_of(*read, "a.txt"), std::nullopt) << c.name;
    }

    // Same size, same modification time set back by hand: the change time still moved.
    struct stat before {};

    // The old times have to be read before the rewrite, as they are put back afterwards.
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    // "ALPHA" has the same five bytes of length as "alpha", and truncating keeps the inode. The
    // temporary stream closes at the end of this statement, so no late write can move the
    // modification time after it is restored.
    std::ofstream(file, std::ios::trunc) << "ALPHA";
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    // utimensat can set the access and modification times but not the change time, which the
    // kernel updates itself. That field alone gives the rewrite away.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    auto rewritten = create_snapshot(ws.root(), cache);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(digest_of(*rewritten, "a.txt"), sha256_hex("ALPHA"));
}

TEST(SnapshotReuse, persisted_stamps_feed_the_next_snapshot_and_fresh_files_keep_none) {
    test::TempWorkspace ws;
    const fs::path file = ws.write("src/main.rs", "fn main() {}\n");
    auto first = create_snapshot(ws.root());
    ASSERT_TRUE(first) << first.error().message();
    // Written just now: its times could still be shared by a write to come.
    EXPECT_TRUE(first->stamps.empty());

    // A stamp is put in by hand because the fresh file earned none. Its marker digest differs from
    // the real one, so later reuse can be told from hashing.
    first->stamps = {stamp_now(file, "src/main.rs", k_marker)};
    first->stamps[0].lfs_size = 77;
    {
        auto db = state::LocalState::open(ws.root());
        ASSERT_TRUE(db) << db.error().message();
        ASSERT_TRUE(record_snapshot(*db, *first));
        // Read back by workspace root, without going through the open database handle.
        const DigestCache stored = last_snapshot_stamps_at(ws.root());
        ASSERT_EQ(stored.size(), 1U);
        EXPECT_EQ(stored.at("src/main.rs"), first->stamps[0]);
    }
    // No cache is passed here, so the marker can only come from the stamps stored above.
    auto second = create_snapshot(ws.root());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(digest_of(*second, "src/main.rs"), k_marker);
    EXPECT_EQ(lfs_size_of(*second, "src/main.rs"), std::optional<std::uint64_t>(77));

    // A damaged side file gives up the stamps it cannot vouch for, never a wrong digest.
    const fs::path side = ws.root() / ".zorvel" / "state" / "snapshot-stamps.bin";
    std::string bytes = files::read_file(side).value();
    // Keeps the index in the next step inside the buffer.
    ASSERT_GT(bytes.size(), 60U);
    // XOR with a nonzero value is certain to change the byte, whatever it held before.
    bytes[bytes.size() - 60] ^= 0x5A;
    ASSERT_TRUE(files::write_file_atomic(side, bytes));
    EXPECT_TRUE(last_snapshot_stamps_at(ws.root()).empty());
    // Losing the stamps costs a fresh read and nothing more: the snapshot still succeeds, with the
    // true digest and without the mark of 77.
    auto damaged = create_snapshot(ws.root());
    ASSERT_TRUE(damaged) << damaged.error().message();
    EXPECT_EQ(digest_of(*damaged, "src/main.rs"), sha256_hex("fn main() {}\n"));
    EXPECT_EQ(lfs_size_of(*damaged, "src/main.rs"), std::nullopt);

    // The next persisted snapshot replaces the stamps as a whole.
    auto db = state::LocalState::open(ws.root());
    ASSERT_TRUE(db);
    // The earlier report is recorded again with no stamps and under a different id, so nothing
    // from the first record may remain.
    second->stamps.clear();
    second->snapshot_id = std::string(64, '1');
    ASSERT_TRUE(record_snapshot(*db, *second));
    EXPECT_TRUE(last_snapshot_stamps_at(ws.root()).empty());
    // A root that does not exist gives an empty cache and not an error.
    EXPECT_TRUE(last_snapshot_stamps_at(ws.root() / "absent").empty());
}

} // namespace
} // namespace zorvel::snapshot
