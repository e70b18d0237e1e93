/*
 * Runs create_snapshot, spool_snapshot, read_regular_file and build_snapshot_id against temporary
 * workspaces holding real files, links and pipes. Most tests lay out files, take a snapshot and
 * compare its two lists: entries, which carry digests, and skipped, which carry a decision and a
 * reason. Both lists are compared as whole vectors where possible, so a change in order fails as
 * surely as a change in content. A report is dereferenced only after an ASSERT on its result,
 * because a failed snapshot has no report to read. Two tests go on to store the report with
 * record_snapshot, checking that unusual file names survive that step too.
 */
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/snapshot/spool.hpp>
#include <zorvel/snapshot/store.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace zorvel::snapshot {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the report, so comparing the result with a literal list checks the sort order
// as well as the set of paths.
std::vector<std::string> entry_paths(const SnapshotReport& r) {
    std::vector<std::string> out;
    for (const auto& e : r.entries)
        out.push_back(e.path);
    return out;
}

// Joins path, decision and reason into one line, such as "app.log ignored BuiltIn rule matched",
// so a single vector comparison covers all three fields and their order.
std::vector<std::string> skipped_lines(const SnapshotReport& r) {
    std::vector<std::string> out;
    for (const auto& s : r.skipped)
        out.push_back(s.path + " " + std::string(rules::rule_decision_name(s.decision)) + " "
                      + s.reason);
    return out;
}

using Texts = std::vector<std::string>;

TEST(CreateSnapshot, walks_in_path_order_and_skips_what_the_rules_keep_out) {
    test::TempWorkspace ws;
    ws.write("a/b", "bb");
    ws.write("a-c", "ccc");
    ws.write("src/main.rs", "fn main() {}\n");
    ws.write(".env", "SECRET=1");
    ws.write(".zorvel/state/larkspan.sqlite", "db");
    ws.write("node_modules/x/index.js", "x");
    ws.write("app.log", "log");
    fs::create_symlink("src/main.rs", ws.root() / "link");

    auto report = create_snapshot(ws.root());
    ASSERT_TRUE(report) << report.error().message();
    // Order goes by the bytes of the whole path: '-' (0x2D) sorts before '/' (0x2F), so "a-c"
    // precedes "a/b". A walk that finished directory "a" before looking at its sibling "a-c" would
    // give the reverse.
    EXPECT_EQ(entry_paths(*report), (Texts{"a-c", "a/b", "src/main.rs"}));
    // An excluded directory is one line under its own name, with nothing listed for the files
    // below it. The link shows that a skipped item can still have the decision "synced": the rules
    // let it through, and its file type kept it out.
    EXPECT_EQ(skipped_lines(*report),
              (Texts{".env blocked Safety rule matched",
                     ".zorvel/state local_only ZorvelLocal rule matched",
                     "app.log ignored BuiltIn rule matched",
                     "link synced special filesystem entry is not snapshotted",
                     "node_modules ignored BuiltIn rule matched"}));
    EXPECT_EQ(report->file_count, 3U);
    // Only entries count towards the total: "bb", "ccc" and the 13 bytes of main.rs. The skipped
    // files add nothing.
    EXPECT_EQ(report->total_bytes, 2U + 3U + 13U);
    EXPECT_EQ(report->skipped_count, 5U);
    EXPECT_EQ(report->root, ws.root().string());
    const SnapshotEntry& main_rs = report->entries[2];
    EXPECT_EQ(main_rs.sha256, sha256_hex("fn main() {}\n"));
    EXPECT_EQ(main_rs.decision, rules::RuleDecision::Synced);
    EXPECT_TRUE(main_rs.modified_unix);
    // The id can be rebuilt from the report's own time and entries, so the skipped list has no
    // part in it.
    EXPECT_EQ(report->snapshot_id, build_snapshot_id(report->created_at, report->entries));
}

// The size is taken as text so that a case can pass digits the parser must turn down. The oid is
// one character repeated 64 times, which has the length and alphabet of a digest without matching
// any content.
std::string lfs_pointer(std::string_view size, char oid = 'a') {
    return "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, oid)
           + "\nsize " + std::string(size) + "\n";
}

// A git-lfs pointer is marked as one, with the size it stands for, from the very bytes the
// snapshot hashed; content that only looks like one is not.
TEST(CreateSnapshot, marks_an_lfs_pointer_from_the_bytes_it_hashed) {
    // An empty lfs_size means the content must not be marked as a pointer.
    struct Case {
        std::string path;
        std::string content;
        std::optional<std::uint64_t> lfs_size;
    };

    // Kept in path order, because the loop below pairs cases[i] with entries[i]. The near misses
    // are a pointer with more than 1024 bytes of extra text, one whose size fits an unsigned
    // 64-bit integer but exceeds the signed maximum of 9223372036854775807, one lacking its final
    // newline, and an empty file.
    const std::vector<Case> cases{
        {"a/pointer.bin", lfs_pointer("154000000"), 154000000},
        {"b/plain.rs", "fn main() {}\n", std::nullopt},
        {"c/padded.bin", lfs_pointer("5") + "x " + std::string(1024, 'p') + "\n", std::nullopt},
        {"d/huge.bin", lfs_pointer("9999999999999999999"), std::nullopt},
        {"e/no-newline.bin", lfs_pointer("5").substr(0, lfs_pointer("5").size() - 1), std::nullopt},
        {"f/empty.bin", "", std::nullopt},
    };
    test::TempWorkspace ws;
    for (const Case& c : cases)
        ws.write(c.path, c.content);
    auto report = create_snapshot(ws.root());
    ASSERT_TRUE(report) << report.error().message();
    // Must stop the test on a mismatch, since the loop indexes both vectors with the same i.
    ASSERT_EQ(report->entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SnapshotEntry& entry = report->entries[i];
        EXPECT_EQ(entry.path, cases[i].path);
        EXPECT_EQ(entry.lfs_size, cases[i].lfs_size) << cases[i].path;
        EXPECT_EQ(entry.size, cases[i].content.size()); // the stored bytes keep their own size
        EXPECT_TRUE(entry.lfs_recorded);
    }
    // The JSON form has three outcomes: "pointer" with its size, no state key for a file judged to
    // be ordinary, and "unknown" when lfs_recorded is false. The last one keeps "never judged"
    // apart from "judged and not a pointer", as lfs_size is empty in both.
    const json::OrderedJson listed = report->entries[0];
    EXPECT_EQ(listed["state"], "pointer");
    EXPECT_EQ(listed["lfs_size"], 154000000U);
    EXPECT_FALSE(json::OrderedJson(report->entries[1]).contains("state"));
    SnapshotEntry unrecorded = report->entries[1];
    unrecorded.lfs_recorded = false;
    EXPECT_EQ(json::OrderedJson(unrecorded)["state"], "unknown");
}

// A file larger than the request's time can hash (a 64 GB sparse image, which takes no
// disk) is left out with the cut said, never an entry with half a digest; the walk
// returns with the budget and the files after it are left out alike.
TEST(CreateSnapshot, leaves_out_what_the_budget_did_not_reach_and_says_so) {
    test::TempWorkspace ws;
    ws.write("a.txt", "a");
    ws.write("data/disk.img", "");
    // Growing the file leaves a hole that reads as zeros. The operand is widened before the shift
    // because 64 << 30 does not fit a 32-bit int.
    fs::resize_file(ws.root() / "data/disk.img", std::uint64_t{64} << 30);
    ws.write("z.txt", "z");

    // Declared outside the block so that the result outlives the budget and the assertions run
    // without a time limit. Starting as a failure means that a snapshot which was never assigned
    // cannot pass.
    Result<SnapshotReport> report = fail(ZorvelError::io("not run"));
    {
        // Long enough for the small files, far too short for the image.
        const budget::Scope budget(std::chrono::milliseconds(300));
        report = create_snapshot(ws.root());
    }
    ASSERT_TRUE(report) << report.error().message();
    for (const auto& entry : report->entries)
        EXPECT_NE(entry.path, "data/disk.img");
    const auto image = std::find_if(report->skipped.begin(),
                                    report->skipped.end(),
                                    [](const auto& s) { return s.path == "data/disk.img"; });
    ASSERT_NE(image, report->skipped.end());
    EXPECT_EQ(image->reason,
              "not hashed: the request's time ran out at `data/disk.img`; call again to continue");
    // Holds wherever the cut falls: with z.txt hashed it is 2 + 1, and with z.txt left out as well
    // it is 1 + 2. No file may vanish from both lists.
    EXPECT_EQ(report->file_count + report->skipped_count, 3U);
}

// The spooled walk, which the tools page from, names where the budget cut it.
TEST(SpoolSnapshot, names_the_first_file_the_budget_did_not_reach) {
    test::TempWorkspace ws;
    ws.write("a.txt", "a");
    ws.write("data/disk.img", "");
    fs::resize_file(ws.root() / "data/disk.img", std::uint64_t{64} << 30);
    // An empty cache offers no digest to reuse, so the image has to be read and the budget is sure
    // to run out on it.
    const DigestCache no_stamps;
    CacheStamps none(no_stamps);
    Result<SpooledSnapshot> spooled = fail(ZorvelError::io("not run"));
    {
        const budget::Scope budget(std::chrono::milliseconds(300));
        spooled = spool_snapshot(ws.root(), none);
    }
    ASSERT_TRUE(spooled) << spooled.error().message();
    // "a.txt" sorts before "data/disk.img", so it is the one file counted and the image is where a
    // later call would have to resume.
    EXPECT_EQ(spooled->not_hashed_from, "data/disk.img");
    EXPECT_EQ(spooled->header.file_count, 1U);
}

// Files are hashed side by side: every entry must still carry its own file's digest and
// the lists must keep path order, with size rules and special entries mixed in.
TEST(CreateSnapshot, many_files_hashed_together_keep_their_own_digests_and_order) {
    test::TempWorkspace ws;
    ws.write(".zorvelignore", "size>2KB:*.dat\n");
    Texts expected;
    // Each file has its own length, 13 * i bytes, so no two contents are equal and a digest
    // attached to the wrong entry shows up. File 0 is empty, which brings that case in too.
    for (int i = 0; i < 300; ++i) {
        const std::string path = "d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f"
                                 + std::to_string(i) + (i % 5 == 0 ? ".dat" : ".txt");
        ws.write(path,
                 std::string(static_cast<std::size_t>(i * 13), static_cast<char>('a' + i % 26)));
        // Mirrors the ignore rule with 2KB as 2048 bytes. f155.dat has 2015 bytes and stays, while
        // f160.dat has 2080 and goes; reading KB as 1000 would drop f155.dat as well.
        if (!(i % 5 == 0 && i * 13 > 2048))
            expected.push_back(path);
    }
    // Directory d0 exists by now because file 0 was written under it. Opening a pipe with no
    // writer for a plain blocking read would hang, so the walk has to recognise it by type.
    ASSERT_EQ(::mkfifo((ws.root() / "d0" / "pipe").c_str(), 0600), 0);
    expected.push_back(".zorvelignore");
    // The paths were collected in order of i, whereas the report is in byte order; the ignore file
    // itself is an ordinary entry and takes its place among them.
    std::sort(expected.begin(), expected.end());

    auto report = create_snapshot(ws.root());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(entry_paths(*report), expected);
    // Hashes each file again from disk under the path its entry claims, which ties the digest to
    // the name and not just to the position.
    for (const auto& entry : report->entries)
        EXPECT_EQ(entry.sha256, sha256_file_hex(ws.root() / entry.path).value()) << entry.path;
    const auto skipped = skipped_lines(*report);
    EXPECT_TRUE(std::is_sorted(skipped.begin(), skipped.end()));
    EXPECT_NE(std::find(skipped.begin(),
                        skipped.end(),
                        "d0/pipe synced special filesystem entry is not snapshotted"),
              skipped.end());
}

// The include rule makes the walk enter dist, which then has a line of its own as well as one for
// other.js. Without such a rule an ignored directory gives a single line, as node_modules does in
// the first test. The .zorvel/local directory stays closed even here.
TEST(CreateSnapshot, descends_into_ignored_directories_only_when_include_rules_exist) {
    test::TempWorkspace ws;
    ws.write(".zorvelinclude", "dist/keep.js\n");
    ws.write("dist/keep.js", "k");
    ws.write("dist/other.js", "o");
    ws.write(".zorvel/local/x", "l");
    auto report = create_snapshot(ws.root());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(entry_paths(*report), (Texts{".zorvelinclude", "dist/keep.js"}));
    EXPECT_EQ(report->entries[1].decision, rules::RuleDecision::Included);
    EXPECT_EQ(skipped_lines(*report),
              (Texts{".zorvel/local local_only ZorvelLocal rule matched",
                     "dist ignored BuiltIn rule matched",
                     "dist/other.js ignored BuiltIn rule matched"}));
}

TEST(CreateSnapshot, a_workspace_of_excluded_files_has_the_id_of_its_time_alone) {
    test::TempWorkspace ws;
    ws.write("x.log", "1");
    auto report = create_snapshot(ws.root());
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->entries.empty());
    EXPECT_EQ(report->total_bytes, 0U);
    // With no entries the hashed text is just the decimal creation time; the skipped x.log leaves
    // no trace in the id.
    EXPECT_EQ(report->snapshot_id, sha256_hex(std::to_string(report->created_at)));
}

// The two refusals differ: a missing root is an Io error, while an existing file used as a root is
// reported as an invalid command that names the path.
TEST(CreateSnapshot, refuses_roots_that_are_missing_or_not_directories) {
    test::TempWorkspace ws;
    auto missing = create_snapshot(ws.root() / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
    const fs::path file = ws.write("file", "x");
    auto not_dir = create_snapshot(file);
    ASSERT_FALSE(not_dir);
    EXPECT_EQ(not_dir.error().message(),
              "invalid command: snapshot root `" + file.string() + "` is not a directory");
}

// On POSIX a backslash is an ordinary character in a name, so these are two separate files.
// Turning it into a slash would give both the path "a/b", in the report and again when stored.
TEST(CreateSnapshot, keeps_a_backslash_in_a_name_beside_the_real_path) {
    test::TempWorkspace ws;
    ws.write("a/b", "slash");
    ws.write("a\\b", "backslash");
    auto report = create_snapshot(ws.root());
    ASSERT_TRUE(report) << report.error().message();
    // '/' is 0x2F and '\' is 0x5C, so the real subdirectory path comes first.
    EXPECT_EQ(entry_paths(*report), (Texts{"a/b", "a\\b"}));
    EXPECT_EQ(report->entries[1].sha256, sha256_hex("backslash"));
    auto db = state::LocalState::open(ws.root());
    ASSERT_TRUE(db) << db.error().message();
    const auto stored = record_snapshot(*db, *report);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->file_count, 2U);
}

// The bytes 0xFF and 0xFE never occur in valid UTF-8. They are tried in file names and in
// directory names, in pairs that would become identical if each bad byte were replaced by the same
// substitute character.
TEST(CreateSnapshot, leaves_out_names_that_are_not_utf8_and_keeps_the_rest) {
    test::TempWorkspace ws;
    ws.write("ok.txt", "kept");
    ws.write("a\xff.txt", "one");
    ws.write("a\xfe.txt", "two");
    ws.write("d\xff/x.txt", "below");
    ws.write("d\xfe/y.txt", "below");
    auto report = create_snapshot(ws.root());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(entry_paths(*report), (Texts{"ok.txt"}));
    ASSERT_FALSE(report->skipped.empty());
    // The exact number of skipped items is left open; what matters is that each has this reason
    // and that the count agrees with the list.
    for (const auto& skipped : report->skipped)
        EXPECT_EQ(skipped.reason, k_non_utf8_name_reason) << skipped.path;
    EXPECT_EQ(report->skipped_count, report->skipped.size());
    auto db = state::LocalState::open(ws.root());
    ASSERT_TRUE(db) << db.error().message();
    const auto stored = record_snapshot(*db, *report);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->file_count, 1U);
}

// Whatever the entry has become since it was listed, only a regular file is hashed, and
// through the one descriptor whose fstat said so.
struct ReadCase {
    // make builds the item inside the workspace and returns the path to read. An empty expected
    // value means the call succeeds and reports that there was no regular file, which is different
    // from an error.
    std::string name;
    std::function<fs::path(const test::TempWorkspace&)> make;
    std::optional<RegularFileRead> expected;
};

class ReadRegularFile : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadRegularFile, hashes_regular_files_only_and_never_waits) {
    test::TempWorkspace ws;
    const fs::path path = GetParam().make(ws);
    auto read = read_regular_file(path);
    ASSERT_TRUE(read) << read.error().message();
    // The modification time depends on when the test runs, so it is cleared to let the equality
    // below compare size and digest alone.
    if (read->has_value())
        (*read)->modified_unix.reset(); // the clock of the test machine
    EXPECT_EQ(*read, GetParam().expected);
}

// The last argument turns the case name into part of the test name, so each name must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Entries,
    ReadRegularFile,
    testing::Values(ReadCase{"regular_file",
                             [](const test::TempWorkspace& ws) { return ws.write("f", "hello"); },
                             RegularFileRead{
                                 .size = 5, .sha256 = sha256_hex("hello"), .modified_unix = {}}},
                    ReadCase{"symlink_to_a_file",
                             [](const test::TempWorkspace& ws) {
                                 // The target is a readable regular file, so following the link
                                 // would yield a digest; the empty result proves that the link
                                 // itself was judged.
                                 ws.write("target", "secret");
                                 fs::create_symlink(ws.root() / "target", ws.root() / "link");
                                 return ws.root() / "link";
                             },
                             std::nullopt},
                    ReadCase{"fifo",
                             [](const test::TempWorkspace& ws) {
                                 // Nobody opens the other end, so a blocking open for reading
                                 // would never return and the test would hang instead of failing.
                                 const fs::path fifo = ws.root() / "pipe";
                                 ::mkfifo(fifo.c_str(), 0600);
                                 return fifo;
                             },
                             std::nullopt},
                    ReadCase{"directory",
                             [](const test::TempWorkspace& ws) {
                                 fs::create_directories(ws.root() / "d");
                                 return ws.root() / "d";
                             },
                             std::nullopt}),
    [](const auto& c) { return c.param.name; });

TEST(SnapshotId, follows_the_recipe) {
    const std::string digest(64, 'a');
    const std::vector<SnapshotEntry> entries = {{.path = "a.txt",
                                                 .size = 5,
                                                 .sha256 = digest,
                                                 .decision = rules::RuleDecision::Synced,
                                                 .modified_unix = {}}};
    // The hashed text is the time, then NUL, path, NUL, size, NUL and digest. The length 11 is
    // given because a plain C string would end at the first NUL: 2 + 1 + 5 + 1 + 1 + 1. The
    // literal is split before the 5 because "\05" would be read as one octal escape.
    EXPECT_EQ(build_snapshot_id(42, entries),
              sha256_hex(std::string("42\0a.txt\0"
                                     "5\0",
                                     11)
                         + digest));
    // A negative time keeps its sign, and with no entries there is no NUL after it.
    EXPECT_EQ(build_snapshot_id(-7, {}), sha256_hex("-7"));
    // Decisions and times do not enter the id.
    std::vector<SnapshotEntry> other = entries;
    other[0].decision = rules::RuleDecision::Included;
    other[0].modified_unix = 99;
    EXPECT_EQ(build_snapshot_id(42, other), build_snapshot_id(42, entries));
}

} // namespace
} // namespace zorvel::snapshot
