// The one daemon client against the fake daemon and against real loopback sockets that
// misbehave: every route of the table answered, and every way a request fails typed where it
// fails.
#include <zorvel/daemon/client.hpp>
#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/daemon/routes.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::daemon {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::FakeConduct;
using test::FakeDaemon;
using test::FakeResponse;
using test::TempWorkspace;

// A route's path with its segments filled, as a call would send it.
std::string filled(const Route& route) {
    return route_path(route.path, "id-1", "approve");
}

class EveryRoute : public testing::TestWithParam<Route> {};

// The client sends each route's method to its path with the token, and reads the reply.
TEST_P(EveryRoute, reaches_the_fake_daemon_with_its_method_path_and_token) {
    const Route& route = GetParam();
    TempWorkspace ws;
    FakeDaemon daemon;
    const std::string path = filled(route);
    daemon.route(std::string(method_name(route.method)), path, FakeResponse{.body = R"({"ok":1})"});
    test::write_daemon_endpoint_file(ws.root(), {.endpoint = daemon.endpoint(), .token = "tok"});
    auto target = workspace_daemon_target(ws.root());
    ASSERT_TRUE(target) << target.error().message();
    DaemonQuery query;
    query.add("limit", "5");
    const auto reply = fetch_json(*target, request_for(route, query.after(path)));
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ((*reply)["ok"], 1);
    const auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, method_name(route.method));
    EXPECT_EQ(requests[0].path, path);
    EXPECT_EQ(requests[0].query, "limit=5");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok");
    EXPECT_FALSE(requests[0].headers.contains("content-type"));
}

INSTANTIATE_TEST_SUITE_P(Table,
                         EveryRoute,
                         testing::ValuesIn(all_routes().begin(), all_routes().end()),
                         [](const auto& route) {
                             std::string name(method_name(route.param.method));
                             for (const char ch : route.param.path)
                                 name += (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ? ch
                                                                                              : '_';
                             return name;
                         });

TEST(RouteTable, spells_each_route_once) {
    std::set<std::pair<Method, std::string_view>> seen;
    for (const Route& route : all_routes()) {
        EXPECT_TRUE(route.path.starts_with('/')) << route.path;
        EXPECT_TRUE(seen.insert({route.method, route.path}).second) << route.path;
    }
    EXPECT_EQ(route_path(routes::k_job_cancel.path, 42), "/jobs/42/cancel");
    EXPECT_EQ(route_path(routes::k_transfer_decision.path, " t 1/x ", "deny"),
              "/cloud/direct-transfers/t%201%2Fx/deny");
}

// How each way of failing is set up: the endpoint the client is given (or none, to read the
// workspace's file), and the reason and words it must fail with.
struct FailureCase {
    std::string name;
    std::function<std::string(FakeDaemon&, const TempWorkspace&)> prepare;
    FailureReason reason;
    std::string text_start;
    milliseconds limit{2000};
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
    return out << c.name;
}

// The daemon answers the jobs route with `response`; the client asks it from the file.
std::function<std::string(FakeDaemon&, const TempWorkspace&)> answering(FakeResponse response) {
    return [response](FakeDaemon& daemon, const TempWorkspace& ws) {
        daemon.route("GET", "/jobs", response);
        test::write_daemon_endpoint_file(ws.root(), {.endpoint = daemon.endpoint()});
        return std::string();
    };
}

std::function<std::string(FakeDaemon&, const TempWorkspace&)> endpoint_file(std::string text) {
    return [text](FakeDaemon&, const TempWorkspace& ws) {
        ws.write(".zorvel/state/daemon-endpoint.json", text);
        return std::string();
    };
}

class FailsTyped : public testing::TestWithParam<FailureCase> {};

TEST_P(FailsTyped, with_the_reason_decided_where_it_failed) {
    const auto& c = GetParam();
    TempWorkspace ws;
    FakeDaemon daemon;
    c.prepare(daemon, ws);
    auto failed = [&]() -> Result<json::Json> {
        ZORVEL_TRY_ASSIGN(const auto target, workspace_daemon_target(ws.root()));
        return fetch_json(target, request_for(routes::k_jobs, "/jobs", c.limit));
    }();
    ASSERT_FALSE(failed) << json::dump_compact(*failed);
    EXPECT_EQ(failed.error().reason(), c.reason) << failed.error().message();
    EXPECT_TRUE(failed.error().message().starts_with(c.text_start)) << failed.error().message();
    // Never the caller's input: no failure of a peer or its file is said with that lead.
    EXPECT_NE(failed.error().kind(), ErrorKind::InvalidCommand) << failed.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Client,
    FailsTyped,
    testing::Values(
        FailureCase{"no_endpoint_file",
                    [](FakeDaemon&, const TempWorkspace&) { return std::string(); },
                    FailureReason::daemon_no_endpoint,
                    "found no daemon endpoint file"},
        FailureCase{"empty_endpoint_file",
                    endpoint_file(""),
                    FailureReason::daemon_endpoint_half_written,
                    "JSON error: "},
        FailureCase{"half_written_endpoint_file",
                    endpoint_file(R"({"schema_version":1,"endpoint":"http://127.0.0.1:)"),
                    FailureReason::daemon_endpoint_half_written,
                    "JSON error: "},
        FailureCase{"endpoint_file_without_a_field",
                    endpoint_file(R"({"schema_version":1})"),
                    FailureReason::daemon_endpoint_invalid,
                    "JSON error: missing field"},
        FailureCase{"endpoint_file_off_loopback",
                    endpoint_file(R"({"schema_version":1,"endpoint":"http://10.0.0.1:1",)"
                                  R"("bind_addr":"x","root":"/w","auth_required":false,)"
                                  R"("pid":1,"started_at":0})"),
                    FailureReason::daemon_endpoint_invalid,
                    "daemon endpoint must be an http URL on a loopback address"},
        FailureCase{"endpoint_file_is_a_folder",
                    [](FakeDaemon&, const TempWorkspace& ws) {
                        fs::create_directories(daemon_endpoint_path(ws.root()));
                        return std::string();
                    },
                    FailureReason::daemon_endpoint_unreadable,
                    "I/O error: "},
        FailureCase{"another_workspace",
                    [](FakeDaemon& daemon, const TempWorkspace& ws) {
                        test::write_daemon_endpoint_file(
                            ws.root(), {.endpoint = daemon.endpoint(), .served_root = "/else"});
                        return std::string();
                    },
                    FailureReason::daemon_other_workspace,
                    "found a daemon endpoint file that names a daemon serving another folder"},
        FailureCase{"token_file_missing",
                    [](FakeDaemon& daemon, const TempWorkspace& ws) {
                        test::write_daemon_endpoint_file(
                            ws.root(), {.endpoint = daemon.endpoint(), .token = "t"});
                        fs::remove(ws.root() / ".zorvel/state/daemon-token");
                        return std::string();
                    },
                    FailureReason::daemon_token_missing,
                    "the daemon token file could not be read"},
        FailureCase{"refused_port",
                    [](FakeDaemon&, const TempWorkspace& ws) {
                        std::string closed;
                        {
                            FakeDaemon gone;
                            closed = gone.endpoint();
                        }
                        test::write_daemon_endpoint_file(ws.root(), {.endpoint = closed});
                        return std::string();
                    },
                    FailureReason::daemon_refused,
                    "request failed: nothing is listening at 127.0.0.1:"},
        FailureCase{"accepts_and_hangs_up",
                    answering(FakeResponse{.conduct = FakeConduct::hang_up}),
                    FailureReason::daemon_broken_off,
                    "request failed: the connection to 127.0.0.1:"},
        FailureCase{"never_answers",
                    answering(FakeResponse{.conduct = FakeConduct::never_answer}),
                    FailureReason::daemon_timed_out,
                    "request failed: no whole reply from 127.0.0.1:",
                    milliseconds(600)},
        FailureCase{
            "stalls_after_the_headers",
            answering(FakeResponse{.body = "{}", .stall_after_headers = milliseconds(5000)}),
            FailureReason::daemon_timed_out,
            "request failed: no whole reply from",
            milliseconds(600)},
        FailureCase{"speaks_no_http",
                    answering(FakeResponse{.conduct = FakeConduct::raw,
                                           .raw = "SSH-2.0-OpenSSH_9.2\r\nProtocol mismatch.\r\n"}),
                    FailureReason::daemon_not_http,
                    "request failed: what listens at 127.0.0.1:"},
        FailureCase{"token_refused",
                    answering(FakeResponse{.status = 401, .reason = "Unauthorized"}),
                    FailureReason::daemon_token_refused,
                    "request failed with status 401 Unauthorized"},
        FailureCase{"forbidden_by_policy",
                    answering(FakeResponse{.status = 403, .reason = "Forbidden"}),
                    FailureReason::daemon_request_rejected,
                    "request failed with status 403 Forbidden"},
        FailureCase{"older_daemon_without_the_route",
                    [](FakeDaemon& daemon, const TempWorkspace& ws) {
                        test::write_daemon_endpoint_file(ws.root(),
                                                         {.endpoint = daemon.endpoint()});
                        return std::string();
                    },
                    FailureReason::daemon_route_missing,
                    "request failed with status 404 Not Found"},
        FailureCase{"still_starting",
                    answering(FakeResponse{.status = 503, .reason = "Service Unavailable"}),
                    FailureReason::daemon_starting,
                    "request failed with status 503 Service Unavailable"},
        FailureCase{"rejects_the_request",
                    answering(FakeResponse{.status = 422, .reason = "Unprocessable"}),
                    FailureReason::daemon_request_rejected,
                    "request failed with status 422 Unprocessable Entity"},
        FailureCase{"fails_inside",
                    answering(FakeResponse{.status = 500, .reason = "Oops"}),
                    FailureReason::daemon_failed,
                    "request failed with status 500 Internal Server Error"},
        FailureCase{"redirects",
                    answering(FakeResponse{.status = 302,
                                           .reason = "Found",
                                           .headers = {{"Location", "http://127.0.0.1:1/x"}}}),
                    FailureReason::daemon_failed,
                    "request failed with status 302 Found"},
        FailureCase{"answers_no_json",
                    answering(FakeResponse{.body = "<html>"}),
                    FailureReason::daemon_reply_invalid,
                    "response was not valid JSON"},
        FailureCase{
            "answers_too_much",
            answering(FakeResponse{.streamed_body_bytes = 17 * 1024 * 1024, .chunked = true}),
            FailureReason::daemon_reply_too_large,
            "response was larger than 16 MiB"}),
    [](const auto& c) { return c.param.name; });

struct RefusalCase {
    std::string name;
    int status;
    std::string body;
    FailureReason reason;
    std::string text; // the whole failure text
};

class RefusedReply : public testing::TestWithParam<RefusalCase> {};

// A refusal carries the daemon's own words, screened and bounded, whether the reply was asked
// for whole or as a stream, and its kind by the status.
TEST_P(RefusedReply, carries_the_daemons_screened_words) {
    const auto& c = GetParam();
    FakeDaemon daemon;
    const FakeResponse response{.status = c.status, .reason = "Any", .body = c.body};
    daemon.route("GET", "/jobs", response);
    daemon.route("GET", "/state/events/stream", response);
    const DaemonTarget target{.endpoint = daemon.endpoint(), .token = {}, .pid = 0};
    const auto whole = fetch_json(target, request_for(routes::k_jobs, "/jobs"));
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().reason(), c.reason);
    EXPECT_EQ(whole.error().text(), c.text);
    bool read = false;
    const StreamHandlers reader{.on_data = [&](std::string_view) { return read = true; },
                                .keep_going = [] { return true; }};
    const auto streamed =
        stream(target, request_for(routes::k_event_stream, "/state/events/stream"), reader);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().text(), c.text);
    EXPECT_FALSE(read) << "a refusal's body is never handed to the reader";
}

INSTANTIATE_TEST_SUITE_P(
    Client,
    RefusedReply,
    testing::Values(
        RefusalCase{"error_text",
                    500,
                    R"({"error":"provider PutObject failed: HTTP 503"})",
                    FailureReason::daemon_failed,
                    "request failed with status 500 Internal Server Error: provider PutObject "
                    "failed: HTTP 503"},
        RefusalCase{"error_object_message",
                    409,
                    R"({"error":{"code":"busy","message":"a sync is already running"}})",
                    FailureReason::daemon_request_rejected,
                    "request failed with status 409 Conflict: a sync is already running"},
        RefusalCase{"message_with_control_characters",
                    400,
                    "{\"message\":\"limit must be\\u001b[31m at most\\n200\"}",
                    FailureReason::daemon_request_rejected,
                    "request failed with status 400 Bad Request: limit must be⟨U+001B⟩[31m "
                    "at most⟨U+000A⟩200"},
        // A hidden character reads as its code point, as the page shows outside text.
        RefusalCase{"bidi_override_in_the_words",
                    409,
                    "{\"error\":\"project invoice\u202Egnp.exe is busy\"}",
                    FailureReason::daemon_request_rejected,
                    "request failed with status 409 Conflict: project invoice⟨U+202E⟩gnp.exe "
                    "is busy"},
        RefusalCase{"secret_parted_by_hidden_characters",
                    500,
                    "{\"error\":\"push failed: ghp_\u200Babcdefghijklmnopqrstuvwxyz0123456789\"}",
                    FailureReason::daemon_failed,
                    "request failed with status 500 Internal Server Error: [redacted]"},
        RefusalCase{"cut_never_splits_a_marker",
                    500,
                    R"({"error":")" + std::string(k_max_refusal_words_bytes - 4, 'x')
                        + R"(\u2066tail"})",
                    FailureReason::daemon_failed,
                    "request failed with status 500 Internal Server Error: "
                        + std::string(k_max_refusal_words_bytes - 4, 'x')},
        RefusalCase{"policy_refusal",
                    403,
                    R"({"error":"remote commands are off by workspace policy"})",
                    FailureReason::daemon_request_rejected,
                    "request failed with status 403 Forbidden: remote commands are off by "
                    "workspace policy"},
        RefusalCase{"token_refusal",
                    401,
                    R"({"error":"token refused"})",
                    FailureReason::daemon_token_refused,
                    "request failed with status 401 Unauthorized: the daemon said \"token "
                    "refused\""},
        RefusalCase{"redirect_with_a_reason",
                    302,
                    R"({"error":"moved"})",
                    FailureReason::daemon_failed,
                    "request failed with status 302 Found: moved"},
        RefusalCase{"secret_in_the_words",
                    500,
                    R"({"error":"upload failed with Authorization: Bearer abcdefghijklmnop1234"})",
                    FailureReason::daemon_failed,
                    "request failed with status 500 Internal Server Error: [redacted]"},
        RefusalCase{"long_words_are_cut",
                    500,
                    R"({"error":")" + std::string(400, 'x') + R"("})",
                    FailureReason::daemon_failed,
                    "request failed with status 500 Internal Server Error: "
                        + std::string(k_max_refusal_words_bytes, 'x')},
        RefusalCase{"no_words",
                    502,
                    "<html>bad gateway</html>",
                    FailureReason::daemon_failed,
                    "request failed with status 502 Bad Gateway"},
        RefusalCase{"blank_words",
                    500,
                    R"({"error":"  ","message":7})",
                    FailureReason::daemon_failed,
                    "request failed with status 500 Internal Server Error"}),
    [](const auto& c) { return c.param.name; });

// A run its daemon never finished is known to be over once that daemon has stopped.
TEST(ClientDaemon, tells_when_the_daemon_of_a_moment_has_stopped) {
    TempWorkspace ws;
    EXPECT_TRUE(daemon_stopped_since(ws.root(), 100)) << "no endpoint record";
    const auto record = [&](std::int64_t started_at, std::uint32_t pid) {
        ws.write(".zorvel/state/daemon-endpoint.json",
                 R"({"schema_version":1,"endpoint":"http://127.0.0.1:9","bind_addr":"127.0.0.1:9",)"
                 R"("root":")"
                     + ws.root().string() + R"(","auth_required":false,"pid":)"
                     + std::to_string(pid) + R"(,"started_at":)" + std::to_string(started_at)
                     + "}");
    };
    const auto self = static_cast<std::uint32_t>(::getpid());
    record(50, self);
    EXPECT_FALSE(daemon_stopped_since(ws.root(), 100)) << "the same daemon still runs";
    record(150, self);
    EXPECT_TRUE(daemon_stopped_since(ws.root(), 100)) << "a later daemon wrote the record";
    record(50, 4194305);
    EXPECT_TRUE(daemon_stopped_since(ws.root(), 100)) << "its process is gone";
    ws.write(".zorvel/state/daemon-endpoint.json", "{");
    EXPECT_FALSE(daemon_stopped_since(ws.root(), 100)) << "a half-written record says nothing";
}

// A refused connection to a file whose daemon process is gone is a file left behind.
TEST(ClientFailure, a_refused_endpoint_of_a_gone_daemon_is_stale) {
    std::string closed;
    {
        FakeDaemon gone;
        closed = gone.endpoint();
    }
    // A pid that names no process: the largest the kernel could hand out, plus one.
    const DaemonTarget target{.endpoint = closed, .token = std::nullopt, .pid = 4194305};
    const auto failed = fetch_text(target, request_for(routes::k_health, "/health"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().reason(), FailureReason::daemon_stale_endpoint);
    EXPECT_TRUE(daemon_absent(failed.error().reason()));
    EXPECT_FALSE(daemon_absent(FailureReason::daemon_token_refused));
}

TEST(ClientRequest, sends_no_token_when_asked_not_to_and_a_json_body_when_given) {
    FakeDaemon daemon;
    daemon.route("POST", "/setup/bootstrap/run-background", FakeResponse{.body = "{}"});
    daemon.route("GET", "/health", FakeResponse{.body = "{}"});
    const DaemonTarget target{.endpoint = daemon.endpoint() + "//", .token = "tok", .pid = 0};
    DaemonRequest health = request_for(routes::k_health, "/health");
    health.send_token = false;
    ASSERT_TRUE(fetch_text(target, health));
    DaemonRequest posted = request_for(routes::k_setup_bootstrap_background,
                                       std::string(routes::k_setup_bootstrap_background.path));
    posted.json_body = R"({"command":"npm ci"})";
    ASSERT_TRUE(fetch_json(target, posted));
    const auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].headers.contains("authorization"));
    EXPECT_EQ(requests[1].body, R"({"command":"npm ci"})");
    EXPECT_EQ(requests[1].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer tok");
}

// Whatever the status, `exchange` hands the reply back; only a missing whole reply fails.
TEST(ClientRequest, an_exchange_keeps_the_status_and_the_body) {
    FakeDaemon daemon;
    daemon.route("POST",
                 "/sync/now",
                 FakeResponse{.status = 409, .reason = "Conflict", .body = R"({"error":"busy"})"});
    const auto reply = exchange(DaemonTarget{.endpoint = daemon.endpoint(), .token = {}, .pid = 0},
                                request_for(routes::k_sync_now, "/sync/now"));
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, 409);
    EXPECT_EQ(reply->body, R"({"error":"busy"})");
    EXPECT_EQ(status_reason(409), FailureReason::daemon_request_rejected);
}

// Nothing leaves for an address off loopback, or with a token that could split its header.
TEST(ClientRequest, refuses_before_sending) {
    FakeDaemon daemon;
    for (const std::string& endpoint : {std::string("https://127.0.0.1:1"),
                                        std::string("http://10.0.0.1:1"),
                                        std::string("http://u:p@127.0.0.1:1"),
                                        std::string("not a url")}) {
        const auto failed = fetch_text(DaemonTarget{.endpoint = endpoint, .token = "t", .pid = 0},
                                       request_for(routes::k_jobs, "/jobs"));
        ASSERT_FALSE(failed) << endpoint;
        EXPECT_EQ(failed.error().reason(), FailureReason::daemon_endpoint_invalid) << endpoint;
    }
    const auto split = fetch_text(
        DaemonTarget{.endpoint = daemon.endpoint(), .token = "t\r\nX-Injected: 1", .pid = 0},
        request_for(routes::k_jobs, "/jobs"));
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().reason(), FailureReason::daemon_token_missing);
    EXPECT_TRUE(daemon.requests().empty());
}

TEST(ClientStream, hands_on_the_body_as_it_comes_and_stops_when_asked) {
    FakeDaemon daemon;
    daemon.route("GET", "/state/events/stream", FakeResponse{.body = "data: 1\n\ndata: 2\n\n"});
    const DaemonTarget target{.endpoint = daemon.endpoint(), .token = {}, .pid = 0};
    std::string seen;
    const StreamHandlers all{.on_data =
                                 [&](std::string_view part) {
                                     seen.append(part);
                                     return true;
                                 },
                             .keep_going = [] { return true; }};
    const auto ended =
        stream(target, request_for(routes::k_event_stream, "/state/events/stream"), all);
    ASSERT_TRUE(ended) << ended.error().message();
    EXPECT_FALSE(*ended);
    EXPECT_EQ(seen, "data: 1\n\ndata: 2\n\n");
    const StreamHandlers first{.on_data = [](std::string_view) { return false; },
                               .keep_going = [] { return true; }};
    const auto stopped =
        stream(target, request_for(routes::k_event_stream, "/state/events/stream"), first);
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_TRUE(*stopped);
    // The status is read before any body byte: a refusal never reaches the reader.
    daemon.route("GET", "/state/events/stream", FakeResponse{.status = 401, .reason = "No"});
    bool read = false;
    const StreamHandlers reader{.on_data = [&](std::string_view) { return read = true; },
                                .keep_going = [] { return true; }};
    const auto refused =
        stream(target, request_for(routes::k_event_stream, "/state/events/stream"), reader);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason(), FailureReason::daemon_token_refused);
    EXPECT_FALSE(read);
}

struct DestinationCase {
    std::string name;
    std::optional<std::string> record; // the endpoint record's endpoint
    std::string endpoint;              // where the call would go
    bool token;
};

class TokenDestination : public testing::TestWithParam<DestinationCase> {};

// The token goes to the record's daemon (any path under it) or the default address, never to
// another port or host name, however it is spelt.
TEST_P(TokenDestination, only_the_records_daemon_or_the_default_gets_the_token) {
    const auto& c = GetParam();
    std::optional<DaemonEndpointMetadata> record;
    if (c.record) {
        record.emplace();
        record->endpoint = *c.record;
    }
    EXPECT_EQ(daemon_token_may_go_to(record, c.endpoint), c.token);
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints,
    TokenDestination,
    testing::Values(
        DestinationCase{
            "records_own", "http://127.0.0.1:4100", " http://127.0.0.1:4100/api/ ", true},
        DestinationCase{
            "records_own_other_case", "http://localhost:4100", "http://LOCALHOST:4100", true},
        DestinationCase{
            "default_with_a_record", "http://127.0.0.1:4100", "http://127.0.0.1:38767", true},
        DestinationCase{"default_without_a_record", std::nullopt, "http://127.0.0.1:38767/", true},
        DestinationCase{"another_port", "http://127.0.0.1:4100", "http://127.0.0.1:4101", false},
        DestinationCase{
            "another_port_without_a_record", std::nullopt, "http://127.0.0.1:4100", false},
        DestinationCase{"same_port_other_loopback_name",
                        "http://127.0.0.1:4100",
                        "http://localhost:4100",
                        false},
        DestinationCase{"same_port_other_loopback_address",
                        "http://127.0.0.1:4100",
                        "http://127.0.0.2:4100",
                        false},
        DestinationCase{"unparsable", "http://127.0.0.1:4100", "not a url", false}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::daemon
