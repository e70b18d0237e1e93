#include "vfs/manifest_index_file.hpp"

#include <zorvel/support/files.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/stat.h>

namespace zorvel::vfs {
namespace {

namespace fs = std::filesystem;
using detail::ManifestStamp;

// Enough entries for the index to be kept on disk.
std::string big_manifest(const std::string& prefix, std::size_t count = 3000) {
    std::string text = "entries:\n";
    for (std::size_t i = 0; i < count; ++i)
        text += "  - path: " + prefix + "/d" + std::to_string(i % 10) + "/f" + std::to_string(i)
                + ".txt\n    size: " + std::to_string(i) + "\n    sha256: " + std::string(64, 'b')
                + "\n";
    return text;
}

// Side-file writes on or off for one test, back on afterwards.
struct Writes {
    explicit Writes(bool on) { set_placeholder_index_file_writes(on); }

    ~Writes() { set_placeholder_index_file_writes(true); }

    Writes(const Writes&) = delete;
    Writes& operator=(const Writes&) = delete;
};

class SideFile : public ::testing::Test {
protected:
    void SetUp() override {
        ws.write(".zorvel/cloud-snapshot.yaml", big_manifest("real"));
        forget_placeholder_indexes();
    }

    void TearDown() override { forget_placeholder_indexes(); }

    [[nodiscard]] fs::path side() const { return detail::placeholder_index_file_path(ws.root()); }

    [[nodiscard]] ManifestStamp snapshot_stamp() const {
        const auto path = cloud_snapshot_placeholder_manifest_path(ws.root());
        return ManifestStamp{.key = detail::file_key(path),
                             .digest = detail::manifest_digest(files::read_file(path).value())};
    }

    // The index a new process gets, with the side file it writes in place.
    [[nodiscard]] std::shared_ptr<const PlaceholderIndex> fresh_index() const {
        forget_placeholder_indexes();
        auto index = placeholder_index(ws.root());
        EXPECT_TRUE(index) << index.error().message();
        wait_for_placeholder_index_file();
        return index ? *index : nullptr;
    }

    zorvel::test::TempWorkspace ws;
};

TEST_F(SideFile, a_new_process_takes_the_kept_index_and_parses_no_yaml) {
    const auto built = fresh_index();
    ASSERT_EQ(built->size(), 3000U);
    for (const auto& path : {side(), detail::placeholder_index_vouch_path(ws.root())}) {
        struct stat st {};

        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600U) << path;
    }

    // A side file stamped with the manifest as it is but holding other plans, as a stranger
    // would leave one: not this machine's, so the index comes from the YAML and is kept again.
    const CloudSnapshotPlaceholderManifest other{.entries = {{.path = "kept/only.txt", .size = 7}}};
    const auto forged = PlaceholderIndex::from_manifests(other, std::nullopt);
    ASSERT_TRUE(files::write_file_atomic(
        side(), detail::encode_placeholder_index(forged, snapshot_stamp(), ManifestStamp{})));
    EXPECT_EQ(fresh_index()->size(), 3000U);
    EXPECT_EQ(detail::decode_placeholder_index(files::read_file(side()).value())->index.size(),
              3000U);

    // Once this machine vouches for it, it is what the next process answers from: the YAML
    // is not read.
    ASSERT_TRUE(files::write_file_atomic(
        side(), detail::encode_placeholder_index(forged, snapshot_stamp(), ManifestStamp{})));
    ASSERT_TRUE(detail::vouch_placeholder_index_file(ws.root()));
    const auto kept = fresh_index();
    ASSERT_EQ(kept->size(), 1U);
    EXPECT_EQ(kept->plan_at(0), forged.plan_at(0));

    // A copy of that file with its vouch beside it is another file: refused.
    const zorvel::test::TempDir aside;
    fs::copy_file(side(), aside.path() / "copy");
    fs::rename(aside.path() / "copy", side());
    EXPECT_EQ(fresh_index()->size(), 3000U);

    // The same identity with another digest, for a manifest written moments before the index
    // read it: its bytes decide, so it is refused, rebuilt from the YAML, written again.
    auto stale = snapshot_stamp();
    stale.digest ^= 1;
    ASSERT_TRUE(files::write_file_atomic(
        side(), detail::encode_placeholder_index(forged, stale, ManifestStamp{})));
    ASSERT_TRUE(detail::vouch_placeholder_index_file(ws.root()));
    EXPECT_EQ(fresh_index()->size(), 3000U);
    // For a manifest that had settled long before it was read, its identity stands for its
    // bytes, which are not read again.
    const auto later =
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
            .count();
    ASSERT_TRUE(files::write_file_atomic(
        side(), detail::encode_placeholder_index(forged, stale, ManifestStamp{}, later)));
    ASSERT_TRUE(detail::vouch_placeholder_index_file(ws.root()));
    EXPECT_EQ(fresh_index()->size(), 1U);
    ASSERT_TRUE(files::write_file_atomic(
        side(), detail::encode_placeholder_index(forged, stale, ManifestStamp{})));
    ASSERT_TRUE(detail::vouch_placeholder_index_file(ws.root()));
    const auto rebuilt = fresh_index();
    ASSERT_EQ(rebuilt->size(), 3000U);
    const auto stored = detail::decode_placeholder_index(files::read_file(side()).value());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->snapshot, snapshot_stamp());
    for (std::size_t i = 0; i < rebuilt->size(); i += 499)
        EXPECT_EQ(stored->index.plan_at(i), rebuilt->plan_at(i));

    // A changed manifest (a writer renaming a new one into place) is read again.
    ws.write(".zorvel/cloud-snapshot.yaml", big_manifest("next", 2999));
    const auto changed = fresh_index();
    ASSERT_EQ(changed->size(), 2999U);
    EXPECT_TRUE(changed->path_at(0).starts_with("next/"));
}

TEST_F(SideFile, one_that_fails_its_own_checks_is_refused_and_rebuilt) {
    ASSERT_EQ(fresh_index()->size(), 3000U);
    const std::string good = files::read_file(side()).value();
    ASSERT_TRUE(detail::decode_placeholder_index(good));
    const auto flip = [&](std::size_t at) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0x40);
        return bad;
    };

    struct Case {
        std::string name;
        std::string bytes;
    };

    const std::vector<Case> cases = {
        {"empty", ""},
        {"header_only_part", good.substr(0, 40)},
        {"last_byte_dropped", good.substr(0, good.size() - 1)},
        {"byte_appended", good + "x"},
        {"magic", flip(0)},
        {"version", flip(8)},
        {"record_count", flip(24)},
        {"a_record", flip(good.size() / 3)},
        {"the_texts", flip(good.size() - 5)},
        {"the_stamps", flip(90)},
        {"a_provider_name", flip(good.find("object_store") + 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(detail::decode_placeholder_index(c.bytes));
        ASSERT_TRUE(files::write_file_atomic(side(), c.bytes));
        const auto index = fresh_index();
        ASSERT_EQ(index->size(), 3000U);
        const auto at = index->find("real/d2/f42.txt");
        ASSERT_TRUE(at);
        EXPECT_EQ(index->plan_at(*at).size, 42U);
        // Written again: the same index from the same manifests.
        const auto again = detail::decode_placeholder_index(files::read_file(side()).value());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->snapshot, snapshot_stamp());
        ASSERT_EQ(again->index.size(), 3000U);
        EXPECT_EQ(again->index.text(), detail::decode_placeholder_index(good)->index.text());
    }
}

TEST_F(SideFile, read_only_processes_use_it_and_never_write_it) {
    {
        const Writes off(false);
        ASSERT_EQ(fresh_index()->size(), 3000U);
        EXPECT_FALSE(fs::exists(side()));
    }
    ASSERT_EQ(fresh_index()->size(), 3000U);
    const std::string kept = files::read_file(side()).value();
    const Writes off(false);
    // Still good: used as it is.
    ASSERT_EQ(fresh_index()->size(), 3000U);
    // Stale: the index comes from the YAML, the file stays as it was.
    ws.write(".zorvel/cloud-snapshot.yaml", big_manifest("next", 2999));
    EXPECT_EQ(fresh_index()->size(), 2999U);
    EXPECT_EQ(files::read_file(side()).value(), kept);
}

// A file that had to compare a manifest by its bytes is kept again once the manifest has
// settled, so the next process trusts its identity; a read-only process leaves it as it is.
TEST_F(SideFile, one_whose_manifest_settled_since_is_kept_again_with_that_time) {
    ASSERT_EQ(fresh_index()->size(), 3000U);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // Other plans, so the answer tells the kept file from one built from the YAML.
    const CloudSnapshotPlaceholderManifest other{.entries = {{.path = "kept/only.txt"}}};
    const auto forged = PlaceholderIndex::from_manifests(other, std::nullopt);
    const auto racy = detail::encode_placeholder_index(forged, snapshot_stamp(), ManifestStamp{});
    ASSERT_TRUE(files::write_file_atomic(side(), racy));
    ASSERT_TRUE(detail::vouch_placeholder_index_file(ws.root()));
    {
        const Writes off(false);
        ASSERT_EQ(fresh_index()->size(), 1U);
        EXPECT_EQ(files::read_file(side()).value(), racy);
    }
    ASSERT_EQ(fresh_index()->size(), 1U);
    const std::string again = files::read_file(side()).value();
    const auto kept = detail::decode_placeholder_index(again);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->index.size(), 1U);
    EXPECT_EQ(kept->snapshot, snapshot_stamp());
    EXPECT_TRUE(detail::settled_when_read(snapshot_stamp().key, kept->read_at_ns));
    // This machine's: the next process takes it as it is.
    ASSERT_EQ(fresh_index()->size(), 1U);
    EXPECT_EQ(files::read_file(side()).value(), again);
}

TEST_F(SideFile, a_link_in_its_place_is_never_read_or_written_through) {
    const zorvel::test::TempDir outside;
    // A file that would be taken, were the link followed.
    const CloudSnapshotPlaceholderManifest other{.entries = {{.path = "linked.txt"}}};
    const fs::path target = outside.path() / "index.bin";
    const std::string forged = detail::encode_placeholder_index(
        PlaceholderIndex::from_manifests(other, std::nullopt), snapshot_stamp(), ManifestStamp{});
    ASSERT_TRUE(files::write_file_atomic(target, forged));
    fs::create_directories(side().parent_path());
    fs::create_symlink(target, side());
    EXPECT_EQ(fresh_index()->size(), 3000U);
    EXPECT_EQ(files::read_file(target).value(), forged);

    // Nor is the vouch beside it: a link to a vouch that holds is no vouch.
    fs::remove(side());
    ASSERT_TRUE(files::write_file_atomic(side(), forged));
    ASSERT_TRUE(detail::vouch_placeholder_index_file(ws.root()));
    const fs::path vouch = detail::placeholder_index_vouch_path(ws.root());
    fs::rename(vouch, outside.path() / "vouch");
    fs::create_symlink(outside.path() / "vouch", vouch);
    EXPECT_EQ(fresh_index()->size(), 3000U);
}

TEST(IndexVouch, takes_only_a_tag_as_the_writer_spells_it) {
    const std::string tag(32, 'a');

    struct Case {
        std::string text;
        bool taken;
    };

    const std::vector<Case> cases = {
        {tag, true},
        {tag + "\n", true},
        {"0123456789abcdef0123456789abcdef", true},
        {tag + "\n\n", false},
        {tag.substr(1), false},
        {tag + "a", false},
        {std::string(32, 'A'), false},
        {std::string(31, 'a') + "g", false},
        {" " + tag.substr(1), false},
        {"", false},
        {std::string(64, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::parse_index_vouch(c.text).has_value(), c.taken) << c.text;
}

TEST(ManifestDigest, is_the_same_taken_at_once_or_in_pieces) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += static_cast<char>('a' + i % 26);
    for (const std::size_t piece : {1UL, 7UL, 31UL, 32UL, 33UL, 64UL, 299UL}) {
        detail::ManifestDigest digest;
        for (std::size_t at = 0; at < text.size(); at += piece)
            digest.update(std::string_view(text).substr(at, piece));
        EXPECT_EQ(digest.finish(), detail::manifest_digest(text)) << piece;
    }
    EXPECT_NE(detail::manifest_digest("a"), detail::manifest_digest("b"));
    EXPECT_NE(detail::manifest_digest(std::string(40, 'x')), detail::manifest_digest(""));
}

} // namespace
} // namespace zorvel::vfs
