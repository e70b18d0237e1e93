#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <sys/stat.h>

#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/support/redaction.hpp>

namespace larkspan::desktop::daemon_transport {
namespace {

using zorvel::test::EndpointFileOptions;
using zorvel::test::FakeDaemon;
using zorvel::test::FakeResponse;
using zorvel::test::TempWorkspace;

class Transport : public ::testing::Test {
protected:
    // Endpoint record, token and URL for one request, as a feature operation gets them.
    zorvel::Result<zorvel::json::Json> hydrate(HttpMethod method = HttpMethod::Post) {
        ZORVEL_TRY_ASSIGN(
            auto metadata,
            daemon_metadata_for_operation(workspace.root(), "hydrate desktop project"));
        ZORVEL_TRY_ASSIGN(auto token, daemon_auth_token(metadata, "hydrate desktop project"));
        ZORVEL_TRY_ASSIGN(auto url,
                          desktop_daemon_url(metadata, "/projects/hydrate", "project hydrate"));
        return desktop_daemon_json(
            method, append_query(url, {{"path", "app one"}}), token, "project hydrate");
    }

    std::string error_text(const zorvel::Result<zorvel::json::Json>& result) {
        EXPECT_FALSE(result);
        return result ? std::string() : result.error().message();
    }

    TempWorkspace workspace;
    FakeDaemon daemon;
};

TEST_F(Transport, sends_the_bearer_token_and_decodes_the_reply) {
    daemon.route("POST", "/projects/hydrate", FakeResponse{.body = R"({"hydrated":true})"});
    zorvel::test::write_daemon_endpoint_file(
        workspace.root(), {.endpoint = daemon.endpoint() + "///", .token = "tok-123\n"});
    const auto reply = hydrate();
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ((*reply)["hydrated"], true);
    const auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/projects/hydrate?path=app+one");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok-123");
    EXPECT_FALSE(requests[0].headers.contains("content-type"));
}

TEST_F(Transport, sends_no_token_when_the_daemon_needs_none) {
    daemon.route("POST", "/projects/hydrate", FakeResponse{.body = "{}"});
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    ASSERT_TRUE(hydrate());
    EXPECT_FALSE(daemon.requests().at(0).headers.contains("authorization"));
}

TEST_F(Transport, refuses_a_daemon_of_another_root_before_any_request) {
    zorvel::test::write_daemon_endpoint_file(
        workspace.root(),
        {.endpoint = daemon.endpoint(), .served_root = "/elsewhere", .token = "t"});
    EXPECT_EQ(error_text(hydrate()),
              "invalid command: daemon endpoint metadata points at a "
              "different workspace root; cannot hydrate desktop project");
    EXPECT_TRUE(daemon.requests().empty());
}

TEST_F(Transport, matches_the_root_through_trailing_separators_and_links) {
    std::filesystem::create_directory_symlink(workspace.root(),
                                              workspace.root().string() + "-link");
    EXPECT_TRUE(daemon_health_root_matches(workspace.root().string() + "-link/",
                                           workspace.root().string()));
    EXPECT_TRUE(daemon_health_root_matches(workspace.root(), workspace.root().string() + "//./"));
    EXPECT_TRUE(daemon_health_root_matches("/no/such/dir", "/no/such//dir/"));
    EXPECT_FALSE(daemon_health_root_matches("/no/such/dir", "/no/such/dir/../dir"));
    std::filesystem::remove(workspace.root().string() + "-link");
}

TEST_F(Transport, explains_a_missing_endpoint_file) {
    EXPECT_EQ(error_text(hydrate()),
              "invalid command: zorveld endpoint metadata was not found; "
              "start the local daemon before hydrate desktop project");
}

TEST_F(Transport, refuses_a_daemon_that_is_not_on_loopback_http) {
    // Userinfo and a name that only starts like a loopback address are refused as the core
    // refuses them; no token is sent to either.
    for (const std::string endpoint : {"https://daemon.example.com",
                                       "http://user:pw@127.0.0.1:7878",
                                       "http://127.0.0.1.evil.example:7878"}) {
        zorvel::test::write_daemon_endpoint_file(workspace.root(),
                                                 {.endpoint = endpoint, .token = "t"});
        const auto text = error_text(hydrate());
        EXPECT_NE(text.find("loopback"), std::string::npos) << endpoint << ": " << text;
    }
    EXPECT_FALSE(is_loopback_http_url(std::string("http://127.0.0.1\0.evil.example", 30)));
    EXPECT_FALSE(is_loopback_http_url("http://[::1]:7878/\r\nHost: evil"));
    EXPECT_TRUE(is_loopback_http_url("http://[::1]:7878/jobs"));
    EXPECT_TRUE(is_loopback_http_url("HTTP://LocalHost:7878"));
}

TEST_F(Transport, token_failures_are_plain_refusals_before_any_request) {
    zorvel::test::write_daemon_endpoint_file(workspace.root(),
                                             {.endpoint = daemon.endpoint(), .token = " \n "});
    const auto empty = hydrate();
    EXPECT_EQ(error_text(empty),
              "invalid command: daemon auth token file is empty; cannot hydrate desktop project");
    // A fixed refusal of ours reaches the page as it is, though it names the token.
    EXPECT_EQ(redacted_error(empty.error()), empty.error().message());
    const auto token_file = workspace.root() / ".zorvel/state/daemon-token";
    const std::string unreadable =
        "invalid command: daemon auth token could not be read to hydrate desktop project";
    std::filesystem::remove(token_file);
    EXPECT_EQ(error_text(hydrate()), unreadable);
    // Too large, readable by others, or a link (even to a private file): never read, never sent.
    workspace.write(".zorvel/state/daemon-token", std::string(5000, 'a'));
    ::chmod(token_file.c_str(), 0600);
    EXPECT_EQ(error_text(hydrate()), unreadable);
    workspace.write(".zorvel/state/daemon-token", "tok-123");
    ::chmod(token_file.c_str(), 0644);
    EXPECT_EQ(error_text(hydrate()), unreadable);
    std::filesystem::remove(token_file);
    const auto real = workspace.write("elsewhere-token", "tok-123");
    ::chmod(real.c_str(), 0600);
    std::filesystem::create_symlink(real, token_file);
    EXPECT_EQ(error_text(hydrate()), unreadable);
    EXPECT_TRUE(daemon.requests().empty());
}

TEST_F(Transport, stops_reading_a_reply_past_sixteen_mebibytes) {
    daemon.route("POST",
                 "/projects/hydrate",
                 FakeResponse{.body = "[" + std::string(17 * 1024 * 1024, ' ') + "]"});
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    EXPECT_EQ(error_text(hydrate()),
              "invalid command: daemon project hydrate response was larger than 16 MiB");
    daemon.route("POST",
                 "/projects/hydrate",
                 FakeResponse{.body = "[" + std::string(1024 * 1024, ' ') + "]"});
    EXPECT_TRUE(hydrate());
}

// Each invalid byte of a text reply becomes a three-byte replacement: a reply within the
// bound on the wire may pass it as text, and then fails as a reply over it does.
TEST_F(Transport, a_text_reply_is_bounded_after_its_replacements_too) {
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    const auto metadata = *daemon_metadata_for_operation(workspace.root(), "poll daemon events");
    const auto url =
        *desktop_daemon_event_stream_url(metadata, 0, std::nullopt, std::nullopt, true);
    const auto read = [&](std::uint64_t invalid_bytes) {
        daemon.route("GET",
                     "/state/events/stream",
                     FakeResponse{.body = std::string(invalid_bytes, '\xff')});
        return desktop_daemon_text(HttpMethod::Get, url, std::nullopt, "daemon event poll");
    };
    const std::uint64_t under = k_max_daemon_reply_bytes / 3;
    const auto fits = read(under);
    ASSERT_TRUE(fits) << fits.error().message();
    EXPECT_EQ(fits->size(), 3 * under);
    const auto over = read(under + 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(),
              "invalid command: daemon event poll response was larger than 16 MiB");
}

TEST_F(Transport, gives_up_after_five_seconds) {
    daemon.route("POST",
                 "/projects/hydrate",
                 FakeResponse{.body = "{}", .delay = std::chrono::milliseconds(8000)});
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    const auto started = std::chrono::steady_clock::now();
    const std::string text = error_text(hydrate());
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(text.starts_with("invalid command: daemon project hydrate request failed: "))
        << text;
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(7000));
}

TEST_F(Transport, shows_the_status_but_never_the_reply_body) {
    daemon.route(
        "POST",
        "/projects/hydrate",
        FakeResponse{.status = 500, .reason = "Oops", .body = R"({"error":"secret stuff"})"});
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    EXPECT_EQ(error_text(hydrate()),
              "invalid command: daemon project hydrate request failed with "
              "status 500 Internal Server Error");
}

TEST_F(Transport, follows_no_redirect) {
    daemon.route(
        "POST",
        "/projects/hydrate",
        FakeResponse{.status = 302, .reason = "Found", .headers = {{"Location", "/elsewhere"}}});
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    EXPECT_EQ(error_text(hydrate()),
              "invalid command: daemon project hydrate request failed with "
              "status 302 Found");
    EXPECT_EQ(daemon.requests().size(), 1u);
}

TEST_F(Transport, empty_replies_fail_json_but_not_text) {
    daemon.route("POST", "/projects/hydrate", FakeResponse{.status = 204, .reason = "No Content"});
    daemon.route(
        "GET", "/state/events/stream", FakeResponse{.status = 204, .reason = "No Content"});
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    EXPECT_TRUE(error_text(hydrate()).starts_with(
        "invalid command: daemon project hydrate response was not valid redacted JSON: "));
    const auto metadata = *daemon_metadata_for_operation(workspace.root(), "poll daemon events");
    const auto url =
        *desktop_daemon_event_stream_url(metadata, 0, std::nullopt, std::nullopt, true);
    const auto text = desktop_daemon_text(HttpMethod::Get, url, std::nullopt, "daemon event poll");
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "");
}

TEST_F(Transport, refuses_other_methods_before_connecting) {
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    EXPECT_EQ(error_text(hydrate(HttpMethod::Put)),
              "invalid command: unsupported daemon HTTP method for desktop project hydrate: PUT");
    const auto body = desktop_daemon_json_body(HttpMethod::Get,
                                               daemon.endpoint() + "/x",
                                               std::nullopt,
                                               zorvel::json::Json::object(),
                                               "setup bootstrap command job");
    EXPECT_EQ(error_text(body),
              "invalid command: unsupported daemon HTTP method for desktop setup "
              "bootstrap command job: GET");
    EXPECT_TRUE(daemon.requests().empty());
}

TEST_F(Transport, posts_a_json_body) {
    daemon.route("POST", "/setup/bootstrap/run-background", FakeResponse{.body = R"({"id":4})"});
    const auto reply =
        desktop_daemon_json_body(HttpMethod::Post,
                                 daemon.endpoint() + "/setup/bootstrap/run-background",
                                 std::string("t"),
                                 zorvel::json::Json{{"command", "npm ci"}},
                                 "setup bootstrap command job");
    ASSERT_TRUE(reply) << reply.error().message();
    const auto request = daemon.requests().at(0);
    EXPECT_EQ(request.body, R"({"command":"npm ci"})");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
}

struct StreamCase {
    std::string name;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> interval;
    bool once = false;
    std::string query;
};

class EventStreamUrl : public ::testing::TestWithParam<StreamCase> {};

TEST_P(EventStreamUrl, clamps_limit_and_interval) {
    const DaemonEndpointMetadata metadata{.schema_version = 1,
                                          .endpoint = "http://127.0.0.1:7777/",
                                          .bind_addr = "127.0.0.1:7777",
                                          .root = "/w"};
    const StreamCase& c = GetParam();
    const auto url = desktop_daemon_event_stream_url(metadata, 0, c.limit, c.interval, c.once);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(*url, "http://127.0.0.1:7777/state/events/stream?" + c.query);
}

INSTANTIATE_TEST_SUITE_P(
    Transport,
    EventStreamUrl,
    ::testing::Values(StreamCase{.name = "defaults",
                                 .limit = {},
                                 .interval = {},
                                 .once = false,
                                 .query = "after_id=0&limit=50&interval_ms=250&once=false"},
                      StreamCase{.name = "low",
                                 .limit = 0,
                                 .interval = 10,
                                 .once = true,
                                 .query = "after_id=0&limit=1&interval_ms=250&once=true"},
                      StreamCase{.name = "high",
                                 .limit = 1000,
                                 .interval = 60000,
                                 .once = false,
                                 .query = "after_id=0&limit=200&interval_ms=5000&once=false"}),
    [](const auto& c) { return c.param.name; });

TEST(DaemonUrl, names_the_request_label_for_a_bad_endpoint) {
    const DaemonEndpointMetadata metadata{
        .schema_version = 1, .endpoint = "not a url", .bind_addr = "x", .root = "/w"};
    const auto url = desktop_daemon_url(metadata, "/jobs", "provider hydration job list");
    ASSERT_FALSE(url);
    EXPECT_TRUE(url.error().message().starts_with(
        "invalid command: daemon endpoint metadata contains an invalid provider hydration job "
        "list URL: "));
}

TEST(EndpointFile, validates_the_record) {
    TempWorkspace workspace;
    workspace.write(".zorvel/state/daemon-endpoint.json",
                    R"({"schema_version":2,"endpoint":"","bind_addr":"a","root":"/w",)"
                    R"("auth_required":false,"pid":1,"started_at":0})");
    EXPECT_EQ(read_daemon_endpoint_metadata(workspace.root()).error().message(),
              "invalid command: unsupported daemon endpoint metadata schema version 2");
    workspace.write(".zorvel/state/daemon-endpoint.json", "");
    EXPECT_EQ(read_daemon_endpoint_metadata(workspace.root()).error().kind(),
              zorvel::ErrorKind::Json);
}

TEST(EndpointFile, refuses_a_fifo_without_blocking) {
    TempWorkspace workspace;
    const auto file = workspace.root() / ".zorvel" / "state" / "daemon-endpoint.json";
    std::filesystem::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const auto result = read_daemon_endpoint_metadata(workspace.root());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "I/O error: daemon endpoint file is not a regular file");
}

} // namespace
} // namespace larkspan::desktop::daemon_transport
