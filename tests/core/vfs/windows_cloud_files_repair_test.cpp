#include <zorvel/test/name_spellings.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/virtual_paths.hpp>
#include <zorvel/vfs/windows_cloud_files_repair.hpp>

#include <gtest/gtest.h>

namespace zorvel::vfs {
namespace {

state::StateVfsNativeOperation
row(std::int64_t id, std::string status, std::optional<std::int64_t> lease = std::nullopt) {
    return state::StateVfsNativeOperation{.id = id,
                                          .adapter = "windows_cloud_files",
                                          .action = "create_file_placeholder",
                                          .status = std::move(status),
                                          .lease_expires_at = lease};
}

TEST(WindowsCloudFilesRepair, plans_limits_forced_recovery_and_encodes_the_sync_root) {
    test::TempWorkspace ws;
    std::vector<state::StateVfsNativeOperation> rows;
    for (int i = 1; i <= 12; ++i)
        rows.push_back(row(i, "failed"));
    for (int i = 13; i <= 15; ++i)
        rows.push_back(row(i, "claimed", 1)); // expired
    rows.push_back(row(16, "claimed", 4000000000));
    rows.push_back(row(17, "claimed")); // no lease: active, never expired
    auto other = row(18, "failed");
    other.adapter = "linux_fuse3";
    rows.push_back(other);

    WindowsCloudFilesRepairOptions options{
        .limit = 5, .retry_failed = true, .recover_claimed = true};
    auto report =
        windows_cloud_files_repair_report(ws.root(), "C:/My Sync", rows, options, nullptr);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->operation_count, 17U);
    EXPECT_EQ(report->failed_count, 12U);
    EXPECT_EQ(report->retryable_failed_count, 5U);
    EXPECT_EQ(report->expired_claimed_count, 3U);
    EXPECT_EQ(report->active_claimed_count, 2U);
    EXPECT_EQ(report->planned_recover_count, 3U);
    ASSERT_EQ(report->actions.size(), 2U);
    EXPECT_EQ(report->actions[0].operation_ids.size(), 5U);
    EXPECT_EQ(report->actions[1].kind, "recover_claimed");
    EXPECT_EQ(report->actions[1].daemon_path,
              "/fs/"
              "windows-cloud-repair?sync_root=C%3A%2FMy%20Sync&recover_claimed=true&force_recover="
              "false&apply=true&confirm=true");
    EXPECT_EQ(report->actions[1].cli,
              "zorvel fs windows-cloud-repair --sync-root 'C:/My Sync' --recover-claimed --apply "
              "--confirm");
    EXPECT_EQ(report->next_actions.front(),
              "create or select an existing Windows Cloud Files sync root before applying "
              "placeholder, availability, or callback work");

    options.force_recover = true;
    options.limit = 20000;
    report = windows_cloud_files_repair_report(ws.root(), ws.root(), rows, options, nullptr);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->effective_limit, 10000U);
    EXPECT_EQ(report->planned_recover_count, 5U);
    EXPECT_EQ(report->actions[1].kind, "force_recover_claimed");
    EXPECT_FALSE(to_json(*report)["inspect_attempted"].get<bool>());

    rows[0].secret_values_returned = true;
    EXPECT_EQ(
        windows_cloud_files_repair_report(ws.root(), "s", rows, options, nullptr).error().message(),
        "invalid command: Windows Cloud Files repair refused native operations with file or secret "
        "disclosure flags");
    EXPECT_FALSE(windows_cloud_files_repair_report(ws.root(), "", {}, {}, nullptr).has_value());
    const auto idle = windows_cloud_files_repair_report(ws.root(), ws.root(), {}, {}, nullptr);
    ASSERT_TRUE(idle.has_value());
    EXPECT_EQ(idle->next_actions,
              std::vector<std::string>{"no Windows Cloud Files repair action is needed right now"});
}

// A failed row queued under a name Windows reads as another entry is never retried.
TEST(WindowsCloudFilesRepair, never_retries_a_path_windows_reads_as_another_entry) {
    test::TempWorkspace ws;
    std::vector<state::StateVfsNativeOperation> rows;
    std::vector<std::int64_t> ordinary;
    for (const auto& spelling : test::k_name_spellings) {
        auto failed = row(static_cast<std::int64_t>(rows.size() + 1), "failed");
        failed.path = clean_virtual_path(spelling.path);
        if (spelling.refused_by == test::RefusedBy::nobody)
            ordinary.push_back(failed.id);
        rows.push_back(std::move(failed));
    }
    const auto report = windows_cloud_files_repair_report(
        ws.root(), ws.root(), rows, {.limit = 500, .retry_failed = true}, nullptr);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->refused_path_count, rows.size() - ordinary.size());
    EXPECT_EQ(report->retryable_failed_count, ordinary.size());
    ASSERT_FALSE(report->actions.empty());
    EXPECT_EQ(report->actions[0].operation_ids, ordinary);
    EXPECT_EQ(to_json(*report)["refused_path_count"], rows.size() - ordinary.size());
}

} // namespace
} // namespace zorvel::vfs
