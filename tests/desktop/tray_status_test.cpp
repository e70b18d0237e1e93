#include "fake_host.hpp"

#include <zorvel/support/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include <larkspan/desktop/shell/tray_status.hpp>

namespace larkspan::desktop {
namespace {

using zorvel::json::Json;

// A clear summary: daemon configured and healthy, readiness available, nothing pending.
DesktopTrayStatusInput clear_input() {
    DesktopTrayStatusInput input;
    input.daemon_endpoint_configured = true;
    input.daemon_healthy = true;
    input.readiness_available = true;
    return input;
}

struct RowCase {
    std::string name;
    DesktopTrayStatusInput input;
    std::array<std::string, 6> rows;
    DesktopTrayAttentionSummary attention;
};

class TrayRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(TrayRows, follow_the_overview_summary) {
    const RowCase& c = GetParam();
    EXPECT_EQ(desktop_tray_row_texts(c.input), c.rows);
    EXPECT_EQ(desktop_tray_attention_summary(c.input), c.attention);
}

RowCase with(std::string name,
             void (*change)(DesktopTrayStatusInput&),
             std::array<std::string, 6> rows,
             DesktopTrayAttentionSummary attention) {
    DesktopTrayStatusInput input = clear_input();
    change(input);
    return {std::move(name), input, std::move(rows), std::move(attention)};
}

INSTANTIATE_TEST_SUITE_P(Tray,
                         TrayRows,
                         ::testing::Values(with("all_clear",
                                                [](DesktopTrayStatusInput&) {},
                                                {"Daemon: healthy",
                                                 "Approvals: 0 pending",
                                                 "Jobs: idle",
                                                 "Secrets: 0 leases",
                                                 "Readiness: clear",
                                                 "Cloud sync: off"},
                                                {"Larkspan: clear", "clear", 0}),
                                           with("setup_needed_wins_over_counts",
                                                [](DesktopTrayStatusInput& i) {
                                                    i.daemon_endpoint_configured = false;
                                                    i.pending_approval_count = 5;
                                                },
                                                {"Daemon: not configured",
                                                 "Approvals: 5 pending",
                                                 "Jobs: idle",
                                                 "Secrets: 0 leases",
                                                 "Readiness: clear",
                                                 "Cloud sync: off"},
                                                {"Larkspan: setup needed", "warn", 1}),
                                           with("health_not_reported_is_not_bad",
                                                [](DesktopTrayStatusInput& i) {
                                                    i.daemon_healthy.reset();
                                                },
                                                {"Daemon: not checked",
                                                 "Approvals: 0 pending",
                                                 "Jobs: idle",
                                                 "Secrets: 0 leases",
                                                 "Readiness: clear",
                                                 "Cloud sync: off"},
                                                {"Larkspan: clear", "clear", 0}),
                                           with("daemon_offline",
                                                [](DesktopTrayStatusInput& i) {
                                                    i.daemon_healthy = false;
                                                    i.failed_job_count = 3;
                                                },
                                                {"Daemon: offline",
                                                 "Approvals: 0 pending",
                                                 "Jobs: 0 active, 3 failed",
                                                 "Secrets: 0 leases",
                                                 "Readiness: clear",
                                                 "Cloud sync: off"},
                                                {"Larkspan: daemon offline", "bad", 1}),
                                           with("counts_capped_at_999",
                                                [](DesktopTrayStatusInput& i) {
                                                    i.pending_approval_count = 1500;
                                                    i.failed_job_count = 2;
                                                    i.active_job_count = 4;
                                                    i.active_local_lease_count = 7;
                                                    i.expiring_local_lease_count = 1;
                                                },
                                                {"Daemon: healthy",
                                                 "Approvals: 999 pending",
                                                 "Jobs: 4 active, 2 failed",
                                                 "Secrets: 7 leases, 1 expiring",
                                                 "Readiness: clear",
                                                 "Cloud sync: off"},
                                                {"Larkspan: 999 need attention", "warn", 999}),
                                           with("active_work_never_counts",
                                                [](DesktopTrayStatusInput& i) {
                                                    i.active_job_count = 2;
                                                    i.active_local_lease_count = 3;
                                                    i.readiness_attention_count = 1;
                                                    i.cloud_sync_configured = true;
                                                    i.cloud_sync_last_status = "running";
                                                },
                                                {"Daemon: healthy",
                                                 "Approvals: 0 pending",
                                                 "Jobs: 2 active",
                                                 "Secrets: 3 leases",
                                                 "Readiness: 1 need attention",
                                                 "Cloud sync: syncing"},
                                                {"Larkspan: 1 need attention", "warn", 1}),
                                           with("readiness_unavailable_neither_shows_nor_counts",
                                                [](DesktopTrayStatusInput& i) {
                                                    i.readiness_available = false;
                                                    i.readiness_attention_count = 40;
                                                    i.indexed_project_count = 12;
                                                    i.cloud_sync_configured = true;
                                                    i.cloud_sync_last_status = "Failed";
                                                },
                                                {"Daemon: healthy",
                                                 "Approvals: 0 pending",
                                                 "Jobs: idle",
                                                 "Secrets: 0 leases",
                                                 "Projects: 12 indexed",
                                                 "Cloud sync: idle"},
                                                {"Larkspan: clear", "clear", 0}),
                                           with("sync_conflicts_count_one",
                                                [](DesktopTrayStatusInput& i) {
                                                    i.cloud_sync_configured = true;
                                                    i.cloud_sync_last_status = "conflicted";
                                                },
                                                {"Daemon: healthy",
                                                 "Approvals: 0 pending",
                                                 "Jobs: idle",
                                                 "Secrets: 0 leases",
                                                 "Readiness: clear",
                                                 "Cloud sync: conflicts"},
                                                {"Larkspan: 1 need attention", "warn", 1}),
                                           with("sync_completed_and_saturating_sum",
                                                [](DesktopTrayStatusInput& i) {
                                                    i.cloud_sync_configured = true;
                                                    i.cloud_sync_last_status = "completed";
                                                    i.pending_approval_count = UINT64_MAX;
                                                    i.failed_job_count = UINT64_MAX;
                                                },
                                                {"Daemon: healthy",
                                                 "Approvals: 999 pending",
                                                 "Jobs: 0 active, 999 failed",
                                                 "Secrets: 0 leases",
                                                 "Readiness: clear",
                                                 "Cloud sync: synced"},
                                                {"Larkspan: 999 need attention", "warn", 999})),
                         [](const auto& p) { return p.param.name; });

TEST(TrayInput, decodes_object_and_array_forms_and_names_the_record) {
    const auto object = decode_desktop_tray_status_input(*zorvel::json::parse(
        R"({"daemon_endpoint_configured":true,"daemon_healthy":null,"indexed_project_count":2,)"
        R"("pending_approval_count":1,"active_job_count":0,"failed_job_count":0,)"
        R"("active_local_lease_count":0,"expiring_local_lease_count":0,)"
        R"("readiness_available":false,"readiness_attention_count":0,)"
        R"("cloud_sync_configured":true,"file_contents_returned":false,)"
        R"("secret_values_returned":false,"extra":1})"));
    ASSERT_TRUE(object) << object.error();
    EXPECT_FALSE(object->daemon_healthy);
    EXPECT_EQ(object->cloud_sync_last_status, std::nullopt);
    const auto array = decode_desktop_tray_status_input(
        *zorvel::json::parse(R"([true,false,2,1,0,0,0,0,false,0,true,"failed",false,false])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->daemon_healthy, false);
    EXPECT_EQ(array->cloud_sync_last_status, "failed");
    EXPECT_EQ(decode_desktop_tray_status_input(Json("x")).error(),
              "invalid type: string \"x\", expected struct DesktopTrayStatusInput");
    EXPECT_EQ(decode_desktop_tray_status_input(*zorvel::json::parse(R"({"daemon_healthy":true})"))
                  .error(),
              "missing field `daemon_endpoint_configured`");
    EXPECT_EQ(decode_desktop_tray_status_input(*zorvel::json::parse("[true]")).error(),
              "invalid length 1, expected struct DesktopTrayStatusInput with 14 elements");
}

std::vector<std::uint8_t> transparent(std::uint32_t w, std::uint32_t h) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0);
}

std::array<int, 4> pixel(const std::vector<std::uint8_t>& px, int x, int y, int w) {
    const std::size_t at = (static_cast<std::size_t>(y) * w + x) * 4;
    return {px[at], px[at + 1], px[at + 2], px[at + 3]};
}

TEST(TrayBadge, draws_fill_ring_and_edge_in_the_lower_right_corner) {
    const auto base = transparent(32, 32);
    const auto warn = badge_tray_rgba(base, 32, 32, "warn");
    EXPECT_EQ(pixel(warn, 23, 23, 32), (std::array<int, 4>{240, 165, 32, 255}));
    EXPECT_EQ(pixel(warn, 16, 23, 32), (std::array<int, 4>{244, 250, 247, 255}));
    EXPECT_EQ(pixel(warn, 15, 23, 32), (std::array<int, 4>{87, 89, 88, 91}));
    int changed = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (pixel(warn, x, y, 32) != pixel(base, x, y, 32)) {
                ++changed;
                EXPECT_LT(std::hypot(x + 0.5 - 23.32, y + 0.5 - 23.32), 8.18) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(changed, 209);
    EXPECT_EQ(pixel(badge_tray_rgba(base, 32, 32, "bad"), 23, 23, 32),
              (std::array<int, 4>{226, 74, 62, 255}));
    EXPECT_EQ(badge_tray_rgba(base, 32, 32, "clear"), base);
    EXPECT_EQ(badge_tray_rgba(base, 0, 32, "warn"), base);
}

// Records what the update sets on the tray; can fail or throw on the icon.
class RecordingTray final : public TrayIndicator {
public:
    struct Log {
        std::string tooltip;
        std::array<std::string, 6> rows;
        int icon_changes = 0;
        std::vector<std::uint8_t> icon;
    };

    explicit RecordingTray(Log& log)
        : log_(log) {}

    zorvel::Result<void> set_tooltip(const std::string& text) override {
        log_.tooltip = text;
        return {};
    }

    zorvel::Result<void> set_row_text(std::size_t row, const std::string& text) override {
        log_.rows.at(row) = text;
        return {};
    }

    zorvel::Result<void>
    set_icon(const std::vector<std::uint8_t>& rgba, std::uint32_t, std::uint32_t) override {
        if (icon_failure == "throw")
            throw std::runtime_error("icon theme went away");
        if (!icon_failure.empty())
            return zorvel::fail(zorvel::ZorvelError::invalid_command(icon_failure));
        ++log_.icon_changes;
        log_.icon = rgba;
        return {};
    }

    std::string icon_failure;

private:
    Log& log_;
};

class TrayUpdate : public ::testing::Test {
protected:
    RecordingTray& install() {
        auto tray = std::make_unique<RecordingTray>(log);
        RecordingTray& ref = *tray;
        state.items = DesktopTrayStatusItems{.tray = std::move(tray),
                                             .base_pixels = transparent(32, 32),
                                             .badge_level = "clear",
                                             .icon_width = 32,
                                             .icon_height = 32};
        return ref;
    }

    DesktopTrayStatusState state;
    RecordingTray::Log log;
};

TEST_F(TrayUpdate, without_a_tray_returns_the_texts_not_updated) {
    const auto result = update_desktop_tray_status_for_state(state, clear_input());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->updated);
    EXPECT_EQ(zorvel::json::dump_compact(to_json(*result)),
              R"({"updated":false,"labels":["Daemon: healthy","Approvals: 0 pending",)"
              R"("Jobs: idle","Secrets: 0 leases","Readiness: clear","Cloud sync: off"],)"
              R"("attention_label":"Larkspan: clear","attention_count":0,)"
              R"("attention_level":"clear","token_path_returned":false,)"
              R"("token_value_returned":false,"raw_event_returned":false,)"
              R"("detail_json_returned":false,"file_contents_returned":false,)"
              R"("secret_values_returned":false})");
}

TEST_F(TrayUpdate, sets_rows_and_tooltip_and_changes_the_icon_once_per_level) {
    install();
    DesktopTrayStatusInput warn = clear_input();
    warn.pending_approval_count = 2;
    ASSERT_TRUE(update_desktop_tray_status_for_state(state, warn)->updated);
    ASSERT_TRUE(update_desktop_tray_status_for_state(state, warn)->updated);
    EXPECT_EQ(log.tooltip, "Larkspan: 2 need attention");
    EXPECT_EQ(log.rows[1], "Approvals: 2 pending");
    EXPECT_EQ(log.icon_changes, 1);
    EXPECT_EQ(state.items->badge_level, "warn");
    ASSERT_TRUE(update_desktop_tray_status_for_state(state, clear_input()));
    EXPECT_EQ(log.icon_changes, 2);
    EXPECT_EQ(log.icon, transparent(32, 32)); // back to the plain icon
}

TEST_F(TrayUpdate, refuses_disclosure_flags_and_reports_platform_failures) {
    RecordingTray& tray = install();
    DesktopTrayStatusInput flagged = clear_input();
    flagged.secret_values_returned = true;
    EXPECT_EQ(update_desktop_tray_status_for_state(state, flagged).error().message(),
              "invalid command: tray status response included sensitive disclosure flags");
    EXPECT_EQ(log.tooltip, "");

    DesktopTrayStatusInput bad = clear_input();
    bad.daemon_healthy = false;
    tray.icon_failure = "icon cache refused xoxb-1-2-abc";
    EXPECT_EQ(update_desktop_tray_status_for_state(state, bad).error().message(),
              "invalid command: desktop tray status could not update: operation failed; "
              "sensitive details were redacted");
    EXPECT_EQ(log.rows[0], "Daemon: offline"); // earlier changes stay
    EXPECT_EQ(state.items->badge_level, "clear");

    tray.icon_failure = "throw";
    EXPECT_THROW((void)update_desktop_tray_status_for_state(state, bad), std::runtime_error);
    EXPECT_EQ(update_desktop_tray_status_for_state(state, bad).error().message(),
              "invalid command: desktop tray status state is unavailable");
}

} // namespace
} // namespace larkspan::desktop
