// The desktop's side of the core's daemon client: the workspace's daemon for an operation,
// the desktop's words for each failure (its reason kept), and the reply as the page gets it.
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <sys/stat.h>

#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/support/redaction.hpp>

namespace larkspan::desktop::daemon_transport {
namespace {

using zorvel::FailureReason;
using zorvel::test::FakeDaemon;
using zorvel::test::FakeResponse;
using zorvel::test::TempWorkspace;

// The workspace and the daemon know nothing of each other until a test writes the endpoint file,
// so a test that skips it has a workspace without a daemon.
class Transport : public ::testing::Test {
protected:
    // The workspace's daemon and one request, as a feature operation makes them.
    zorvel::Result<zorvel::json::Json> hydrate(const zorvel::json::Json* body = nullptr) {
        // If the target can't be prepared, the macro returns that error from here and no request
        // is made. The space in "app one" is there to show how the query is encoded.
        ZORVEL_TRY_ASSIGN(
            const auto call,
            prepare_daemon_request(workspace.root(),
                                   append_query("/projects/hydrate", {{"path", "app one"}}),
                                   "hydrate desktop project"));
        // A null `body` means a POST without a body, which also goes without a content type.
        return desktop_daemon_json(
            call, HttpMethod::post, "project hydrate", k_request_limit, body);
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
    // The endpoint ends in slashes and the token in a newline, as files edited by hand may. The
    // exact target and header below show that both are trimmed; a newline left in the token would
    // break the header.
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

TEST_F(Transport, sends_no_token_when_the_daemon_needs_none_and_posts_a_json_body) {
    daemon.route("POST", "/projects/hydrate", FakeResponse{.body = "{}"});
    // The record has no token, which tells the client that none is needed, so no authorization
    // header may be sent.
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    const zorvel::json::Json body{{"command", "npm ci"}};
    ASSERT_TRUE(hydrate(&body));
    const auto request = daemon.requests().at(0);
    EXPECT_FALSE(request.headers.contains("authorization"));
    EXPECT_EQ(request.body, R"({"command":"npm ci"})");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
}

// The secret-named members of a reply never reach a record reader.
TEST_F(Transport, the_reply_reaches_the_readers_screened) {
    daemon.route("POST",
                 "/projects/hydrate",
                 FakeResponse{.body = R"({"rows":[{"password":"hunter2","note":"kept"}]})"});
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    const auto reply = hydrate();
    ASSERT_TRUE(reply) << reply.error().message();
    // Only the value is replaced. The key and the rows stay in place, so a reader still finds the
    // shape it expects.
    EXPECT_EQ((*reply)["rows"][0]["password"], "[redacted]");
    EXPECT_EQ((*reply)["rows"][0]["note"], "kept");
}

// A disclosure flag held true refuses the whole reply wherever it stands, also under a member
// no reader of the desktop declares; only the flags the page shows on purpose pass.
TEST_F(Transport, a_disclosure_flag_anywhere_refuses_the_reply) {
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    const std::string refused = "daemon project hydrate response included unsafe fields; "
                                "refusing to display it in desktop";

    // Flags are matched in any case and at any depth, and only the boolean true counts, so the
    // quoted "true" passes. The fourth case pairs a flag the page may show with one it may not: an
    // allowed flag does not excuse the other.
    const struct {
        std::string body;
        bool passes;
    } cases[] = {
        {R"({"undeclared":{"deep":[{"secret_values_returned":true}]}})", false},
        {R"({"Presigned_URLs_Returned":true})", false},
        {R"({"rows":[{"capability_issued":true}]})", false},
        {R"({"token_value_returned":true,"project_path_returned":true})", false},
        {R"({"secret_values_returned":false,"file_contents_returned":"true"})", true},
        {R"({"project_path_returned":true,"runs_local_commands":true})", true},
    };

    for (const auto& c : cases) {
        daemon.route("POST", "/projects/hydrate", FakeResponse{.body = c.body});
        const auto reply = hydrate();
        EXPECT_EQ(reply.has_value(), c.passes) << c.body;
        if (!reply) {
            EXPECT_EQ(reply.error().message(), refused) << c.body;
            // The reason is checked beside the text, so that callers can tell a refused reply from
            // an unreadable one without comparing words.
            EXPECT_EQ(reply.error().reason(), FailureReason::daemon_reply_unsafe);
        }
    }
}

TEST_F(Transport, matches_the_root_through_trailing_separators_and_links) {
    // The link stands beside the workspace and not in it, so it is removed by hand at the end.
    std::filesystem::create_directory_symlink(workspace.root(),
                                              workspace.root().string() + "-link");
    // The two arguments are not treated alike. The first is the desktop's root and may go through
    // a link; the second is what the daemon reports and must be the real folder, with only extra
    // trailing slashes forgiven.
    EXPECT_TRUE(daemon_health_root_matches(workspace.root().string() + "-link/",
                                           workspace.root().string()));
    EXPECT_TRUE(daemon_health_root_matches(workspace.root(), workspace.root().string() + "//"));
    // The root exactly as written, and a folder that is there: no `.`, no `..`, no link of
    // the daemon's own, and nothing for a folder that does not exist.
    EXPECT_FALSE(daemon_health_root_matches(workspace.root(), workspace.root().string() + "//./"));
    // The same link that was accepted as the first argument is refused as the second.
    EXPECT_FALSE(daemon_health_root_matches(workspace.root(), workspace.root().string() + "-link"));
    // On Linux this is a link to the running process's own folder, so what it names depends on who
    // reads it.
    EXPECT_FALSE(daemon_health_root_matches(workspace.root(), "/proc/self/cwd"));
    // Apart from the slashes the two texts are equal, yet a folder that doesn't exist matches
    // nothing.
    EXPECT_FALSE(daemon_health_root_matches("/no/such/dir", "/no/such//dir/"));
    EXPECT_FALSE(daemon_health_root_matches("/no/such/dir", "/no/such/dir/../dir"));
    std::filesystem::remove(workspace.root().string() + "-link");
}

// Each way the workspace's daemon cannot be asked: the desktop's words, the reason kept, and
// no "invalid command:" lead for what is not the caller's input.
struct TargetCase {
    std::string name;
    // Gets the workspace and the fake daemon's endpoint, and leaves the files in the state under
    // test. Cases that pass the endpoint on name a daemon that would answer, so a refusal can't be
    // mistaken for a failed connection.
    std::function<void(TempWorkspace&, const std::string&)> prepare;
    FailureReason reason;
    // Compared as a prefix, because some messages go on with details that the case does not pin.
    std::string message_start;
};

// Without this, the test library prints a parameter of this type as raw bytes when a case fails.
std::ostream& operator<<(std::ostream& out, const TargetCase& c) {
    return out << c.name;
}

// `Transport` already derives from the library's `Test`, so the parameter comes from the interface
// alone. `TestWithParam` would bring in a second `Test` base.
class TargetFailure : public Transport, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetFailure, is_said_with_its_reason_before_any_request) {
    const auto& c = GetParam();
    c.prepare(workspace, daemon.endpoint());
    const auto failed = hydrate();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().reason(), c.reason) << failed.error().message();
    EXPECT_TRUE(failed.error().message().starts_with(c.message_start)) << failed.error().message();
    // A fixed sentence of ours reaches the page as it is, though it may name the token.
    EXPECT_EQ(redacted_error(failed.error()), failed.error().message());
    EXPECT_TRUE(daemon.requests().empty());
    // The token that the committed cases write must not be quoted in the error either.
    EXPECT_EQ(failed.error().message().find("clone-tok"), std::string::npos);
}

const auto k_token_file = [](TempWorkspace& ws) {
    return ws.root() / ".zorvel/state/daemon-token";
};

// A clone that commits the daemon's record and token for the fake daemon; `ignored` lists what
// the repository's own `.gitignore` keeps out of the commit.
void commit_the_record(TempWorkspace& ws, const std::string& endpoint, const std::string& ignored) {
    // The repository is the workspace folder itself, so the daemon's files lie inside its work
    // tree.
    const zorvel::test::GitRepo repo{zorvel::test::GitRepo::InDirectory{ws.root()}};
    zorvel::test::write_daemon_endpoint_file(ws.root(),
                                             {.endpoint = endpoint, .token = "clone-tok"});
    // Written before the commit, so that the files it names are left untracked. With an empty
    // `ignored` there is no `.gitignore`, and both the record and the token are committed.
    if (!ignored.empty())
        ws.write(".gitignore", ignored + "\n");
    repo.commit_all("a clone's own daemon state");
}

INSTANTIATE_TEST_SUITE_P(
    Transport,
    TargetFailure,
    ::testing::Values(
        TargetCase{"no_endpoint_file",
                   [](TempWorkspace&, const std::string&) {},
                   FailureReason::daemon_no_endpoint,
                   "zorveld endpoint metadata was not found; start the local daemon before hydrate "
                   "desktop project"},
        TargetCase{
            "another_root",
            [](TempWorkspace& ws, const std::string& e) {
                // The endpoint is the live fake daemon and only the served folder is wrong, so the
                // refusal rests on the root alone.
                zorvel::test::write_daemon_endpoint_file(
                    ws.root(), {.endpoint = e, .served_root = "/elsewhere", .token = "t"});
            },
            FailureReason::daemon_other_workspace,
            "the daemon endpoint file `.zorvel/state/daemon-endpoint.json` names a daemon that "
            "serves another folder"},
        TargetCase{"off_loopback",
                   [](TempWorkspace& ws, const std::string&) {
                       // The host begins with a loopback address but is a longer name that belongs
                       // elsewhere. Comparing only the start of the host would let it through and
                       // send the token off this machine.
                       zorvel::test::write_daemon_endpoint_file(
                           ws.root(),
                           {.endpoint = "http://127.0.0.1.evil.example:7878", .token = "t"});
                   },
                   FailureReason::daemon_endpoint_invalid,
                   "the daemon endpoint file `.zorvel/state/daemon-endpoint.json` does not hold a "
                   "usable record (daemon endpoint must be an http URL on a loopback"},
        TargetCase{"half_written",
                   [](TempWorkspace& ws, const std::string&) {
                       // The JSON stops after its first member. This has its own reason, apart
                       // from a record that is complete but not usable.
                       ws.write(".zorvel/state/daemon-endpoint.json", "{\"schema_version\":1,");
                   },
                   FailureReason::daemon_endpoint_half_written,
                   "the daemon endpoint file `.zorvel/state/daemon-endpoint.json` is empty or only "
                   "partly written"},
        TargetCase{
            "fifo_in_place_of_the_file",
            [](TempWorkspace& ws, const std::string&) {
                const auto file = ws.root() / ".zorvel/state/daemon-endpoint.json";
                // No record is written in this case, so the folder has to be made before the pipe
                // can be placed in it.
                std::filesystem::create_directories(file.parent_path());
                // Opening a pipe for reading normally waits until something writes to it, so a
                // client that simply opened the file would hang here. The assertion may stand in
                // this lambda only because the lambda returns nothing.
                ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            },
            FailureReason::daemon_endpoint_unreadable,
            "the daemon endpoint file `.zorvel/state/daemon-endpoint.json` cannot be used ("},
        // A record and token the repository carries came with the folder: the daemon they name
        // is asked nothing, and the token file is never read.
        TargetCase{
            "record_the_repository_commits",
            [](TempWorkspace& ws, const std::string& e) { commit_the_record(ws, e, ""); },
            FailureReason::daemon_endpoint_unreadable,
            "the daemon endpoint file `.zorvel/state/daemon-endpoint.json` cannot be used (git "
            "tracks `.zorvel/state/daemon-endpoint.json`, so it came with the repository and "
            "no daemon of this machine wrote it; it is not used: untrack it, then restart "
            "zorveld); cannot hydrate desktop project"},
        TargetCase{"token_file_the_repository_commits",
                   [](TempWorkspace& ws, const std::string& e) {
                       // The record is ignored and so untracked, which lets it pass. Only the
                       // token is committed, so this case reaches the token's own check, which the
                       // case above never gets to.
                       commit_the_record(ws, e, ".zorvel/state/daemon-endpoint.json");
                   },
                   FailureReason::daemon_token_missing,
                   "the daemon endpoint file names a token file git tracks, so it came with "
                   "the repository and no daemon of this machine wrote it; it is not read: "
                   "untrack it, then restart zorveld; cannot hydrate desktop project"},
        TargetCase{"repository_git_cannot_read",
                   [](TempWorkspace& ws, const std::string& e) {
                       // The commit comes first, because git could not make one once `HEAD` is
                       // broken.
                       commit_the_record(ws, e, "");
                       // When git can't say whether the record is tracked, the record is refused.
                       // The failure is not read as "untracked".
                       ws.write(".git/HEAD", "not a ref\n");
                   },
                   FailureReason::daemon_endpoint_unreadable,
                   "the daemon endpoint file `.zorvel/state/daemon-endpoint.json` cannot be used "
                   "(I/O error: git cannot read the repository that holds this workspace"},
        TargetCase{"empty_token_file",
                   [](TempWorkspace& ws, const std::string& e) {
                       // A token of nothing but white space is empty after trimming. It has a
                       // message of its own, since the file could be read.
                       zorvel::test::write_daemon_endpoint_file(ws.root(),
                                                                {.endpoint = e, .token = " \n "});
                   },
                   FailureReason::daemon_token_missing,
                   "the daemon token file is empty; cannot hydrate desktop project"},
        TargetCase{"token_file_gone",
                   [](TempWorkspace& ws, const std::string& e) {
                       zorvel::test::write_daemon_endpoint_file(ws.root(),
                                                                {.endpoint = e, .token = "t"});
                       // Removed after the record is written, so the record still calls for a
                       // token that is no longer there.
                       std::filesystem::remove(k_token_file(ws));
                   },
                   FailureReason::daemon_token_missing,
                   "the daemon token file could not be read; cannot hydrate desktop project"},
        // Too large, readable by others, or a link (even to a private file): never read, never
        // sent.
        TargetCase{"token_file_readable_by_others",
                   [](TempWorkspace& ws, const std::string& e) {
                       zorvel::test::write_daemon_endpoint_file(ws.root(),
                                                                {.endpoint = e, .token = "t"});
                       ::chmod(k_token_file(ws).c_str(), 0644);
                   },
                   FailureReason::daemon_token_missing,
                   "the daemon token file could not be read"},
        TargetCase{"token_file_too_large",
                   [](TempWorkspace& ws, const std::string& e) {
                       zorvel::test::write_daemon_endpoint_file(ws.root(),
                                                                {.endpoint = e, .token = "t"});
                       // Replaces the token with 5000 bytes and then sets the mode to owner only,
                       // so that the size is the one thing wrong with the file.
                       ws.write(".zorvel/state/daemon-token", std::string(5000, 'a'));
                       ::chmod(k_token_file(ws).c_str(), 0600);
                   },
                   FailureReason::daemon_token_missing,
                   "the daemon token file could not be read"},
        TargetCase{"token_file_is_a_link",
                   [](TempWorkspace& ws, const std::string& e) {
                       zorvel::test::write_daemon_endpoint_file(ws.root(),
                                                                {.endpoint = e, .token = "t"});
                       // The file behind the link is private and holds a usable token, so the link
                       // itself is what gets it refused.
                       const auto real = ws.write("elsewhere-token", "tok-123");
                       ::chmod(real.c_str(), 0600);
                       // The real token file has to go first, because a link can't be created over
                       // an existing name.
                       std::filesystem::remove(k_token_file(ws));
                       std::filesystem::create_symlink(real, k_token_file(ws));
                   },
                   FailureReason::daemon_token_missing,
                   "the daemon token file could not be read"}),
    [](const auto& c) { return c.param.name; });

TEST_F(Transport, names_the_request_and_the_kind_of_each_failed_request) {
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    // The replies are used up one per request, in this order, and `wants` below follows the same
    // order. The large body is spaces between brackets, which is valid JSON, so only its size can
    // refuse it. The 204 has no body, and an empty text is not JSON.
    daemon.script(
        "POST",
        "/projects/hydrate",
        {FakeResponse{.status = 500, .reason = "Oops", .body = R"({"error":"provider is down"})"},
         FakeResponse{.status = 302, .reason = "Found", .headers = {{"Location", "/elsewhere"}}},
         FakeResponse{.body = "[" + std::string(17 * 1024 * 1024, ' ') + "]"},
         FakeResponse{.status = 204, .reason = "No Content"},
         FakeResponse{.conduct = zorvel::test::FakeConduct::hang_up}});

    // The first reply was sent with the reason "Oops", but the message says "Internal Server
    // Error": the words for a status come from its code. The last message names the port, which is
    // known only once the daemon runs.
    const struct {
        FailureReason reason;
        std::string message;
    } wants[] = {
        // The status and the daemon's own words.
        {FailureReason::daemon_failed,
         "daemon project hydrate request failed with status 500 Internal Server Error: provider "
         "is down"},
        // No redirect is followed.
        {FailureReason::daemon_failed,
         "daemon project hydrate request failed with status 302 Found"},
        {FailureReason::daemon_reply_too_large,
         "daemon project hydrate response was larger than 16 MiB"},
        {FailureReason::daemon_reply_invalid,
         "daemon project hydrate reply could not be read: zorveld did not send the JSON this app "
         "expects"},
        {FailureReason::daemon_broken_off,
         "daemon project hydrate request failed: the connection to 127.0.0.1:"
             + std::to_string(daemon.port()) + " broke off before a whole reply"},
    };

    for (const auto& want : wants) {
        const auto failed = hydrate();
        ASSERT_FALSE(failed) << want.message;
        EXPECT_EQ(failed.error().reason(), want.reason) << failed.error().message();
        EXPECT_EQ(failed.error().message(), want.message);
    }
    // Five failures took five requests, so nothing was retried and the redirect to `/elsewhere`
    // led to no sixth.
    EXPECT_EQ(daemon.requests().size(), 5u);
}

TEST_F(Transport, gives_up_after_five_seconds) {
    // The reply would come after 8 seconds, well past the limit of 5, so the client has to give up
    // by itself.
    daemon.route("POST",
                 "/projects/hydrate",
                 FakeResponse{.body = "{}", .delay = std::chrono::milliseconds(8000)});
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    const auto started = std::chrono::steady_clock::now();
    const auto failed = hydrate();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().reason(), FailureReason::daemon_timed_out);
    EXPECT_EQ(failed.error().message(),
              "daemon project hydrate request failed: no whole reply from 127.0.0.1:"
                  + std::to_string(daemon.port()) + " within 5 s");
    // The lower bound leaves a tenth of a second for rounding in the timers. The upper one stays
    // below the 8 second delay, so a client that waited for the reply would fail it.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(7000));
}

// Each invalid byte of a text reply becomes a three-byte replacement: a reply within the
// bound on the wire may pass it as text, and then fails as a reply over it does. An empty
// reply is no JSON, but an empty text.
TEST_F(Transport, a_text_reply_is_bounded_after_its_replacements_too) {
    zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    // Prepared once and used for all three reads, since only the daemon's reply changes between
    // them.
    const auto call = prepare_daemon_request(
        workspace.root(), desktop_daemon_event_stream_path(0, {}, {}, true), "poll daemon events");
    ASSERT_TRUE(call) << call.error().message();
    const auto read = [&](std::string body) {
        // The route has no query although the request does, so the fake daemon matches on the path
        // alone.
        daemon.route("GET", "/state/events/stream", FakeResponse{.body = std::move(body)});
        return desktop_daemon_text(*call, HttpMethod::get, "daemon event poll");
    };
    // The limit is 16 MiB, or 16777216 bytes, and a third of it rounds down to 5592405. That many
    // bad bytes become 16777215 bytes of text, one below the limit. One more makes 16777218 and
    // fails, though only about a third of the limit was sent. The byte 0xff is never valid in
    // UTF-8, so each one is replaced.
    const std::uint64_t under = k_max_daemon_reply_bytes / 3;
    const auto fits = read(std::string(under, '\xff'));
    ASSERT_TRUE(fits) << fits.error().message();
    EXPECT_EQ(fits->size(), 3 * under);
    const auto over = read(std::string(under + 1, '\xff'));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "daemon event poll response was larger than 16 MiB");
    const auto empty = read("");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(*empty, "");
}

struct StreamCase {
    std::string name;
    // An empty `limit` or `interval` asks for the default, which is not the same as 0.
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> interval;
    bool once = false;
    std::string query;
};

class EventStreamPath : public ::testing::TestWithParam<StreamCase> {};

TEST_P(EventStreamPath, clamps_limit_and_interval) {
    const StreamCase& c = GetParam();
    // The whole query is compared, so the order of its members is fixed here as well.
    EXPECT_EQ(desktop_daemon_event_stream_path(0, c.limit, c.interval, c.once),
              "/state/events/stream?" + c.query);
}

// The limit runs from 1 to 200 with a default of 50, and the interval from 250 to 5000 ms with a
// default of 250. So 0 becomes 1 and 1000 becomes 200, while an interval of 10 is raised to 250
// and one of 60000 is lowered to 5000.
INSTANTIATE_TEST_SUITE_P(
    Transport,
    EventStreamPath,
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

TEST(LoopbackUrl, is_the_cores_rule) {
    // The length of 30 keeps the zero byte and the text after it: 16 characters, the zero byte,
    // then 13 more. Without it the string would end at the zero byte and be a plain loopback
    // address.
    EXPECT_FALSE(is_loopback_http_url(std::string("http://127.0.0.1\0.evil.example", 30)));
    // The host is a loopback one, but a line break in the URL could add a header to the request,
    // so the URL is refused.
    EXPECT_FALSE(is_loopback_http_url("http://[::1]:7878/\r\nHost: evil"));
    // A user name and password are refused even before a loopback host.
    EXPECT_FALSE(is_loopback_http_url("http://user:pw@127.0.0.1:7878"));
    EXPECT_TRUE(is_loopback_http_url("http://[::1]:7878/jobs"));
    // The scheme and the host name are compared without regard to case.
    EXPECT_TRUE(is_loopback_http_url("HTTP://LocalHost:7878"));
}

} // namespace
} // namespace larkspan::desktop::daemon_transport
