#include "fake_host.hpp"

#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/state/database.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/state/request_answers.hpp>
#include <zorvel/state/transaction.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/index.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

#include <sys/stat.h>

#include <larkspan/desktop/overview/overview.hpp>

namespace larkspan::desktop {
namespace {

using zorvel::json::OrderedJson;
using zorvel::test::EndpointFileOptions;
using zorvel::test::FakeDaemon;
using zorvel::test::FakeResponse;
using zorvel::test::GitRepo;
using zorvel::test::TempWorkspace;

OrderedJson overview_of(const std::filesystem::path& root) {
    auto overview = desktop_overview_for_root(*desktop::test::context_for(root));
    EXPECT_TRUE(overview) << (overview ? "" : overview.error().message());
    return overview ? to_json(*overview) : OrderedJson();
}

TEST(DesktopOverview, AnEmptyFolderHasNoStateNoDaemonAndCreatesNothing) {
    TempWorkspace workspace;
    const auto o = overview_of(workspace.root());
    EXPECT_EQ(o["root_exists"], true);
    EXPECT_EQ(o["workspace_manifest_exists"], false);
    EXPECT_EQ(o["daemon"]["endpoint_configured"], false);
    EXPECT_EQ(o["daemon"]["health_checked"], false);
    EXPECT_EQ(o["projects"]["state_exists"], false);
    EXPECT_EQ(o["readiness"]["available"], false);
    EXPECT_EQ(o["secret_access"]["state_exists"], false);
    EXPECT_EQ(o["warnings"], OrderedJson::array());
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / ".zorvel"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : o.items())
        keys.push_back(key);
    EXPECT_EQ(keys.front(), "root");
    EXPECT_EQ(keys.back(), "secret_values_returned");
}

TEST(DesktopOverview, IndexedRepositoriesAndAHealthyDaemonShowTheirTrueState) {
    TempWorkspace workspace;
    GitRepo api(GitRepo::InDirectory{workspace.root() / "api"});
    api.write("README.md", "api\n");
    api.commit_all();
    GitRepo web(GitRepo::InDirectory{workspace.root() / "web"});
    web.write("index.html", "<p>\n");
    web.commit_all();
    web.write("dirty.txt", "x\n");
    {
        auto state = zorvel::state::LocalState::open(workspace.root());
        ASSERT_TRUE(state);
        ASSERT_TRUE(zorvel::workspace::index_workspace(*state, workspace.root()));
    }
    FakeDaemon daemon;
    daemon.route(
        "GET",
        "/health",
        FakeResponse{.body = R"({"service":"zorveld","status":"ok","version":"1.2.3","root":")"
                             + workspace.root().string() + "\"}"});
    zorvel::test::write_daemon_endpoint_file(
        workspace.root(), EndpointFileOptions{.endpoint = daemon.endpoint() + "//", .token = "t"});

    const auto o = overview_of(workspace.root());
    EXPECT_EQ(o["projects"]["indexed_count"], 2);
    EXPECT_EQ(o["projects"]["dirty_count"], 1);
    EXPECT_EQ(o["projects"]["projects"][0]["path"], "api");
    EXPECT_EQ(o["projects"]["projects"][0]["branch"], "main");
    EXPECT_EQ(o["readiness"]["available"], true);
    EXPECT_EQ(o["readiness"]["project_health"].size(), 2U);
    EXPECT_EQ(o["daemon"]["healthy"], true);
    EXPECT_EQ(o["daemon"]["root_matches"], true);
    EXPECT_EQ(o["daemon"]["health_version"], "1.2.3");
    EXPECT_EQ(o["agents"]["pending_count"], 0);
    EXPECT_EQ(o["jobs"]["state_exists"], true);
    // The probe carries no token and goes to the endpoint without its trailing slashes; a
    // daemon that needs a token has it tried once, so a refused token is not "healthy".
    EXPECT_TRUE(o["daemon"]["health_failure"].is_null());
    const auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].target, "/health");
    EXPECT_FALSE(requests[0].headers.contains("authorization"));
    EXPECT_EQ(requests[1].path, "/jobs");
    EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer t");
}

// A repository git is not run in (its own config names a filter; a FIFO where git opens a
// plain file) holds an edit: its row is unknown with the reason, never clean, and its
// readiness leads with git's words, not with setup advice.
TEST(DesktopOverview, ARepositoryGitIsNotRunInIsUnknownWithItsReason) {
    TempWorkspace workspace;
    GitRepo vendor(GitRepo::InDirectory{workspace.root() / "vendor"});
    vendor.write("README.md", "v\n");
    vendor.commit_all();
    vendor.write("README.md", "changed\n");
    {
        std::ofstream config(vendor.path() / ".git" / "config", std::ios::app);
        config << "[filter \"x\"]\n\tclean = cat\n";
    }
    GitRepo piped(GitRepo::InDirectory{workspace.root() / "piped"});
    piped.write("README.md", "p\n");
    piped.commit_all();
    ASSERT_EQ(::mkfifo((piped.path() / ".gitignore").c_str(), 0644), 0);
    {
        auto state = zorvel::state::LocalState::open(workspace.root());
        ASSERT_TRUE(state);
        ASSERT_TRUE(zorvel::workspace::index_workspace(*state, workspace.root()));
    }
    const auto o = overview_of(workspace.root());
    EXPECT_EQ(o["projects"]["dirty_count"], 0);
    EXPECT_EQ(o["projects"]["unknown_status_count"], 2);
    const std::map<std::string, std::string> reasons{
        {"piped",
         "the repository holds a special file where git opens a plain one; Larkspan does not "
         "run git there"},
        {"vendor",
         "the repository's own config names a program to run; Larkspan does not run git there"}};
    for (const auto& row : o["projects"]["projects"]) {
        EXPECT_TRUE(row["dirty"].is_null()) << row.dump();
        EXPECT_EQ(row["status_reason"], reasons.at(row["path"].get<std::string>()));
    }
    for (const auto& health : o["readiness"]["project_health"]) {
        EXPECT_EQ(health["readiness_state"], "blocked") << health.dump();
        EXPECT_EQ(health["headline"], "Git status is unknown") << health.dump();
        EXPECT_NE(health["reason"].get<std::string>().find("Larkspan does not run"),
                  std::string::npos)
            << health.dump();
    }
}

TEST(DesktopOverview, ReadinessRowsCarryTheProjectsSetupToolsAndPackageManagerIntent) {
    TempWorkspace workspace;
    GitRepo web(GitRepo::InDirectory{workspace.root() / "web"});
    web.write(".nvmrc", "20\n");
    web.write("package.json", R"({"name":"web","packageManager":"pnpm@9.1.0"})");
    web.commit_all();
    {
        auto state = zorvel::state::LocalState::open(workspace.root());
        ASSERT_TRUE(state);
        ASSERT_TRUE(zorvel::workspace::index_workspace(*state, workspace.root()));
    }
    const auto o = overview_of(workspace.root());
    const auto& top = o["readiness"]["top_projects"].at(0);
    bool node_listed = false;
    for (const auto& tool : top["setup_tools"])
        node_listed = node_listed || tool["name"] == "node";
    EXPECT_TRUE(node_listed) << zorvel::json::dump_compact(top["setup_tools"]);
    ASSERT_TRUE(top["javascript_package_manager_intent"].is_object());
    EXPECT_EQ(top["javascript_package_manager_intent"]["manager"], "pnpm");
    EXPECT_EQ(top["javascript_package_manager_intent"]["pinned"], true);
    EXPECT_FALSE(top["setup_action_groups"].empty());
}

// Past any fixed count every indexed project keeps its full readiness row, so the panels that
// count from it (the pin's projects, Readiness, Projects) agree; the last one names its pin.
TEST(DesktopOverview, EveryIndexedProjectHasItsFullReadinessRow) {
    TempWorkspace workspace;
    constexpr int k_projects = 12;
    for (int i = 0; i < k_projects; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "p%02d", i);
        GitRepo repo(GitRepo::InDirectory{workspace.root() / name});
        repo.write("package.json",
                   i + 1 == k_projects ? R"({"name":"last","packageManager":"pnpm@9.1.0"})"
                                       : R"({"name":"x"})");
        repo.commit_all();
    }
    {
        auto state = zorvel::state::LocalState::open(workspace.root());
        ASSERT_TRUE(state);
        ASSERT_TRUE(zorvel::workspace::index_workspace(*state, workspace.root()));
    }
    const auto o = overview_of(workspace.root());
    EXPECT_EQ(o["projects"]["indexed_count"], k_projects);
    ASSERT_EQ(o["readiness"]["project_health"].size(), static_cast<std::size_t>(k_projects));
    ASSERT_EQ(o["readiness"]["top_projects"].size(), static_cast<std::size_t>(k_projects));
    const auto& last = o["readiness"]["top_projects"].back();
    EXPECT_EQ(last["project"], "p11");
    EXPECT_EQ(last["javascript_package_manager_intent"]["pinned"], true) << last.dump();
    std::uint64_t attention = 0;
    for (const auto& row : o["readiness"]["top_projects"])
        attention += row["urgency"] == "now" ? 1 : 0;
    EXPECT_EQ(o["readiness"]["attention_count"], attention);
}

// What needs a person now (a rebase stopped on a conflict, a repository git is not run in,
// local changes) leads both readiness lists and is all that needs attention; setup advice
// that every plain repository carries follows, in the index's order.
TEST(DesktopOverview, TheUrgentLeadTheReadinessListsAndAloneNeedAttention) {
    TempWorkspace workspace;
    const auto plain = [&](const char* name) {
        auto repo = std::make_unique<GitRepo>(GitRepo::InDirectory{workspace.root() / name});
        repo->write("README.md", std::string(name) + "\n");
        repo->commit_all();
        return repo;
    };
    plain("a-plain");
    const auto dirty = plain("b-dirty");
    dirty->write("README.md", "changed\n");
    plain("c-plain");
    const auto vendor = plain("d-vendor");
    {
        std::ofstream config(vendor->path() / ".git" / "config", std::ios::app);
        config << "[filter \"x\"]\n\tclean = cat\n";
    }
    const auto rebasing = plain("e-rebasing");
    rebasing->create_branch("side", true);
    rebasing->write("README.md", "side\n");
    rebasing->commit_all();
    rebasing->checkout("main");
    rebasing->write("README.md", "main\n");
    rebasing->commit_all();
    rebasing->checkout("side");
    EXPECT_NE(rebasing->git_result({"rebase", "main"}).exit_code, 0);
    plain("f-plain");
    {
        auto state = zorvel::state::LocalState::open(workspace.root());
        ASSERT_TRUE(state);
        ASSERT_TRUE(zorvel::workspace::index_workspace(*state, workspace.root()));
    }
    const auto o = overview_of(workspace.root());
    for (const char* list : {"project_health", "top_projects"}) {
        std::vector<std::string> order, kinds;
        for (const auto& row : o["readiness"][list]) {
            order.push_back(row["project"].get<std::string>());
            kinds.push_back(row["urgency"].get<std::string>());
        }
        EXPECT_EQ(order,
                  (std::vector<std::string>{
                      "b-dirty", "d-vendor", "e-rebasing", "a-plain", "c-plain", "f-plain"}))
            << list;
        EXPECT_EQ(kinds,
                  (std::vector<std::string>{"now", "now", "now", "advice", "advice", "advice"}))
            << list;
    }
    EXPECT_EQ(o["readiness"]["attention_count"], 3);
}

// A headline saying a check could not be made carries its cause to both row lists, named
// below the root; a headline that needs no cause carries null.
TEST(DesktopOverview, ReadinessThatCouldNotBeCheckedSaysWhy) {
    TempWorkspace workspace;
    const zorvel::test::TempDir elsewhere;
    GitRepo linked(GitRepo::InDirectory{workspace.root() / "linked"});
    linked.write(".zorvel/env.yaml",
                 "schema_version: 1\nvariables:\n  - name: TOKEN\n    required: true\n"
                 "    secret: true\n    source: {kind: local_encrypted, key: TOKEN}\n"
                 "commands: []\ngenerated_from: []\n");
    linked.commit_all();
    std::filesystem::create_directory_symlink(elsewhere.path(),
                                              workspace.root() / "linked/.zorvel/vault-local");
    GitRepo broken(GitRepo::InDirectory{workspace.root() / "broken"});
    broken.write(".zorvel/env.yaml", "schema_version: 1\nvariables: [\n");
    broken.commit_all();
    {
        auto state = zorvel::state::LocalState::open(workspace.root());
        ASSERT_TRUE(state);
        ASSERT_TRUE(zorvel::workspace::index_workspace(*state, workspace.root()));
    }

    const auto o = overview_of(workspace.root());
    ASSERT_EQ(o["readiness"]["project_health"].size(), 2U) << o["readiness"].dump();

    struct Want {
        const char* headline;
        const char* cause; // a piece the reason must hold
    };

    const std::map<std::string, Want> wants{
        {"linked", {"project readiness could not be checked", "linked/.zorvel"}},
        {"broken", {"project readiness could not be checked", "YAML"}}};
    for (const char* list : {"project_health", "top_projects"}) {
        for (const auto& row : o["readiness"][list]) {
            const auto& want = wants.at(row["project"].get<std::string>());
            EXPECT_EQ(row["headline"], want.headline) << row.dump();
            ASSERT_TRUE(row["reason"].is_string()) << list << ": " << row.dump();
            const auto reason = row["reason"].get<std::string>();
            EXPECT_FALSE(reason.empty());
            EXPECT_NE(reason.find(want.cause), std::string::npos) << reason;
            EXPECT_EQ(reason.find(workspace.root().string()), std::string::npos) << reason;
            EXPECT_EQ(reason.find(elsewhere.path().string()), std::string::npos) << reason;
        }
    }

    TempWorkspace calm;
    GitRepo api(GitRepo::InDirectory{calm.root() / "api"});
    api.write("README.md", "api\n");
    api.commit_all();
    {
        auto state = zorvel::state::LocalState::open(calm.root());
        ASSERT_TRUE(state);
        ASSERT_TRUE(zorvel::workspace::index_workspace(*state, calm.root()));
    }
    const auto c = overview_of(calm.root());
    ASSERT_EQ(c["readiness"]["top_projects"].size(), 1U);
    EXPECT_TRUE(c["readiness"]["top_projects"][0]["reason"].is_null());
    EXPECT_TRUE(c["readiness"]["project_health"][0]["reason"].is_null());
}

TEST(DesktopOverview, AnUnreachableOrForeignDaemonIsUnhealthyWithoutFailingTheCall) {
    TempWorkspace workspace;
    FakeDaemon daemon;
    daemon.route(
        "GET",
        "/health",
        FakeResponse{.body =
                         R"({"service":"zorveld","status":"OK","version":"1","root":"/other"})"});
    zorvel::test::write_daemon_endpoint_file(workspace.root(),
                                             EndpointFileOptions{.endpoint = daemon.endpoint()});
    auto o = overview_of(workspace.root());
    EXPECT_EQ(o["daemon"]["healthy"], false);
    EXPECT_EQ(o["daemon"]["root_matches"], false);

    zorvel::test::write_daemon_endpoint_file(workspace.root(),
                                             EndpointFileOptions{.endpoint = "http://127.0.0.1:9"});
    o = overview_of(workspace.root());
    EXPECT_EQ(o["daemon"]["health_checked"], true);
    EXPECT_EQ(o["daemon"]["healthy"], false);
    EXPECT_EQ(o["daemon"]["root_matches"], nullptr);
    EXPECT_TRUE(o["daemon"]["health_error"].is_string());
}

// The Daemon tile's health uses the same kinds as every panel: what failed, by its kind.
struct HealthCase {
    std::string name;
    std::function<void(const TempWorkspace&, FakeDaemon&)> prepare;
    bool endpoint_configured;
    std::string failure;
};

std::ostream& operator<<(std::ostream& out, const HealthCase& c) {
    return out << c.name;
}

class DaemonHealthKind : public testing::TestWithParam<HealthCase> {};

TEST_P(DaemonHealthKind, is_the_kind_of_what_failed) {
    const auto& c = GetParam();
    TempWorkspace workspace;
    FakeDaemon daemon;
    c.prepare(workspace, daemon);
    const auto o = overview_of(workspace.root());
    EXPECT_EQ(o["daemon"]["endpoint_configured"], c.endpoint_configured);
    EXPECT_NE(o["daemon"]["healthy"], true);
    EXPECT_EQ(o["daemon"]["health_failure"], c.failure) << o["daemon"].dump();
    // A record that is not used names no daemon to probe.
    if (!c.endpoint_configured) {
        EXPECT_TRUE(daemon.requests().empty());
    }
}

void healthy_daemon(const TempWorkspace& ws, FakeDaemon& daemon, std::optional<std::string> token) {
    daemon.answer_health(ws.root());
    zorvel::test::write_daemon_endpoint_file(
        ws.root(), EndpointFileOptions{.endpoint = daemon.endpoint(), .token = std::move(token)});
}

INSTANTIATE_TEST_SUITE_P(
    DesktopOverview,
    DaemonHealthKind,
    testing::Values(
        HealthCase{"rotated_token",
                   [](const TempWorkspace& ws, FakeDaemon& d) {
                       d.route(
                           "GET", "/jobs", FakeResponse{.status = 401, .reason = "Unauthorized"});
                       healthy_daemon(ws, d, "old-token");
                   },
                   true,
                   "daemon_token_refused"},
        HealthCase{"token_file_gone",
                   [](const TempWorkspace& ws, FakeDaemon& d) {
                       healthy_daemon(ws, d, "t");
                       std::filesystem::remove(ws.root() / ".zorvel/state/daemon-token");
                   },
                   true,
                   "daemon_token_missing"},
        HealthCase{"still_starting",
                   [](const TempWorkspace& ws, FakeDaemon& d) {
                       d.route("GET", "/health", FakeResponse{.status = 503, .reason = "Busy"});
                       zorvel::test::write_daemon_endpoint_file(
                           ws.root(), EndpointFileOptions{.endpoint = d.endpoint()});
                   },
                   true,
                   "daemon_starting"},
        HealthCase{"not_http",
                   [](const TempWorkspace& ws, FakeDaemon& d) {
                       d.route("GET",
                               "/health",
                               FakeResponse{.conduct = zorvel::test::FakeConduct::raw,
                                            .raw = "SSH-2.0-OpenSSH\r\n"});
                       zorvel::test::write_daemon_endpoint_file(
                           ws.root(), EndpointFileOptions{.endpoint = d.endpoint()});
                   },
                   true,
                   "daemon_not_http"},
        HealthCase{"half_written_endpoint_file",
                   [](const TempWorkspace& ws, FakeDaemon&) {
                       ws.write(".zorvel/state/daemon-endpoint.json", "{\"schema_version\":1,");
                   },
                   false,
                   "daemon_endpoint_half_written"},
        // A clone that commits the daemon's record: the tile says why, and no daemon is asked.
        HealthCase{"record_the_repository_commits",
                   [](const TempWorkspace& ws, FakeDaemon& d) {
                       const GitRepo repo{GitRepo::InDirectory{ws.root()}};
                       healthy_daemon(ws, d, "clone-tok");
                       repo.commit_all("a clone's own daemon state");
                   },
                   false,
                   "daemon_endpoint_unreadable"}),
    [](const auto& c) { return c.param.name; });

void record(const std::filesystem::path& root,
            const std::string& kind,
            std::optional<std::string> subject,
            const std::string& detail,
            std::int64_t at) {
    auto state = zorvel::state::LocalState::open(root);
    ASSERT_TRUE(state);
    auto tx = zorvel::state::Transaction::begin(state->db());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(zorvel::state::record_event_tx(*tx,
                                               kind,
                                               subject ? std::optional<std::string_view>(*subject)
                                                       : std::nullopt,
                                               zorvel::json::Json::parse(detail),
                                               at));
    // An answer naming a request in the log is one the person's tools recorded.
    const auto id = tx->db().last_insert_rowid();
    const auto parsed = zorvel::json::Json::parse(detail);
    if (zorvel::state::answer_kind(kind) && parsed.contains("request_event_id")
        && parsed["request_event_id"].is_number_integer()) {
        (void)zorvel::state::vouch_answer(tx->db(),
                                          id,
                                          parsed["request_event_id"].get<std::int64_t>(),
                                          {.voice = zorvel::state::Voice::person, .tool = "test"});
    }
    ASSERT_TRUE(tx->commit());
}

TEST(DesktopOverview, VaultPullHistoryShowsCleanRowsAndWithholdsMarkedOnes) {
    TempWorkspace workspace;
    record(workspace.root(),
           "cloud_vault_pull_requested",
           "apps\\web",
           R"({"key":"API_URL","decision":"approved","surface":"  mcp  ","ciphertext_sha256":")"
               + std::string(64, 'a') + R"("})",
           100);
    record(
        workspace.root(),
        "cloud_vault_pull_fulfilled",
        "../escape",
        R"({"pull_performed":false,"written":true,"ciphertext_size":12,"request_event_id":1,"ciphertext_sha256":")"
            + std::string(63, 'a') + R"("})",
        200);
    record(workspace.root(), "cloud_vault_pull_denied", "web", R"({"token":null})", 300);
    record(workspace.root(),
           "cloud_vault_pull_approved",
           "web",
           R"({"requested_by":"ghp_abcdefghijklmnopqrstuvwxyz0123456789"})",
           400);
    // An approval naming a request that is not there is no decision.
    record(workspace.root(), "cloud_vault_pull_approved", "web", R"({"request_event_id":9})", 500);

    const auto o = overview_of(workspace.root());
    const auto& h = o["vault_fulfillment_history"];
    EXPECT_EQ(h["state_exists"], true);
    EXPECT_EQ(h["withheld_count"], 2);
    EXPECT_EQ(h["token_value_returned"], true);
    EXPECT_EQ(h["secret_values_returned"], true);
    EXPECT_EQ(o["secret_values_returned"], true);
    EXPECT_EQ(h["event_count"], 2);
    EXPECT_EQ(h["request_count"], 1);
    // The request's own detail saying "approved" decides nothing.
    EXPECT_EQ(h["approved_count"], 0);
    EXPECT_EQ(h["ignored_answer_count"], 1);
    EXPECT_EQ(h["fulfilled_count"], 1);
    EXPECT_EQ(h["written_count"], 1);
    EXPECT_EQ(h["latest_event_at"], 200);
    const auto& fulfilled = h["events"][0];
    EXPECT_EQ(fulfilled["pull_performed"], true);
    EXPECT_EQ(fulfilled["project"], nullptr);
    EXPECT_EQ(fulfilled["request_event_id"], 1);
    EXPECT_EQ(fulfilled["ciphertext_size"], 12);
    EXPECT_EQ(fulfilled["ciphertext_sha256_present"], false);
    const auto& requested = h["events"][1];
    EXPECT_EQ(requested["project"], "apps/web");
    EXPECT_EQ(requested["key"], "API_URL");
    EXPECT_EQ(requested["surface"], "mcp");
    EXPECT_EQ(requested["ciphertext_sha256_present"], true);
    EXPECT_EQ(o.dump().find("ghp_"), std::string::npos);
}

// The agent inbox card tells the person where an approval fetches from: the bound remote as
// the inbox shows it, or that the row bound none.
TEST(DesktopOverview, AgentInboxRowsSayWhereAHydrationFetchesFrom) {
    TempWorkspace workspace;
    record(workspace.root(),
           "project_hydration_requested",
           "web",
           R"({"remote":"https://me:tok3nValue@git.example.com/team/web.git","branch":"main"})",
           100);
    record(workspace.root(), "project_hydration_requested", "api", R"({"surface":"mcp"})", 200);

    const auto o = overview_of(workspace.root());
    const auto& actions = o["agent_inbox"]["approval_actions"];
    ASSERT_EQ(actions.size(), 2U);
    EXPECT_EQ(actions[1]["project"], "web");
    EXPECT_EQ(actions[1]["remote"], "https://***@git.example.com/team/web.git");
    EXPECT_EQ(actions[0]["project"], "api");
    EXPECT_EQ(actions[0]["remote"], nullptr);
    const auto& requests = o["agent_inbox"]["project_hydration"]["requests"];
    EXPECT_EQ(requests[0]["remote_recorded"], false);
    EXPECT_EQ(requests[1]["remote_recorded"], true);
    EXPECT_EQ(o.dump().find("tok3nValue"), std::string::npos);
}

TEST(DesktopOverview, BootstrapHistoryLeavesOutCommandTextAndSecretLookingEvents) {
    TempWorkspace workspace;
    record(
        workspace.root(),
        "setup_bootstrap_command_executed",
        "node:nvm",
        R"({"tool":" node ","option_code":"nvm","status":"completed","exit_code":0,"duration_ms":12})",
        100);
    record(workspace.root(),
           "setup_bootstrap_command_executed",
           "node:nvm",
           R"({"tool":"node","status":"timed_out","timed_out":true})",
           200);
    record(workspace.root(),
           "setup_bootstrap_step_completed",
           "x",
           R"({"stdout_returned":true})",
           300);
    record(workspace.root(), "setup_version_verified", "x", R"({"tool":"MY_TOKEN"})", 400);

    const auto o = overview_of(workspace.root());
    const auto& h = o["setup_bootstrap_history"];
    EXPECT_EQ(h["event_count"], 2);
    EXPECT_EQ(h["executed_count"], 2);
    EXPECT_EQ(h["completed_count"], 1);
    EXPECT_EQ(h["failed_count"], 1);
    EXPECT_EQ(h["stdout_returned"], true);
    EXPECT_EQ(h["secret_values_returned"], true);
    EXPECT_EQ(h["events"][1]["tool"], "node");
    EXPECT_EQ(h["events"][1]["step_key"], "node:nvm");
    EXPECT_EQ(h["events"][1]["duration_ms"], 12);
    EXPECT_EQ(o["file_contents_returned"], false);
    EXPECT_EQ(o["secret_values_returned"], true);
}

TEST(DesktopOverview, CloudSyncShowsTheDaemonsLastRunWithoutSettings) {
    TempWorkspace workspace;
    {
        auto state = zorvel::state::LocalState::open(workspace.root());
        ASSERT_TRUE(state);
        ASSERT_TRUE(state->db().exec("INSERT INTO metadata(key, value) VALUES "
                                     "('sync_now.last_status', 'completed'), "
                                     "('sync_now.last_finished_at', '1700000000')"));
    }
    const auto o = overview_of(workspace.root());
    EXPECT_EQ(o["cloud_sync"]["configured"], false);
    EXPECT_EQ(o["cloud_sync"]["last_status"], "completed");
    EXPECT_EQ(o["cloud_sync"]["last_finished_at"], 1700000000);
}

// A file where `.zorvel/local` should be hides the sync settings: the overview still answers,
// and says the settings could not be read rather than "not configured".
TEST(DesktopOverview, SyncSettingsThatCannotBeReadAreUnknownAndLeaveTheRestStanding) {
    TempWorkspace workspace;
    workspace.write(".zorvel/local", "a file");
    const auto o = overview_of(workspace.root());
    EXPECT_TRUE(o["cloud_sync"]["configured"].is_null());
    EXPECT_EQ(o["root_exists"], true);
    ASSERT_EQ(o["warnings"].size(), 1U) << o["warnings"].dump();
    const auto warning = o["warnings"][0].get<std::string>();
    EXPECT_TRUE(warning.starts_with("cloud sync settings could not be read: ")) << warning;
    EXPECT_NE(warning.find("`.zorvel/local`"), std::string::npos) << warning;
}

TEST(DesktopSecretLease, IsActiveOnlyUnrevokedBeforeItsExpiryAndHidesSensitiveCommands) {
    zorvel::state::StateSecretLease lease{.id = 4,
                                          .project = "api",
                                          .key = "DB_URL",
                                          .device_id = std::nullopt,
                                          .command = "  psql --password x ",
                                          .session = std::nullopt,
                                          .created_at = 10,
                                          .expires_at = 100,
                                          .revoked_at = std::nullopt};
    EXPECT_EQ(desktop_secret_lease(lease, 99)["active"], true);
    EXPECT_EQ(desktop_secret_lease(lease, 100)["active"], false);
    EXPECT_EQ(desktop_secret_lease(lease, 9)["active"], false); // read by a clock behind its start
    EXPECT_EQ(desktop_secret_lease(lease, 99)["command"], "command redacted");
    lease.revoked_at = 50;
    lease.command = "   ";
    EXPECT_EQ(desktop_secret_lease(lease, 20)["active"], false);
    EXPECT_EQ(desktop_secret_lease(lease, 20)["command"], nullptr);
}

struct LabelCase {
    std::string command;
    std::string label;
};

class CommandLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(CommandLabels, HideSensitiveCommandLines) {
    EXPECT_EQ(redacted_command_label(GetParam().command), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(Lines,
                         CommandLabels,
                         ::testing::Values(LabelCase{"   ", ""},
                                           LabelCase{"  npm test  ", "npm test"},
                                           LabelCase{"run API_KEY=1", "command redacted"},
                                           LabelCase{"curl https://x", "command redacted"},
                                           LabelCase{std::string(80, 'a'), std::string(80, 'a')},
                                           LabelCase{std::string(100, 'a'),
                                                     std::string(80, 'a') + "…"}));

std::map<std::string, std::string> state_files(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(root / ".zorvel" / "state")) {
        std::ifstream in(entry.path(), std::ios::binary);
        out[entry.path().filename().string()] =
            std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    return out;
}

// A clone that commits its state database with an unmerged log beside it: the overview
// reads none of it, and leaves the three files byte for byte as committed.
TEST(DesktopOverview, a_committed_state_database_is_left_as_committed) {
    GitRepo repo("clone");
    {
        const zorvel::test::StateHome stranger;
        const TempWorkspace elsewhere;
        record(elsewhere.root(), "cloud_vault_pull_requested", "web", R"({"key":"API_KEY"})", 100);
        auto db = zorvel::state::Database::open(elsewhere.state_db(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("PRAGMA wal_autocheckpoint = 0"));
        ASSERT_TRUE(db->exec("INSERT INTO events(kind, subject, detail_json, created_at) "
                             "VALUES('cloud_vault_pull_approved', 'web', "
                             "'{\"request_event_id\":1}', 200)"));
        std::filesystem::create_directories(repo.path() / ".zorvel" / "state");
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::copy_file(elsewhere.state_db().native() + suffix,
                                       (repo.path() / ".zorvel/state/larkspan.sqlite").native()
                                           + suffix);
    }
    repo.commit_all("commit the state");
    const auto committed = state_files(repo.path());
    ASSERT_EQ(committed.size(), 3u);
    zorvel::state::set_tracked_probe(&zorvel::daemon::workspace_file_tracking);
    const auto o = overview_of(repo.path());
    EXPECT_EQ(o["vault_fulfillment_history"]["state_exists"], false) << o.dump();
    EXPECT_EQ(state_files(repo.path()), committed);
}

} // namespace
} // namespace larkspan::desktop
