/*
 * Checks how a workspace readiness overview becomes a plan of action items with ids, flags and
 * totals. The builders below fill overview rows and action groups by hand, so the planner works on
 * plain values and the `/w` paths need not exist. Each plan test fills an overview, passes it to
 * `readiness_action_plan_from_overview`, then reads back the workspace items, the per-project
 * items and the counters. The id cases cover the text folding that shows up as the first part of a
 * project item's id.
 */
#include <zorvel/readiness/actions.hpp>

#include <gtest/gtest.h>

namespace zorvel::readiness {
namespace {

struct IdCase {
    const char* text;
    const char* expected;
};

class SafeIdPart : public testing::TestWithParam<IdCase> {};

TEST_P(SafeIdPart, lowers_letters_and_folds_other_runs) {
    EXPECT_EQ(safe_id_part(GetParam().text), GetParam().expected);
}

// A run of other characters becomes one dash and runs at either end vanish, so `__a__b__` gives
// `a-b`. Text that leaves nothing, such as `.` or the empty string, falls back to `item`. The two
// bytes `\xc3\xa9` form a single run, hence one dash and not two.
INSTANTIATE_TEST_SUITE_P(Texts,
                         SafeIdPart,
                         testing::Values(IdCase{"apps/Web App", "apps-web-app"},
                                         IdCase{".", "item"},
                                         IdCase{"", "item"},
                                         IdCase{"__a__b__", "a-b"},
                                         IdCase{"x\xc3\xa9y9", "x-y9"},
                                         IdCase{"cloud_policy_drift", "cloud-policy-drift"}));

// Sets both local flags and leaves the secret flag at its default, the reverse of `env_group`, so
// the plan's totals can tell the two kinds apart.
setup::SetupActionGroup setup_group(std::string code, std::vector<std::string> next) {
    setup::SetupActionGroup g;
    g.code = std::move(code);
    g.scope = "project";
    g.title = "t";
    g.summary = "s";
    g.next_actions = std::move(next);
    g.mutates_local_state = true;
    g.runs_local_commands = true;
    setup::SetupActionOperation op;
    op.code = "op";
    op.path_argument = "app";
    op.runs_local_commands = true;
    g.operations.push_back(op);
    return g;
}

env::EnvActionGroup env_group(std::vector<std::string> next) {
    env::EnvActionGroup g;
    g.code = "secrets";
    g.scope = "env";
    g.next_actions = std::move(next);
    g.requires_secret_value = true;
    env::EnvActionOperation op;
    op.code = "set";
    op.requires_secret_value = true;
    g.operations.push_back(op);
    return g;
}

ProjectReadinessOverview row(std::string project, bool ready, std::vector<std::string> next) {
    ProjectReadinessOverview r;
    r.project = std::move(project);
    // `project` has been moved from by now, so the path must be built from `r.project`.
    r.path = "/w/" + r.project;
    r.ready = ready;
    r.readiness.state = ready ? "ready" : "fix";
    r.readiness.headline = "headline";
    r.next_actions = std::move(next);
    return r;
}

TEST(ReadinessActionPlan, empty_ready_workspace_has_no_items) {
    WorkspaceReadinessOverview overview;
    overview.device.ready = true;
    const auto plan = readiness_action_plan_from_overview(overview);
    EXPECT_TRUE(plan.workspace_actions.empty());
    EXPECT_TRUE(plan.projects.empty());
    EXPECT_EQ(plan.action_count, 0U);
}

TEST(ReadinessActionPlan, workspace_items_for_device_and_policy) {
    WorkspaceReadinessOverview overview;
    overview.root = "/w";
    overview.device.ready = false;
    overview.device.issue_count = 2;
    // Without a suggested action the device gets no item.
    overview.cloud_policy.drifted = true;
    overview.cloud_policy.missing_rule_count = 3;
    auto plan = readiness_action_plan_from_overview(overview);
    ASSERT_EQ(plan.workspace_actions.size(), 1U);
    // This reference points into `plan`, so it must not be read once `plan` is assigned again
    // below.
    const auto& policy = plan.workspace_actions[0];
    EXPECT_EQ(policy.id, "workspace:cloud-policy:cloud-policy-drift:0");
    EXPECT_EQ(policy.summary, "3 synced rule(s) are missing locally");
    EXPECT_EQ(policy.next_actions, (std::vector<std::string>{"zorvel policy status /w --json"}));
    EXPECT_EQ(policy.project, std::nullopt);

    overview.device.next_actions = {"zorvel device init"};
    plan = readiness_action_plan_from_overview(overview);
    ASSERT_EQ(plan.workspace_actions.size(), 2U);
    EXPECT_EQ(plan.workspace_actions[0].id, "workspace:device:device-readiness:0");
    EXPECT_EQ(plan.workspace_actions[0].summary, "2 device issue(s) need attention");
    EXPECT_EQ(plan.action_count, 2U);
}

TEST(ReadinessActionPlan, project_items_numbering_flags_and_leftovers) {
    WorkspaceReadinessOverview overview;
    overview.device.ready = true;
    // `a` is claimed by the `tools` group and `b` by the env group, so `left` alone remains for a
    // closing project item. A group with no next actions, like `meta`, still gets its own item.
    auto web = row("apps/Web App", false, {"a", "b", "left"});
    web.setup_action_groups = {setup_group("tools", {"a"}), setup_group("meta", {})};
    web.env_action_groups = {env_group({"b"})};
    // Its one next action is already in a group, so no leftover item is added.
    auto covered = row(".", false, {"a"});
    covered.setup_action_groups = {setup_group("tools", {"a"})};
    // A ready project gets no item, even though it still lists a next action.
    auto ready = row("ok", true, {"left"});
    overview.projects = {web, covered, ready};

    const auto plan = readiness_action_plan_from_overview(overview);
    ASSERT_EQ(plan.projects.size(), 3U);
    const auto& items = plan.projects[0].actions;
    ASSERT_EQ(items.size(), 4U);
    // The trailing number counts within one project and one kind: setup gives 0 and 1, then env
    // starts again at 0.
    EXPECT_EQ(items[0].id, "apps-web-app:setup:tools:0");
    EXPECT_EQ(items[1].id, "apps-web-app:setup:meta:1");
    EXPECT_EQ(items[2].id, "apps-web-app:env:secrets:0");
    EXPECT_EQ(items[3].id, "apps-web-app:project:project-next-actions:0");
    EXPECT_EQ(items[3].next_actions, (std::vector<std::string>{"left"}));
    EXPECT_EQ(items[3].summary, "headline");
    EXPECT_EQ(items[0].readiness_state, "fix");

    // An env group needing a secret value needs approval, even without local changes.
    EXPECT_TRUE(items[2].requires_user_approval);
    EXPECT_FALSE(items[2].runs_local_commands);
    ASSERT_EQ(items[2].operations.size(), 1U);
    EXPECT_TRUE(items[2].operations[0].requires_user_approval);
    EXPECT_FALSE(items[0].requires_secret_value);
    EXPECT_TRUE(items[0].operations[0].runs_local_commands);

    ASSERT_EQ(plan.projects[1].actions.size(), 1U);
    EXPECT_EQ(plan.projects[1].actions[0].id, "item:setup:tools:0");
    EXPECT_TRUE(plan.projects[2].actions.empty());

    // Four items from the first project, one from the second and none from the third. The three
    // setup items run commands and change local state, yet the approval total stays at 1, the env
    // item.
    EXPECT_EQ(plan.action_count, 5U);
    EXPECT_EQ(plan.secret_value_action_count, 1U);
    EXPECT_EQ(plan.local_command_action_count, 3U);
    EXPECT_EQ(plan.mutating_action_count, 3U);
    EXPECT_EQ(plan.user_approval_action_count, 1U);
    const auto json = to_json(plan);
    EXPECT_EQ(json["projects"][0]["action_count"].get<std::uint64_t>(), 4U);
    // The builder sets `path_argument` to `app`, so its absence here shows that the JSON form
    // leaves it out.
    EXPECT_FALSE(json["projects"][0]["actions"][0]["operations"][0].contains("path_argument"));
}

} // namespace
} // namespace zorvel::readiness
