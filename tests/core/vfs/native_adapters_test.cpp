#include <zorvel/test/name_spellings.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/linux_fuse3_plan.hpp>
#include <zorvel/vfs/macos_file_provider_plan.hpp>
#include <zorvel/vfs/native_planning.hpp>
#include <zorvel/vfs/native_preflight.hpp>
#include <zorvel/vfs/virtual_paths.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvel::vfs {
namespace {

struct LabelCase {
    std::string input;
    std::optional<NativeAdapterKind> kind; // absent: refused
};

class AdapterLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(AdapterLabel, parses_aliases_and_auto) {
    const auto parsed = NativeAdapterKindParser::parse_or_current(GetParam().input);
    if (GetParam().kind) {
        ASSERT_TRUE(parsed.has_value()) << GetParam().input;
        EXPECT_EQ(*parsed, *GetParam().kind);
    } else {
        ASSERT_FALSE(parsed.has_value()) << GetParam().input;
        EXPECT_EQ(
            parsed.error().message(),
            "invalid command: native adapter must be auto, linux_fuse3, macos_file_provider, or "
            "windows_cloud_files");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Labels,
    AdapterLabel,
    ::testing::Values(LabelCase{" AUTO ", NativeAdapterKind::LinuxFuse3},
                      LabelCase{"  Linux-FUSE3 ", NativeAdapterKind::LinuxFuse3},
                      LabelCase{"macOS File Provider", NativeAdapterKind::MacosFileProvider},
                      LabelCase{"Darwin", NativeAdapterKind::MacosFileProvider},
                      LabelCase{" Cloud Files ", NativeAdapterKind::WindowsCloudFiles},
                      LabelCase{"WIN", NativeAdapterKind::WindowsCloudFiles},
                      LabelCase{"fuse-3", std::nullopt},
                      LabelCase{"mac os", std::nullopt},
                      LabelCase{"ntfs", std::nullopt},
                      LabelCase{"   ", std::nullopt}));

class FusePreflight : public ::testing::Test {
protected:
    NativeHostSeams seams(bool device, const std::vector<std::string>& programs) {
        for (const auto& program : programs)
            dir_.write("bin/" + program, "");
        if (device)
            dir_.write("dev/fuse", "");
        return NativeHostSeams{.path_env = (dir_.root() / "empty").string() + ":"
                                           + (dir_.root() / "bin").string(),
                               .dev_fuse = dir_.root() / "dev/fuse"};
    }

    test::TempWorkspace dir_;
};

TEST_F(FusePreflight, device_and_only_fusermount_is_available_with_a_warning) {
    const auto report =
        preflight_native_adapter(NativeAdapterKind::LinuxFuse3, seams(true, {"fusermount"}));
    EXPECT_EQ(report.platform_probe_status, "available");
    EXPECT_EQ(report.platform_probe_passed, true);
    ASSERT_TRUE(report.linux_fuse3_platform.has_value());
    EXPECT_TRUE(report.linux_fuse3_platform->fusermount_found);
    EXPECT_FALSE(report.linux_fuse3_platform->fusermount3_found);
    EXPECT_EQ(report.warnings.size(), 1U);
    EXPECT_EQ(
        report.blockers,
        std::vector<std::string>{"native adapter implementation is not present in this build yet"});
    EXPECT_FALSE(report.ready_for_native_registration);
    EXPECT_FALSE(report.adapter_implementation_present);
}

TEST_F(FusePreflight, missing_device_or_helpers_are_blockers) {
    const auto no_device =
        preflight_native_adapter(NativeAdapterKind::LinuxFuse3, seams(false, {"fusermount3"}));
    EXPECT_EQ(no_device.platform_probe_status, "missing_components");
    EXPECT_EQ(no_device.platform_probe_passed, false);
    EXPECT_EQ(no_device.blockers.front(), "Linux FUSE device `/dev/fuse` was not found");
    EXPECT_TRUE(no_device.warnings.empty());

    NativeHostSeams unset{.path_env = std::nullopt, .dev_fuse = dir_.root() / "nothing"};
    const auto no_path = preflight_native_adapter(NativeAdapterKind::LinuxFuse3, unset);
    EXPECT_EQ(no_path.blockers.size(), 3U);
    EXPECT_EQ(
        no_path.blockers[1],
        "No FUSE mount helper was found on PATH (`fusermount3`, `fusermount`, or `mount.fuse3`)");
    // A directory named like the helper is not a program.
    dir_.write("bin/mount.fuse3/x", "");
    EXPECT_FALSE(command_exists_on_path((dir_.root() / "bin").string(), "mount.fuse3"));
}

TEST(NativePreflight, other_platforms_are_not_probed) {
    const auto json = to_json(preflight_native_adapter(NativeAdapterKind::MacosFileProvider));
    EXPECT_EQ(json["platform_probe_status"], "not_current_platform");
    EXPECT_EQ(json["os_supported"], false);
    EXPECT_FALSE(json.contains("platform_probe_passed"));
    EXPECT_FALSE(json.contains("linux_fuse3_platform"));
    EXPECT_EQ(json["warnings"].size(), 2U);
    EXPECT_EQ(json["blockers"][0],
              "macos_file_provider adapter targets macos but this machine reports linux");
}

class NativePlanning : public ::testing::Test {
protected:
    void SetUp() override {
        ws_.write(".zorvel/cloud-snapshot.yaml",
                  "entries:\n  - {path: b/x, size: 3}\n  - {path: a/y/z}\n  - {path: c}\n  - "
                  "{path: real}\n");
        ws_.write("real", "on disk");
    }

    static std::vector<std::string> paths(const NativePlaceholderPlan& plan) {
        std::vector<std::string> out;
        for (const auto& op : plan.operations)
            out.push_back(op.path);
        return out;
    }

    test::TempWorkspace ws_;
};

TEST_F(NativePlanning, directories_come_first_then_files_in_path_order) {
    const auto plan =
        plan_native_placeholders(ws_.root(), ".", 1000, NativeAdapterKind::LinuxFuse3);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(paths(*plan), (std::vector<std::string>{"a", "a/y", "b", "a/y/z", "b/x", "c"}));
    EXPECT_EQ(plan->directory_operation_count, 3U);
    EXPECT_EQ(plan->candidate_file_count, 3U);
    EXPECT_FALSE(plan->truncated);
    EXPECT_EQ(plan->operations[0].action, "serve_virtual_directory");
    EXPECT_EQ(plan->operations[3].hydration_trigger, "fuse_open_or_read");

    const auto one =
        plan_native_placeholders(ws_.root(), ".", 0, NativeAdapterKind::WindowsCloudFiles);
    ASSERT_TRUE(one.has_value());
    EXPECT_TRUE(one->truncated);
    EXPECT_EQ(paths(*one), (std::vector<std::string>{"a", "a/y", "a/y/z"}));
    EXPECT_EQ(one->operations[2].action, "create_file_placeholder");
    EXPECT_FALSE(plan_native_placeholders(ws_.root(), "../x", 10, NativeAdapterKind::LinuxFuse3)
                     .has_value());
}

TEST_F(NativePlanning, intents_in_scope_become_mark_drafts) {
    auto intent =
        [](std::string path, std::string kind, std::optional<std::int64_t> cleared = std::nullopt) {
            return state::StateVfsAvailabilityIntent{.path = std::move(path),
                                                     .intent = std::move(kind),
                                                     .device_id = "dev-1",
                                                     .cleared_at = cleared};
        };
    const std::vector<state::StateVfsAvailabilityIntent> intents{intent("b", "pinned"),
                                                                 intent("b/x", "evictable"),
                                                                 intent("bb", "pinned"),
                                                                 intent("b", "pinned", 5)};
    const auto plan = plan_native_adapter_operations(
        ws_.root(), "b", NativeAdapterOperationPlanOptions{.requested_by = "mcp"}, intents);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->placeholder_operation_count, 2U); // b and b/x
    ASSERT_EQ(plan->availability_operation_count, 2U);
    const auto& pinned = plan->operations[2];
    EXPECT_EQ(pinned.action, "mark_pinned");
    EXPECT_EQ(pinned.source, "availability_intent");
    EXPECT_EQ(pinned.device_id, "dev-1");
    EXPECT_EQ(plan->operations[3].action, "mark_evictable");
    EXPECT_EQ(plan->operations[0].source, "placeholder_plan");
    EXPECT_EQ(plan->operations[0].requested_by, "mcp");
}

// Every spelling of the shared table through the three planners: what some volume reads as a
// reserved entry or a secret file is planned by none, what only Windows reads otherwise is
// left out of the Windows plan (placeholders and pinned paths alike), the rest is planned.
TEST(NativePlanningNames, each_planner_leaves_out_what_its_volume_reads_as_another_entry) {
    using test::RefusedBy;
    test::TempWorkspace ws;
    std::string manifest = "entries:\n";
    std::vector<state::StateVfsAvailabilityIntent> intents;
    for (const auto& spelling : test::k_name_spellings) {
        manifest += "  - path: '" + std::string(spelling.path) + "'\n";
        intents.push_back({.path = clean_virtual_path(spelling.path), .intent = "pinned"});
    }
    ws.write(".zorvel/cloud-snapshot.yaml", manifest);

    const auto fuse = plan_linux_fuse3_mount(ws.root(), "/mnt/larkspan", ".", 1000);
    ASSERT_TRUE(fuse) << fuse.error().message();
    const auto macos = plan_macos_file_provider_domain(ws.root(), ".", {});
    ASSERT_TRUE(macos) << macos.error().message();
    const auto windows = plan_native_adapter_operations(
        ws.root(), ".", {.adapter = NativeAdapterKind::WindowsCloudFiles}, intents);
    ASSERT_TRUE(windows) << windows.error().message();

    const auto planned = [](const auto& operations, const std::string& path, bool pinned) {
        return std::any_of(operations.begin(), operations.end(), [&](const auto& op) {
            return op.path == path && !op.is_dir && (op.action == "mark_pinned") == pinned;
        });
    };
    for (const auto& spelling : test::k_name_spellings) {
        SCOPED_TRACE(spelling.name);
        const auto path = clean_virtual_path(spelling.path);
        const bool anywhere = spelling.refused_by != RefusedBy::everyone;
        const bool on_windows = spelling.refused_by == RefusedBy::nobody;
        const bool in_fuse = anywhere && spelling.refused_by != RefusedBy::windows_and_fuse;
        const auto& nodes = fuse->virtual_tree.nodes();
        EXPECT_EQ(std::any_of(nodes.begin(),
                              nodes.end(),
                              [&](const auto& node) { return node.path == path && !node.is_dir; }),
                  in_fuse);
        EXPECT_EQ(planned(macos->placeholder_plan.operations, path, false), anywhere);
        EXPECT_EQ(planned(windows->operations, path, false), on_windows);
        EXPECT_EQ(planned(windows->operations, path, true), on_windows);
    }
}

} // namespace
} // namespace zorvel::vfs
