#include <zorvel/setup/bootstrap.hpp>
#include <zorvel/setup/overview.hpp>
#include <zorvel/setup/plan.hpp>
#include <zorvel/test/fake_tools.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvel::setup {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(SetupPlan, blocks_every_planned_action_with_its_reason) {
    zorvel::test::TempDir project;
    const SetupPlanReport plan = plan_setup_with_paths(project.path(), {});
    EXPECT_FALSE(plan.apply);
    EXPECT_TRUE(plan.applied_actions.empty());
    ASSERT_EQ(plan.planned_actions.size(), 2u);
    ASSERT_EQ(plan.blocked_actions.size(), 2u);
    EXPECT_EQ(plan.blocked_actions[0].action, plan.planned_actions[0]);
    EXPECT_EQ(plan.blocked_actions[0].reason,
              "add setup metadata explicitly; Larkspan does not write project setup manifests in "
              "read-only planning");
    EXPECT_EQ(plan.before, plan.after);
    EXPECT_EQ(plan.path, project.path().string());
    const auto keys = to_json(plan);
    Strings names;
    for (const auto& item : keys.items())
        names.push_back(item.key());
    EXPECT_EQ(names,
              (Strings{"path",
                       "apply",
                       "planned_actions",
                       "applied_actions",
                       "blocked_actions",
                       "before",
                       "after",
                       "file_contents_returned",
                       "secret_values_returned"}));
}

TEST(SetupPlan, gives_the_fallback_reason_to_unknown_codes) {
    EXPECT_EQ(setup_plan_manual_reason("Install_Setup_Tool"),
              "setup planning is read-only; approve and perform this repair explicitly");
    EXPECT_EQ(setup_plan_manual_reason(""),
              "setup planning is read-only; approve and perform this repair explicitly");
    EXPECT_EQ(setup_plan_manual_reason("resolve_version_conflict"),
              "edit the conflicting setup metadata explicitly; Larkspan does not choose a tool "
              "version for you");
}

struct BootstrapCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> platform;
    std::string expected_platform;
    std::string status;
    Strings steps;  // "tool:option_code"
    Strings groups; // "code tools step_count command_count"
};

class Bootstrap : public testing::TestWithParam<BootstrapCase> {};

TEST_P(Bootstrap, plans_missing_tools_for_a_platform) {
    const auto& c = GetParam();
    zorvel::test::TempDir project;
    for (const auto& [path, content] : c.files)
        project.write(path, content);
    zorvel::test::TempDir tools;
    setup::test::write_fake_tool(tools, "nix");
    const SetupBootstrapPlanReport plan =
        setup_bootstrap_plan_with_paths(project.path(), c.platform, {tools.path()});
    EXPECT_EQ(plan.platform, c.expected_platform);
    EXPECT_EQ(plan.status, c.status);
    Strings steps;
    std::uint64_t commands = 0;
    for (const auto& step : plan.steps) {
        steps.push_back(step.tool + ":" + step.option_code);
        commands += step.commands.size();
    }
    EXPECT_EQ(steps, c.steps);
    Strings groups;
    for (const auto& g : plan.groups) {
        std::string tools_text;
        for (const auto& t : g.tools)
            tools_text += (tools_text.empty() ? "" : ",") + t;
        groups.push_back(g.code + " " + tools_text + " " + std::to_string(g.step_count) + " "
                         + std::to_string(g.command_count));
        EXPECT_EQ(g.scope, "machine");
        EXPECT_EQ(g.tool_count, g.missing_tool_count);
    }
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(plan.command_count, commands);
    EXPECT_EQ(plan.tool_count, plan.tools.size());
    EXPECT_EQ(plan.requires_user_approval, plan.missing_tool_count != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Setup,
    Bootstrap,
    testing::Values(
        BootstrapCase{
            "all_tools_present", {{"flake.nix", "{}"}}, std::nullopt, "linux", "ready", {}, {}},
        BootstrapCase{"compose_only",
                      {{"compose.yml", "services: {}\n"}},
                      std::nullopt,
                      "linux",
                      "review",
                      {"docker_compose:install_or_activate_on_path"},
                      {"containers docker_compose 1 0"}},
        // Each lockfile's tool is planned, and a missing one is installed, not probed.
        BootstrapCase{"cargo_and_uv_lockfiles",
                      {{"Cargo.lock", "version = 3\n"}, {"uv.lock", "version = 1\n"}},
                      std::nullopt,
                      "linux",
                      "review",
                      {"cargo:install_or_activate_on_path", "uv:install_uv"},
                      {"language_runtimes cargo,uv 2 0"}},
        BootstrapCase{"python_on_windows",
                      {{".python-version", "3.12\n"}},
                      "win",
                      "windows",
                      "review",
                      {"python:activate_python_mise"},
                      {"language_runtimes python 1 1"}},
        BootstrapCase{"python_on_darwin",
                      {{".python-version", "3.12\n"}},
                      " Darwin ",
                      "macos",
                      "review",
                      {"python:activate_python_mise", "python:activate_python_pyenv"},
                      {"language_runtimes python 2 3"}},
        BootstrapCase{"python_on_unix",
                      {{".python-version", "3.12\n"}},
                      "unix",
                      "unix",
                      "review",
                      {"python:activate_python_mise", "python:activate_python_pyenv"},
                      {"language_runtimes python 2 3"}},
        BootstrapCase{"pnpm_project",
                      {{"pnpm-lock.yaml", "lockfileVersion: '9.0'\n"},
                       {"package.json", R"({"packageManager": "pnpm@11.9.0"})"},
                       {"pnpm-workspace.yaml", "nodeVersion: '20.11.1'\n"}},
                      "Current",
                      "linux",
                      "review",
                      {"node:enable_corepack",
                       "node:activate_node_mise",
                       "node:activate_node_volta",
                       "pnpm:enable_corepack"},
                      {"language_runtimes node 3 4", "javascript_package_managers pnpm 1 2"}},
        BootstrapCase{"other_platform_keeps_all_options_only",
                      {{"Dockerfile", "x"}, {"shell.nix", "x"}, {".mise.toml", "[tools]\n"}},
                      "freebsd",
                      "freebsd",
                      "review",
                      {"docker:install_docker_desktop", "mise:install_or_activate_on_path"},
                      {"containers docker 1 0", "toolchain_managers mise 1 0"}}),
    [](const auto& c) { return c.param.name; });

TEST(BootstrapPlan, takes_its_flags_from_the_steps) {
    zorvel::test::TempDir project;
    project.write("compose.yml", "services: {}\n");
    const auto plan = setup_bootstrap_plan_with_paths(project.path(), "windows", {});
    EXPECT_EQ(plan.status, "review");
    EXPECT_FALSE(plan.requires_network);
    EXPECT_FALSE(plan.runs_local_commands);
    ASSERT_EQ(plan.groups.size(), 1u);
    EXPECT_FALSE(plan.groups[0].requires_network);
    EXPECT_FALSE(plan.groups[0].runs_local_commands);
    EXPECT_TRUE(to_json(plan.steps[0])["docs_url"].is_null());
}

TEST(BootstrapPlan, normalises_platform_names) {
    EXPECT_EQ(normalize_bootstrap_platform(std::nullopt), "linux");
    EXPECT_EQ(normalize_bootstrap_platform("  "), "linux");
    EXPECT_EQ(normalize_bootstrap_platform("mac"), "macos");
    EXPECT_EQ(normalize_bootstrap_platform("WIN"), "windows");
    EXPECT_EQ(normalize_bootstrap_platform("All"), "all");
}

TEST(WorkspaceOverview, gives_one_row_per_project_in_request_order) {
    zorvel::test::TempDir workspace;
    workspace.write("web/.nvmrc", "20\n");
    workspace.write("web/pnpm-lock.yaml", "lockfileVersion: '9.0'\n");
    workspace.write("api/pyproject.toml", "[project]\nrequires-python = \">=3.10\"\n");
    zorvel::test::TempDir tools;
    for (const char* tool : {"node", "pnpm", "python"})
        setup::test::write_fake_tool(tools, tool);

    auto overview = workspace_setup_overview_with_paths(
        workspace.path(), {"web", "apps/./api/../api"}, {tools.path()});
    ASSERT_FALSE(overview);
    EXPECT_EQ(overview.error().message(),
              "invalid command: project path `apps/./api/../api` must stay inside the workspace");

    overview = workspace_setup_overview_with_paths(
        workspace.path(), {"web", "./api", "missing"}, {tools.path()});
    ASSERT_TRUE(overview) << overview.error().message();
    EXPECT_EQ(overview->project_count, 3u);
    EXPECT_EQ(overview->ready_count, 1u);
    EXPECT_EQ(overview->attention_count, 2u);
    ASSERT_EQ(overview->projects.size(), 3u);
    EXPECT_EQ(overview->projects[0].project, "web");
    EXPECT_TRUE(overview->projects[0].ready);
    EXPECT_EQ(overview->projects[1].project, "./api");
    EXPECT_EQ(overview->projects[1].path, (workspace.path() / "./api").string());
    EXPECT_EQ(overview->projects[1].issue_count, 1u);
    // A folder that is gone is read as missing, not as an empty project to add metadata to.
    EXPECT_EQ(overview->projects[2].readiness_headline, "indexed project path is missing");
    EXPECT_EQ(overview->projects[2].machine_state, "not_checked");
    EXPECT_TRUE(overview->projects[2].repair_actions.empty());
    const auto row = to_json(overview->projects[1]);
    EXPECT_FALSE(row.contains("javascript_package_manager_intent"));
    EXPECT_TRUE(row["package_manager"].is_null());
    EXPECT_FALSE(row.contains("notes"));
    EXPECT_TRUE(to_json(overview->projects[0]).contains("javascript_package_manager_intent"));

    auto absolute = workspace_setup_overview_with_paths(workspace.path(), {"/srv/app"}, {});
    ASSERT_FALSE(absolute);
    EXPECT_EQ(absolute.error().kind(), ErrorKind::InvalidCommand);

    auto none = workspace_setup_overview_with_paths(workspace.path(), {}, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->project_count, 0u);
    EXPECT_EQ(none->attention_count, 0u);
}

} // namespace
} // namespace zorvel::setup
