// The approval road through the real larkspan-mcp: a readiness-gated worktree for the one
// ready project of four, its hand-off, an agent's requests from a cloud-agent session and
// a person's decisions on them, and the activity feed of every step.
#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <sys/stat.h>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;
using zorvel::test::GitRepo;

constexpr const char* k_empty_contract =
    "schema_version: 1\nvariables: []\ncommands: []\ngenerated_from: []\n";
constexpr const char* k_secret_contract = R"(schema_version: 1
variables:
  - name: API_TOKEN
    required: true
    secret: true
    source: {kind: local_encrypted, key: API_TOKEN}
commands: []
generated_from: []
)";

// `ready` is ready; `envy` lacks its vault value; `tooly` needs yarn, which PATH lacks;
// `dirty` has an uncommitted change. `extra` is in the manifest only, with a remote.
class ApprovalRoad : public testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        const auto git = zorvel::process::find_executable("git", saved_path_);
        ASSERT_TRUE(git.has_value());
        fs::create_symlink(*git, bin_.path() / "git");
        for (const char* tool : {"node", "npm"})
            ::chmod(bin_.write(tool, "#!/bin/sh\nexit 0\n").c_str(), 0755);
        for (auto* repo : {&ready_, &envy_, &tooly_, &dirty_}) {
            repo->write("package.json", "{\"name\":\"p\"}\n");
            repo->write(".node-version", "20\n");
            repo->write(repo == &tooly_ ? "yarn.lock" : "package-lock.json", "{}\n");
            repo->write(".zorvel/env.yaml", repo == &envy_ ? k_secret_contract : k_empty_contract);
            repo->commit_all();
        }
        dirty_.write("package.json", "{\"name\":\"changed\"}\n");
        source_.write("README.md", "extra\n");
        source_.commit_all();
        const auto bare = source_.add_bare_remote();
        ws_.write(".zorvel/workspace.yaml",
                  "schema_version: 1\nname: w\nroot: /w\nprojects:\n  - path: extra\n"
                  "    remote: file://"
                      + bare.string() + "\n");
        ::setenv("PATH", bin_.path().c_str(), 1);
    }

    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

    Json call(const std::string& tool, Json arguments, std::vector<std::string> flags = {}) {
        test::McpSession session(ws_.root(), std::move(flags));
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value()) << tool;
        return result.value_or(Json::object());
    }

    Json ok(const std::string& tool, Json arguments, std::vector<std::string> flags = {}) {
        const Json result = call(tool, std::move(arguments), std::move(flags));
        EXPECT_EQ(result.value("isError", true), false) << tool << ": " << result.dump();
        return result.value("structuredContent", Json::object());
    }

    std::string
    refused(const std::string& tool, Json arguments, std::vector<std::string> flags = {}) {
        const Json result = call(tool, std::move(arguments), std::move(flags));
        EXPECT_EQ(result.value("isError", false), true) << tool << ": " << result.dump();
        return test::result_text(result);
    }

    std::string saved_path_;
    zorvel::test::TempDir bin_;
    zorvel::test::TempWorkspace ws_;
    GitRepo ready_{GitRepo::InDirectory{ws_.root() / "ready"}};
    GitRepo envy_{GitRepo::InDirectory{ws_.root() / "envy"}};
    GitRepo tooly_{GitRepo::InDirectory{ws_.root() / "tooly"}};
    GitRepo dirty_{GitRepo::InDirectory{ws_.root() / "dirty"}};
    GitRepo source_{"source"};
};

TEST_F(ApprovalRoad, gates_worktrees_and_settles_requests_by_event_id) {
    ok("find_project", Json::object());

    // Readiness required: the blocked projects are refused with their blockers.
    const std::map<std::string, std::string> blockers{
        {"envy", "env"}, {"tooly", "setup tools"}, {"dirty", "git"}};
    for (const auto& [project, blocker] : blockers) {
        const Json result = call("create_worktree",
                                 {{"project", project},
                                  {"task", "Fix Login"},
                                  {"execute", true},
                                  {"require_ready", true},
                                  {"fresh", false}});
        ASSERT_EQ(result.value("isError", false), true) << project << ": " << result.dump();
        const Json& r = result["structuredContent"];
        EXPECT_EQ(r["execution_blocked"], true);
        EXPECT_EQ(r["executed"], false);
        EXPECT_TRUE(r["session_id"].is_null());
        const std::string reason = r["block_reason"];
        EXPECT_NE(reason.find(blocker), std::string::npos) << project << ": " << reason;
        EXPECT_FALSE(fs::exists(r["plan"]["target"].get<std::string>()));
    }
    const Json created = ok("create_worktree",
                            {{"project", "ready"},
                             {"task", "Fix Login"},
                             {"execute", true},
                             {"require_ready", true},
                             {"fresh", false}});
    ASSERT_EQ(created["executed"], true) << created.dump();
    const std::string target = created["plan"]["target"];
    EXPECT_TRUE(fs::exists(fs::path(target) / "package.json"));
    EXPECT_NE(ready_.git({"worktree", "list", "--porcelain"}).find("worktree " + target),
              std::string::npos);

    const Json handoff = ok("handoff_agent", {{"id", created["session_id"]}});
    EXPECT_EQ(handoff["ready"], true) << handoff.dump();
    EXPECT_EQ(handoff["session"]["target"], target);
    EXPECT_EQ(handoff["next_actions"][0], handoff["commands"]["enter_worktree"]);

    // A cloud agent may propose, but not decide.
    const std::vector<std::string> cloud{"--cloud-agent"};
    const Json pull = ok("request_vault_pull",
                         {{"project", "envy"}, {"key", "API_TOKEN"}, {"reason", "deploy"}},
                         cloud);
    const Json pull_report = pull["report"];
    EXPECT_EQ(pull_report["env_variable"], "API_TOKEN");
    EXPECT_EQ(pull["pull_performed"], false);
    const std::int64_t pull_id = pull_report["event_id"];
    const std::int64_t hydration_id =
        ok("request_project_hydration", {{"path", "extra"}}, cloud)["repo"]["event_id"];
    for (const char* tool : {"approve_agent_request", "deny_agent_request", "approve_vault_pull"})
        refused(tool, {{"event_id", pull_id}}, cloud);
    EXPECT_EQ(ok("list_vault_pull_requests", Json::object())["pending_count"], 1);

    // A person approves one and denies the other by event id.
    const Json approved = ok("approve_agent_request", {{"event_id", pull_id}});
    EXPECT_EQ(approved["request_type"], "vault_pull");
    EXPECT_EQ(approved["status"], "approved");
    const Json denied =
        ok("deny_agent_request", {{"event_id", hydration_id}, {"reason", "not today"}});
    EXPECT_EQ(denied["request_type"], "project_hydration");
    EXPECT_EQ(denied["previous_status"], "pending");
    EXPECT_EQ(refused("fulfill_agent_request", {{"event_id", hydration_id}}),
              "invalid command: project hydration request event #" + std::to_string(hydration_id)
                  + " was denied, and a request is decided once: it cannot be fulfilled");
    EXPECT_FALSE(fs::exists(ws_.root() / "extra"));
    EXPECT_EQ(refused("fulfill_agent_request", {{"event_id", pull_id}}),
              "agent approval fulfillment for vault pull request #" + std::to_string(pull_id)
                  + " requires a trusted local CLI or desktop daemon vault pull; MCP does not "
                    "carry cloud vault credentials or vault passphrases");

    // Every step is in the feed under its category.
    const std::map<std::string, std::map<std::string, int>> expected{
        {"worktree", {{"worktree_session_blocked", 3}, {"worktree_session_created", 1}}},
        {"agent",
         {{"agent_handoff_requested", 1},
          {"cloud_vault_pull_requested", 1},
          {"cloud_vault_pull_approved", 1},
          {"project_hydration_requested", 1},
          {"project_hydration_denied", 1}}}};
    for (const auto& [category, kinds] : expected) {
        const Json feed = ok("get_activity", {{"category", category}, {"limit", 100}});
        std::map<std::string, int> seen;
        for (const auto& event : feed["events"])
            ++seen[event["kind"].get<std::string>()];
        for (const auto& [kind, count] : kinds)
            EXPECT_EQ(seen[kind], count) << category << " " << kind << ": " << feed.dump();
    }
}

TEST_F(ApprovalRoad, the_workspace_doctor_reports_the_unready_projects) {
    ok("find_project", Json::object());
    const Json doctor = ok("get_workspace_doctor", Json::object());
    EXPECT_EQ(doctor["ok"], false);
    EXPECT_EQ(doctor["readiness_attention_count"], 4) << doctor["readiness"].dump();
    EXPECT_EQ(doctor["readiness"]["ready_count"], 1);
    EXPECT_EQ(doctor["readiness"]["project_count"], 5);
    EXPECT_EQ(doctor["state_exists"], true);
    const auto& next = doctor["next_actions"];
    std::set<std::string> unique;
    for (const auto& action : next)
        unique.insert(action.get<std::string>());
    EXPECT_EQ(unique.size(), next.size()) << next.dump(2);
    EXPECT_EQ(doctor["secret_values_returned"], false);
}

// Through the server: a healthy workspace is ok; a bad manifest path, a secret file a rule
// syncs, a stale index row and a revoked device each count, with one list of next actions.
TEST(WorkspaceDoctorTool, reports_a_healthy_and_a_broken_workspace) {
    const test::SandboxOff sandbox_off; // healthy on any machine, bubblewrap or not
    const auto doctor = [](const zorvel::test::TempWorkspace& ws) {
        test::McpSession session(ws.root(), {});
        auto result = session.call_tool("get_workspace_doctor", Json::object());
        EXPECT_TRUE(result.has_value());
        EXPECT_EQ(result->value("isError", true), false) << result->dump();
        return result.value_or(Json::object())["structuredContent"];
    };
    const auto state_sql = [](const zorvel::test::TempWorkspace& ws, const std::string& sql) {
        auto local = zorvel::state::LocalState::open(ws.root());
        ASSERT_TRUE(local.has_value());
        ASSERT_TRUE(local->db().exec(sql).has_value());
    };
    const std::string device = "INSERT INTO devices(id, name, tags_json, created_at, last_seen_at, "
                               "revoked_at) VALUES('desk', 'Desk', '[\"linux\"]', 1, 2, ";
    const std::string current =
        "INSERT INTO metadata(key, value) VALUES('current_device_id', 'desk');";

    zorvel::test::TempWorkspace healthy;
    healthy.write(".zorvel/workspace.yaml", "schema_version: 1\nname: w\nroot: /w\nprojects: []\n");
    state_sql(healthy, device + "NULL);" + current);
    const Json good = doctor(healthy);
    EXPECT_EQ(good["ok"], true) << good.dump();
    EXPECT_EQ(good["issue_count"], 0);
    EXPECT_EQ(good["next_actions"], Json::array());

    zorvel::test::TempWorkspace broken;
    broken.write(".zorvel/workspace.yaml",
                 "schema_version: 1\nname: w\nroot: /w\nprojects:\n  - path: ../outside\n");
    broken.write(".zorvelinclude", "secrets.json\n");
    broken.write("secrets.json", "{}\n");
    state_sql(broken,
              device + "3);" + current
                  + "INSERT INTO projects(path, remote, branch, default_branch, dirty, "
                    "indexed_at) VALUES('gone', NULL, NULL, NULL, 0, 1);");
    const Json bad = doctor(broken);
    EXPECT_EQ(bad["ok"], false);
    for (const char* count : {"manifest_issue_count",
                              "rules_issue_count",
                              "state_issue_count",
                              "readiness_attention_count",
                              "device_issue_count"})
        EXPECT_GE(bad[count].get<int>(), 1) << count << ": " << bad.dump();
    std::set<std::string> unique;
    for (const auto& action : bad["next_actions"])
        unique.insert(action.get<std::string>());
    EXPECT_FALSE(unique.empty());
    EXPECT_EQ(unique.size(), bad["next_actions"].size());
}

struct RefusalCase {
    std::string name;
    std::string tool;
    Json arguments;
    std::string text;
};

class ApprovalRoadRefusals : public ApprovalRoad,
                             public testing::WithParamInterface<RefusalCase> {};

TEST_P(ApprovalRoadRefusals, answer_an_error_text_and_create_nothing) {
    const auto& c = GetParam();
    std::string text = c.text;
    if (const auto at = text.find("{root}"); at != std::string::npos)
        text.replace(at, 6, ws_.root().string());
    EXPECT_EQ(refused(c.tool, c.arguments), text);
    EXPECT_FALSE(fs::exists(ws_.root() / ".zorvel/state"));
    EXPECT_FALSE(fs::exists(ws_.root() / ".zorvel/wt"));
}

const Json k_task = {{"project", "ready"}, {"task", "t"}, {"fresh", false}};

Json with(Json base, const Json& extra) {
    for (const auto& [key, value] : extra.items())
        base[key] = value;
    return base;
}

INSTANTIATE_TEST_SUITE_P(
    Tools,
    ApprovalRoadRefusals,
    testing::Values(RefusalCase{"worktree_without_project",
                                "create_worktree",
                                Json::object(),
                                "missing `project` argument"},
                    RefusalCase{"worktree_without_task",
                                "create_worktree",
                                {{"project", "ready"}},
                                "missing `task` argument"},
                    RefusalCase{"worktree_policy_case",
                                "create_worktree",
                                with(k_task, {{"branch_policy", "Unique"}}),
                                "unsupported branch_policy `Unique`; expected `unique` or `fail`"},
                    RefusalCase{"worktree_both_modes",
                                "create_worktree",
                                with(k_task, {{"execute", true}, {"dry_run", true}}),
                                "`execute=true` and `dry_run=true` cannot be combined"},
                    RefusalCase{"worktree_no_mode",
                                "create_worktree",
                                with(k_task, {{"dry_run", false}}),
                                "`dry_run=false` requires `execute=true`"},
                    RefusalCase{
                        "worktree_inside_workspace_internals",
                        "create_worktree",
                        with(k_task, {{"target", ".zorvel/wt"}, {"execute", true}}),
                        "invalid command: worktree target `{root}/.zorvel/wt` must not lie inside "
                        "`.zorvel/` or a `.git/` directory"},
                    RefusalCase{"pull_without_project",
                                "request_vault_pull",
                                Json::object(),
                                "missing `project` argument"},
                    RefusalCase{"pull_without_key",
                                "request_vault_pull",
                                {{"project", "envy"}},
                                "missing `key` argument"},
                    RefusalCase{"pull_decision_id_as_text",
                                "approve_vault_pull",
                                {{"event_id", "12"}},
                                "argument `event_id` must be an integer"},
                    RefusalCase{"agent_decision_unknown",
                                "approve_agent_request",
                                {{"event_id", 5}},
                                "invalid command: agent approval request event #5 was not found"},
                    RefusalCase{"fulfil_unknown",
                                "fulfill_agent_request",
                                {{"event_id", 99}},
                                "agent approval request event #99 was not found"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::mcp
