/*
 * Checks how the project health and hydration plan views turn a daemon's reply into what the
 * desktop shows. An endpoint file written into a temporary workspace leads the view functions to a
 * fake daemon, which answers with canned JSON and records the queries it was sent. A view can end
 * in three ways, and the tests keep them apart: filled from the reply, returned with `available`
 * false, or refused outright with an error. Bad input and replies that disclose too much are
 * refused, while a missing, failing or unreadable daemon only makes the view unavailable.
 */
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/projects/projects.hpp>

namespace larkspan::desktop::projects {
namespace {

using zorvel::json::Json;
using zorvel::test::EndpointFileOptions;
using zorvel::test::FakeDaemon;
using zorvel::test::FakeResponse;
using zorvel::test::TempWorkspace;

// Both arguments are pasted in as raw JSON, so a caller can pass null or a quoted string as well
// as a boolean. `project_flags` sets the disclosure flag of the project row only; the flag at the
// top level stays false.
std::string health_reply(const std::string& project_flags = "false",
                         const std::string& dirty = "false") {
    // The state counts are written with ready before blocked, the reverse of the order the view is
    // expected to give, and `extra` is a member that must not stop the reply from being read.
    return R"({"root":"/w","fetch":false,"project_filter":null,"project_count":1,"ready_count":1,)"
           R"("attention_count":0,"readiness_state_counts":{"ready":2,"blocked":1},"extra":{"a":[1]},)"
           R"("projects":[{"project":"api","path_exists":true,"ready":true,"readiness_state":"ready",)"
           R"("readiness_headline":"Ready to work","blocker_count":0,"setup_ready":true,)"
           R"("setup_machine_ready":true,"env_ready":true,"vault_ready":true,"git_ready":true,)"
           R"("git_dirty":)"
           + dirty
           + R"(,"git_stale":false,"placeholder_entry_count":0,)"
             R"("file_contents_returned":false,"secret_values_returned":)"
           + project_flags + R"(}],"file_contents_returned":false,"secret_values_returned":false})";
}

// The extra text follows the last member of the entry, so it has to begin with a comma.
// `clone_mode` and `reason` come from it alone, which lets a case change their form or leave them
// out.
std::string plan_reply(const std::string& entry_extra) {
    return R"({"root":"/w","project_filter":null,"missing_only":true,"limit":100,"registered_count":2,)"
           R"("matched_count":1,"returned_count":1,"hydrate_count":1,"missing_count":1,)"
           R"("already_present_count":0,"blocked_count":0,"remote_missing_count":0,)"
           R"("non_empty_target_count":0,"projects":[{"path":"web","branch":null,"status":"ready",)"
           R"("action":"hydrate","path_exists":false,"git_present":false,"target_empty":false,)"
           R"("remote_configured":true,"project_path_returned":true,"remote_returned":false,)"
           R"("target_returned":false,"file_contents_returned":false,"secret_values_returned":false)"
           + entry_extra
           + R"(}],"project_path_returned":true,"remote_returned":false,)"
             R"("target_returned":false,"file_contents_returned":false,"secret_values_returned":false})";
}

// Each test gets its own workspace and daemon. Both members are built before SetUp runs, so the
// daemon's endpoint is known when the file is written.
class ProjectViews : public testing::Test {
protected:
    void SetUp() override {
        zorvel::test::write_daemon_endpoint_file(workspace.root(), {.endpoint = daemon.endpoint()});
    }

    TempWorkspace workspace;
    FakeDaemon daemon;
};

// This test stays off the fixture because the fixture's SetUp would write the endpoint file that
// must be absent here.
TEST(ProjectViewsWithoutDaemon, both_views_are_unavailable_without_an_endpoint_file) {
    TempWorkspace workspace;
    const auto health = desktop_project_health_for_root(workspace.root(), {});
    ASSERT_TRUE(health);
    EXPECT_EQ((*health)["available"], false);
    EXPECT_EQ((*health)["daemon_endpoint_configured"], false);
    // Having no endpoint file counts as a plain state and not a failure, so `error` stays null.
    EXPECT_TRUE((*health)["error"].is_null());
    const auto plan = desktop_project_hydration_plan_for_root(workspace.root(), {.limit = 5});
    ASSERT_TRUE(plan);
    EXPECT_EQ((*plan)["missing_only"], true);
    // The caller asked for 5, yet the unavailable plan reports 100: the requested limit is not
    // echoed when no plan was read.
    EXPECT_EQ((*plan)["limit"], 100);
    // Beside `error`, its kind (`error_reason`).
    EXPECT_TRUE((*plan)["error_reason"].is_null());
    // The project filter is checked even with no daemon configured, so a path that climbs out of
    // the root is an error and not an unavailable view.
    EXPECT_FALSE(desktop_project_health_for_root(workspace.root(), {.project = "../x"}));
}

TEST_F(ProjectViews, health_copies_rows_and_sorts_state_buckets) {
    daemon.route("GET", "/readiness/project-health", FakeResponse{.body = health_reply()});
    // A filter of blanks counts as no filter, which the last assertion confirms: the query carries
    // `fetch` and no project.
    const auto health = desktop_project_health_for_root(workspace.root(), {.project = "  "});
    ASSERT_TRUE(health) << health.error().message();
    EXPECT_EQ((*health)["available"], true);
    // The daemon's object of counts becomes an array of name and count pairs, ordered by name.
    EXPECT_EQ(zorvel::json::dump_compact((*health)["readiness_state_counts"]),
              R"([{"name":"blocked","count":1},{"name":"ready","count":2}])");
    EXPECT_EQ((*health)["projects"][0]["headline"], "Ready to work");
    // The reply has no `urgency` member; the view supplies it for this ready row without blockers.
    EXPECT_EQ((*health)["projects"][0]["urgency"], "none");
    EXPECT_FALSE(health->contains("fetch"));
    EXPECT_EQ((*health)["secret_values_returned"], false);
    EXPECT_TRUE((*health)["error_reason"].is_null());
    EXPECT_EQ(daemon.requests().back().query, "fetch=false");
}

// A repository whose git state the daemon could not read says null there: the row is read;
// a value of another type is still no reply of ours.
TEST_F(ProjectViews, health_reads_an_unknown_git_state_and_refuses_a_mistyped_one) {
    for (const auto& [dirty, available] : {std::pair{"null", true}, std::pair{"\"no\"", false}}) {
        daemon.route(
            "GET", "/readiness/project-health", FakeResponse{.body = health_reply("false", dirty)});
        const auto health = desktop_project_health_for_root(workspace.root(), {});
        // Even the mistyped value gives a view and not an error; only `available` tells the two
        // cases apart.
        ASSERT_TRUE(health) << health.error().message();
        EXPECT_EQ((*health)["available"], available) << dirty;
    }
}

TEST_F(ProjectViews, health_reply_with_a_disclosure_flag_fails_the_view) {
    // The only true flag sits inside a project row, so looking at the top level flags alone would
    // let this reply through.
    daemon.route("GET", "/readiness/project-health", FakeResponse{.body = health_reply("true")});
    const auto health = desktop_project_health_for_root(workspace.root(), {.fetch = true});
    ASSERT_FALSE(health);
    EXPECT_EQ(health.error().message(),
              "daemon project health response included unsafe fields; refusing to display it in "
              "desktop");
}

TEST_F(ProjectViews, undecodable_or_failed_replies_are_unavailable_with_a_reason) {
    // The scripted replies are used up in order, one for each call below: first a body lacking the
    // required members, then a failed status.
    daemon.script("GET",
                  "/readiness/project-health",
                  {FakeResponse{.body = R"({"root":"/w"})"},
                   FakeResponse{.status = 500, .reason = "Oops", .body = "{}"}});
    auto health = desktop_project_health_for_root(workspace.root(), {});
    ASSERT_TRUE(health);
    EXPECT_EQ((*health)["available"], false);
    EXPECT_NE((*health)["error"].get<std::string>().find("reply could not be read"),
              std::string::npos);
    health = desktop_project_health_for_root(workspace.root(), {});
    ASSERT_TRUE(health);
    EXPECT_NE((*health)["error"].get<std::string>().find("status 500"), std::string::npos);
}

TEST(ProjectViewsOtherRoot, an_endpoint_serving_another_root_is_unavailable) {
    TempWorkspace workspace;
    TempWorkspace other;
    FakeDaemon daemon;
    // The endpoint is live but the file says it serves the other folder, so the refusal must come
    // from comparing roots and not from a failed connection.
    zorvel::test::write_daemon_endpoint_file(
        workspace.root(), {.endpoint = daemon.endpoint(), .served_root = other.root().string()});
    const auto plan = desktop_project_hydration_plan_for_root(workspace.root(), {});
    ASSERT_TRUE(plan);
    EXPECT_EQ((*plan)["daemon_endpoint_configured"], true);
    EXPECT_EQ(
        (*plan)["error"],
        "the daemon endpoint file `.zorvel/state/daemon-endpoint.json` names a daemon that serves "
        "another folder; cannot read desktop project hydration plan until zorveld runs in this "
        "workspace");
    // The page learns the kind beside the words.
    EXPECT_EQ((*plan)["error_reason"], "daemon_other_workspace");
    // The mismatch is settled from the endpoint file, before anything is sent to the wrong daemon.
    EXPECT_TRUE(daemon.requests().empty());
}

struct PlanCase {
    std::string name;
    std::string entry_extra;
    std::string expect; // clone mode read, or the start of the refusal
};

// WithParamInterface adds the parameter without a second testing::Test base, which TestWithParam
// would bring in beside the one inherited from ProjectViews.
class PlanReplies : public ProjectViews, public testing::WithParamInterface<PlanCase> {};

TEST_P(PlanReplies, reads_clone_mode_forms_and_refuses_secret_text) {
    daemon.route(
        "GET", "/projects/hydrate-plan", FakeResponse{.body = plan_reply(GetParam().entry_extra)});
    const auto plan = desktop_project_hydration_plan_for_root(workspace.root(), {.limit = 5000});
    ASSERT_TRUE(plan) << plan.error().message();
    // The limit of 5000 is cut to 1000 before it is sent, and `all=false` matches the plan's
    // `missing_only`.
    EXPECT_EQ(daemon.requests().back().query, "all=false&limit=1000");
    if (GetParam().expect == "unavailable") {
        EXPECT_EQ((*plan)["available"], false);
        return;
    }
    EXPECT_EQ((*plan)["projects"][0]["clone_mode"], GetParam().expect);
    EXPECT_EQ((*plan)["projects"][0]["project_path_returned"], true);
}

// The clone mode may be a string or an object whose single key names it. Matching is case
// sensitive, so "Full" makes the reply unreadable, just as a missing mode does.
INSTANTIATE_TEST_SUITE_P(
    Plans,
    PlanReplies,
    testing::Values(
        PlanCase{"string", R"(,"clone_mode":"full","reason":"target_missing")", "full"},
        PlanCase{
            "object", R"(,"clone_mode":{"blobless":null},"reason":"target_missing")", "blobless"},
        PlanCase{"capital", R"(,"clone_mode":"Full","reason":"target_missing")", "unavailable"},
        PlanCase{"missing_mode", R"(,"reason":"target_missing")", "unavailable"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(ProjectViews, plan_entries_with_secret_reasons_or_true_flags_fail) {
    std::string flagged = plan_reply(R"(,"clone_mode":"full","reason":"x")");
    const std::string entry_flag = R"("remote_returned":false)";
    // Only the first match is replaced, and the entry comes before the top level flags in the
    // text, so the true flag ends up inside the entry alone.
    flagged.replace(flagged.find(entry_flag), entry_flag.size(), R"("remote_returned":true)");
    daemon.script(
        "GET",
        "/projects/hydrate-plan",
        {FakeResponse{
             .body = plan_reply(R"(,"clone_mode":"full","reason":"ghp_abcdefghijklmnopqrstu")")},
         FakeResponse{.body = flagged}});
    auto plan =
        desktop_project_hydration_plan_for_root(workspace.root(), {.limit = 0, .project = " web "});
    ASSERT_FALSE(plan);
    EXPECT_EQ(
        plan.error().message(),
        "invalid command: project hydration plan result reason appears to contain a secret value");
    // The lower bound of the limit is 1, so 0 is raised to it, and the filter is trimmed before it
    // is sent.
    EXPECT_EQ(daemon.requests().back().query, "all=false&limit=1&project=web");
    plan = desktop_project_hydration_plan_for_root(workspace.root(), {});
    ASSERT_FALSE(plan);
    EXPECT_EQ(
        plan.error().message(),
        "daemon project hydration plan response included unsafe fields; refusing to display it "
        "in desktop");
}

} // namespace
} // namespace larkspan::desktop::projects
