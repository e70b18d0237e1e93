/*
 * Seeds the local state of a temporary workspace with SQL rows and checks what device_doctor makes
 * of them: issue codes in order, readiness, counts and suggested commands. The table cases join
 * the row strings k_devices, current() and k_leases into scenarios, and one parameterised test
 * writes them and compares the report. Separate tests cover a workspace without state, the quoting
 * and content of the commands, and the sandbox warning. Tests that compare complete results hold a
 * SandboxOff, since a machine whose sandbox cannot start would add an issue of its own; the last
 * test leaves the sandbox as it is.
 */
#include <zorvel/device/doctor.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/sandbox.hpp>
#include <zorvel/test/sandbox_off.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvel::device {
namespace {

namespace fs = std::filesystem;

// A lease granted a minute ago that runs ten more minutes: live by the lease clock rule.
const std::string k_granted = std::to_string(state::unix_timestamp() - 60);
// Both times are fixed once at program start, so the leases stay live for ten minutes of test run.
// The two strings must stay above k_leases, which is joined from them during the same start-up and
// would otherwise read strings not yet built.
const std::string k_lease_end = std::to_string(state::unix_timestamp() + 600);

struct DoctorCase {
    std::string name;
    std::string sql; // fixture rows
    std::vector<std::string> codes;
    bool ready = false;
    bool current_device_ready = false;
    std::vector<std::uint64_t> counts; // active/revoked devices, secret leases (all, unscoped),
                                       // hydration leases (all, unscoped)
};

class DeviceDoctor : public ::testing::TestWithParam<DoctorCase> {};

// Keeps the order of the report, so the comparisons below check the order of the issues as well as
// which ones were raised.
std::vector<std::string> codes_of(const DeviceDoctorReport& report) {
    std::vector<std::string> codes;
    for (const auto& issue : report.issues)
        codes.push_back(issue.code);
    return codes;
}

TEST_P(DeviceDoctor, raises_the_issues_of_the_fixture) {
    const test::SandboxOff sandbox_off; // the fixture's issues only, on any machine
    const auto& c = GetParam();
    test::TempWorkspace ws;
    {
        // The inner block closes the seeded state before the doctor opens the workspace by its
        // root, so the doctor works from what was saved and not from an open handle.
        auto state = state::LocalState::open(ws.root());
        ASSERT_TRUE(state.has_value());
        if (!c.sql.empty()) {
            const auto seeded = state->db().exec(c.sql);
            ASSERT_TRUE(seeded.has_value()) << seeded.error().message();
        }
    }
    const auto report = device_doctor(ws.root());
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_TRUE(report->state_exists);
    EXPECT_EQ(codes_of(*report), c.codes);
    EXPECT_EQ(report->ready, c.ready);
    EXPECT_EQ(report->current_device_ready, c.current_device_ready);
    EXPECT_EQ(report->issue_count, c.codes.size());
    // Holds each issue to one of two severities: one counted as neither error nor warning would
    // break the sum.
    EXPECT_EQ(report->error_count + report->warning_count, report->issue_count);
    EXPECT_EQ((std::vector<std::uint64_t>{report->active_device_count,
                                          report->revoked_device_count,
                                          report->active_secret_lease_count,
                                          report->active_unscoped_secret_lease_count,
                                          report->active_hydration_lease_count,
                                          report->active_unscoped_hydration_lease_count}),
              c.counts);
}

// "desk" is active and tagged, "bare" is active without tags, and "gone" was revoked at time 3.
// This gives two active devices and one revoked in each case that uses these rows; missing tags do
// not make a device inactive.
const std::string k_devices =
    "INSERT INTO devices(id, name, tags_json, created_at, last_seen_at, revoked_at) VALUES"
    "('desk', 'Desk', '[\"linux\"]', 1, 2, NULL),"
    "('bare', 'Bare', '[]', 1, 2, NULL),"
    "('gone', 'Gone', '[\"linux\"]', 1, 2, 3);";

// Writes only the metadata entry and no device row, which is what lets a case name "ghost" as the
// current device although no such device is stored.
std::string current(const std::string& id) {
    return "INSERT INTO metadata(key, value) VALUES('current_device_id', '" + id + "');";
}

// Of the secret leases A and B are live, and only B has no device, giving 2 and 1. Of the
// hydration leases "a" and "b" are live, and only "a" has no device, again 2 and 1. The ended
// leases C, D and "c" have no device either, so counting them by mistake would raise the unscoped
// numbers to 3 and 2.
const std::string k_leases =
    "INSERT INTO secret_leases(project, key, device_id, created_at, expires_at, revoked_at) VALUES"
    "('app', 'A', 'desk', "
    + k_granted + ", " + std::string(k_lease_end)
    + ", NULL),"
      "('app', 'B', NULL, "
    + k_granted + ", " + std::string(k_lease_end)
    + ", NULL),"
      "('app', 'C', NULL, 1, 5, NULL)," // expired
      "('app', 'D', NULL, "
    + k_granted + ", " + std::string(k_lease_end)
    + ", 9);" // revoked
      "INSERT INTO vfs_hydration_leases(path, source, provider, device_id, created_at, expires_at, "
      "revoked_at, consumed_at) VALUES"
      "('a', 'cloud', 'localfs', NULL, "
    + k_granted + ", " + std::string(k_lease_end)
    + ", NULL, NULL),"
      "('b', 'cloud', 'localfs', 'desk', "
    + k_granted + ", " + std::string(k_lease_end)
    + ", NULL, NULL),"
      "('c', 'cloud', 'localfs', NULL, "
    + k_granted + ", " + std::string(k_lease_end) + ", NULL, 7);"; // consumed

// The cases fall into two groups. A current device that is unset, revoked or without a row leaves
// the report not ready. Missing tags and unscoped leases are reported but leave both ready flags
// true. The last case also fixes the order of its issues: secret leases come before hydration
// leases.
INSTANTIATE_TEST_SUITE_P(
    Fixtures,
    DeviceDoctor,
    ::testing::Values(
        DoctorCase{"no_current_device",
                   k_devices,
                   {"current_device_missing"},
                   false,
                   false,
                   {2, 1, 0, 0, 0, 0}},
        DoctorCase{"revoked_current_device",
                   k_devices + current("gone"),
                   {"current_device_revoked"},
                   false,
                   false,
                   {2, 1, 0, 0, 0, 0}},
        DoctorCase{"current_device_without_row",
                   current("ghost"),
                   {"current_device_record_missing"},
                   false,
                   false,
                   {0, 0, 0, 0, 0, 0}},
        DoctorCase{"current_device_without_tags",
                   k_devices + current("bare"),
                   {"device_tags_missing"},
                   true,
                   true,
                   {2, 1, 0, 0, 0, 0}},
        DoctorCase{"healthy", k_devices + current("desk"), {}, true, true, {2, 1, 0, 0, 0, 0}},
        DoctorCase{"unscoped_leases_warn_only",
                   k_devices + current("desk") + k_leases,
                   {"unscoped_secret_leases", "unscoped_hydration_leases"},
                   true,
                   true,
                   {2, 1, 2, 1, 2, 1}}),
    [](const auto& c) { return c.param.name; });

TEST(DeviceDoctorReport, without_state_reports_state_missing_and_creates_nothing) {
    const test::SandboxOff sandbox_off;
    test::TempWorkspace ws;
    const auto report = device_doctor(ws.root());
    ASSERT_TRUE(report.has_value());
    // Looked at after the doctor has run, because examining a workspace must not create its state
    // directory.
    EXPECT_FALSE(fs::exists(ws.root() / ".zorvel"));
    const std::string action = "zorvel device init --root " + ws.root().string();
    EXPECT_FALSE(report->state_exists);
    EXPECT_FALSE(report->ready);
    EXPECT_EQ(codes_of(*report), std::vector<std::string>{"state_missing"});
    EXPECT_EQ(report->next_actions, std::vector<std::string>{action});
    EXPECT_EQ(report->error_count, 1U);
    EXPECT_EQ(report->warning_count, 0U);
    EXPECT_EQ(report->machine.suggested_tags, (std::vector<std::string>{"linux", "x86_64"}));
    // The summary has to carry over the same next actions and the missing state, so a reader of
    // the summary alone gets the same advice.
    const auto summary = summarize(*report);
    EXPECT_EQ(summary.next_actions, report->next_actions);
    EXPECT_FALSE(summary.state_exists);
}

TEST(DeviceDoctorReport, single_quotes_a_root_that_would_run_a_command) {
    const test::SandboxOff sandbox_off;
    test::TempDir dir;
    // A shell would run id if the suggested command were pasted with this path unquoted. Single
    // quotes keep it literal, while the ordinary roots in the other tests appear without quotes.
    const auto root = dir.path() / "ws$(id)";
    fs::create_directories(root);
    const auto report = device_doctor(root).value();
    EXPECT_EQ(report.next_actions,
              std::vector<std::string>{"zorvel device init --root '" + root.string() + "'"});
}

TEST(DeviceDoctorReport, actions_name_the_root_and_device) {
    const test::SandboxOff sandbox_off;
    test::TempWorkspace ws;
    {
        auto state = state::LocalState::open(ws.root());
        ASSERT_TRUE(state.has_value());
        // Raises three issues at once: "bare" is current but has no tags, and each kind of lease
        // has an unscoped one. Each issue must bring its own command, in the same order.
        ASSERT_TRUE(state->db().exec(k_devices + current("bare") + k_leases).has_value());
    }
    const auto report = device_doctor(ws.root()).value();
    const auto root = ws.root().string();
    EXPECT_EQ(report.next_actions,
              (std::vector<std::string>{"zorvel device init --id bare --tag linux --root " + root,
                                        "zorvel env leases " + root + " --all --json",
                                        "zorvel fs leases --root " + root + " --all --json"}));
    // The members are sorted before the dump, so the fragments searched for do not depend on the
    // order in which to_json adds them.
    const auto text = json::dump_compact(json::to_sorted(to_json(report)));
    EXPECT_NE(text.find(R"("current_device":{"created_at":1,"id":"bare")"), std::string::npos);
    EXPECT_NE(text.find(R"("file_contents_returned":false)"), std::string::npos);
    EXPECT_NE(
        text.find(
            R"("machine":{"arch":"x86_64","os":"linux","suggested_tags":["linux","x86_64"]})"),
        std::string::npos);
}

// The machine's own sandbox: a warning with the sandbox's line where it cannot start, nothing
// where it runs or was switched off on purpose.
TEST(DeviceDoctorReport, warns_only_where_the_sandbox_cannot_start) {
    test::TempWorkspace ws;
    const auto report = device_doctor(ws.root()).value();
    // The expected outcome comes from the sandbox's own status, so the test holds on machines
    // where it runs and on those where it cannot.
    const auto sandbox = process::sandbox_status();
    std::vector<std::string> warnings;
    // Collects all matching issues instead of stopping at the first, so a warning raised twice
    // fails too.
    for (const auto& issue : report.issues)
        if (issue.code == "sandbox_unavailable") {
            EXPECT_EQ(issue.severity, "warning");
            warnings.push_back(issue.message);
        }
    if (sandbox.state == process::SandboxState::unavailable) {
        EXPECT_EQ(warnings, std::vector<std::string>{process::sandbox_line(sandbox)});
    } else {
        EXPECT_TRUE(warnings.empty()) << process::sandbox_line(sandbox);
    }
    // The workspace has no state, so this issue is always present, and it must come after any
    // sandbox warning.
    EXPECT_EQ(codes_of(report).back(), "state_missing");
}

} // namespace
} // namespace zorvel::device
