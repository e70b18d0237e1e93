/*
 * Checks how launch and crash counts become a metrics body and how that body is posted to a
 * collector. One test compares the whole JSON text for fixed counts and a fixed time. The others
 * save a store, export to a local fake daemon or a closed port, and load the store again to see
 * what was stamped on it. A collector's refusal or a failed connection comes back as a result with
 * a status, while a store that is disabled or lacks an endpoint gives an error.
 */
#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <larkspan/desktop/shell/telemetry_export.hpp>

namespace larkspan::desktop {
namespace {

using zorvel::test::FakeDaemon;
using zorvel::test::FakeResponse;

// A loopback port that was free a moment ago and has nothing listening now.
std::uint16_t closed_export_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the struct leaves the port at 0, which asks the kernel to pick a free one at bind;
    // getsockname then writes the chosen port back here.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The struct holds the port in network byte order, and the caller needs the host's order to
    // print it in a URL.
    return ntohs(address.sin_port);
}

TEST(TelemetryExportBody, carries_two_cumulative_sums_with_sorted_keys) {
    DesktopTelemetryStore store;
    store.service_name = "team.desk";
    // The two counts are the ends of the range: 0 must still give a data point, and the largest
    // 64-bit value must keep all its digits, which a double would round.
    store.launch_count = 0;
    store.crash_count = UINT64_MAX;
    const auto point = [](const std::string& value) {
        return R"({"asInt":")" + value
               + R"(","startTimeUnixNano":"0","timeUnixNano":"1700000000000000000"})";
    };
    // The comparison is on exact text, so key order matters: aggregationTemporality, dataPoints,
    // isMonotonic. Passing the time in keeps the output repeatable.
    EXPECT_EQ(desktop_telemetry_metrics_body(store, 1'700'000'000'000'000'000ULL),
              R"({"resourceMetrics":[{"resource":{"attributes":[{"key":"service.name",)"
              R"("value":{"stringValue":"team.desk"}}]},"scopeMetrics":[{"metrics":[)"
              R"({"name":"larkspan.desktop.app.launches","sum":{"aggregationTemporality":2,)"
              R"("dataPoints":[)"
                  + point("0")
                  + R"(],"isMonotonic":true},"unit":"1"},)"
                    R"({"name":"larkspan.desktop.app.crashes","sum":{"aggregationTemporality":2,)"
                    R"("dataPoints":[)"
                  + point("18446744073709551615")
                  + R"(],"isMonotonic":true},"unit":"1"}],)"
                    R"("scope":{"name":"larkspan.desktop"}}]}]})");
}

class TelemetryExport : public ::testing::Test {
protected:
    // Starts from a default store each time, so the caller's second use carries nothing over from
    // the first export. A failed assertion leaves only this helper, not the calling test.
    void enable(const std::string& endpoint) {
        DesktopTelemetryStore store;
        store.enabled = true;
        store.endpoint = endpoint;
        store.launch_count = 4;
        store.crash_count = 1;
        ASSERT_TRUE(save_desktop_telemetry_store(dir.path(), store));
    }

    // Loads the store again on each call, so the checks see what the export saved. The load must
    // succeed, as it is dereferenced unchecked.
    DesktopTelemetryStore stored() { return *load_desktop_telemetry_store(dir.path()); }

    zorvel::test::StateHome home; // the counts live in the user's state folder
    zorvel::test::TempDir dir;
};

TEST_F(TelemetryExport, posts_once_to_the_collector_and_stores_each_outcome) {
    FakeDaemon collector;
    collector.route("POST", "/v1/metrics", FakeResponse{.status = 204, .reason = "No Content"});
    // The trailing slash must not double up when the path is joined: the target checked below is
    // /v1/metrics.
    enable(collector.endpoint() + "/");
    auto result = export_desktop_telemetry_for_root(dir.path());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(zorvel::json::dump_compact(to_json(*result)),
              R"({"exported":true,"status":"exported","metric_count":2,)"
              R"("file_contents_sent":false,"secret_values_sent":false,)"
              R"("file_contents_returned":false,"secret_values_returned":false})");
    const auto requests = collector.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/metrics");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_FALSE(requests[0].headers.contains("authorization"));
    const auto body = *zorvel::json::parse(requests[0].body);
    const auto& metrics = body["resourceMetrics"][0]["scopeMetrics"][0]["metrics"];
    // The counts 4 and 1 differ, so launches and crashes in the wrong order would show here.
    EXPECT_EQ(metrics[0]["sum"]["dataPoints"][0]["asInt"], "4");
    EXPECT_EQ(metrics[1]["sum"]["dataPoints"][0]["asInt"], "1");
    // The first ten digits are Unix seconds and the other nine must be zeros: second 1700000000 is
    // sent as 1700000000000000000.
    EXPECT_EQ(metrics[0]["sum"]["dataPoints"][0]["timeUnixNano"].get<std::string>().substr(10),
              "000000000");
    EXPECT_EQ(stored().last_export_status, "exported");
    EXPECT_GT(stored().last_export_at.value_or(0), 1'600'000'000);

    // Any other status is an outcome of its own, not an error.
    FakeDaemon refusing;
    // This daemon has no route set, so the post gets a 404, and the status carries that code as
    // http_404.
    enable(refusing.endpoint());
    result = export_desktop_telemetry_for_root(dir.path());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->exported);
    EXPECT_EQ(result->status, "http_404");
    EXPECT_EQ(stored().last_export_status, "http_404");
    EXPECT_EQ(stored().launch_count, 4u);
}

TEST_F(TelemetryExport, a_closed_port_is_unreachable_and_still_stamped) {
    enable("http://127.0.0.1:" + std::to_string(closed_export_port()));
    const auto result = export_desktop_telemetry_for_root(dir.path());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(result->exported);
    EXPECT_EQ(result->status, "unreachable");
    EXPECT_EQ(stored().last_export_status, "unreachable");
    EXPECT_TRUE(stored().last_export_at.has_value());
}

TEST_F(TelemetryExport, refuses_when_disabled_or_without_endpoint_and_writes_nothing) {
    // Nothing has been saved yet, so the defaults apply: disabled and with no endpoint. The
    // message shows that the disabled check comes first.
    EXPECT_EQ(export_desktop_telemetry_for_root(dir.path()).error().message(),
              "invalid command: telemetry is disabled; enable it with a collector endpoint first");
    EXPECT_FALSE(std::filesystem::exists(desktop_telemetry_store_path()));
    DesktopTelemetryStore store;
    store.enabled = true;
    ASSERT_TRUE(save_desktop_telemetry_store(dir.path(), store));
    EXPECT_EQ(export_desktop_telemetry_for_root(dir.path()).error().message(),
              "invalid command: telemetry export requires a collector endpoint");
    // Comparing the whole store also catches a status or time stamped by a refused export.
    EXPECT_EQ(stored(), store);
}

} // namespace
} // namespace larkspan::desktop
