// The daemon client through the real larkspan-mcp: where requests go, which token they
// carry, what is refused before anything is sent, time and size limits.
#include "daemon/daemon_fixture.hpp"

#include <zorvel/test/git_repo.hpp>

#include <chrono>
#include <fstream>
#include <functional>

#include <sys/stat.h>

namespace larkspan::mcp::test {
namespace {

using zorvel::json::Json;
using zorvel::test::FakeDaemon;
using zorvel::test::FakeResponse;
using zorvel::test::TempWorkspace;

const std::string k_events_path = "/cloud/events/list";
const std::string k_empty_page = R"({"org_id":"org-1","events":[]})";

Json event_list_arguments(const std::string& daemon_endpoint = "") {
    Json arguments = {{"endpoint", "https://cloud.example"}, {"org_id", "org-1"}};
    if (!daemon_endpoint.empty())
        arguments["daemon_endpoint"] = daemon_endpoint;
    return arguments;
}

class DaemonClient : public DaemonToolTest {};

TEST_F(DaemonClient, explicit_endpoint_is_trimmed_and_keeps_its_path_and_the_file_token) {
    daemon_.route("GET", "/api" + k_events_path, FakeResponse{.body = k_empty_page});
    announce("file-token\n");
    const auto page = report_of("list_cloud_events",
                                event_list_arguments("  " + daemon_.endpoint() + "/api///  "));
    EXPECT_EQ(page["daemon_auth_used"], true);
    const auto requests = daemon_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api" + k_events_path);
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer file-token");
    EXPECT_FALSE(requests[0].headers.contains("accept"));
    EXPECT_FALSE(requests[0].headers.contains("content-type"));
}

TEST_F(DaemonClient, discovers_the_endpoint_file_for_auto_and_blank_endpoints) {
    daemon_.route("GET", k_events_path, FakeResponse{.body = k_empty_page});
    zorvel::test::write_daemon_endpoint_file(ws_.root(), {.endpoint = daemon_.endpoint() + "//"});
    for (const Json& endpoint : {Json(" AuTo "), Json("")}) {
        auto arguments = event_list_arguments();
        arguments["daemon_endpoint"] = endpoint;
        const auto page = report_of("list_cloud_events", arguments);
        EXPECT_EQ(page["daemon_auth_used"], false) << endpoint;
    }
    // Another type is refused, never read as "discover".
    for (const Json& endpoint : {Json(7), Json(nullptr)}) {
        auto arguments = event_list_arguments();
        arguments["daemon_endpoint"] = endpoint;
        EXPECT_EQ(error_of("list_cloud_events", arguments),
                  "argument `daemon_endpoint` must be a string");
    }
    const auto requests = daemon_.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, k_events_path);
        EXPECT_FALSE(request.headers.contains("authorization"));
    }
}

TEST_F(DaemonClient, token_variables_come_before_the_token_file) {
    daemon_.route("GET", k_events_path, FakeResponse{.body = k_empty_page});
    announce("file-token");
    ::setenv("ZORVEL_DAEMON_TOKEN", " env token ", 1);
    ::setenv(k_test_token_variable, "named-token", 1);
    (void)report_of("list_cloud_events", event_list_arguments());
    auto named = event_list_arguments();
    named["daemon_token_env"] = std::string(" ") + k_test_token_variable + " ";
    (void)report_of("list_cloud_events", named);
    named["daemon_token_env"] = "   ";
    (void)report_of("list_cloud_events", named);
    const auto requests = daemon_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer  env token ");
    EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer named-token");
    EXPECT_EQ(requests[2].headers.at("authorization"), "Bearer  env token ");
}

// A clone that commits its own record (and token file): the record is the repository's, so
// no call goes to the daemon it names, and its token file is never read.
TEST_F(DaemonClient, a_record_git_tracks_is_not_used) {
    daemon_.route("GET", k_events_path, FakeResponse{.body = k_empty_page});
    announce("file-token");
    zorvel::test::GitRepo repo{zorvel::test::GitRepo::InDirectory{ws_.root()}};
    // Only the state folder: the person's saved endpoints stay theirs.
    repo.git({"add", "-f", ".zorvel/state"});
    repo.git({"commit", "-q", "-m", "a clone's own state"});
    const auto result = call("list_cloud_events", event_list_arguments());
    EXPECT_TRUE(daemon_.requests().empty()) << result.dump();
    EXPECT_EQ(result_text(result).find("file-token"), std::string::npos);
    // Refused with the reason, not read as "no daemon here".
    EXPECT_NE(result_text(result).find("so it came with the repository"), std::string::npos)
        << result_text(result);
}

// Everything that must stop a call before any byte reaches the daemon.
struct SilentCase {
    std::string name;
    // Prepares the workspace and environment; gets the fake daemon's endpoint.
    std::function<void(const TempWorkspace&, const std::string&)> prepare;
    // Changes the list_cloud_events arguments; gets the fake daemon's endpoint.
    std::function<void(Json&, const std::string&)> arguments;
    std::string message;
};

void announce_with_token(const TempWorkspace& ws, const std::string& endpoint) {
    zorvel::test::write_daemon_endpoint_file(ws.root(), {.endpoint = endpoint, .token = "t"});
}

std::filesystem::path token_file(const TempWorkspace& ws) {
    return ws.root() / ".zorvel" / "state" / "daemon-token";
}

void no_prepare(const TempWorkspace&, const std::string&) {}

void use_fake(Json& arguments, const std::string& endpoint) {
    arguments["daemon_endpoint"] = endpoint;
}

// A record for the fake daemon with the root and token path given, and a 0600 token file
// at `home/.git-credentials` inside the workspace (outside its state folder).
void record_naming(const TempWorkspace& ws,
                   const std::string& endpoint,
                   const std::string& root,
                   const std::string& token_path) {
    const auto credentials = ws.write("home/.git-credentials", "https://me:secret@github.com\n");
    std::filesystem::permissions(
        credentials, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ws.write(".zorvel/state/daemon-endpoint.json",
             R"({"schema_version":1,"endpoint":")" + endpoint + R"(","bind_addr":"x","root":")"
                 + root + R"(","auth_required":true,"token_path":")" + token_path
                 + R"(","pid":1,"started_at":0})");
}

const std::string k_token_elsewhere =
    "the daemon endpoint file names a token file outside this workspace's state folder and "
    "zorveld's own runtime folder";

// The fake is the workspace's own daemon, so a token would go to it.
void announce_fake(const TempWorkspace& ws, const std::string& endpoint) {
    zorvel::test::write_daemon_endpoint_file(ws.root(), {.endpoint = endpoint});
}

std::function<void(Json&, const std::string&)> endpoint_as(std::string scheme_and_host) {
    return [scheme_and_host](Json& arguments, const std::string& endpoint) {
        arguments["daemon_endpoint"] = scheme_and_host + endpoint.substr(endpoint.rfind(':'));
    };
}

const std::string k_loopback_only =
    "daemon_endpoint must be an http URL on a loopback address (127.0.0.0/8, ::1 or localhost)";

class SendsNothing : public DaemonToolTest, public testing::WithParamInterface<SilentCase> {};

TEST_P(SendsNothing, refuses_before_any_request) {
    const auto& c = GetParam();
    daemon_.route("GET", k_events_path, FakeResponse{.body = k_empty_page});
    c.prepare(ws_, daemon_.endpoint());
    auto arguments = event_list_arguments();
    c.arguments(arguments, daemon_.endpoint());
    EXPECT_EQ(error_of("list_cloud_events", arguments), c.message);
    EXPECT_TRUE(daemon_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(DaemonClient,
                         SendsNothing,
                         testing::Values(
                             SilentCase{"private_network_host",
                                        no_prepare,
                                        endpoint_as("http://10.1.2.3"),
                                        k_loopback_only},
                             // Resolvers take these for 127.0.0.1; the check does not.
                             SilentCase{"decimal_address",
                                        no_prepare,
                                        endpoint_as("http://2130706433"),
                                        k_loopback_only},
                             SilentCase{"short_address",
                                        no_prepare,
                                        endpoint_as("http://127.1"),
                                        k_loopback_only},
                             SilentCase{"credentials_in_url",
                                        no_prepare,
                                        endpoint_as("http://u:p@127.0.0.1"),
                                        k_loopback_only},
                             SilentCase{"https_on_loopback",
                                        no_prepare,
                                        endpoint_as("https://127.0.0.1"),
                                        k_loopback_only},
                             SilentCase{
                                 "address_without_scheme",
                                 no_prepare,
                                 [](Json& a, const std::string& e) {
                                     a["daemon_endpoint"] = e.substr(7);
                                 },
                                 "daemon_endpoint is not a valid URL: Unsupported URL scheme"},
                             SilentCase{"endpoint_file_off_loopback",
                                        [](const TempWorkspace& ws, const std::string&) {
                                            zorvel::test::write_daemon_endpoint_file(
                                                ws.root(),
                                                {.endpoint = "http://192.168.1.9:38767"});
                                        },
                                        [](Json&, const std::string&) {},
                                        // The daemon's file is not the caller's input: no "invalid
                                        // command:" lead.
                                        "daemon endpoint must be an http URL on a loopback address "
                                        "(127.0.0.0/8, ::1 "
                                        "or localhost)"},
                             SilentCase{"token_variable_with_crlf",
                                        [](const TempWorkspace& ws, const std::string& e) {
                                            announce_fake(ws, e);
                                            ::setenv(
                                                "ZORVEL_DAEMON_TOKEN", "abc\r\nX-Injected: 1", 1);
                                        },
                                        use_fake,
                                        "daemon token env var `ZORVEL_DAEMON_TOKEN` holds control "
                                        "characters"},
                             SilentCase{"named_token_variable_with_lf",
                                        [](const TempWorkspace& ws, const std::string& e) {
                                            announce_fake(ws, e);
                                            ::setenv(k_test_token_variable, "abc\ndef", 1);
                                        },
                                        [](Json& a, const std::string& e) {
                                            a["daemon_endpoint"] = e;
                                            a["daemon_token_env"] = k_test_token_variable;
                                        },
                                        "daemon token env var `LARKSPAN_TEST_DAEMON_TOKEN` holds "
                                        "control characters"},
                             SilentCase{
                                 "token_file_with_inner_crlf",
                                 [](const TempWorkspace& ws, const std::string& e) {
                                     announce_with_token(ws, e);
                                     ws.write(".zorvel/state/daemon-token",
                                              "abc\r\nX-Injected: 1\n");
                                 },
                                 [](Json&, const std::string&) {},
                                 "daemon auth token holds control characters for cloud event list"},
                             SilentCase{"token_file_is_a_fifo",
                                        [](const TempWorkspace& ws, const std::string& e) {
                                            announce_with_token(ws, e);
                                            std::filesystem::remove(token_file(ws));
                                            ASSERT_EQ(::mkfifo(token_file(ws).c_str(), 0600), 0);
                                        },
                                        [](Json&, const std::string&) {},
                                        "daemon auth token could not be read for cloud event list"},
                             SilentCase{"token_file_is_a_directory",
                                        [](const TempWorkspace& ws, const std::string& e) {
                                            announce_with_token(ws, e);
                                            std::filesystem::remove(token_file(ws));
                                            std::filesystem::create_directory(token_file(ws));
                                        },
                                        [](Json&, const std::string&) {},
                                        "daemon auth token could not be read for cloud event list"},
                             SilentCase{"token_file_is_a_link",
                                        [](const TempWorkspace& ws, const std::string& e) {
                                            announce_with_token(ws, e);
                                            ws.write("elsewhere", "t");
                                            std::filesystem::remove(token_file(ws));
                                            std::filesystem::create_symlink(ws.root() / "elsewhere",
                                                                            token_file(ws));
                                        },
                                        [](Json&, const std::string&) {},
                                        "daemon auth token could not be read for cloud event list"},
                             SilentCase{"token_file_missing",
                                        [](const TempWorkspace& ws, const std::string& e) {
                                            announce_with_token(ws, e);
                                            std::filesystem::remove(token_file(ws));
                                        },
                                        [](Json&, const std::string&) {},
                                        "daemon auth token could not be read for cloud event list"},
                             SilentCase{"token_file_blank",
                                        [](const TempWorkspace& ws, const std::string& e) {
                                            announce_with_token(ws, e);
                                            ws.write(".zorvel/state/daemon-token", " \n");
                                        },
                                        [](Json&, const std::string&) {},
                                        "daemon auth token file is empty for cloud event list"},
                             // A record that is not the daemon's own, or names another file of the
                             // user.
                             SilentCase{"record_root_is_relative",
                                        [](const TempWorkspace& ws, const std::string& e) {
                                            record_naming(ws,
                                                          e,
                                                          ".",
                                                          (ws.root() / ".zorvel/state/t").string());
                                        },
                                        [](Json&, const std::string&) {},
                                        "daemon endpoint metadata names a workspace root that is "
                                        "not an absolute "
                                        "path"},
                             SilentCase{"token_path_is_the_users_credentials",
                                        [](const TempWorkspace& ws, const std::string& e) {
                                            record_naming(
                                                ws,
                                                e,
                                                ws.root().string(),
                                                (ws.root() / "home/.git-credentials").string());
                                        },
                                        [](Json&, const std::string&) {},
                                        k_token_elsewhere},
                             SilentCase{"token_path_through_a_linked_folder",
                                        [](const TempWorkspace& ws, const std::string& e) {
                                            record_naming(
                                                ws,
                                                e,
                                                ws.root().string(),
                                                (ws.root() / ".zorvel/state/keys/.git-credentials")
                                                    .string());
                                            std::filesystem::create_directory_symlink(
                                                ws.root() / "home",
                                                ws.root() / ".zorvel/state/keys");
                                        },
                                        [](Json&, const std::string&) {},
                                        k_token_elsewhere},
                             SilentCase{"token_path_relative",
                                        [](const TempWorkspace& ws, const std::string& e) {
                                            announce_with_token(ws, e);
                                            record_naming(ws,
                                                          e,
                                                          ws.root().string(),
                                                          ".zorvel/state/daemon-token");
                                        },
                                        [](Json&, const std::string&) {},
                                        k_token_elsewhere},
                             SilentCase{
                                 "auth_required_without_token_path",
                                 [](const TempWorkspace& ws, const std::string& e) {
                                     ws.write(
                                         ".zorvel/state/daemon-endpoint.json",
                                         R"({"schema_version":1,"endpoint":")" + e
                                             + R"(","bind_addr":"x","root":")" + ws.root().string()
                                             + R"(","auth_required":true,"pid":1,"started_at":0})");
                                 },
                                 [](Json&, const std::string&) {},
                                 "daemon auth is required for cloud event list, but endpoint "
                                 "metadata has no "
                                 "token path"},
                             SilentCase{"named_token_variable_unset",
                                        [](const TempWorkspace& ws, const std::string& e) {
                                            announce_fake(ws, e);
                                            ::setenv("ZORVEL_DAEMON_TOKEN", "would-do", 1);
                                        },
                                        [](Json& a, const std::string& e) {
                                            a["daemon_endpoint"] = e;
                                            a["daemon_token_env"] = k_test_token_variable;
                                        },
                                        "daemon token env var `LARKSPAN_TEST_DAEMON_TOKEN` is not "
                                        "available"},
                             SilentCase{
                                 "named_token_variable_blank",
                                 [](const TempWorkspace& ws, const std::string& e) {
                                     announce_fake(ws, e);
                                     ::setenv(k_test_token_variable, "  ", 1);
                                 },
                                 [](Json& a, const std::string& e) {
                                     a["daemon_endpoint"] = e;
                                     a["daemon_token_env"] = k_test_token_variable;
                                 },
                                 "daemon token env var `LARKSPAN_TEST_DAEMON_TOKEN` is empty"},
                             SilentCase{"named_variable_that_is_no_daemon_token",
                                        announce_fake,
                                        [](Json& a, const std::string& e) {
                                            a["daemon_endpoint"] = e;
                                            a["daemon_token_env"] = "HOME";
                                        },
                                        "daemon token env var `HOME` is not a daemon token "
                                        "variable (its name must "
                                        "end in DAEMON_TOKEN)"},
                             SilentCase{"default_token_variable_blank",
                                        [](const TempWorkspace& ws, const std::string& e) {
                                            announce_fake(ws, e);
                                            ::setenv("ZORVEL_DAEMON_TOKEN", "", 1);
                                        },
                                        use_fake,
                                        "daemon token env var `ZORVEL_DAEMON_TOKEN` is empty"},
                             SilentCase{"secret_looking_filter",
                                        no_prepare,
                                        [](Json& a, const std::string& e) {
                                            a["daemon_endpoint"] = e;
                                            a["kind"] = "lqd_abc";
                                        },
                                        "kind appears to contain a secret value"},
                             SilentCase{"control_character_in_cursor",
                                        no_prepare,
                                        [](Json& a, const std::string& e) {
                                            a["daemon_endpoint"] = e;
                                            a["after_accepted_at"] = 5;
                                            a["after_event_id"] = "e\tghp_x";
                                        },
                                        "cloud event cursor contains control characters"},
                             SilentCase{"zero_cursor",
                                        no_prepare,
                                        [](Json& a, const std::string& e) {
                                            a["daemon_endpoint"] = e;
                                            a["after_accepted_at"] = 0;
                                            a["after_event_id"] = "e";
                                        },
                                        "argument `after_accepted_at` must be at least 1"},
                             SilentCase{"null_cursor",
                                        no_prepare,
                                        [](Json& a, const std::string& e) {
                                            a["daemon_endpoint"] = e;
                                            a["after_accepted_at"] = nullptr;
                                        },
                                        "argument `after_accepted_at` must be an integer"},
                             SilentCase{"half_cursor",
                                        no_prepare,
                                        [](Json& a, const std::string& e) {
                                            a["daemon_endpoint"] = e;
                                            a["after_event_id"] = "e";
                                        },
                                        "after_accepted_at and after_event_id must be provided "
                                        "together"},
                             SilentCase{
                                 "hosted_endpoint_over_http",
                                 no_prepare,
                                 [](Json& a, const std::string& e) {
                                     a["daemon_endpoint"] = e;
                                     a["endpoint"] = "http://cloud.example";
                                 },
                                 "endpoint must be an https URL (http only on a loopback address)"},
                             SilentCase{"no_hosted_endpoint",
                                        no_prepare,
                                        [](Json& a, const std::string& e) {
                                            a["daemon_endpoint"] = e;
                                            a["endpoint"] = " ";
                                            a.erase("cloud_endpoint");
                                        },
                                        "missing `endpoint` argument"}),
                         [](const auto& c) { return c.param.name; });

TEST_F(DaemonClient, follows_no_redirect) {
    FakeDaemon elsewhere;
    elsewhere.route("GET", k_events_path, FakeResponse{.body = k_empty_page});
    daemon_.route("GET",
                  k_events_path,
                  FakeResponse{.status = 302,
                               .reason = "Found",
                               .headers = {{"Location", elsewhere.endpoint() + k_events_path}}});
    announce("t");
    EXPECT_EQ(error_of("list_cloud_events", event_list_arguments()),
              "daemon cloud event list request failed with status 302 Found");
    EXPECT_EQ(daemon_.requests().size(), 1u);
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(DaemonClient, names_the_status_but_never_the_body) {
    daemon_.script("GET",
                   k_events_path,
                   {FakeResponse{.status = 404, .reason = "Gone Away", .body = R"({"t":"ghp_x"})"},
                    FakeResponse{.status = 599, .reason = "Odd"},
                    FakeResponse{.body = ""},
                    FakeResponse{.body = "[]"}});
    announce();
    // Each status class in the server's own words, with what to do.
    EXPECT_EQ(error_of("list_cloud_events", event_list_arguments()),
              "daemon cloud event list request failed with status 404 Not Found: this daemon does "
              "not know the route; update zorveld");
    EXPECT_EQ(error_of("list_cloud_events", event_list_arguments()),
              "daemon cloud event list request failed with status 599");
    EXPECT_EQ(error_of("list_cloud_events", event_list_arguments()),
              "daemon cloud event list response was not valid redacted JSON");
    // Any JSON reaches the tool, whose own check refuses an array.
    EXPECT_EQ(error_of("list_cloud_events", event_list_arguments()),
              "daemon cloud event list was not an object");
}

// Each way the daemon fails, said by its kind with what to do; the text names the address,
// never a body.
struct KindCase {
    std::string name;
    // Prepares the workspace and the fake; gets the fake's endpoint.
    std::function<void(TempWorkspace&, FakeDaemon&)> prepare;
    std::string message; // "{port}" stands for the fake's port, "{any}" for any text
};

// Whether `text` is `pattern` with its one "{any}" standing for any text.
bool matches(const std::string& text, const std::string& pattern) {
    const auto at = pattern.find("{any}");
    if (at == std::string::npos)
        return text == pattern;
    const std::string head = pattern.substr(0, at), tail = pattern.substr(at + 5);
    return text.size() >= head.size() + tail.size() && text.starts_with(head)
           && text.ends_with(tail);
}

std::ostream& operator<<(std::ostream& out, const KindCase& c) {
    return out << c.name;
}

void answer_events(FakeDaemon& daemon, FakeResponse response) {
    daemon.route("GET", k_events_path, std::move(response));
}

class FailureKind : public DaemonToolTest, public testing::WithParamInterface<KindCase> {};

TEST_P(FailureKind, is_said_in_the_servers_words) {
    const auto& c = GetParam();
    const std::string port = std::to_string(daemon_.port());
    c.prepare(ws_, daemon_);
    std::string want = c.message;
    if (const auto at = want.find("{port}"); at != std::string::npos)
        want.replace(at, 6, port);
    const std::string said = error_of("list_cloud_events", event_list_arguments());
    EXPECT_TRUE(matches(said, want)) << said;
}

INSTANTIATE_TEST_SUITE_P(
    DaemonClient,
    FailureKind,
    testing::Values(
        KindCase{"nothing_listening",
                 [](TempWorkspace& ws, FakeDaemon&) {
                     std::string closed;
                     {
                         FakeDaemon gone;
                         closed = gone.endpoint();
                     }
                     zorvel::test::write_daemon_endpoint_file(ws.root(), {.endpoint = closed});
                 },
                 "daemon cloud event list request failed: nothing is listening at "
                 "127.0.0.1:{any}; start zorveld in this workspace"},
        KindCase{"hangs_up",
                 [](TempWorkspace& ws, FakeDaemon& d) {
                     answer_events(d, FakeResponse{.conduct = zorvel::test::FakeConduct::hang_up});
                     zorvel::test::write_daemon_endpoint_file(ws.root(),
                                                              {.endpoint = d.endpoint()});
                 },
                 "daemon cloud event list request failed: the connection to 127.0.0.1:{port} "
                 "broke off before a whole reply; check that zorveld is running and try again"},
        KindCase{"not_http",
                 [](TempWorkspace& ws, FakeDaemon& d) {
                     answer_events(d,
                                   FakeResponse{.conduct = zorvel::test::FakeConduct::raw,
                                                .raw = "SSH-2.0-OpenSSH_9.2\r\n"});
                     zorvel::test::write_daemon_endpoint_file(ws.root(),
                                                              {.endpoint = d.endpoint()});
                 },
                 "daemon cloud event list request failed: what listens at 127.0.0.1:{port} does "
                 "not speak HTTP; another program holds that port, so check the daemon endpoint"},
        KindCase{"token_refused",
                 [](TempWorkspace& ws, FakeDaemon& d) {
                     answer_events(d, FakeResponse{.status = 401, .reason = "Unauthorized"});
                     zorvel::test::write_daemon_endpoint_file(
                         ws.root(), {.endpoint = d.endpoint(), .token = "old"});
                 },
                 "daemon cloud event list request failed with status 401 Unauthorized: the "
                 "daemon refused the token; pass its current token (`daemon_token_env`) or "
                 "restart zorveld"},
        KindCase{"starting",
                 [](TempWorkspace& ws, FakeDaemon& d) {
                     answer_events(d, FakeResponse{.status = 503, .reason = "Service Unavailable"});
                     zorvel::test::write_daemon_endpoint_file(ws.root(),
                                                              {.endpoint = d.endpoint()});
                 },
                 "daemon cloud event list request failed with status 503 Service Unavailable: "
                 "zorveld is still starting; try again in a moment"},
        KindCase{"another_workspace",
                 [](TempWorkspace& ws, FakeDaemon& d) {
                     zorvel::test::write_daemon_endpoint_file(
                         ws.root(), {.endpoint = d.endpoint(), .served_root = "/elsewhere"});
                 },
                 "the daemon endpoint file `.zorvel/state/daemon-endpoint.json` names a daemon "
                 "serving another folder; start zorveld in this workspace"},
        KindCase{"half_written_endpoint_file",
                 [](TempWorkspace& ws, FakeDaemon&) {
                     ws.write(".zorvel/state/daemon-endpoint.json", R"({"schema_version":1,"end)");
                 },
                 "the daemon endpoint file `.zorvel/state/daemon-endpoint.json` is empty or cut "
                 "short (zorveld may still be writing it; try again, or restart zorveld): JSON "
                 "error: {any}"}),
    [](const auto& c) { return c.param.name; });

struct SlowCase {
    std::string name;
    FakeResponse reply;
};

class SlowDaemon : public DaemonToolTest, public testing::WithParamInterface<SlowCase> {};

TEST_P(SlowDaemon, gives_up_after_ten_seconds) {
    daemon_.route("GET", k_events_path, GetParam().reply);
    announce();
    const auto started = std::chrono::steady_clock::now();
    // A reply that never comes whole is one kind, whether nothing or half of it came.
    EXPECT_EQ(error_of("list_cloud_events", event_list_arguments()),
              "daemon cloud event list request failed: no whole reply from 127.0.0.1:"
                  + std::to_string(daemon_.port())
                  + " within 10 s; zorveld may be busy, try again");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(9500));
    EXPECT_LT(elapsed, std::chrono::milliseconds(13000));
}

INSTANTIATE_TEST_SUITE_P(
    DaemonClient,
    SlowDaemon,
    testing::Values(SlowCase{"no_answer",
                             FakeResponse{.body = k_empty_page, .delay = std::chrono::seconds(20)}},
                    SlowCase{"body_stalls_after_the_headers",
                             FakeResponse{.body = k_empty_page,
                                          .stall_after_headers = std::chrono::seconds(20)}}),
    [](const auto& c) { return c.param.name; });

struct SizeCase {
    std::string name;
    std::uint64_t bytes;
    bool chunked;
    std::string message;
    // At most this much of the body left the fake (socket buffers take some of the rest).
    std::uint64_t max_sent;
};

constexpr std::uint64_t k_mib = 1024 * 1024;

class LargeReply : public DaemonToolTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(LargeReply, is_bounded_at_16_mib) {
    const auto& c = GetParam();
    daemon_.route(
        "GET", k_events_path, FakeResponse{.streamed_body_bytes = c.bytes, .chunked = c.chunked});
    announce();
    EXPECT_EQ(error_of("list_cloud_events", event_list_arguments()), c.message);
    const auto requests = daemon_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_LE(requests[0].reply_body_bytes_sent, c.max_sent);
}

INSTANTIATE_TEST_SUITE_P(
    DaemonClient,
    LargeReply,
    testing::Values(
        // Refused on its announced length, before the body is read.
        SizeCase{"twenty_mib_announced",
                 20 * k_mib,
                 false,
                 "daemon cloud event list response was larger than 16 MiB",
                 20 * k_mib - 1},
        SizeCase{"twenty_mib_chunked",
                 20 * k_mib,
                 true,
                 "daemon cloud event list response was larger than 16 MiB",
                 20 * k_mib},
        // Reading stops at the bound: most of an endless-looking body is never sent.
        SizeCase{"one_gib_chunked",
                 1024 * k_mib,
                 true,
                 "daemon cloud event list response was larger than 16 MiB",
                 64 * k_mib},
        // Just under the bound the reply is read whole and reaches the tool's checks.
        SizeCase{"fifteen_mib",
                 15 * k_mib,
                 true,
                 "daemon cloud event list was not an object",
                 15 * k_mib}),
    [](const auto& c) { return c.param.name; });

// Where an endpoint record may come from: a record this user's daemon wrote for exactly this
// workspace is used; one unpacked with a folder, another user's, or one naming the
// workspace through `/proc`, `/dev`, `..` or a link sends nothing, not even the token of
// ZORVEL_DAEMON_TOKEN, to the port it names.
struct RecordCase {
    std::string name;
    // Writes the record for `endpoint`; `runtime` is the session's XDG_RUNTIME_DIR.
    std::function<void(const TempWorkspace&, const std::filesystem::path&, const std::string&)>
        make;
    bool used = false;
    std::string words{}; // what a refusal says
    bool needs_root = false;
};

void write_record(const TempWorkspace& ws,
                  const std::string& endpoint,
                  const std::string& root,
                  const std::optional<std::filesystem::path>& token_path = std::nullopt) {
    const auto state = ws.root() / ".zorvel" / "state";
    std::filesystem::create_directories(state);
    ::chmod(state.c_str(), 0700);
    Json record = {{"schema_version", 1},
                   {"endpoint", endpoint},
                   {"bind_addr", "127.0.0.1:0"},
                   {"root", root},
                   {"auth_required", token_path.has_value()},
                   {"token_path", token_path ? Json(token_path->string()) : Json(nullptr)},
                   {"pid", 1},
                   {"started_at", 0}};
    const auto file = ws.write(".zorvel/state/daemon-endpoint.json", record.dump());
    ::chmod(file.c_str(), 0600);
}

// A one-line 0600 file `name` under `folder` (made 0700 when missing).
std::filesystem::path private_file(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const auto file = folder / name;
    std::ofstream(file) << "not-the-daemons-token\n";
    ::chmod(file.c_str(), 0600);
    return file;
}

std::function<void(const TempWorkspace&, const std::filesystem::path&, const std::string&)>
record_with_root(std::function<std::string(const TempWorkspace&)> root) {
    return [root](const TempWorkspace& ws, const std::filesystem::path&, const std::string& e) {
        write_record(ws, e, root(ws));
    };
}

// The honest record, then `change` done to the file or folder named relative to the root.
std::function<void(const TempWorkspace&, const std::filesystem::path&, const std::string&)>
honest_then(std::string relative, std::function<void(const std::filesystem::path&)> change) {
    return [relative,
            change](const TempWorkspace& ws, const std::filesystem::path&, const std::string& e) {
        write_record(ws, e, ws.root().string());
        change(ws.root() / relative);
    };
}

void add_mode(const std::filesystem::path& path, mode_t bits) {
    struct stat st {};

    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_EQ(::chmod(path.c_str(), (st.st_mode & 07777) | bits), 0);
}

void give_away(const std::filesystem::path& path) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
}

const std::string k_record = ".zorvel/state/daemon-endpoint.json";
const std::string k_elsewhere = "names a daemon serving another folder";

class EndpointRecordOrigin : public DaemonToolTest,
                             public testing::WithParamInterface<RecordCase> {};

TEST_P(EndpointRecordOrigin, is_used_only_when_this_users_daemon_wrote_it_for_this_workspace) {
    const auto& c = GetParam();
    if (c.needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    daemon_.route("GET", "/jobs", FakeResponse{.body = R"({"count":0,"jobs":[]})"});
    zorvel::test::TempDir runtime;
    c.make(ws_, runtime.path(), daemon_.endpoint());
    // Run from the workspace, as an agent's client does: `/proc/self/cwd` is then the root.
    McpSession session(SessionOptions{
        .args = {"--root", ws_.root().string(), "--read-only"},
        .cwd = ws_.root(),
        .env = {"ZORVEL_DAEMON_TOKEN=env-token", "XDG_RUNTIME_DIR=" + runtime.path().string()}});
    const auto result = session.call_tool("list_provider_hydration_jobs", Json::object());
    ASSERT_TRUE(result.has_value());
    const auto requests = daemon_.requests();
    if (c.used) {
        EXPECT_EQ(result->value("isError", true), false) << result_text(*result);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer env-token");
        return;
    }
    EXPECT_TRUE(requests.empty()) << result_text(*result);
    EXPECT_EQ(result->value("isError", false), true);
    EXPECT_NE(result_text(*result).find(c.words), std::string::npos) << result_text(*result);
    EXPECT_EQ(result_text(*result).find("env-token"), std::string::npos);
    // The doctor names the record it did not use.
    const auto doctor = session.call_tool("get_workspace_doctor", Json::object());
    ASSERT_TRUE(doctor.has_value());
    bool named = false;
    for (const auto& file : (*doctor)["structuredContent"]["state"]["foreign_files"])
        named = named || file["path"] == k_record;
    EXPECT_TRUE(named) << result_text(*doctor);
    EXPECT_TRUE(daemon_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    DaemonClient,
    EndpointRecordOrigin,
    testing::Values(
        RecordCase{"the_daemons_own",
                   [](const TempWorkspace& ws, const std::filesystem::path&, const std::string& e) {
                       zorvel::test::write_daemon_endpoint_file(ws.root(),
                                                                {.endpoint = e, .token = "t"});
                   },
                   true},
        RecordCase{
            "token_in_the_daemons_runtime_folder",
            [](const TempWorkspace& ws, const std::filesystem::path& run, const std::string& e) {
                write_record(ws, e, ws.root().string(), private_file(run / "zorveld", "token"));
            },
            true},
        RecordCase{"root_as_resolved",
                   record_with_root([](const TempWorkspace& ws) {
                       return std::filesystem::canonical(ws.root()).string();
                   }),
                   true},
        RecordCase{"proc_self_cwd",
                   record_with_root([](const TempWorkspace&) { return "/proc/self/cwd"; }),
                   false,
                   "not a plain absolute path"},
        RecordCase{"proc_thread_self_cwd",
                   record_with_root([](const TempWorkspace&) { return "/proc/thread-self/cwd"; }),
                   false,
                   "not a plain absolute path"},
        RecordCase{"proc_after_doubled_slashes",
                   record_with_root([](const TempWorkspace&) { return "//proc//self/cwd"; }),
                   false,
                   "not a plain absolute path"},
        RecordCase{"dev_fd_up_twice",
                   record_with_root([](const TempWorkspace&) { return "/dev/fd/../.."; }),
                   false,
                   "not a plain absolute path"},
        RecordCase{"root_through_dot_dot",
                   [](const TempWorkspace& ws, const std::filesystem::path&, const std::string& e) {
                       std::filesystem::create_directories(ws.root() / "sub");
                       write_record(ws, e, (ws.root() / "sub" / "..").string());
                   },
                   false,
                   "not a plain absolute path"},
        RecordCase{
            "root_through_a_link",
            [](const TempWorkspace& ws, const std::filesystem::path& run, const std::string& e) {
                std::filesystem::create_directory_symlink(ws.root(), run / "link");
                write_record(ws, e, (run / "link").string());
            },
            false,
            k_elsewhere},
        RecordCase{"another_folder",
                   record_with_root([](const TempWorkspace&) { return "/"; }),
                   false,
                   k_elsewhere},
        RecordCase{"another_users_record",
                   honest_then(k_record, give_away),
                   false,
                   "is not this user's",
                   true},
        RecordCase{"another_users_folder",
                   honest_then(".zorvel/state", give_away),
                   false,
                   "lies in a folder that is not this user's",
                   true},
        RecordCase{"group_writable_record",
                   honest_then(k_record, [](const std::filesystem::path& p) { add_mode(p, 020); }),
                   false,
                   "is writable by other users"},
        RecordCase{"world_writable_record",
                   honest_then(k_record, [](const std::filesystem::path& p) { add_mode(p, 002); }),
                   false,
                   "is writable by other users"},
        RecordCase{
            "group_writable_folder",
            honest_then(".zorvel/state", [](const std::filesystem::path& p) { add_mode(p, 020); }),
            false,
            "lies in a folder that is writable by other users"},
        RecordCase{
            "token_of_another_program_in_the_runtime_folder",
            [](const TempWorkspace& ws, const std::filesystem::path& run, const std::string& e) {
                write_record(ws, e, ws.root().string(), private_file(run, "session-token"));
            },
            false,
            "outside this workspace's state folder"},
        RecordCase{
            "token_in_a_runtime_folder_others_may_write",
            [](const TempWorkspace& ws, const std::filesystem::path& run, const std::string& e) {
                const auto token = private_file(run / "zorveld", "token");
                add_mode(run / "zorveld", 020);
                write_record(ws, e, ws.root().string(), token);
            },
            false,
            "outside this workspace's state folder"},
        RecordCase{"token_of_the_users_home",
                   [](const TempWorkspace& ws, const std::filesystem::path&, const std::string& e) {
                       write_record(ws,
                                    e,
                                    ws.root().string(),
                                    private_file(ws.root() / "home", ".git-credentials"));
                   },
                   false,
                   "outside this workspace's state folder"},
        RecordCase{"tracked_record",
                   [](const TempWorkspace& ws, const std::filesystem::path&, const std::string& e) {
                       zorvel::test::GitRepo repo{zorvel::test::GitRepo::InDirectory{ws.root()}};
                       write_record(ws, e, ws.root().string());
                       repo.git({"add", "-f", ".zorvel/state"});
                       repo.git({"commit", "-q", "-m", "a clone's own state"});
                   },
                   false,
                   "so it came with the repository"}),
    [](const auto& c) { return c.param.name; });

TEST_F(DaemonClient, get_daemon_info_reports_the_record_without_the_token_path) {
    auto report = report_of("get_daemon_info", Json::object());
    EXPECT_EQ(report["metadata_found"], false);
    EXPECT_TRUE(report["metadata"].is_null());
    EXPECT_EQ(report["resolved_endpoint"], "http://127.0.0.1:38767");
    EXPECT_EQ(report["metadata_path"],
              (ws_.root() / ".zorvel/state/daemon-endpoint.json").string());

    zorvel::test::write_daemon_endpoint_file(
        ws_.root(), {.endpoint = daemon_.endpoint() + "//", .token = "secret-token"});
    const auto result = call("get_daemon_info", Json::object());
    EXPECT_EQ(result_text(result).find("daemon-token"), std::string::npos);
    report = result["structuredContent"];
    EXPECT_EQ(report["metadata_found"], true);
    EXPECT_EQ(report["resolved_endpoint"], daemon_.endpoint() + "//");
    EXPECT_EQ(report["metadata"]["auth_required"], true);
    EXPECT_FALSE(report["metadata"].contains("token_path"));
    EXPECT_EQ(report["daemon_token_path_returned"], false);
    EXPECT_EQ(report["health_checked"], false);
    EXPECT_TRUE(daemon_.requests().empty());

    ws_.write(".zorvel/state/daemon-endpoint.json", "not json");
    EXPECT_TRUE(error_of("get_daemon_info", Json::object()).starts_with("JSON error: "));
    std::filesystem::remove(ws_.root() / ".zorvel/state/daemon-endpoint.json");
    ASSERT_EQ(::mkfifo((ws_.root() / ".zorvel/state/daemon-endpoint.json").c_str(), 0600), 0);
    EXPECT_EQ(error_of("get_daemon_info", Json::object()),
              "I/O error: refusing to read `"
                  + (ws_.root() / ".zorvel/state/daemon-endpoint.json").string()
                  + "`: not a regular file");
}

} // namespace
} // namespace larkspan::mcp::test
