#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/linux_fuse3_plan.hpp>
#include <zorvel/vfs/provider.hpp>

#include <gtest/gtest.h>

namespace zorvel::vfs {
namespace {

NativePlaceholderOperation file(std::string path, std::string provider = "s3") {
    return NativePlaceholderOperation{.path = std::move(path),
                                      .action = "serve_virtual_file_placeholder",
                                      .hydration_trigger = "fuse_open_or_read",
                                      .source = "cloud_object_manifest",
                                      .provider = std::move(provider),
                                      .size = 3,
                                      .sha256 = std::string(64, 'a'),
                                      .bucket = "bkt",
                                      .object_key = "k",
                                      .requires_download_lease = true};
}

NativePlaceholderPlan plan_of(std::vector<NativePlaceholderOperation> ops) {
    return NativePlaceholderPlan{.adapter = NativeAdapterKind::LinuxFuse3,
                                 .operations = std::move(ops)};
}

TEST(LinuxFuse3Tree, inodes_follow_path_order_with_parents_and_sorted_children) {
    auto local = file("b/x", "localfs");
    auto loose = file("top", "object_store");
    auto no_bucket = file("a/y/z");
    no_bucket.bucket.reset();
    const auto tree =
        LinuxFuse3VirtualTree::from_placeholder_plan(plan_of({local, no_bucket, loose}));
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    std::vector<std::string> paths;
    for (const auto& node : tree->nodes())
        paths.push_back(node.path);
    EXPECT_EQ(paths, (std::vector<std::string>{".", "a", "a/y", "a/y/z", "b", "b/x", "top"}));
    EXPECT_EQ(tree->nodes()[2].parent_inode, 2U);
    EXPECT_EQ(tree->nodes()[5].parent_inode, 5U);
    EXPECT_EQ(tree->nodes()[6].parent_inode, 1U);
    EXPECT_EQ(tree->nodes()[6].name, "top");
    EXPECT_EQ(tree->directory_count(), 4U);
    EXPECT_EQ(tree->children(1), (std::vector<std::uint64_t>{2, 5, 7}));
    EXPECT_EQ(tree->lookup(2, "y"), 3U);

    EXPECT_EQ(tree->read_hydration_plan(0).error().message(),
              "invalid command: Linux FUSE3 inode 0 was not found");
    EXPECT_EQ(tree->read_hydration_plan(8).error().message(),
              "invalid command: Linux FUSE3 inode 8 was not found");
    EXPECT_EQ(tree->read_hydration_plan(1).error().message(),
              "invalid command: Linux FUSE3 inode 1 is a directory and cannot be read as a file");
    EXPECT_FALSE(tree->read_hydration_plan(6)->provider_request.has_value()); // localfs
    const auto missing = tree->read_hydration_plan(4)->provider_request;
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->missing_metadata, std::vector<std::string>{"bucket"});
    EXPECT_EQ(missing->cli_arguments[4], "<provider-bucket>");
    const auto object_store = tree->read_hydration_plan(7)->provider_request;
    EXPECT_EQ(object_store->missing_metadata, std::vector<std::string>{"downloadable_provider"});
    EXPECT_EQ(object_store->cli_arguments[2], "<provider-kind>");
    EXPECT_EQ(tree->provider_hydration_requests().size(), 2U);
}

TEST(LinuxFuse3Tree, refuses_conflicts_other_adapters_and_bad_paths) {
    auto dir = NativePlaceholderOperation{
        .path = "a", .is_dir = true, .action = "serve_virtual_directory"};
    EXPECT_EQ(
        LinuxFuse3VirtualTree::from_placeholder_plan(plan_of({dir, file("a")})).error().message(),
        "invalid command: Linux FUSE3 virtual path a is planned as both file and directory");
    auto other = plan_of({file("a")});
    other.adapter = NativeAdapterKind::WindowsCloudFiles;
    EXPECT_EQ(LinuxFuse3VirtualTree::from_placeholder_plan(other).error().message(),
              "invalid command: Linux FUSE3 virtual tree requires a linux_fuse3 placeholder plan");
    EXPECT_FALSE(normalize_linux_fuse3_virtual_path("a/../b").has_value());
    EXPECT_FALSE(normalize_linux_fuse3_virtual_path("/a").has_value());
    EXPECT_FALSE(normalize_linux_fuse3_virtual_path(".").has_value());
    EXPECT_EQ(normalize_linux_fuse3_virtual_path("a\\b").value_or(""), "a/b");
    // A plan made elsewhere gets no `.git` node under any spelling, nor a top `.zorvel`.
    for (const std::string reserved : {"app/.GIT/config", "GIT~1/HEAD", ".Zorvel/local/x"})
        EXPECT_NE(LinuxFuse3VirtualTree::from_placeholder_plan(plan_of({file(reserved)}))
                      .error()
                      .message()
                      .find("names a reserved"),
                  std::string::npos)
            << reserved;
    EXPECT_TRUE(
        LinuxFuse3VirtualTree::from_placeholder_plan(plan_of({file("app/.ZORVEL/env.yaml")})));
}

TEST(LinuxFuse3Mount, plans_from_the_workspace_with_preflight_readiness) {
    test::TempWorkspace ws;
    ws.write(".zorvel/cloud-snapshot.yaml", "entries:\n  - {path: d/f.txt, size: 2}\n");
    ws.write("bin/fusermount3", "");
    const NativeHostSeams missing{.path_env = (ws.root() / "bin").string(),
                                  .dev_fuse = ws.root() / "no-device"};
    const auto plan = plan_linux_fuse3_mount(ws.root(), "/mnt/ws", ".", 1000, missing);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_FALSE(plan->ready_to_mount);
    EXPECT_EQ(plan->virtual_tree.nodes().size(), 3U);
    const auto json = to_json(*plan);
    EXPECT_EQ(json["mount_options"][0], "fsname=larkspan");
    EXPECT_EQ(json["virtual_tree"]["nodes"][0]["parent_inode"], nullptr);
    EXPECT_EQ(json["mount_execution_available"], true);
    ws.write("dev/fuse", "");
    const NativeHostSeams present{.path_env = (ws.root() / "bin").string(),
                                  .dev_fuse = ws.root() / "dev/fuse"};
    EXPECT_TRUE(plan_linux_fuse3_mount(ws.root(), "/mnt/ws", ".", 1000, present)->ready_to_mount);
    EXPECT_EQ(plan_linux_fuse3_mount(ws.root(), "", ".", 1000, present).error().message(),
              "invalid command: Linux FUSE3 mount point is required");
}

// Entries spelled loosely plan under the names `list_path` shows for them, one node each.
TEST(LinuxFuse3Mount, plans_loosely_spelled_entries_under_their_listed_names) {
    test::TempWorkspace ws;
    ws.write(".zorvel/cloud-snapshot.yaml",
             "entries:\n  - {path: ./c.txt, size: 1}\n  - {path: e/, size: 1}\n"
             "  - {path: g//h.txt, size: 1}\n  - {path: 'k\\.\\l.txt', size: 1}\n"
             "  - {path: c.txt, size: 1}\n");
    const NativeHostSeams seams{.path_env = "", .dev_fuse = ws.root() / "no-device"};
    const auto plan = plan_linux_fuse3_mount(ws.root(), "/mnt/ws", ".", 1000, seams);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    std::vector<std::string> paths;
    for (const auto& node : plan->virtual_tree.nodes())
        paths.push_back(node.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{".", "c.txt", "e", "g", "g/h.txt", "k", "k/l.txt"}));
    const auto listed = RealDirectoryProvider(ws.root()).list(".");
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    std::vector<std::string> top;
    for (const auto& entry : *listed)
        if (entry.path != ".zorvel")
            top.push_back(entry.path);
    EXPECT_EQ(top, (std::vector<std::string>{"c.txt", "e", "g", "k"}));
    EXPECT_EQ(normalize_linux_fuse3_virtual_path("./a//b/.").value_or(""), "a/b");
}

} // namespace
} // namespace zorvel::vfs

namespace zorvel::vfs {
namespace {

// A tree another planner reported, numbered sparsely: every file still gets its request.
TEST(LinuxFuse3Tree, a_reported_tree_gives_read_requests_by_its_own_inodes) {
    std::vector<LinuxFuse3VirtualNode> nodes = {
        {.inode = 10, .name = "", .path = ".", .is_dir = true},
        {.inode = 40,
         .parent_inode = 10,
         .name = "a.txt",
         .path = "a.txt",
         .provider = "s3",
         .size = 3,
         .sha256 = std::string(64, 'a'),
         .bucket = "b",
         .object_key = "k"},
        {.inode = 7,
         .parent_inode = 10,
         .name = "local.txt",
         .path = "local.txt",
         .provider = "localfs"},
    };
    const auto tree = LinuxFuse3VirtualTree::from_nodes(nodes);
    EXPECT_EQ(tree.directory_count(), 1u);
    EXPECT_EQ(tree.lookup(10, "a.txt"), 40u);
    const auto requests = tree.provider_hydration_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].inode, 40u);
    EXPECT_EQ(requests[0].path, "a.txt");
    EXPECT_TRUE(requests[0].ready_for_background_job);
}

} // namespace
} // namespace zorvel::vfs
