#include "golden_reply.hpp"

#include <zorvel/cloud_policy/metadata.hpp>
#include <zorvel/env/contract.hpp>
#include <zorvel/rules/default_rule_files.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_hosted.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <gtest/gtest.h>

#include <functional>

#include <larkspan/desktop/replay/workspace_replay.hpp>

namespace larkspan::desktop::replay {
namespace {

using zorvel::json::Json;
using zorvel::json::OrderedJson;
using zorvel::test::FakeHosted;
namespace fs = std::filesystem;
namespace replies = zorvel::test::hosted_replies;

const std::string k_token = "lq_sess_" + std::string(56, 'k');

// Every entry below `root`, as relative paths, to show what a call wrote.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
        out.push_back(fs::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string read(const fs::path& path) {
    return zorvel::files::read_file(path).value_or("<missing>");
}

class Replay : public testing::Test {
protected:
    DesktopWorkspaceReplayInput input(bool dry_run, std::string id = "ws_demo") const {
        return {hosted.endpoint(), k_token, std::nullopt, std::move(id), dry_run, false, false};
    }

    void serve(const Json& reply, const std::string& id = "ws_demo") {
        hosted.reply_json("GET", "/v1/workspaces/" + id + "/replay", reply);
    }

    FakeHosted hosted;
    zorvel::test::TempDir dir;
};

TEST_F(Replay, lists_workspaces_with_the_trimmed_request_and_safe_flags) {
    hosted.reply_json(
        "POST",
        "/v1/workspaces/list",
        replies::workspace_list("org_alpha",
                                Json::array({replies::workspace_list_item("ws_demo", "Demo")})));
    const auto listed = list_cloud_workspaces_for_root(
        dir.path(),
        {hosted.endpoint() + "/", k_token, std::nullopt, " org_alpha ", std::string("  "), 0});
    ASSERT_TRUE(listed) << listed.error().text();
    const auto sent = hosted.requests_to("/v1/workspaces/list").at(0);
    EXPECT_EQ(sent.body, R"({"org_id":"org_alpha","query":null,"limit":0})");
    EXPECT_EQ(sent.headers.at("authorization"), "Bearer " + k_token);
    EXPECT_EQ((*listed)["workspaces"][0]["latest_snapshot_id"], "snap_1");
    EXPECT_EQ((*listed)["endpoint"], hosted.endpoint());
    EXPECT_EQ((*listed)["secret_values_returned"], false);
    test::expect_golden("replay/workspace_list",
                        listed->dump(),
                        {{hosted.endpoint(), "<hosted>"}, {dir.path().string(), "<root>"}});

    auto unsafe = replies::workspace_list("org_alpha", Json::array());
    unsafe["token_hashes_returned"] = true;
    hosted.reply_json("POST", "/v1/workspaces/list", unsafe);
    const auto refused = list_cloud_workspaces_for_root(
        dir.path(), {hosted.endpoint(), k_token, std::nullopt, "org_alpha", {}, {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "invalid command: cloud workspace list returned unsafe token, file, or secret "
              "material; refusing "
              "to display");

    const auto blank_org = list_cloud_workspaces_for_root(
        dir.path(), {hosted.endpoint(), k_token, std::nullopt, "  ", {}, {}});
    EXPECT_EQ(blank_org.error().message(), "invalid command: org id is required");
    hosted.reply_json("POST", "/v1/workspaces/list", Json::object(), 404);
    const auto missing = list_cloud_workspaces_for_root(
        dir.path(), {hosted.endpoint(), k_token, std::nullopt, "org_alpha", {}, {}});
    EXPECT_EQ(missing.error().message(), "cloud workspace list failed with status 404 Not Found");
    EXPECT_EQ(hosted.requests_to("/v1/workspaces/list").size(), 3u);
}

struct ReadCase {
    std::string name;
    std::function<void(Json&)> change;
    bool readable;
};

class ReplayRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ReplayRead, reads_the_body_by_its_field_table) {
    Json body = replies::workspace_replay("ws_demo", "https://example.com/web.git");
    GetParam().change(body);
    const auto read_back = read_desktop_workspace_replay_response(body.dump());
    EXPECT_EQ(read_back.has_value(), GetParam().readable)
        << (read_back ? "" : read_back.error().text());
}

INSTANTIATE_TEST_SUITE_P(
    Bodies,
    ReplayRead,
    testing::Values(
        ReadCase{"sample", [](Json&) {}, true},
        ReadCase{"smallest",
                 [](Json& b) {
                     b = Json{{"workspace",
                               {{"workspace_id", "w"}, {"name", "n"}, {"projects", Json::array()}}},
                              {"file_contents_returned", false},
                              {"secret_values_returned", false}};
                 },
                 true},
        ReadCase{"missing_secret_flag", [](Json& b) { b.erase("secret_values_returned"); }, false},
        ReadCase{"missing_projects", [](Json& b) { b["workspace"].erase("projects"); }, false},
        ReadCase{"null_revisions", [](Json& b) { b["policy_revisions"] = nullptr; }, false},
        ReadCase{"null_env_keys",
                 [](Json& b) { b["workspace"]["projects"][0]["env_keys"] = nullptr; },
                 false},
        ReadCase{"null_snapshot_entries",
                 [](Json& b) { b["latest_snapshot"]["entries"] = nullptr; },
                 false},
        ReadCase{"null_optionals",
                 [](Json& b) {
                     b["latest_snapshot"] = nullptr;
                     b["workspace"]["policy"] = nullptr;
                     b["workspace"]["projects"][0]["setup"] = nullptr;
                 },
                 true},
        ReadCase{"negative_count", [](Json& b) { b["snapshot_count"] = -1; }, false},
        ReadCase{"intent_without_compatibility",
                 [](Json& b) {
                     b["workspace"]["projects"][0]["setup"]["javascript_package_manager_intent"]
                         .erase("compatibility_mode");
                 },
                 false},
        ReadCase{"undeclared_keys",
                 [](Json& b) {
                     b["workspace"]["extra"] = Json{{"x", {1, 2}}};
                 },
                 true}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(Replay, preview_writes_nothing_and_apply_restores_the_workspace) {
    const fs::path target = dir.path() / "fresh";
    fs::create_directory(target);
    serve(replies::workspace_replay("ws_demo", "https://example.com/web.git"));

    auto in = input(true, " ws_demo ");
    in.access_token = k_token;
    const auto preview = apply_workspace_replay_for_root(target, in);
    ASSERT_TRUE(preview) << preview.error().text();
    EXPECT_TRUE(tree(target).empty());
    EXPECT_EQ(hosted.requests_to("/v1/workspaces/ws_demo/replay").at(0).query, "audit_limit=0");
    EXPECT_EQ((*preview)["snapshot_placeholder"], "planned");
    EXPECT_EQ((*preview)["directories_planned"], 3);
    EXPECT_EQ((*preview)["env_contracts_planned"], 2);
    EXPECT_EQ((*preview)["policy_files_written"], Json::array({".zorvelignore", ".zorvelinclude"}));
    EXPECT_EQ((*preview)["manifest_written"], false);
    EXPECT_EQ((*preview)["indexed"], false);
    EXPECT_EQ((*preview)["token_value_returned"], false);

    const auto applied = apply_workspace_replay_for_root(target, input(false));
    ASSERT_TRUE(applied) << applied.error().text();
    const auto& r = *applied;
    EXPECT_EQ(r["default_rule_files_written"],
              Json::array({".zorvelignore", ".zorvellocal", ".zorvelinclude"}));
    EXPECT_EQ(read(target / ".zorvelignore"),
              "# Restored by Larkspan cloud replay: .zorvelignore\nnode_modules/\ncoverage/\n");
    EXPECT_EQ(read(target / ".zorvellocal"),
              zorvel::rules::default_rule_file_template(".zorvellocal"));
    EXPECT_EQ(r["policy_metadata_written"], true);
    EXPECT_EQ(r["policy_rule_count"], 3);
    EXPECT_EQ(r["indexed_project_count"], 3);
    EXPECT_EQ(r["projects"][1]["env_contract"], "none");
    EXPECT_FALSE(std::filesystem::exists(target / "libs/shared/.zorvel"));
    EXPECT_EQ(r["env_contracts_written"], 2);
    EXPECT_EQ(r["projects"][0]["javascript_package_manager_intent"]["manager"], "pnpm");
    EXPECT_EQ(r["projects"][2]["setup_status"], nullptr);
    EXPECT_EQ(r["setup_ready_count"], 1);

    const auto manifest = zorvel::workspace::load_workspace(target);
    ASSERT_TRUE(manifest) << manifest.error().text();
    EXPECT_EQ(manifest->name, "Demo workspace");
    ASSERT_EQ(manifest->projects.size(), 3u);
    EXPECT_EQ(manifest->projects[0].path, "apps/web");

    const auto policy = zorvel::cloud_policy::load_cloud_policy_metadata(target);
    ASSERT_TRUE(policy && *policy) << (policy ? "absent" : policy.error().text());
    EXPECT_EQ((*policy)->revision_id, "rev_3");
    EXPECT_EQ((*policy)->files.at(0).synced_rules,
              (std::vector<std::string>{"node_modules/", " coverage/ "}));
    EXPECT_EQ((*policy)->policy_revisions.size(), 1u);

    const auto placeholder = zorvel::vfs::load_cloud_snapshot_placeholder_manifest(target);
    ASSERT_TRUE(placeholder && *placeholder)
        << (placeholder ? "absent" : placeholder.error().text());
    EXPECT_EQ((*placeholder)->object_count, 3u);
    EXPECT_EQ((*placeholder)->entries[1].path, "apps/web/src/main.ts");

    const auto web = zorvel::env::EnvContract::load(target / "apps/web/.zorvel/env.yaml");
    ASSERT_TRUE(web) << web.error().text();
    ASSERT_EQ(web->variables.size(), 2u);
    EXPECT_EQ(web->variables[0].source,
              zorvel::env::EnvSource(zorvel::env::ZorvelVault{"API_TOKEN"}));
    EXPECT_EQ(web->variables[1].source, zorvel::env::EnvSource(zorvel::env::Unlinked{}));
    const auto api = zorvel::env::EnvContract::load(target / "services/api/.zorvel/env.yaml");
    ASSERT_TRUE(api) << api.error().text();
    ASSERT_EQ(api->variables.size(), 2u);
    EXPECT_EQ(api->variables[0].name, "DATABASE_URL");
    EXPECT_TRUE(api->variables[0].secret);
    EXPECT_EQ(r["projects"][2]["env_key_count"], 3);

    // The same replay again changes nothing it already holds.
    const auto again = apply_workspace_replay_for_root(target, input(false));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ((*again)["default_rule_files_skipped"].size(), 3u);
    EXPECT_EQ((*again)["policy_files_skipped"],
              Json::array({".zorvelignore:unchanged", ".zorvelinclude:unchanged"}));
    EXPECT_EQ((*again)["env_contracts_skipped"], 2);
}

TEST_F(Replay, merges_missing_rules_only_when_asked) {
    serve(replies::workspace_replay("ws_demo", "https://example.com/web.git"));
    dir.write(".zorvelignore", "# mine\nbuild/\nnode_modules/");
    const auto kept = apply_workspace_replay_for_root(dir.path(), input(false));
    ASSERT_TRUE(kept) << kept.error().text();
    EXPECT_EQ((*kept)["policy_files_skipped"].at(0), ".zorvelignore:exists");
    EXPECT_EQ((*kept)["policy_missing_rule_count"], 1);
    EXPECT_EQ(read(dir.path() / ".zorvelignore"), "# mine\nbuild/\nnode_modules/");

    auto merge = input(false);
    merge.merge_policy = true;
    const auto merged = apply_workspace_replay_for_root(dir.path(), merge);
    ASSERT_TRUE(merged) << merged.error().text();
    EXPECT_EQ((*merged)["policy_files_merged"], Json::array({".zorvelignore"}));
    EXPECT_EQ(read(dir.path() / ".zorvelignore"),
              "# mine\nbuild/\nnode_modules/\n# Added by Larkspan cloud policy merge\ncoverage/\n");
    EXPECT_EQ(desktop_missing_policy_rules("a\r\n  a  \n# a\n", {" a ", "b", "b", " "}),
              (std::vector<std::string>{"b", "b"}));
}

TEST(ReplayEnvKeys, names_secrets_by_their_wording) {
    for (const auto* key : {"APP_SECRET", "Api_Token", "DATABASE_URL", "SIGNING_KEY", "SENTRY_DSN"})
        EXPECT_TRUE(desktop_cloud_env_key_is_secret(key)) << key;
    for (const auto* key : {"PUBLIC_KEY", "KEY", "PORT"})
        EXPECT_FALSE(desktop_cloud_env_key_is_secret(key)) << key;
}

struct HostileCase {
    std::string name;
    std::function<void(Json&, const fs::path&)> change;
    std::string message_part;
};

class ReplayHostile : public testing::TestWithParam<HostileCase> {
protected:
    FakeHosted hosted;
    zorvel::test::TempDir dir;
};

TEST_P(ReplayHostile, refuses_before_writing_anything) {
    const fs::path target = dir.path() / "ws";
    fs::create_directory(target);
    fs::create_directory(dir.path() / "elsewhere");
    Json reply = replies::workspace_replay("ws_demo", "https://example.com/web.git");
    GetParam().change(reply, target);
    hosted.reply_json("GET", "/v1/workspaces/ws_demo/replay", reply);
    const auto before = tree(target);
    const auto result = apply_workspace_replay_for_root(
        target, {hosted.endpoint(), k_token, std::nullopt, "ws_demo", false, true, true});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find(GetParam().message_part), std::string::npos)
        << result.error().message();
    EXPECT_EQ(tree(target), before);
    EXPECT_TRUE(tree(dir.path() / "elsewhere").empty());
}

void set_project_path(Json& reply, const std::string& path) {
    reply["workspace"]["projects"][2]["path"] = path;
}

INSTANTIATE_TEST_SUITE_P(
    Replies,
    ReplayHostile,
    testing::Values(
        HostileCase{"parent_path",
                    [](Json& r, const fs::path&) { set_project_path(r, "apps/../../elsewhere"); },
                    "must stay inside the workspace"},
        HostileCase{"absolute_path",
                    [](Json& r, const fs::path&) { set_project_path(r, "/tmp/elsewhere"); },
                    "must be a non-empty relative path"},
        HostileCase{"git_dir",
                    [](Json& r, const fs::path&) { set_project_path(r, "apps/web/.git/hooks"); },
                    "`.git`"},
        HostileCase{"zorvel_dir",
                    [](Json& r, const fs::path&) { set_project_path(r, ".zorvel/local"); },
                    "`.zorvel`"},
        HostileCase{"dot_project",
                    [](Json& r, const fs::path&) { set_project_path(r, "."); },
                    "plain relative path"},
        HostileCase{"snapshot_into_zorvel",
                    [](Json& r, const fs::path&) {
                        r["latest_snapshot"]["entries"][0]["path"] = ".zorvel/workspace.yaml";
                    },
                    "cloud replay snapshot path points into a `.zorvel` directory"},
        HostileCase{"symlinked_parent",
                    [](Json&, const fs::path& target) {
                        fs::create_directory_symlink(target.parent_path() / "elsewhere",
                                                     target / "apps");
                    },
                    "goes through a symbolic link"},
        HostileCase{"symlinked_rule_file",
                    [](Json&, const fs::path& target) {
                        fs::create_symlink(target.parent_path() / "elsewhere" / "x",
                                           target / ".zorvelignore");
                    },
                    "`.zorvelignore`"},
        HostileCase{"symlinked_zorvel",
                    [](Json&, const fs::path& target) {
                        fs::create_directory_symlink(target.parent_path() / "elsewhere",
                                                     target / ".zorvel");
                    },
                    "refuses to write `.zorvel`"},
        HostileCase{"secret_rule",
                    [](Json& r, const fs::path&) {
                        r["workspace"]["policy"]["zorvelinclude_rules"][0] =
                            "AWS_SECRET_ACCESS_KEY=abcdefghijklmnopqrstuvwxyz0123456789";
                    },
                    "cloud replay policy rule appears to contain a secret value"},
        HostileCase{"rule_with_line_break",
                    [](Json& r, const fs::path&) {
                        r["workspace"]["policy"]["zorvelignore_rules"][0] = "a\n!.env";
                    },
                    "line break"},
        HostileCase{"secret_remote",
                    [](Json& r, const fs::path&) {
                        r["workspace"]["projects"][0]["remote"] =
                            "https://user:hunter2hunter2@example.com/web.git";
                    },
                    "cloud replay project remote appears to contain a secret value"},
        HostileCase{
            "bad_env_name",
            [](Json& r, const fs::path&) { r["workspace"]["projects"][2]["env_keys"][0] = "A=B"; },
            "must be an environment variable name"},
        HostileCase{"other_workspace",
                    [](Json& r, const fs::path&) { r["workspace"]["workspace_id"] = "WS_DEMO"; },
                    "did not match the requested workspace"},
        HostileCase{"secret_intent",
                    [](Json& r, const fs::path&) {
                        r["workspace"]["projects"][0]["setup"]["javascript_package_manager_intent"]
                         ["recommendation"] = "Bearer abcdefghijklmnopqrstuvwxyz0123456789";
                    },
                    "unsafe file or secret material"},
        HostileCase{"declared_secrets",
                    [](Json& r, const fs::path&) { r["secret_values_returned"] = true; },
                    "unsafe file or secret material"}),
    [](const auto& param_info) { return param_info.param.name; });

} // namespace
} // namespace larkspan::desktop::replay
