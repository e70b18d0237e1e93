#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/fake_event_stream.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <larkspan/desktop/daemon/daemon_events.hpp>

namespace larkspan::desktop::daemon_events {
namespace {

using namespace std::chrono_literals;
using zorvel::json::Json;
using zorvel::test::EndpointFileOptions;
using zorvel::test::FakeEventStream;
using zorvel::test::sse_event;
using zorvel::test::StreamChunk;
using zorvel::test::StreamScript;
using zorvel::test::TempWorkspace;

std::string event(std::int64_t id, const std::string& kind = "daemon_job_status_changed") {
    return R"({"id":)" + std::to_string(id) + R"(,"kind":")" + kind
           + R"(","subject":"app","created_at":1700000000})";
}

// The payloads one subscription emitted, waited for up to a bound.
class Captured {
public:
    EventEmitter emitter() {
        return [this](std::string name, std::string payload) {
            std::lock_guard guard(lock_);
            EXPECT_EQ(name, "larkspan-daemon-events");
            payloads_.push_back(Json::parse(payload));
            changed_.notify_all();
        };
    }

    // Waits until a terminal payload arrived; every payload in order.
    std::vector<Json> until_terminal(std::chrono::milliseconds limit = 10s) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, limit, [this] {
            return !payloads_.empty() && payloads_.back()["terminal"] == true;
        });
        return payloads_;
    }

    std::vector<Json> until_count(std::size_t n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, limit, [&] { return payloads_.size() >= n; });
        return payloads_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Json> payloads_;
};

class StreamReading : public ::testing::Test {
protected:
    SubscriptionThreadInput input(std::chrono::milliseconds read_limit = 5s) {
        SubscriptionThreadInput in;
        in.emit = captured.emitter();
        in.root = workspace.root();
        in.subscription_id = "daemon-events-1-2";
        in.daemon.endpoint = stream.endpoint();
        in.stream_path = "/state/events/stream?after_id=0";
        in.after_id = 3;
        in.stop = std::make_shared<std::atomic<bool>>(false);
        in.read_limit = read_limit;
        return in;
    }

    TempWorkspace workspace;
    FakeEventStream stream;
    Captured captured;
};

TEST_F(StreamReading, RecordsCutAcrossChunksAndLinesAreJoinedAndTheCursorOnlyGrows) {
    const std::string first = event(7);
    stream.push(StreamScript{
        .chunks = {{"data: " + first.substr(0, 10)},
                   {first.substr(10) + "\r\n", 50ms},
                   {"\r\n: keep-alive\n\nevent: x\ndata:{\"id\":5,\n"},
                   {"data:  \"kind\":\"project_indexed\",\"created_at\":1}\r\r\n\n"},
                   {"data: {\"code\":\"lagging\"}\n\n" + std::string("data: ") + event(9)}}});
    ASSERT_TRUE(desktop_daemon_event_subscription_thread(input()));
    const auto payloads = captured.until_terminal();
    ASSERT_EQ(payloads.size(), 5U);
    EXPECT_EQ(payloads[0]["result"]["latest_event_id"], 7);
    EXPECT_EQ(payloads[0]["result"]["after_id"], 3);
    EXPECT_EQ(payloads[0]["result"]["job_event_count"], 1);
    // Out of order: the payload names its own id, the cursor keeps the largest.
    EXPECT_EQ(payloads[1]["result"]["latest_event_id"], 5);
    EXPECT_EQ(payloads[1]["result"]["after_id"], 7);
    EXPECT_EQ(payloads[2]["result"]["stream_error_count"], 1);
    EXPECT_EQ(payloads[2]["result"]["refresh_recommended"], false);
    // The last record had no blank line: the final flush still sends it.
    EXPECT_EQ(payloads[3]["result"]["latest_event_id"], 9);
    EXPECT_EQ(payloads[4]["active"], false);
    EXPECT_EQ(payloads[4]["terminal"], true);
    EXPECT_EQ(payloads[4]["result"]["after_id"], 9);
    EXPECT_EQ(payloads[4]["result"]["event_count"], 0);
    for (const auto& p : payloads)
        EXPECT_EQ(p["subscription_id"], "daemon-events-1-2");
}

TEST_F(StreamReading, AStalledStreamFailsAfterTheReadLimit) {
    stream.push(StreamScript{.chunks = {{sse_event(event(4))}}, .hold_open = true});
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = desktop_daemon_event_subscription_thread(input(1500ms));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "daemon event stream read failed: operation timed out");
    EXPECT_EQ(outcome.error().reason(), zorvel::FailureReason::daemon_timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_EQ(captured.until_count(1).at(0)["result"]["latest_event_id"], 4);
}

TEST_F(StreamReading, AnOversizedLineIsRefusedInsteadOfBuffered) {
    std::vector<StreamChunk> chunks;
    chunks.push_back({"data: \""});
    for (int i = 0; i < 20; ++i)
        chunks.push_back({std::string(64 * 1024, 'a')});
    stream.push(StreamScript{.chunks = chunks});
    const auto outcome = desktop_daemon_event_subscription_thread(input());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(),
              "daemon event stream read failed: line longer than 1048576 bytes");
}

struct RefusalCase {
    std::string name;
    std::string record;
    std::string message;
};

class StreamRefusals : public StreamReading, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StreamRefusals, EndTheSubscriptionWithTheFailurePayload) {
    // Once for the reader itself, once for the thread body around it.
    stream.push(StreamScript{.chunks = {{sse_event(GetParam().record)}}});
    stream.push(StreamScript{.chunks = {{sse_event(GetParam().record)}}});
    auto in = input();
    const auto outcome = desktop_daemon_event_subscription_thread(in);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().text().starts_with(GetParam().message)) << outcome.error().text();
    run_daemon_event_subscription(in);
    const auto payloads = captured.until_terminal();
    ASSERT_EQ(payloads.size(), 1U);
    EXPECT_EQ(payloads[0]["terminal"], true);
    EXPECT_EQ(payloads[0]["result"]["stream_error_count"], 1);
    EXPECT_EQ(payloads[0]["result"]["after_id"], 3);
    EXPECT_EQ(payloads[0].dump().find("ghp_"), std::string::npos);
}

const std::string k_unsafe =
    "daemon event stream included unsafe fields; refusing to display it in desktop";

INSTANTIATE_TEST_SUITE_P(
    Records,
    StreamRefusals,
    ::testing::Values(
        RefusalCase{"secret_values_key",
                    R"({"id":1,"kind":"k","created_at":1,"secret_values":null})",
                    k_unsafe},
        RefusalCase{"flag",
                    R"({"id":1,"kind":"k","created_at":1,"file_contents_returned":true})",
                    k_unsafe},
        RefusalCase{
            "secret_subject",
            R"({"id":1,"kind":"k","created_at":1,"subject":"ghp_abcdefghijklmnopqrstuvwxyz0123456789"})",
            k_unsafe},
        RefusalCase{"no_id",
                    R"({"kind":"k","created_at":1})",
                    "daemon event stream returned an event without an id"},
        RefusalCase{"no_created",
                    R"({"id":1,"kind":"k"})",
                    "daemon event stream returned an event without a created timestamp"},
        RefusalCase{
            "not_json", "{\"id\":", "daemon event stream returned invalid redacted JSON: "}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(StreamReading, AStatusOutsideSuccessFailsWithItsReasonPhrase) {
    stream.push(StreamScript{.status = 401, .reason = "Unauthorized"});
    const auto outcome = desktop_daemon_event_subscription_thread(input());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(),
              "daemon event stream request failed with status 401 Unauthorized");
    // The page learns the kind, not just the words.
    EXPECT_EQ(outcome.error().reason(), zorvel::FailureReason::daemon_token_refused);
}

class Subscriptions : public StreamReading {
protected:
    void SetUp() override {
        zorvel::test::write_daemon_endpoint_file(
            workspace.root(), EndpointFileOptions{.endpoint = stream.endpoint(), .token = "tok-1"});
    }

    DesktopDaemonEventSubscriptions state;
};

TEST_F(Subscriptions, ANewStartStopsTheOldOneAndAReconnectResumesFromTheCursor) {
    stream.push(StreamScript{.chunks = {{sse_event(event(11))}}, .hold_open = true});
    Captured first;
    auto started = start_daemon_event_subscription_for_root(
        first.emitter(), state, workspace.root(), DesktopDaemonEventInput{.after_id = -5});
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_TRUE(started->subscription_started);
    EXPECT_TRUE(started->daemon_auth_used);
    EXPECT_EQ(started->after_id, 0);
    EXPECT_EQ(first.until_count(1).at(0)["result"]["latest_event_id"], 11);

    // The page reconnects after the highest id it saw; the old stream is asked to stop.
    stream.push(StreamScript{.chunks = {{sse_event(event(12))}}});
    Captured second;
    auto again = start_daemon_event_subscription_for_root(
        second.emitter(), state, workspace.root(), DesktopDaemonEventInput{.after_id = 11});
    ASSERT_TRUE(again);
    EXPECT_NE(again->subscription_id, started->subscription_id);
    const auto payloads = second.until_terminal();
    ASSERT_EQ(payloads.size(), 2U);
    EXPECT_EQ(payloads[0]["result"]["latest_event_id"], 12);
    EXPECT_EQ(first.until_terminal().back()["result"]["stream_error_count"], 0);

    const auto targets = stream.targets();
    ASSERT_EQ(targets.size(), 2U);
    EXPECT_NE(targets[0].find("after_id=0"), std::string::npos);
    EXPECT_NE(targets[1].find("after_id=11"), std::string::npos);
    EXPECT_EQ(stream.authorizations()[1], "Bearer tok-1");

    auto wrong = stop_daemon_event_subscription_for_state(state, started->subscription_id);
    EXPECT_FALSE(wrong->stopped);
    auto stopped = stop_daemon_event_subscription_for_state(state, std::nullopt);
    EXPECT_TRUE(stopped->stopped);
    EXPECT_EQ(stopped->subscription_id, again->subscription_id);
    EXPECT_FALSE(stop_daemon_event_subscription_for_state(state, std::nullopt)->stopped);
}

TEST_F(Subscriptions, PollSummarisesOneFinishedStream) {
    stream.push(
        StreamScript{.chunks = {{sse_event(event(2)) + sse_event(event(8, "project_indexed"))
                                 + sse_event(event(5))}}});
    auto polled = poll_daemon_events_for_root(workspace.root(), DesktopDaemonEventInput{});
    ASSERT_TRUE(polled) << polled.error().message();
    EXPECT_EQ(polled->event_count, 3U);
    EXPECT_EQ(polled->job_event_count, 2U);
    EXPECT_EQ(polled->latest_event_id, 8);
    EXPECT_NE(stream.targets()[0].find("once=true"), std::string::npos);
}

TEST(DaemonEventsWithoutDaemon, StartAndPollAnswerNotConfigured) {
    TempWorkspace workspace;
    DesktopDaemonEventSubscriptions state;
    auto started =
        start_daemon_event_subscription_for_root([](std::string, std::string) {},
                                                 state,
                                                 workspace.root(),
                                                 DesktopDaemonEventInput{.after_id = 42});
    ASSERT_TRUE(started);
    EXPECT_FALSE(started->subscription_started);
    EXPECT_EQ(started->after_id, 42);
    EXPECT_EQ(to_json(*started)["event_name"], "larkspan-daemon-events");
    auto polled = poll_daemon_events_for_root(workspace.root(), DesktopDaemonEventInput{});
    ASSERT_TRUE(polled);
    EXPECT_FALSE(polled->daemon_endpoint_configured);
    EXPECT_EQ(to_json(*polled)["latest_event_id"], nullptr);
}

TEST(DaemonEventsWithoutDaemon, AnotherRootsDaemonIsRefused) {
    TempWorkspace workspace;
    zorvel::test::write_daemon_endpoint_file(
        workspace.root(),
        EndpointFileOptions{.endpoint = "http://127.0.0.1:9", .served_root = "/elsewhere"});
    auto polled = poll_daemon_events_for_root(workspace.root(), DesktopDaemonEventInput{});
    ASSERT_FALSE(polled);
    EXPECT_EQ(
        polled.error().text(),
        "the daemon endpoint file `.zorvel/state/daemon-endpoint.json` names a daemon that serves "
        "another folder; cannot poll daemon events until zorveld runs in this workspace");
    EXPECT_EQ(polled.error().reason(), zorvel::FailureReason::daemon_other_workspace);
}

} // namespace
} // namespace larkspan::desktop::daemon_events
