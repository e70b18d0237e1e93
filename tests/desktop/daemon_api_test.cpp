#include <gtest/gtest.h>

#include <larkspan/desktop/daemon/daemon_api.hpp>

namespace larkspan::desktop::daemon_api {
namespace {

TEST(DaemonApi, builds_queries_in_call_order_without_blank_texts) {
    const std::string url = Query()
                                .text("endpoint", std::string(" https://cloud.example "))
                                .text("org_id", std::string("   "))
                                .text("workspace_id", std::nullopt)
                                .flag("apply", true)
                                .number("limit", clamp_limit(0, 100, 500))
                                .number("after", std::optional<std::uint64_t>{})
                                .append_to("http://127.0.0.1:7/cloud/events/list");
    EXPECT_EQ(url,
              "http://127.0.0.1:7/cloud/events/list?endpoint=https%3A%2F%2Fcloud.example"
              "&apply=true&limit=1");
}

TEST(DaemonApi, clamps_limits_and_fills_path_ids) {
    EXPECT_EQ(clamp_limit(std::nullopt, 25, 50), 25u);
    EXPECT_EQ(clamp_limit(900, 100, 500), 500u);
    EXPECT_EQ(clamp_limit(5000, 100, 1000), 1000u);
    EXPECT_EQ(path_with_id(k_fuse_stop.path, 12), "/fs/linux-fuse-mounts/12/stop");
    EXPECT_EQ(path_with_text_id(k_remote_command_decision.path, " cmd/1 a ", "approve"),
              "/cloud/remote-commands/cmd%2F1%20a/approve");
    EXPECT_EQ(k_health.limit, std::chrono::milliseconds(750));
    EXPECT_EQ(k_sync_now.limit, std::chrono::seconds(600));
    EXPECT_EQ(k_project_hydrate.limit, std::chrono::seconds(5));
}

} // namespace
} // namespace larkspan::desktop::daemon_api
