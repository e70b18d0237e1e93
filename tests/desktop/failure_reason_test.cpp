// Typed failures: a `~` in a typed root or path expanded as a shell does, a missing root and
// a missing daemon carried to the page as reasons beside the text, a locked state database
// said in plain words, and messages that never say a label's first word twice.
#include "daemon_jobs/daemon_fixture.hpp"
#include "fake_host.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <zorvel/support/clock.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/support/failure_reason.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/root.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop {
namespace {

namespace fs = std::filesystem;
using test::Answers;
using test::FakeHost;
using zorvel::json::Json;

Answers invoke(const std::string& name, const Json& payload) {
    FakeHost host;
    Answers answers;
    handle_invocation(Invocation{name, payload, answers.responder()}, host);
    return answers;
}

std::string home_of(const char* user) {
    const passwd* entry = ::getpwnam(user);
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(TypedPaths, a_leading_tilde_is_expanded_as_a_shell_would) {
    ::setenv("HOME", "/home/typed", 1);
    const std::string root_home = home_of("root");
    ASSERT_FALSE(root_home.empty()) << "the password database names root";

    struct Case {
        std::string typed;
        std::string expanded;
    };

    const Case cases[] = {
        {"~", "/home/typed"},
        {"~/code", "/home/typed/code"},
        {"~/", "/home/typed/"},
        {"~root", root_home},
        {"~root/projects/api", (fs::path(root_home) / "projects/api").string()},
        // A name that is no user, a tilde later on, and plain paths stay as typed.
        {"~no-such-user-here/code", "~no-such-user-here/code"},
        {"/srv/~/code", "/srv/~/code"},
        {"code~", "code~"},
        {"relative/dir", "relative/dir"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand_typed_path(c.typed), c.expanded) << c.typed;
    ::setenv("HOME", "/home/typed/", 1);
    EXPECT_EQ(expand_typed_path("~/code"), "/home/typed/code");
}

TEST(TypedPaths, a_tilde_workspace_path_inside_the_root_becomes_relative_to_it) {
    const zorvel::test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    const fs::path root = home.path() / "code";
    EXPECT_EQ(expand_typed_workspace_path(root, "~/code/api/src"), "api/src");
    EXPECT_EQ(expand_typed_workspace_path(root, "~/elsewhere/x"),
              (home.path() / "elsewhere/x").string());
    EXPECT_EQ(expand_typed_workspace_path(root, "api/~x"), "api/~x");
}

// Every command taking a root reads `~` the same way, and one that names no folder is the
// root field's refusal, with the expanded path and the typed reason.
TEST(TypedPaths, commands_resolve_a_tilde_root_and_type_a_missing_one) {
    const zorvel::test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    fs::create_directories(home.path() / "code");

    struct Case {
        const char* command;
        const char* root;
        bool ok;
    };

    for (const Case& c : {Case{"get_desktop_overview", "~/code", true},
                          Case{"list_secret_leases", " ~/code/ ", true},
                          Case{"get_desktop_overview", "~/missing", false},
                          Case{"get_sync_provider_config", "~/missing", false}}) {
        const Answers answers = invoke(c.command, Json{{"root", c.root}});
        ASSERT_EQ(answers.all.size(), 1u);
        const auto& answer = answers.all[0];
        EXPECT_EQ(answer.ok, c.ok) << c.command << " " << answer.text;
        if (c.ok) {
            EXPECT_EQ(answer.reason, FailureReason::none);
            continue;
        }
        EXPECT_EQ(answer.text,
                  "invalid command: workspace root `" + (home.path() / "missing").string()
                      + "` does not exist");
        EXPECT_EQ(answer.reason, FailureReason::root_missing);
        EXPECT_EQ(failure_field_name(answer.reason), "root");
    }
    EXPECT_FALSE(fs::exists(home.path() / "missing"));
}

// No workspace named at all is its own reason, for the page's first-start greeting; it is the
// root field's, never a folder that is missing.
TEST(RootReason, an_unnamed_workspace_is_unchosen_not_missing) {
    const char* named = std::getenv("LARKSPAN_WORKSPACE");
    const std::optional<std::string> kept = named ? std::optional<std::string>(named) : std::nullopt;
    ::unsetenv("LARKSPAN_WORKSPACE");
    const Answers answers = invoke("get_desktop_overview", Json::object());
    if (kept)
        ::setenv("LARKSPAN_WORKSPACE", kept->c_str(), 1);
    ASSERT_EQ(answers.all.size(), 1u);
    EXPECT_FALSE(answers.all[0].ok);
    EXPECT_EQ(answers.all[0].reason, FailureReason::root_unchosen);
    EXPECT_EQ(failure_reason_wire_name(answers.all[0].reason), "root_unchosen");
}

// A loopback endpoint no one saved is refused only where a daemon would relay to it: with no
// daemon there, the page hears that, by its reason, and shows its calm state.
TEST(RelayReason, a_loopback_endpoint_without_a_daemon_says_the_daemon_is_not_there) {
    zorvel::test::TempWorkspace workspace;
    const Json input = {{"endpoint", "http://127.0.0.1:48767"}, {"org_id", "org_a"}};
    const Answers answers =
        invoke("list_remote_command_inbox", Json{{"root", workspace.root().string()}, {"input", input}});
    ASSERT_EQ(answers.all.size(), 1u);
    EXPECT_FALSE(answers.all[0].ok);
    EXPECT_EQ(answers.all[0].reason, FailureReason::daemon_no_endpoint) << answers.all[0].text;
}

// A loopback port nothing listens on.
std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The pid of a process that has exited and been reaped.
pid_t gone_pid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

void write_endpoint(const fs::path& root, const std::string& endpoint, pid_t pid) {
    fs::create_directories(root / ".zorvel" / "state");
    std::ofstream(root / ".zorvel" / "state" / "daemon-endpoint.json")
        << zorvel::json::dump_compact(Json{{"schema_version", 1},
                                           {"endpoint", endpoint},
                                           {"bind_addr", endpoint.substr(7)},
                                           {"root", root.string()},
                                           {"auth_required", false},
                                           {"pid", pid},
                                           {"started_at", 0}});
}

// How the workspace's daemon fails a command: what the test sets up before the command runs.
struct KindCase {
    std::string name;
    std::string command;
    std::function<void(const fs::path&, zorvel::test::FakeDaemon&)> prepare;
    FailureReason reason;
    std::optional<std::string> absent; // the calm state's name, for the "not there" kinds
};

std::ostream& operator<<(std::ostream& out, const KindCase& c) {
    return out << c.name;
}

using zorvel::test::FakeConduct;
using zorvel::test::FakeResponse;

// The fake answers the job list with `response`, from the workspace's endpoint file.
std::function<void(const fs::path&, zorvel::test::FakeDaemon&)> jobs_answer(FakeResponse response) {
    return [response](const fs::path& root, zorvel::test::FakeDaemon& daemon) {
        daemon.route("GET", "/jobs", response);
        write_endpoint(root, daemon.endpoint(), ::getpid());
    };
}

// The same, from an endpoint file that asks for a token, so one is sent.
std::function<void(const fs::path&, zorvel::test::FakeDaemon&)> jobs_answer_with_token(FakeResponse response) {
    return [response](const fs::path& root, zorvel::test::FakeDaemon& daemon) {
        daemon.route("GET", "/jobs", response);
        zorvel::test::write_daemon_endpoint_file(
            root, {.endpoint = daemon.endpoint(), .token = "daemon-token-0123456789abcdef"});
    };
}

class DaemonFailureKind : public ::testing::TestWithParam<KindCase> {};

// Every kind reaches the page as the reason beside the failure's text, from where the
// request failed; no text is read to find it.
TEST_P(DaemonFailureKind, the_failure_carries_its_kind_to_the_page) {
    const KindCase& c = GetParam();
    zorvel::test::TempWorkspace workspace;
    zorvel::test::FakeDaemon daemon;
    c.prepare(workspace.root(), daemon);
    Json payload{{"root", workspace.root().string()}};
    if (c.command == "get_setup_bootstrap_command_job")
        payload["jobId"] = 3u;
    const Answers answers = invoke(c.command, payload);
    ASSERT_EQ(answers.all.size(), 1u);
    EXPECT_FALSE(answers.all[0].ok);
    EXPECT_EQ(answers.all[0].reason, c.reason) << answers.all[0].text;
    EXPECT_EQ(daemon_absent_name(c.reason), c.absent);
    EXPECT_EQ(failure_reason_wire_name(c.reason), zorvel::failure_reason_name(c.reason));
    // A failure of the daemon or its file is never said as the caller's own bad input.
    EXPECT_FALSE(answers.all[0].text.starts_with("invalid command:")) << answers.all[0].text;
}

void nothing(const fs::path&, zorvel::test::FakeDaemon&) {}

INSTANTIATE_TEST_SUITE_P(
    Reasons,
    DaemonFailureKind,
    ::testing::Values(
        KindCase{"no_endpoint_file",
                 "list_provider_hydration_jobs",
                 nothing,
                 FailureReason::daemon_no_endpoint,
                 "no_endpoint"},
        KindCase{"nothing_listening",
                 "list_provider_hydration_jobs",
                 [](const fs::path& root, zorvel::test::FakeDaemon&) {
                     write_endpoint(root, "http://127.0.0.1:" + std::to_string(closed_port()), ::getpid());
                 },
                 FailureReason::daemon_refused,
                 "refused"},
        KindCase{"left_behind_by_a_stopped_daemon",
                 "list_provider_hydration_jobs",
                 [](const fs::path& root, zorvel::test::FakeDaemon&) {
                     write_endpoint(root, "http://127.0.0.1:" + std::to_string(closed_port()), gone_pid());
                 },
                 FailureReason::daemon_stale_endpoint,
                 "stale_endpoint"},
        KindCase{"another_area_left_behind",
                 "get_setup_bootstrap_command_job",
                 [](const fs::path& root, zorvel::test::FakeDaemon&) {
                     write_endpoint(root, "http://127.0.0.1:" + std::to_string(closed_port()), gone_pid());
                 },
                 FailureReason::daemon_stale_endpoint,
                 "stale_endpoint"},
        KindCase{"no_answer_in_time",
                 "list_provider_hydration_jobs",
                 jobs_answer(FakeResponse{.conduct = FakeConduct::never_answer}),
                 FailureReason::daemon_timed_out,
                 std::nullopt},
        KindCase{"accepts_and_hangs_up",
                 "list_provider_hydration_jobs",
                 jobs_answer(FakeResponse{.conduct = FakeConduct::hang_up}),
                 FailureReason::daemon_broken_off,
                 std::nullopt},
        KindCase{
            "speaks_no_http",
            "list_provider_hydration_jobs",
            jobs_answer(FakeResponse{.conduct = FakeConduct::raw, .raw = "220 smtp ready\r\n"}),
            FailureReason::daemon_not_http,
            std::nullopt},
        KindCase{"rotated_token",
                 "list_provider_hydration_jobs",
                 jobs_answer_with_token(FakeResponse{.status = 401, .reason = "Unauthorized"}),
                 FailureReason::daemon_token_refused,
                 std::nullopt},
        KindCase{"unauthorized_without_a_token",
                 "list_provider_hydration_jobs",
                 jobs_answer(FakeResponse{.status = 401, .reason = "Unauthorized"}),
                 FailureReason::daemon_request_rejected,
                 std::nullopt},
        KindCase{"older_daemon",
                 "list_provider_hydration_jobs",
                 [](const fs::path& root, zorvel::test::FakeDaemon& daemon) {
                     write_endpoint(root, daemon.endpoint(), ::getpid());
                 },
                 FailureReason::daemon_route_missing,
                 std::nullopt},
        KindCase{"still_starting",
                 "get_setup_bootstrap_command_job",
                 [](const fs::path& root, zorvel::test::FakeDaemon& daemon) {
                     daemon.route("GET", "/jobs/3", FakeResponse{.status = 503, .reason = "Busy"});
                     write_endpoint(root, daemon.endpoint(), ::getpid());
                 },
                 FailureReason::daemon_starting,
                 std::nullopt},
        KindCase{"half_written_endpoint_file",
                 "list_provider_hydration_jobs",
                 [](const fs::path& root, zorvel::test::FakeDaemon&) {
                     fs::create_directories(root / ".zorvel/state");
                     std::ofstream(root / ".zorvel/state/daemon-endpoint.json") << "";
                 },
                 FailureReason::daemon_endpoint_half_written,
                 std::nullopt},
        KindCase{"another_workspaces_daemon",
                 "list_provider_hydration_jobs",
                 [](const fs::path& root, zorvel::test::FakeDaemon& daemon) {
                     zorvel::test::write_daemon_endpoint_file(
                         root, {.endpoint = daemon.endpoint(), .served_root = "/elsewhere"});
                 },
                 FailureReason::daemon_other_workspace,
                 std::nullopt},
        KindCase{"token_file_gone",
                 "list_provider_hydration_jobs",
                 [](const fs::path& root, zorvel::test::FakeDaemon& daemon) {
                     zorvel::test::write_daemon_endpoint_file(root,
                                                              {.endpoint = daemon.endpoint(), .token = "t"});
                     fs::remove(root / ".zorvel/state/daemon-token");
                 },
                 FailureReason::daemon_token_missing,
                 std::nullopt}),
    [](const auto& c) { return c.param.name; });

// A panel's list command: what it asks the daemon and the words its failures lead with.
struct PanelAsk {
    std::string command;
    std::string path;
    std::string label;
};

const PanelAsk k_daemon_jobs{
    "list_provider_hydration_jobs", "/jobs", "provider hydration job list"};
const PanelAsk k_remote_commands{
    "list_remote_command_inbox", "/cloud/remote-commands/inbox", "cloud remote-command inbox"};
const PanelAsk k_cloud_activity{"list_cloud_events", "/cloud/events/list", "cloud events"};
const PanelAsk k_transfers{
    "list_direct_transfer_inbox", "/cloud/direct-transfers/inbox", "cloud direct-transfer inbox"};

struct RefusalCase {
    std::string name;
    PanelAsk panel;
    FakeResponse response;
    FailureReason reason;
    std::string said; // what follows "daemon {label} "
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) {
    return out << c.name;
}

class DaemonRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Each panel's failure says its kind and the daemon's own words, from the one refusal of the
// core client; a slow daemon is slow, never "not running", and only a 401 is the token's.
TEST_P(DaemonRefusal, each_panel_shows_the_kind_and_the_daemons_words) {
    const RefusalCase& c = GetParam();
    // A 401 is the token's only where a token was sent.
    test::DaemonWorkspace ws(c.reason == FailureReason::daemon_token_refused
                                 ? std::optional<std::string>("daemon-token-0123456789abcdef")
                                 : std::nullopt);
    ws.daemon.route("GET", c.panel.path, c.response);
    const Json input = {{"endpoint", "https://cloud.example.test"}, {"org_id", "org_a"}};
    const auto answer = ws.call(c.panel.command, Json{{"input", input}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.reason, c.reason) << answer.text;
    EXPECT_EQ(answer.text.substr(0, answer.text.find("127.0.0.1:")),
              "daemon " + c.panel.label + " " + c.said);
    EXPECT_FALSE(daemon_absent_name(answer.reason)) << "a daemon that answered is there";
}

FakeResponse refusing(int status, std::string reason, std::string body) {
    return {.status = status, .reason = std::move(reason), .body = std::move(body)};
}

INSTANTIATE_TEST_SUITE_P(
    Panels,
    DaemonRefusal,
    ::testing::Values(
        RefusalCase{"daemon_jobs_fails_inside",
                    k_daemon_jobs,
                    refusing(500, "Oops", R"({"error":"job table is locked by a migration"})"),
                    FailureReason::daemon_failed,
                    "request failed with status 500 Internal Server Error: job table is locked "
                    "by a migration"},
        RefusalCase{"remote_commands_bad_request",
                    k_remote_commands,
                    refusing(400,
                             "Bad",
                             R"({"error":{"message":"status must be one of pending, approved"}})"),
                    FailureReason::daemon_request_rejected,
                    "request failed with status 400 Bad Request: status must be one of pending, "
                    "approved"},
        RefusalCase{
            "cloud_activity_conflict",
            k_cloud_activity,
            refusing(409, "Conflict", R"({"error":"the hosted service is re-indexing events"})"),
            FailureReason::daemon_request_rejected,
            "request failed with status 409 Conflict: the hosted service is re-indexing "
            "events"},
        RefusalCase{"transfers_redirect",
                    k_transfers,
                    FakeResponse{.status = 302,
                                 .reason = "Found",
                                 .body = R"({"error":"direct transfers moved to /v2"})",
                                 .headers = {{"Location", "http://127.0.0.1:1/v2"}}},
                    FailureReason::daemon_failed,
                    "request failed with status 302 Found: direct transfers moved to /v2"},
        RefusalCase{"transfers_policy_refusal",
                    k_transfers,
                    refusing(403,
                             "Forbidden",
                             R"({"error":"direct transfers are off by workspace policy"})"),
                    FailureReason::daemon_request_rejected,
                    "request failed with status 403 Forbidden: direct transfers are off by "
                    "workspace policy"},
        RefusalCase{"cloud_activity_token_refused",
                    k_cloud_activity,
                    refusing(401, "Unauthorized", R"({"error":"token expired"})"),
                    FailureReason::daemon_token_refused,
                    "request failed with status 401 Unauthorized: the daemon said \"token "
                    "expired\""},
        RefusalCase{"cloud_activity_unauthorized_without_a_token",
                    k_cloud_activity,
                    refusing(401, "Unauthorized", R"({"error":"token expired"})"),
                    FailureReason::daemon_request_rejected,
                    "was refused as unauthorized, though its endpoint file says it needs no "
                    "token and none was sent; restart zorveld so it writes its endpoint file "
                    "again"},
        RefusalCase{"remote_commands_slow",
                    k_remote_commands,
                    FakeResponse{.conduct = FakeConduct::never_answer},
                    FailureReason::daemon_timed_out,
                    "request failed: no whole reply from "}),
    [](const auto& c) { return c.param.name; });

// A sync the daemon was running when it stopped is never finished: it reads so, in the
// panel's status and in the overview, once that daemon is gone, and "running" while it runs.
TEST(DaemonStopped, a_sync_left_running_reads_unknown_once_its_daemon_is_gone) {
    zorvel::test::TempWorkspace workspace;
    const fs::path& root = workspace.root();
    {
        auto state = zorvel::state::LocalState::open(root);
        ASSERT_TRUE(state);
        ASSERT_TRUE(state->db().exec(
            "INSERT OR REPLACE INTO metadata(key, value) VALUES "
            "('sync_now.last_started_at', '1700000000'), ('sync_now.last_status', 'running')"));
    }
    const auto shown = [&] {
        const auto status = invoke("get_sync_now_status", Json{{"root", root.string()}});
        const auto overview = invoke("get_desktop_overview", Json{{"root", root.string()}});
        const Json run = *zorvel::json::parse(status.all.at(0).text);
        const Json view = *zorvel::json::parse(overview.all.at(0).text);
        EXPECT_EQ(run["run_metadata"]["last_started_at"], 1700000000);
        EXPECT_EQ(view["cloud_sync"]["last_status"], run["run_metadata"]["last_status"]);
        return run["run_metadata"]["last_status"].get<std::string>();
    };
    write_endpoint(root, "http://127.0.0.1:" + std::to_string(closed_port()), ::getpid());
    // Started long ago, past the longest a run's claim may last: nothing holds it.
    EXPECT_EQ(shown(), "stale");
    write_endpoint(root, "http://127.0.0.1:" + std::to_string(closed_port()), gone_pid());
    EXPECT_EQ(shown(), "unknown: the daemon stopped");
}

TEST(DaemonStopped, a_sync_running_within_its_bound_reads_running) {
    zorvel::test::TempWorkspace workspace;
    const fs::path& root = workspace.root();
    const auto started = std::to_string(zorvel::clock::unix_timestamp() - 60);
    {
        auto state = zorvel::state::LocalState::open(root);
        ASSERT_TRUE(state);
        ASSERT_TRUE(state->db().exec(
            "INSERT OR REPLACE INTO metadata(key, value) VALUES "
            "('sync_now.last_started_at', '" + started + "'), ('sync_now.last_status', 'running')"));
    }
    write_endpoint(root, "http://127.0.0.1:" + std::to_string(closed_port()), ::getpid());
    const auto status = invoke("get_sync_now_status", Json{{"root", root.string()}});
    const Json run = *zorvel::json::parse(status.all.at(0).text);
    EXPECT_EQ(run["run_metadata"]["last_status"], "running");
}

// The reason travels in the error value: a later command's failure on the same thread has
// its own, or none.
TEST(DaemonFailureKind, a_reason_stays_with_its_own_failure) {
    zorvel::test::TempWorkspace workspace;
    const Answers daemon_failed =
        invoke("list_provider_hydration_jobs", Json{{"root", workspace.root().string()}});
    ASSERT_EQ(daemon_failed.all.size(), 1u);
    EXPECT_EQ(daemon_failed.all[0].reason, FailureReason::daemon_no_endpoint);
    const Answers answers =
        invoke("revoke_secret_lease", Json{{"root", workspace.root().string()}, {"leaseId", 0}});
    ASSERT_EQ(answers.all.size(), 1u);
    EXPECT_FALSE(answers.all[0].ok);
    EXPECT_EQ(answers.all[0].reason, FailureReason::none);
}

// The state layer marks a held lock where it meets it; the words alone mark nothing.
TEST(LockedState, another_program_holding_the_database_is_said_in_plain_words) {
    for (const auto& error :
         {zorvel::ZorvelError::sqlite("database is locked").with_reason(FailureReason::state_busy),
          zorvel::ZorvelError::invalid_command("could not revoke")
              .with_reason(FailureReason::state_busy)})
        EXPECT_EQ(redacted_error(error), k_state_database_busy_text) << error.message();
    EXPECT_EQ(redacted_error(zorvel::ZorvelError::sqlite("no such table: leases")),
              "SQLite error: no such table: leases");
    EXPECT_EQ(redacted_error(zorvel::ZorvelError::sqlite("database is locked")),
              "SQLite error: database is locked");
}

// The real case: another connection holds the write lock while a lease is revoked.
TEST(LockedState, a_command_on_a_write_locked_database_answers_in_plain_words) {
    zorvel::test::TempWorkspace workspace;
    ASSERT_TRUE(zorvel::state::LocalState::open(workspace.root()));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(workspace.state_db().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const Answers answers =
        invoke("revoke_secret_lease", Json{{"root", workspace.root().string()}, {"leaseId", 7}});
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_EQ(answers.all.size(), 1u);
    EXPECT_FALSE(answers.all[0].ok);
    EXPECT_EQ(answers.all[0].text, k_state_database_busy_text);
}

TEST(MessageWording, a_label_that_opens_with_the_word_before_its_slot_says_it_once) {
    struct Case {
        std::string pattern;
        std::string label;
        std::string text;
    };

    const Case cases[] = {
        {"daemon {} response was larger than 16 MiB",
         "daemon event poll",
         "daemon event poll response was larger than 16 MiB"},
        {"daemon {} request failed", "daemon", "daemon request failed"},
        {"desktop {} HTTP client could not be created",
         "desktop telemetry export",
         "desktop telemetry export HTTP client could not be created"},
        {"daemon {} request failed", "project hydrate", "daemon project hydrate request failed"},
        // Only a whole word at the seam: a longer word or other text stays.
        {"daemon {} request failed", "daemons list", "daemon daemons list request failed"},
        {"the {}", "theme", "the theme"},
        {"`{}` is required", "daemon", "`daemon` is required"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::format_text(c.pattern, c.label), c.text) << c.pattern;
}

TEST(MessageWording, the_event_poll_that_is_too_large_is_named_once) {
    zorvel::test::FakeDaemon daemon;
    daemon.route("GET",
                 "/state/events/stream",
                 {.streamed_body_bytes = daemon_transport::k_max_daemon_reply_bytes + 1024});
    const daemon_transport::DaemonCall call{
        .metadata = {}, .daemon = {.endpoint = daemon.endpoint()}, .path = "/state/events/stream"};
    const auto reply = daemon_transport::desktop_daemon_text(
        call, daemon_transport::HttpMethod::get, "daemon event poll");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), "daemon event poll response was larger than 16 MiB");
}

} // namespace
} // namespace larkspan::desktop
