/*
 * Covers reviewing the setup plan, verifying tool versions and pinning the package manager, all on
 * the fixture's Node workspace. The review only reads. Verifying, and a pin that changes
 * package.json, each record an event in the local state, which the tests read back by kind. A fake
 * node script supplies the version to verify, and package.json is compared as text before and
 * after a pin.
 */
#include "fake_host.hpp"
#include "setup_fixture.hpp"

#include <zorvel/state/local_state.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <larkspan/desktop/setup/setup_review.hpp>

namespace larkspan::desktop::setup {
namespace {

using zorvel::json::Json;

// The newest event comes first: the verify test runs twice and finds its second result at index 0.
// Whatever keeps the state from being read gives an empty list.
std::vector<zorvel::state::StateEvent> review_events_of(const std::filesystem::path& root,
                                                 std::string_view kind) {
    auto state = zorvel::state::LocalState::open_read_only(root);
    if (!state || !*state)
        return {};
    auto events = (*state)->events_of_kind(kind, 100);
    return events ? *events : std::vector<zorvel::state::StateEvent>{};
}

// Returns the text unparsed, so the pin test can see a change in layout that parsed JSON would
// hide.
std::string read_package_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SetupPlanReview, reviews_the_root_or_a_project_and_writes_nothing) {
    test::NodeProjectWorkspace workspace;
    // A blank project counts as none: the path becomes `.` and `project` is null.
    const auto root = review_setup_plan_for_root(workspace.root(), {std::string("  ")});
    ASSERT_TRUE(root) << root.error().message();
    const auto json = to_json(*root);
    EXPECT_EQ(json["project_path"], ".");
    EXPECT_TRUE(json["project"].is_null());
    EXPECT_EQ(json["package_manager"], "npm");
    EXPECT_EQ(json["planned_action_count"], root->actions.size());
    EXPECT_EQ(json["blocked_action_count"], root->blocked_actions.size());
    // These sizes fix the shape of the record. A field added to the JSON or dropped from it has to
    // be counted here too.
    EXPECT_EQ(json.size(), 23U);
    EXPECT_EQ(json["actions"][0].size(), 7U);
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / ".zorvel"));

    std::filesystem::create_directories(workspace.root() / "apps" / "web");
    // Backslashes are taken as separators, and the result has forward slashes. The folder is
    // created first because a project that does not exist is refused.
    const auto nested = review_setup_plan_for_root(workspace.root(), {std::string("apps\\web")});
    ASSERT_TRUE(nested) << nested.error().message();
    EXPECT_EQ(nested->project_path, "apps/web");
    EXPECT_EQ(nested->project, "apps/web");
}

// The desktop's review says what the core's report says of a broken lockfile.
TEST(SetupPlanReview, a_broken_lockfile_is_named_with_where_it_broke) {
    test::NodeProjectWorkspace workspace;
    workspace.write("package-lock.json", "{\"lockfileVersion\": 3,\n");
    const auto review = review_setup_plan_for_root(workspace.root(), {});
    ASSERT_TRUE(review) << review.error().message();
    EXPECT_EQ(review->readiness_headline.rfind("Fix `package-lock.json`: line 2, column 1: ", 0),
              0u)
        << review->readiness_headline;
}

TEST(SetupPlanReview, refuses_paths_that_leave_the_workspace) {
    test::NodeProjectWorkspace workspace;
    zorvel::test::TempDir outside;
    // `linked` looks like a plain folder name inside the workspace, but the link leads out of it.
    // It can be refused only by following the link, not by reading the path.
    std::filesystem::create_directory_symlink(outside.path(), workspace.root() / "linked");
    // Gives "reviewed" on success, so a path that gets through shows up as a readable mismatch.
    const auto message = [&workspace](const char* project) {
        const auto review = review_setup_plan_for_root(workspace.root(), {std::string(project)});
        return review ? std::string("reviewed") : review.error().text();
    };
    EXPECT_EQ(message("/etc"), "setup plan project path `/etc` must be a non-empty relative path");
    EXPECT_EQ(message("../x"), "setup plan project path `../x` must stay inside the workspace");
    EXPECT_EQ(message("missing"), "setup plan project `missing` does not exist");
    const auto linked = review_setup_plan_for_root(workspace.root(), {std::string("linked")});
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().kind(), zorvel::ErrorKind::PathOutsideRoot)
        << linked.error().message();
}

TEST(SetupVersionVerify, records_counts_only) {
    test::NodeProjectWorkspace workspace;
    // Prints the same version whatever its arguments are. The `v` in front does not stop it from
    // matching the 20.11.1 in `.nvmrc`.
    workspace.tool("node", "echo v20.11.1");
    const auto report =
        verify_setup_versions_for_root(*desktop::test::context_for(workspace.root()), {});
    ASSERT_TRUE(report) << report.error().message();
    const auto events = review_events_of(workspace.root(), "setup_version_verified");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].subject, ".");
    const auto detail = Json::parse(events[0].detail_json);
    EXPECT_EQ(report->checked_count, 1U);
    EXPECT_EQ(detail["status"], "verified");
    EXPECT_EQ(detail["match_count"], report->checked_count);
    EXPECT_EQ(detail["mismatch_count"], 0);
    EXPECT_EQ(detail["command_output_returned"], false);
    EXPECT_EQ(detail["surface"], "desktop");

    workspace.tool("node", "echo v18.0.0");
    // A wrong version is a finding, not a failed call: the report still comes back and the event
    // is recorded with status `mismatch`.
    ASSERT_TRUE(verify_setup_versions_for_root(*desktop::test::context_for(workspace.root()), {}));
    const auto second =
        Json::parse(review_events_of(workspace.root(), "setup_version_verified")[0].detail_json);
    EXPECT_EQ(second["status"], "mismatch");
    EXPECT_EQ(second["mismatch_count"], 1);
}

TEST(SetupVersionVerify, a_secret_looking_project_path_records_nothing) {
    test::NodeProjectWorkspace workspace;
    // The folder exists, so its name is the only ground for refusal. The event's subject is the
    // project path, as the `.` in the test above shows, so the name has to be checked before
    // anything is recorded.
    std::filesystem::create_directories(workspace.root() / "secret-app");
    const auto report = verify_setup_versions_for_root(
        *desktop::test::context_for(workspace.root()), {std::string("secret-app")});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().text(),
              "setup verification project path appears to contain sensitive material");
    EXPECT_FALSE(std::filesystem::exists(workspace.state_db()));
}

TEST(PackageManagerPin, previews_then_rewrites_only_the_field_and_records_the_change) {
    test::NodeProjectWorkspace workspace;
    const std::string original = read_package_file(workspace.root() / "package.json");
    // The blanks around the pin are dropped: the event below splits it into `npm` and `10.8.2`.
    // With `apply` false the call is a preview that leaves both the file and the events alone.
    DesktopPackageManagerPinInput input{std::nullopt, " npm@10.8.2 ", false, false};
    const auto preview =
        pin_package_manager_for_root(*desktop::test::context_for(workspace.root()), input);
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_FALSE(preview->changed);
    EXPECT_EQ(read_package_file(workspace.root() / "package.json"), original);
    EXPECT_TRUE(review_events_of(workspace.root(), "setup_package_manager_pinned").empty());

    input.apply = true;
    const auto applied =
        pin_package_manager_for_root(*desktop::test::context_for(workspace.root()), input);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_TRUE(applied->changed);
    const std::string pinned = read_package_file(workspace.root() / "package.json");
    auto parsed = Json::parse(pinned);
    EXPECT_EQ(parsed["packageManager"], "npm@10.8.2");
    parsed.erase("packageManager");
    EXPECT_EQ(parsed, Json::parse(original));
    // The same check on the raw text. The original is cut at the newline before its closing brace,
    // so it ends with `"1.0.0"`. A comma, a newline and two spaces must follow, and then the new
    // key. Reordered keys or a changed indent would fail here, though not in the parsed comparison
    // above.
    EXPECT_EQ(pinned.substr(0, pinned.find("\"packageManager\"")),
              original.substr(0, original.rfind('\n', original.rfind('}'))) + ",\n  ");
    const auto events = review_events_of(workspace.root(), "setup_package_manager_pinned");
    ASSERT_EQ(events.size(), 1U);
    const auto detail = Json::parse(events[0].detail_json);
    EXPECT_EQ(detail["package_manager"], "npm");
    EXPECT_EQ(detail["version"], "10.8.2");
    EXPECT_EQ(detail["changed"], true);

    // The field already holds this pin, so even with `apply` set nothing changes and no second
    // event is recorded.
    const auto again =
        pin_package_manager_for_root(*desktop::test::context_for(workspace.root()), input);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->changed);
    EXPECT_EQ(review_events_of(workspace.root(), "setup_package_manager_pinned").size(), 1U);
}

TEST(PackageManagerPin, a_blank_pin_is_refused_before_the_project_is_looked_at) {
    test::NodeProjectWorkspace workspace;
    // The project path would be refused as well, so the message shows that the pin is checked
    // first.
    const auto pin = pin_package_manager_for_root(*desktop::test::context_for(workspace.root()),
                                                  {std::string("../elsewhere"), "  ", true, false});
    ASSERT_FALSE(pin);
    EXPECT_EQ(pin.error().text(), "package manager pin is required");
    const auto input = decode_desktop_package_manager_pin_input(
        Json::parse(R"({"package_manager":"pnpm@9.0.0"})"));
    ASSERT_TRUE(input) << input.error();
    // Left out, both flags are false, so a request has to ask for the file to be written. The pin
    // itself has no default, and decoding fails without it.
    EXPECT_FALSE(input->apply);
    EXPECT_FALSE(input->force);
    EXPECT_FALSE(decode_desktop_package_manager_pin_input(Json::parse(R"({"project":"x"})")));
}

} // namespace
} // namespace larkspan::desktop::setup
