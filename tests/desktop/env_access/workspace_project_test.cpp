// The project folder a desktop command works on: checked by the core's resolver before
// anything looks at the disk through it.
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <larkspan/desktop/page_inputs/workspace_project.hpp>

namespace larkspan::desktop {
namespace {

namespace fs = std::filesystem;

// One project name that must be refused, with the error expected for it.
struct WorkspaceProjectCase {
    std::string name;
    std::string project; // `{outside}` stands for a folder beside the workspace
    // The default suits names refused for how they are written or for what they point to. Links
    // that lead out of the workspace name `PathOutsideRoot` instead.
    zorvel::ErrorKind kind = zorvel::ErrorKind::InvalidCommand;
    // When left empty, only the kind of error is checked.
    std::string said{}; // the whole message, when it is pinned
};

// `app` (a project holding a `.git` folder), `linked` (a link out of the workspace),
// `into_git` (a link into `app/.git`), `dangling` (a link to nothing) and `bare` (a git
// directory under another name).
class WorkspaceProject : public ::testing::TestWithParam<WorkspaceProjectCase> {
protected:
    void SetUp() override {
        root_.write("app/.git/HEAD", "ref: refs/heads/main\n");
        // This gives the outside folder exactly one entry, which the test counts later. It also
        // makes `linked/app` a real folder, so that case cannot be refused merely for being
        // absent.
        outside_.write("app/.keep", "");
        fs::create_directory_symlink(outside_.path(), root_.path() / "linked");
        fs::create_directory_symlink(root_.path() / "app" / ".git", root_.path() / "into_git");
        // The target is never created, so the link exists while the folder behind it does not.
        fs::create_directory_symlink(root_.path() / "nowhere", root_.path() / "dangling");
        // `HEAD`, `objects` and `refs` together are what marks a git directory, so this one must
        // be recognised by its contents and not by its name.
        root_.write("bare/HEAD", "ref: refs/heads/main\n");
        fs::create_directories(root_.path() / "bare" / "objects");
        fs::create_directories(root_.path() / "bare" / "refs");
    }

    zorvel::test::TempDir root_;
    zorvel::test::TempDir outside_;
};

TEST_P(WorkspaceProject, is_refused_and_nothing_is_created) {
    const auto& c = GetParam();
    std::string project = c.project;
    // The outside folder gets its path only when the fixture is built, after the cases are listed,
    // so the placeholder is filled in here. The 9 is the length of `{outside}`.
    if (const auto at = project.find("{outside}"); at != std::string::npos)
        project.replace(at, 9, outside_.path().string());
    const auto result = desktop_workspace_project(root_.path(), project, "env setup project path");
    // The label is read only if the assertion fails, which means the result does hold a project,
    // so the dereference is valid.
    ASSERT_FALSE(result) << result->label;
    EXPECT_EQ(result.error().kind(), c.kind) << result.error().message();
    if (!c.said.empty()) {
        EXPECT_EQ(result.error().message(), c.said);
    }
    EXPECT_FALSE(fs::exists(root_.path() / ".zorvel"));
    // The count must still be the single `app` entry from the setup, so nothing was created
    // through the link either.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_.path()), fs::directory_iterator()), 1);
}

// Several cases come in pairs that reach the same place by different routes. `app/.git` names the
// git folder openly, while `into_git` shows it only once the link is followed. `../x` and the
// absolute path are invalid as written, whereas `linked` reads as an ordinary name and fails on
// where it leads. A dangling link is reported in the same words as a missing folder.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    WorkspaceProject,
    ::testing::Values(WorkspaceProjectCase{"link_out", "linked/app", zorvel::ErrorKind::PathOutsideRoot},
                      WorkspaceProjectCase{"link_out_itself", "linked", zorvel::ErrorKind::PathOutsideRoot},
                      WorkspaceProjectCase{"parent", "../x"},
                      WorkspaceProjectCase{"absolute_outside", "{outside}/app"},
                      WorkspaceProjectCase{"line_feed", "app\nx"},
                      WorkspaceProjectCase{"git_component", "app/.git"},
                      WorkspaceProjectCase{"link_into_git",
                           "into_git",
                           zorvel::ErrorKind::InvalidCommand,
                           "invalid command: project `into_git` resolves into a `.git` folder; "
                           "name a project directory instead"},
                      WorkspaceProjectCase{"git_directory",
                           "bare",
                           zorvel::ErrorKind::InvalidCommand,
                           "invalid command: project `bare` is a git directory; name a project "
                           "directory instead"},
                      WorkspaceProjectCase{"dangling_link",
                           "dangling",
                           zorvel::ErrorKind::InvalidCommand,
                           "invalid command: env setup project `dangling` does not exist"},
                      WorkspaceProjectCase{"missing",
                           "nothere",
                           zorvel::ErrorKind::InvalidCommand,
                           "invalid command: env setup project `nothere` does not exist"}),
    [](const auto& c) { return c.param.name; });

// The accepted case, showing how typed text is tidied: ` apps\web ` loses its outer spaces and its
// backslash becomes a slash. The label is that relative form, and the directory is the same path
// under the root.
TEST(WorkspaceProjectValid, a_project_inside_is_its_folder_and_label) {
    zorvel::test::TempDir root;
    root.write("apps/web/package.json", "{}");
    const auto result =
        desktop_workspace_project(root.path(), std::string(" apps\\web "), "project path");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->directory, root.path() / "apps" / "web");
    EXPECT_EQ(result->label, "apps/web");
}

} // namespace
} // namespace larkspan::desktop
