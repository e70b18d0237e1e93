#include "fake_host.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/workspace/manifest.hpp>
#include <zorvel/workspace/manifest_writers.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/projects/projects.hpp>

namespace larkspan::desktop::projects {
namespace {

using zorvel::test::TempWorkspace;

std::vector<zorvel::state::StateEvent> events(const std::filesystem::path& root,
                                              std::string_view kind) {
    auto state = zorvel::state::LocalState::open(root);
    EXPECT_TRUE(state);
    auto found = state->events_of_kind(kind, 100);
    EXPECT_TRUE(found);
    return found ? *found : std::vector<zorvel::state::StateEvent>{};
}

TEST(RegisterDesktopProject, refuses_without_confirmation_before_looking_at_the_path) {
    TempWorkspace workspace;
    const auto refused =
        register_desktop_project_for_root(*desktop::test::context_for(workspace.root()),
                                          DesktopProjectRegisterInput{.path = " ", .remote = ""});
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message(),
        "invalid command: confirmed approval is required before registering a project remote");
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / ".zorvel"));
}

TEST(RegisterDesktopProject, creates_updates_and_records_without_the_remote) {
    TempWorkspace workspace;
    const auto root = workspace.root();
    auto first = register_desktop_project_for_root(
        *desktop::test::context_for(root),
        DesktopProjectRegisterInput{.path = "  apps/web ",
                                    .remote = "git@example.test:acme/web.git",
                                    .branch = "main",
                                    .clone_mode = "FULL",
                                    .confirmed = true});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->path, "apps/web");
    EXPECT_EQ(first->project_count, 1u);
    EXPECT_FALSE(first->updated_existing);
    EXPECT_EQ(first->clone_mode, "full");

    // Blank branch and clone mode keep what the manifest holds.
    auto again = register_desktop_project_for_root(
        *desktop::test::context_for(root),
        DesktopProjectRegisterInput{.path = "apps/web",
                                    .remote = "https://example.test/acme/web.git",
                                    .clone_mode = " ",
                                    .confirmed = true});
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->updated_existing);
    EXPECT_EQ(again->branch, "main");
    EXPECT_EQ(again->clone_mode, "full");
    const std::string written = zorvel::json::dump_compact(to_json(*again));
    EXPECT_EQ(written.find("example.test"), std::string::npos);
    EXPECT_NE(written.find("\"remote_configured\":true"), std::string::npos);

    const auto manifest = zorvel::workspace::load_workspace(root);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->projects.at(0).remote, "https://example.test/acme/web.git");
    const auto recorded = events(root, "project_registered");
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].subject, "apps/web");
    EXPECT_EQ(recorded[0].detail_json,
              R"({"branch_present":true,"clone_mode":"full","file_contents_returned":false,)"
              R"("remote_configured":true,"remote_returned":false,"secret_values_returned":false,)"
              R"("surface":"desktop","target_path_returned":false,"updated_existing":true})");
}

TEST(RegisterDesktopProject, refusals_name_the_field_and_write_nothing) {
    TempWorkspace workspace;
    auto attempt = [&](std::string path, std::string remote, std::optional<std::string> mode = {}) {
        auto r = register_desktop_project_for_root(
            *desktop::test::context_for(workspace.root()),
            DesktopProjectRegisterInput{.path = std::move(path),
                                        .remote = std::move(remote),
                                        .clone_mode = mode,
                                        .confirmed = true});
        return r ? std::string() : r.error().message();
    };
    EXPECT_EQ(
        attempt("../outside", "git@h:o/r.git"),
        "invalid command: project registration path `../outside` must stay inside the workspace");
    EXPECT_EQ(
        attempt("/abs", "git@h:o/r.git"),
        "invalid command: project registration path `/abs` must be a non-empty relative path");
    EXPECT_EQ(attempt("web", "https://u:p@h/o.git"),
              "invalid command: project registration remote must not include embedded credentials, "
              "query, or fragment data");
    EXPECT_EQ(attempt("web", "git@h:o/r.git", "shallow"),
              "invalid command: project registration clone mode must be blobless or full");
    EXPECT_FALSE(
        std::filesystem::exists(zorvel::workspace::workspace_manifest_path(workspace.root())));
}

TEST(RegisterDesktopProject, one_project_whatever_way_its_path_is_typed) {
    TempWorkspace workspace;
    std::size_t count = 0;
    for (const char* typed : {"web", "web/", "./web", "./web//"}) {
        auto r = register_desktop_project_for_root(
            *desktop::test::context_for(workspace.root()),
            DesktopProjectRegisterInput{
                .path = typed, .remote = "git@h:o/web.git", .confirmed = true});
        ASSERT_TRUE(r) << typed << ": " << r.error().message();
        EXPECT_EQ(r->path, "web");
        count = r->project_count;
    }
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(zorvel::workspace::load_workspace(workspace.root())->projects.at(0).path, "web");
}

struct Refused {
    std::string name;
    std::string path;
    std::optional<std::string> branch;
    std::string error;
};

class RegistrationRefusal : public testing::TestWithParam<Refused> {};

// What hydration would refuse later is refused at registration, and nothing is written.
TEST_P(RegistrationRefusal, writes_nothing) {
    const auto& c = GetParam();
    TempWorkspace workspace;
    std::filesystem::create_directory_symlink("/tmp", workspace.root() / "out");
    std::filesystem::create_directories(workspace.root() / "real");
    std::filesystem::create_directory_symlink(workspace.root() / "real",
                                              workspace.root() / "inner");
    auto r = register_desktop_project_for_root(
        *desktop::test::context_for(workspace.root()),
        DesktopProjectRegisterInput{
            .path = c.path, .remote = "git@h:o/r.git", .branch = c.branch, .confirmed = true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid command: " + c.error);
    EXPECT_FALSE(
        std::filesystem::exists(zorvel::workspace::workspace_manifest_path(workspace.root())));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs,
    RegistrationRefusal,
    testing::Values(
        Refused{"option_branch", "web", "--orphan", "project branch must not begin with `-`"},
        Refused{"short_option_branch", "web", "-b", "project branch must not begin with `-`"},
        Refused{"link_out_of_the_workspace",
                "out",
                std::nullopt,
                "project registration path goes through a symbolic link"},
        Refused{"below_a_link",
                "out/web",
                std::nullopt,
                "project registration path goes through a symbolic link"},
        Refused{"link_inside_the_workspace",
                "inner",
                std::nullopt,
                "project registration path goes through a symbolic link"},
        Refused{
            "git_folder", "web/.git", std::nullopt, "project path must stay inside the workspace"},
        Refused{"dot_part",
                "web/./app",
                std::nullopt,
                "project registration path must be a plain relative path without empty or `.` "
                "parts"},
        Refused{"option_path", "-web", std::nullopt, "project path must not begin with `-`"}),
    [](const auto& c) { return c.param.name; });

TEST(RepairDesktopProjectRemote, replaces_an_unsafe_remote_and_counts_what_is_left) {
    TempWorkspace workspace;
    const auto root = workspace.root();
    ASSERT_TRUE(zorvel::workspace::init_workspace(root));
    auto manifest = *zorvel::workspace::load_workspace(root);
    manifest.projects.push_back({.path = "api", .remote = "https://bob:pw@example.test/api.git"});
    manifest.projects.push_back({.path = "web"});
    ASSERT_TRUE(zorvel::workspace::save_workspace(root, manifest));

    const auto unregistered = repair_desktop_project_remote_for_root(
        *desktop::test::context_for(root),
        {.path = "nope", .remote = "git@h:o/r.git", .confirmed = true});
    ASSERT_FALSE(unregistered);
    EXPECT_TRUE(events(root, "project_remote_repaired").empty());

    const auto repaired = repair_desktop_project_remote_for_root(
        *desktop::test::context_for(root),
        {.path = "api", .remote = "git@example.test:acme/api.git", .confirmed = true});
    ASSERT_TRUE(repaired) << repaired.error().message();
    EXPECT_TRUE(repaired->had_remote_before);
    EXPECT_TRUE(repaired->unsafe_remote_before);
    EXPECT_EQ(repaired->remaining_unsafe_remote_count, 0u);
    const auto recorded = events(root, "project_remote_repaired");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].detail_json.find("example.test"), std::string::npos);
    EXPECT_EQ(recorded[0].detail_json.find("bob"), std::string::npos);

    const auto fresh = repair_desktop_project_remote_for_root(
        *desktop::test::context_for(root),
        {.path = "web", .remote = "git@example.test:acme/web.git", .confirmed = true});
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->had_remote_before);
    EXPECT_EQ(zorvel::json::dump_compact(to_json(*fresh)).find("acme"), std::string::npos);
}

} // namespace
} // namespace larkspan::desktop::projects
