#include "zorvelfs_fixture.hpp"

#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::test {
namespace {

namespace fsz = larkspan::desktop::zorvelfs;

struct PreflightCase {
    std::string name;
    bool dev_fuse = false;
    std::vector<std::string> helpers{};
    std::string status;
    std::uint64_t blocker_count = 0;
    std::uint64_t warning_count = 0;
    std::size_t fuse_blockers = 0;
};

class Preflight : public ::testing::TestWithParam<PreflightCase> {};

// The host seams stand in for a machine with or without the FUSE device and helpers.
TEST_P(Preflight, reports_the_three_adapters_for_this_host) {
    const auto& c = GetParam();
    zorvel::test::TempDir host;
    zorvel::vfs::NativeHostSeams seams;
    seams.dev_fuse = host.path() / "dev-fuse";
    seams.path_env = (host.path() / "bin").string();
    if (c.dev_fuse)
        host.write("dev-fuse", "");
    for (const auto& helper : c.helpers)
        host.write("bin/" + helper, "");

    const auto result = fsz::zorvelfs_preflight_for_root(host.path(), seams);
    ASSERT_TRUE(result) << result.error().message();
    const auto& r = *result;
    EXPECT_EQ(r["root"], host.path().string());
    EXPECT_EQ(r["current_platform"], "linux");
    EXPECT_EQ(r["current_adapter"], "linux_fuse3");
    EXPECT_EQ(r["adapter_count"], 3);
    EXPECT_EQ(r["ready_count"], 0);
    EXPECT_EQ(r["blocker_count"], c.blocker_count);
    EXPECT_EQ(r["warning_count"], c.warning_count);
    EXPECT_FALSE(r["file_contents_returned"]);
    EXPECT_FALSE(r["secret_values_returned"]);

    const auto& rows = r["adapters"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["adapter"], "linux_fuse3");
    EXPECT_EQ(rows[1]["adapter"], "macos_file_provider");
    EXPECT_EQ(rows[2]["adapter"], "windows_cloud_files");
    EXPECT_EQ(rows[0]["platform_probe_status"], c.status);
    EXPECT_EQ(rows[0]["platform_probe_passed"], c.status == "available");
    EXPECT_EQ(rows[0]["blockers"].size(), c.fuse_blockers);
    EXPECT_EQ(rows[0]["blockers"].back(),
              "native adapter implementation is not present in this build yet");
    for (const auto* name : {"adapter",
                             "adapter_platform",
                             "os_supported",
                             "adapter_implementation_present",
                             "ready_for_native_registration",
                             "platform_probe_attempted",
                             "platform_probe_passed",
                             "platform_probe_status",
                             "required_components",
                             "blockers",
                             "warnings",
                             "next_actions",
                             "file_contents_returned",
                             "secret_values_returned"})
        EXPECT_TRUE(rows[0].contains(name)) << name;
    for (std::size_t i : {1u, 2u}) {
        EXPECT_FALSE(rows[i]["os_supported"]);
        EXPECT_FALSE(rows[i]["platform_probe_attempted"]);
        EXPECT_TRUE(rows[i]["platform_probe_passed"].is_null());
        EXPECT_EQ(rows[i]["platform_probe_status"], "not_current_platform");
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts,
                         Preflight,
                         ::testing::Values(PreflightCase{.name = "device_and_fusermount3",
                                                         .dev_fuse = true,
                                                         .helpers = {"fusermount3"},
                                                         .status = "available",
                                                         .blocker_count = 5,
                                                         .warning_count = 2,
                                                         .fuse_blockers = 1},
                                           PreflightCase{.name = "neither_device_nor_helper",
                                                         .status = "missing_components",
                                                         .blocker_count = 7,
                                                         .warning_count = 2,
                                                         .fuse_blockers = 3},
                                           PreflightCase{.name = "device_and_only_fusermount",
                                                         .dev_fuse = true,
                                                         .helpers = {"fusermount"},
                                                         .status = "available",
                                                         .blocker_count = 5,
                                                         .warning_count = 3,
                                                         .fuse_blockers = 1}),
                         [](const auto& p) { return p.param.name; });

// Through the bridge, without any daemon endpoint: the command is local.
TEST(PreflightCommand, answers_without_a_daemon) {
    zorvel::test::TempWorkspace workspace;
    FakeHost host;
    Answers answers;
    handle_invocation(Invocation{"preflight_zorvelfs",
                                 Json{{"root", workspace.root().string()}},
                                 answers.responder()},
                      host);
    ASSERT_EQ(answers.all.size(), 1u);
    ASSERT_TRUE(answers.all[0].ok) << answers.all[0].text;
    const auto r = *zorvel::json::parse(answers.all[0].text);
    EXPECT_EQ(r["adapter_count"], 3);
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / ".zorvel"));
}

} // namespace
} // namespace larkspan::desktop::test
