#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/placeholder_manifest_writer.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvel::vfs {
namespace {

TEST(PlaceholderManifestWriter, plans_without_touching_disk_and_writes_a_manifest_that_loads) {
    const test::TempDir dir;
    std::vector<CloudSnapshotPlaceholderEntry> entries = {
        {"a/one.txt", 3, std::string(64, 'a')}, {"a/one.txt", std::nullopt, std::nullopt}};
    const auto planned =
        write_cloud_snapshot_placeholder_manifest(dir.path(), "ws", "snap", entries, true);
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->status, "planned");
    EXPECT_EQ(planned->entries, 2u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    const auto written =
        write_cloud_snapshot_placeholder_manifest(dir.path(), "ws", "snap", entries, false);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(written->status, "written");
    EXPECT_EQ(written->path, cloud_snapshot_placeholder_manifest_path(dir.path()).string());
    const auto loaded = load_cloud_snapshot_placeholder_manifest(dir.path());
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "absent" : loaded.error().message());
    EXPECT_EQ((*loaded)->object_count, 2u);
    EXPECT_EQ((*loaded)->entries, entries);
}

} // namespace
} // namespace zorvel::vfs
