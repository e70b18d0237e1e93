#include "vfs/manifest_reader_detail.hpp"

#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/hydration_plans.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>

#include <gtest/gtest.h>

namespace zorvel::vfs {
namespace {

namespace fs = std::filesystem;

const std::string k_digest(64, 'a');

std::string object_entry(std::string_view path, std::string_view extra = "") {
    return "  - path: " + std::string(path)
           + "\n    provider: s3\n    bucket: b\n    object_key: k\n" + "    sha256: " + k_digest
           + "\n    size: 3\n    updated_by_device: d\n    updated_at: -5\n" + std::string(extra);
}

std::string object_manifest(std::string_view manifests) {
    return "schema_version: 7\nworkspace_id: 42\nmanifest_count: 5\nfile_contents_materialized: "
           "true\n"
           "secret_values_materialized: false\nmanifests:"
           + std::string(manifests);
}

struct ManifestCase {
    std::string name;
    bool objects = false; // which reader
    std::string text;
    std::size_t entries = 0;
    std::string error{}; // empty: accepted
};

class ManifestReading : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestReading, accepts_or_refuses_with_the_readers_message) {
    const auto& c = GetParam();
    std::size_t count = 0;
    std::optional<ZorvelError> error;
    // The quick reader either declines or gives the full reader's result.
    if (c.objects) {
        auto read = parse_cloud_object_placeholder_manifest(c.text);
        if (read)
            count = read->manifests.size();
        else
            error = read.error();
        CloudObjectPlaceholderManifest quick;
        std::vector<CloudObjectPlaceholderEntry> entries;
        if (detail::quick_read_object_manifest(c.text, quick, [&](const ObjectEntryView& e) {
                entries.push_back(detail::owned_entry(e));
            })) {
            quick.manifests = std::move(entries);
            ASSERT_TRUE(read);
            EXPECT_EQ(quick, *read);
        }
    } else {
        auto read = parse_cloud_snapshot_placeholder_manifest(c.text);
        if (read)
            count = read->entries.size();
        else
            error = read.error();
        CloudSnapshotPlaceholderManifest quick;
        std::vector<CloudSnapshotPlaceholderEntry> entries;
        if (detail::quick_read_snapshot_manifest(c.text, quick, [&](const SnapshotEntryView& e) {
                entries.push_back(detail::owned_entry(e));
            })) {
            quick.entries = std::move(entries);
            ASSERT_TRUE(read);
            EXPECT_EQ(quick, *read);
        }
    }
    if (c.error.empty()) {
        ASSERT_FALSE(error) << error->message();
        EXPECT_EQ(count, c.entries);
    } else {
        ASSERT_TRUE(error) << "accepted";
        EXPECT_EQ(error->kind(), ErrorKind::Yaml);
        EXPECT_NE(error->message().find(c.error), std::string::npos) << error->message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    ManifestReading,
    ::testing::Values(
        ManifestCase{.name = "snapshot_empty_file", .text = ""},
        ManifestCase{.name = "snapshot_comments_and_marker", .text = "# c\n---\n"},
        ManifestCase{
            .name = "snapshot_versions_ignored",
            .text = "schema_version: 7\nobject_count: 99\nentries:\n  - path: a\n  - path: b\n",
            .entries = 2},
        ManifestCase{.name = "snapshot_negative_version",
                     .text = "schema_version: -1\n",
                     .error = "integer"},
        ManifestCase{
            .name = "snapshot_unknown_key_skipped",
            .text = "extra:\n  deep: [1, {x: y}]\nentries:\n  - path: a\n    other: {z: 1}\n",
            .entries = 1},
        ManifestCase{.name = "snapshot_entry_without_path",
                     .text = "entries:\n  - size: 3\n",
                     .error = "missing field `path`"},
        ManifestCase{.name = "snapshot_two_entries_keys",
                     .text = "entries:\nentries:\n",
                     .error = "duplicate field `entries`"},
        ManifestCase{.name = "snapshot_entries_empty", .text = "entries:\n"},
        ManifestCase{
            .name = "snapshot_entries_null", .text = "entries: null\n", .error = "invalid type"},
        ManifestCase{.name = "snapshot_top_sequence",
                     .text = "- a\n",
                     .error = "struct CloudSnapshotPlaceholderManifest"},
        ManifestCase{.name = "snapshot_entry_scalar",
                     .text = "entries:\n  - x\n",
                     .error = "struct CloudSnapshotPlaceholderEntry"},
        ManifestCase{
            .name = "snapshot_two_documents",
            .text = "entries:\n---\nentries:\n",
            .error = "deserializing from YAML containing more than one document is not supported"},
        ManifestCase{.name = "objects_full",
                     .objects = true,
                     .text = object_manifest("\n" + object_entry("a") + object_entry("b")),
                     .entries = 2},
        ManifestCase{
            .name = "objects_empty_list", .objects = true, .text = object_manifest(" []\n")},
        ManifestCase{.name = "objects_empty_file",
                     .objects = true,
                     .text = "",
                     .error = "missing field `schema_version`"},
        ManifestCase{.name = "objects_top_null",
                     .objects = true,
                     .text = "~\n",
                     .error = "struct CloudObjectPlaceholderManifest"},
        ManifestCase{.name = "objects_list_null",
                     .objects = true,
                     .text = object_manifest(" ~\n"),
                     .error = "invalid type"},
        ManifestCase{.name = "objects_flag_missing",
                     .objects = true,
                     .text = "schema_version: 1\nworkspace_id: w\nmanifest_count: 0\nmanifests:\n"
                             "secret_values_materialized: false\n",
                     .error = "missing field `file_contents_materialized`"},
        ManifestCase{.name = "objects_capital_path_key",
                     .objects = true,
                     .text = object_manifest("\n  - Path: a\n    provider: s3\n"),
                     .error = "missing field `path`"},
        ManifestCase{.name = "objects_bucket_twice",
                     .objects = true,
                     .text = object_manifest("\n" + object_entry("a", "    bucket: c\n")),
                     .error = "duplicate field `bucket`"},
        ManifestCase{.name = "objects_size_quoted",
                     .objects = true,
                     .text = object_manifest("\n" + object_entry("a"))
                                 .replace(object_manifest("\n" + object_entry("a")).find("size: 3"),
                                          7,
                                          "size: \"12\""),
                     .error = "invalid type"},
        ManifestCase{.name = "objects_version_too_large",
                     .objects = true,
                     .text = "schema_version: 4294967296\n",
                     .error = "u32"},
        ManifestCase{
            .name = "objects_third_entry_without_size",
            .objects = true,
            .text = object_manifest("\n" + object_entry("a") + object_entry("b")
                                    + "  - {path: c, provider: s3, bucket: b, object_key: k, "
                                      "sha256: x, updated_by_device: d, updated_at: 1}\n"),
            .error = "missing field `size`"},
        // A long manifest has a node budget of its size: a cycle must be refused, not
        // walked until that budget runs out.
        ManifestCase{.name = "snapshot_long_with_alias_cycle",
                     .text = "entries:\n" + [] {
                         std::string rows;
                         for (int i = 0; i < 2000; ++i)
                             rows += "  - {path: f" + std::to_string(i) + ", size: 1}\n";
                         return rows;
                     }() + "extra: &x [*x]\n",
                     .error = "alias cycle"},
        ManifestCase{.name = "objects_alias_cycle_in_map",
                     .objects = true,
                     .text = "&m {manifests: [*m]}\n",
                     .error = "alias cycle"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(ManifestValues, texts_nulls_and_numbers_read_as_written) {
    const auto snapshot = parse_cloud_snapshot_placeholder_manifest(
        "workspace_id: 42\nentries:\n  - path: ~\n    size: null\n  - path: b\n    size: 0x10\n    "
        "sha256: abc\n");
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    EXPECT_EQ(snapshot->workspace_id, "42");
    ASSERT_EQ(snapshot->entries.size(), 2U);
    EXPECT_EQ(snapshot->entries[0].path, "~");
    EXPECT_EQ(snapshot->entries[0].size, std::nullopt);
    EXPECT_EQ(snapshot->entries[1].size, 16U);
    EXPECT_EQ(snapshot->entries[1].sha256, "abc");

    const auto objects = parse_cloud_object_placeholder_manifest(object_manifest(
        "\n" + object_entry("a", "    source_path: ''\n    source_snapshot_id: ~\n")));
    ASSERT_TRUE(objects) << objects.error().message();
    EXPECT_EQ(objects->workspace_id, "42");
    EXPECT_EQ(objects->manifests[0].updated_at, -5);
    EXPECT_EQ(objects->manifests[0].source_path, std::string());
    EXPECT_EQ(objects->manifests[0].source_snapshot_id, std::nullopt);
}

// Only no file is no manifest: a link, even one to nowhere, is there and refused with why.
TEST(ManifestFiles, absent_dangling_or_unreadable) {
    zorvel::test::TempWorkspace ws;
    const auto missing = load_cloud_object_placeholder_manifest(ws.root());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    fs::create_directories(ws.root() / ".zorvel");
    fs::create_symlink(ws.root() / "nowhere", cloud_object_placeholder_manifest_path(ws.root()));
    const auto dangling = load_cloud_object_placeholder_manifest(ws.root());
    ASSERT_FALSE(dangling);
    EXPECT_NE(dangling.error().text().find("symbolic link"), std::string::npos)
        << dangling.error().text();
    fs::create_directory(cloud_snapshot_placeholder_manifest_path(ws.root()));
    const auto directory = load_cloud_snapshot_placeholder_manifest(ws.root());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind(), ErrorKind::Io);
    // A link to a file inside the workspace is refused, never followed.
    fs::remove(cloud_snapshot_placeholder_manifest_path(ws.root()));
    ws.write(".env", "entries:\n  - path: SECRET=1\n");
    fs::create_symlink(ws.root() / ".env", cloud_snapshot_placeholder_manifest_path(ws.root()));
    const auto linked = load_cloud_snapshot_placeholder_manifest(ws.root());
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().kind(), ErrorKind::Io);
}

TEST(HydrationPlans, merge_both_manifests_and_normalise) {
    zorvel::test::TempWorkspace ws;
    ws.write(
        ".zorvel/cloud-snapshot.yaml",
        "entries:\n"
        "  - {path: 'docs\\readme.md', size: 1}\n"
        "  - {path: twice, size: 1}\n"
        "  - {path: twice, size: 2, sha256: "
            + std::string(64, 'A')
            + "}\n"
              "  - {path: ''}\n  - {path: /etc/hosts}\n  - {path: ../x}\n  - {path: a/../b}\n"
              "  - {path: 'a\\..\\b'}\n  - {path: '\\srv\\x'}\n  - {path: a/./b}\n  - {path: ./a}\n"
              "  - {path: short, sha256: abc}\n");
    ws.write(".zorvel/cloud-objects.yaml",
             object_manifest(
                 "\n" + object_entry("docs/readme.md")
                 + object_entry("p1").replace(object_entry("p1").find("s3"), 2, "S3-archive_1.0")
                 + object_entry("p2").replace(object_entry("p2").find("s3"), 2, "s3/eu")));
    const auto plans = cloud_snapshot_placeholder_hydration_plans(ws.root());
    ASSERT_TRUE(plans) << plans.error().message();
    std::vector<std::string> keys;
    for (const auto& [key, plan] : *plans)
        keys.push_back(key);
    EXPECT_EQ(
        keys,
        (std::vector<std::string>{"a", "a/b", "docs/readme.md", "p1", "p2", "short", "twice"}));
    EXPECT_EQ(plans->at("docs/readme.md").source, "cloud_object_manifest");
    EXPECT_EQ(plans->at("twice").size, 2U);
    EXPECT_EQ(plans->at("twice").sha256, std::string(64, 'a'));
    EXPECT_EQ(plans->at("short").sha256, std::nullopt);
    EXPECT_EQ(plans->at("p1").provider, "S3-archive_1.0");
    EXPECT_EQ(plans->at("p2").provider, "object_store");
    const auto json = to_json(plans->at("a"));
    EXPECT_TRUE(json.at("size").is_null());
    EXPECT_FALSE(json.contains("bucket"));

    const auto summary = cloud_snapshot_placeholder_summary(ws.root());
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->manifest_exists);
    EXPECT_EQ(summary->placeholder_count, 7U);
    EXPECT_EQ(summary->skeleton_dir_count, 2U); // a, docs
}

TEST(HydrationPlans, skeleton_dirs_and_an_empty_workspace) {
    EXPECT_EQ(skeleton_dirs_for_placeholders({"a/b/c.txt", "a/d.txt", "e.txt"}),
              (std::set<std::string>{"a", "a/b"}));
    zorvel::test::TempWorkspace ws;
    const auto summary = cloud_snapshot_placeholder_summary(ws.root());
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->manifest_exists);
    EXPECT_EQ(summary->placeholder_count, 0U);
    EXPECT_EQ(summary->manifest_path,
              display_path(cloud_object_placeholder_manifest_path(ws.root())));
    // A broken object manifest fails the whole call, even beside a valid snapshot.
    ws.write(".zorvel/cloud-snapshot.yaml", "entries:\n  - path: a\n");
    ws.write(".zorvel/cloud-objects.yaml", "schema_version: 1\n");
    EXPECT_FALSE(cloud_snapshot_placeholder_hydration_plans(ws.root()));
}

} // namespace
} // namespace zorvel::vfs
