// One small project per common ecosystem, on a machine without its toolchain and then with a
// matching fake one: nothing reads ready that was not checked, every pin nothing compares is
// named, and no project is told to add version files it has.
#include <zorvel/setup/bootstrap.hpp>
#include <zorvel/setup/ecosystem_files.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/verify.hpp>
#include <zorvel/test/fake_tools.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace zorvel::setup {
namespace {

using Strings = std::vector<std::string>;

// One row of the parameterised suite. The files are written into an empty project directory and
// the tools become fake commands. An empty `unchecked` is what makes the test expect "ready" once
// the tools exist; a single note turns that into "not_checked".
struct EcosystemCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    Strings tools;     // the matching toolchain's commands
    // Compared with `==` against the reports' lists, so a missing, extra, repeated or reordered
    // note fails the row. The scala_sbt row, for instance, must list `build.sbt` before
    // `project/build.properties`.
    Strings unchecked; // the notes of what no check compares, in file order
};

// Builds the full sentence that the reports are compared with, so rewording it in the library
// means rewording it here. `unread("Gemfile", "Ruby")` gives "`Gemfile`: the Ruby version it pins
// is not checked by Larkspan". The mise row passes "`erlang`" with its own backticks, because the
// note quotes the key from the file.
std::string unread(const std::string& file, const std::string& what) {
    return "`" + file + "`: the " + what + " version it pins is not checked by Larkspan";
}

// The other kind of note, for a file whose whole ecosystem is not read. It claims no pinned
// version, only that the needed toolchain was not checked, so it also suits files that pin
// nothing, such as `rebar.config`.
std::string not_read(const std::string& file, const std::string& ecosystem) {
    return "`" + file + "`: Larkspan does not read " + ecosystem
           + " files; the toolchain it needs is not checked";
}

// GoogleTest builds a new fixture object for each row, so no row sees another's files or commands.
// The project and the fake commands live in separate directories, which lets a test choose whether
// the commands can be found simply by passing or leaving out the tools directory.
class Ecosystem : public testing::TestWithParam<EcosystemCase> {
protected:
    // The fake commands are already on disk when the test body starts. The first half of the test
    // still sees none of them, because it passes an empty search path.
    void SetUp() override {
        for (const auto& [file, text] : GetParam().files)
            project_.write(file, text);
        for (const auto& tool : GetParam().tools)
            test::write_fake_tool(tools_, tool);
    }

    zorvel::test::TempDir project_;
    zorvel::test::TempDir tools_;
};

// Matches on the action's code alone, so the wording of an action can change without affecting
// these tests.
bool has_action(const SetupReport& report, const std::string& code) {
    return std::any_of(report.repair_actions.begin(),
                       report.repair_actions.end(),
                       [&](const SetupRepairAction& action) { return action.code == code; });
}

TEST_P(Ecosystem, reads_ready_only_where_its_tools_were_checked_and_names_every_unread_pin) {
    const EcosystemCase& c = GetParam();

    // Without the toolchain: nothing is ready, and no advice to add metadata it has.
    const SetupReport bare = detect_setup_with_paths(project_.path(), {});
    // The exact readiness value is left open for the bare machine, while `machine_state` below
    // must be "missing": a missing tool outranks the unread pins, even in rows that have some.
    EXPECT_NE(bare.readiness_state, "ready");
    EXPECT_EQ(bare.machine_state, "missing");
    EXPECT_FALSE(bare.machine_ready);
    EXPECT_GT(bare.tool_unavailable_count, 0u);
    EXPECT_FALSE(has_action(bare, "add_toolchain_metadata"));
    EXPECT_FALSE(has_action(bare, "add_setup_manifest"));
    // The same notes are expected here as with the tools present, since they depend on what the
    // project's files contain and not on what is installed.
    EXPECT_EQ(bare.not_checked, c.unchecked);
    // The bootstrap plan is held to the same rule as the report: it must not call a project ready
    // that the report does not.
    EXPECT_NE(setup_bootstrap_plan_with_paths(project_.path(), std::nullopt, {}).status, "ready");

    // With it: ready where nothing else is pinned; otherwise not checked, naming the pins.
    const std::vector<std::filesystem::path> path{tools_.path()};
    const SetupReport tooled = detect_setup_with_paths(project_.path(), path);
    EXPECT_EQ(tooled.tool_unavailable_count, 0u);
    // The streamed `front()` is evaluated only when the expectation fails, which is exactly when
    // the list has a first element.
    EXPECT_TRUE(tooled.issues.empty()) << tooled.issues.front().message;
    EXPECT_EQ(tooled.not_checked, c.unchecked);
    // The one value the state fields and the plan must all agree on. The go_workspace row has no
    // notes and expects "ready"; the bazel row has one, for `.bazelversion`, and expects
    // "not_checked" although its tool was found.
    const std::string expected = c.unchecked.empty() ? "ready" : "not_checked";
    EXPECT_EQ(tooled.machine_state, expected);
    EXPECT_EQ(tooled.status, expected);
    EXPECT_EQ(tooled.readiness_state, expected);
    EXPECT_EQ(tooled.machine_ready, c.unchecked.empty());
    EXPECT_EQ(tooled.ready, c.unchecked.empty());
    const auto plan = setup_bootstrap_plan_with_paths(project_.path(), std::nullopt, path);
    EXPECT_EQ(plan.status, expected);
    EXPECT_EQ(plan.not_checked, c.unchecked);

    // Verification names the same pins instead of counting nothing.
    const SetupVersionVerifyReport verified =
        verify_setup_versions_with_paths(project_.path(), path);
    // Gathers only the messages of checks left at "not_checked", in the order verification gives
    // them, and ignores checks with another status. A row without pins such as deno must therefore
    // end with an empty list.
    Strings named;
    for (const auto& check : verified.checks) {
        if (check.status == "not_checked")
            named.push_back(check.message);
    }
    EXPECT_EQ(named, c.unchecked);
}

// Each row becomes its own test, named by the lambda at the end, so a row's name must be unique
// and use only letters, digits and underscores. Some rows show that notes are given per pin: the
// Ruby row pins 3.3.0 in both files but expects a note for `Gemfile` alone, and the mise row
// expects one for `erlang` but none for `elixir`.
INSTANTIATE_TEST_SUITE_P(
    Setup,
    Ecosystem,
    testing::Values(
        EcosystemCase{.name = "ruby_bundler",
             .files = {{"Gemfile", "source 'https://rubygems.org'\n"},
                       {"Gemfile.lock", "GEM\n  specs:\n"}},
             .tools = {"bundle"},
             .unchecked = {}},
        EcosystemCase{.name = "ruby_pinned_in_gemfile_and_version_file",
             .files = {{"Gemfile", "source 'https://rubygems.org'\nruby \"3.3.0\"\n"},
                       {".ruby-version", "3.3.0\n"}},
             .tools = {"bundle", "ruby"},
             .unchecked = {unread("Gemfile", "Ruby")}},
        EcosystemCase{.name = "go_module_with_toolchain",
             .files = {{"go.mod", "module x\n\ngo 1.22\ntoolchain go1.22.1\n"}},
             .tools = {"go"},
             .unchecked = {}},
        EcosystemCase{.name = "dotnet_global_json",
             .files = {{"global.json", R"({"sdk": {"version": "8.0.100"}})"}},
             .tools = {"dotnet"},
             .unchecked = {unread("global.json", ".NET SDK")}},
        EcosystemCase{.name = "kotlin_gradle_wrapper",
             .files = {{"build.gradle.kts", "plugins {}\n"},
                       {"gradlew", "#!/bin/sh\n"},
                       {"gradle/wrapper/gradle-wrapper.properties", "distributionUrl=x\n"}},
             .tools = {"java"},
             .unchecked = {unread("gradle/wrapper/gradle-wrapper.properties", "Gradle")}},
        EcosystemCase{.name = "java_maven",
             .files = {{"pom.xml", "<project/>\n"}},
             .tools = {"java"},
             .unchecked = {}},
        EcosystemCase{.name = "go_workspace",
             .files = {{"go.work", "use ./a\n"}},
             .tools = {"go"},
             .unchecked = {}},
        EcosystemCase{.name = "bazel",
             .files = {{".bazelversion", "7.1.0\n"}, {"MODULE.bazel", "module(name = \"x\")\n"}},
             .tools = {"bazel"},
             .unchecked = {unread(".bazelversion", "Bazel")}},
        EcosystemCase{.name = "elixir_mix",
             .files = {{"mix.exs", "defmodule X.MixProject do\nend\n"}, {"mix.lock", "%{}\n"}},
             .tools = {"mix"},
             .unchecked = {}},
        EcosystemCase{.name = "deno", .files = {{"deno.json", "{}\n"}}, .tools = {"deno"}, .unchecked = {}},
        EcosystemCase{.name = "bun_version_file",
             .files = {{".bun-version", "1.1.0\n"}},
             .tools = {"bun"},
             .unchecked = {unread(".bun-version", "Bun")}},
        EcosystemCase{.name = "php_composer",
             .files = {{"composer.json", "{}\n"}, {"composer.lock", "{}\n"}},
             .tools = {"composer"},
             .unchecked = {}},
        EcosystemCase{.name = "terraform",
             .files = {{".terraform-version", "1.7.0\n"}, {".terraform.lock.hcl", "\n"}},
             .tools = {"terraform"},
             .unchecked = {unread(".terraform-version", "Terraform")}},
        EcosystemCase{.name = "dart_pub",
             .files = {{"pubspec.yaml", "name: x\n"}, {"pubspec.lock", "packages: {}\n"}},
             .tools = {"dart"},
             .unchecked = {}},
        EcosystemCase{.name = "phoenix_pinned_in_mise",
             .files = {{"mise.toml", "[tools]\nerlang = \"27.1\"\nelixir = \"1.17.3\"\n"},
                       {"mix.exs", "defmodule X.MixProject do\nend\n"}},
             .tools = {"mise", "mix"},
             .unchecked = {unread("mise.toml", "`erlang`")}},
        EcosystemCase{.name = "swift_package_beside_a_met_nvmrc",
             .files = {{"Package.swift", "// swift-tools-version:5.9\nimport PackageDescription\n"},
                       {".nvmrc", "22\n"}},
             .tools = {"swift", "node"},
             .unchecked = {not_read("Package.swift", "Swift")}},
        EcosystemCase{.name = "haskell_stack",
             .files = {{"stack.yaml", "resolver: lts-22.7\npackages:\n- .\n"}},
             .tools = {"stack"},
             .unchecked = {not_read("stack.yaml", "Haskell Stack")}},
        EcosystemCase{.name = "cpp_vcpkg_and_conan",
             .files = {{"vcpkg.json", R"({"name":"app","dependencies":["fmt"]})"},
                       {"conanfile.txt", "[requires]\nzlib/1.3\n"}},
             .tools = {"vcpkg", "conan"},
             .unchecked = {not_read("vcpkg.json", "vcpkg"), not_read("conanfile.txt", "Conan")}},
        EcosystemCase{.name = "zig",
             .files = {{"build.zig.zon",
                        ".{ .name = \"app\", .minimum_zig_version = \"0.13.0\" }\n"}},
             .tools = {"zig"},
             .unchecked = {not_read("build.zig.zon", "Zig")}},
        EcosystemCase{.name = "scala_sbt",
             .files = {{"build.sbt", "scalaVersion := \"3.4.0\"\n"},
                       {"project/build.properties", "sbt.version=1.9.9\n"}},
             .tools = {"sbt"},
             .unchecked = {not_read("build.sbt", "sbt"),
                           not_read("project/build.properties", "sbt")}},
        EcosystemCase{.name = "julia",
             .files = {{"Manifest.toml", "julia_version = \"1.10.2\"\n"}},
             .tools = {"julia"},
             .unchecked = {not_read("Manifest.toml", "Julia")}},
        EcosystemCase{.name = "r_renv",
             .files = {{"renv.lock", R"({"R":{"Version":"4.3.2"}})"}},
             .tools = {"R"},
             .unchecked = {not_read("renv.lock", "R")}},
        EcosystemCase{.name = "erlang_rebar",
             .files = {{"rebar.config", "{erl_opts, [debug_info]}.\n"}},
             .tools = {"rebar3"},
             .unchecked = {not_read("rebar.config", "Erlang")}}),
    [](const testing::TestParamInfo<EcosystemCase>& param) { return param.param.name; });

// A project whose attributes send paths through the LFS filter needs git-lfs: without it
// the files read as pointers.
TEST(GitLfs, is_named_as_needed_where_the_attributes_use_its_filter) {
    struct Row {
        const char* attributes;
        bool needed;
    };

    // The first row really sets the filter. The second mentions it only in a comment line, and the
    // third uses a filter whose name merely begins with `lfs`, so neither a plain text search nor
    // a prefix match would pass.
    for (const Row& row : {Row{"*.onnx filter=lfs diff=lfs merge=lfs -text\n", true},
                           Row{"# *.onnx filter=lfs\n*.txt text\n", false},
                           Row{"*.bin filter=lfsx\n", false}}) {
        // Both directories are created anew in each pass; otherwise the `git-lfs` command written
        // at the end of one row would already be there for the next.
        zorvel::test::TempDir project;
        // With the `deno` command present this project is otherwise ready, so `machine_ready`
        // turns on the LFS need alone.
        project.write("deno.json", "{}\n");
        project.write(".gitattributes", row.attributes);
        zorvel::test::TempDir tools;
        test::write_fake_tool(tools, "deno");
        const SetupReport without = detect_setup_with_paths(project.path(), {tools.path()});
        const auto lfs =
            std::find_if(without.tool_checks.begin(),
                         without.tool_checks.end(),
                         [](const SetupToolCheck& check) { return check.name == "git_lfs"; });
        // Where the filter is not used, the check must be absent altogether, not present and
        // passed.
        EXPECT_EQ(lfs != without.tool_checks.end(), row.needed) << row.attributes;
        EXPECT_EQ(without.machine_ready, !row.needed) << row.attributes;
        test::write_fake_tool(tools, "git-lfs");
        // Detection is run again because the first report was taken before `git-lfs` existed. This
        // holds for all three rows: having the command when it is not needed does no harm.
        EXPECT_TRUE(detect_setup_with_paths(project.path(), {tools.path()}).machine_ready);
    }
}

// A build file of an ecosystem not read counts wherever the repository keeps it: a React
// Native app's `ios/Package.swift` makes it not checked beside a met `.nvmrc`.
TEST(UnreadEcosystem, is_named_at_any_depth_of_the_repository) {
    const zorvel::test::GitRepo repo("app");
    repo.write(".nvmrc", "22\n");
    repo.write("ios/Package.swift", "// swift-tools-version:5.9\n");
    repo.write("native/zig/build.zig.zon", ".{ .name = \"n\" }\n");
    // Holds the name of a build file as its text. It must add no note, since files are recognised
    // by their own name and not by their content.
    repo.write("docs/notes.txt", "Package.swift\n");
    repo.commit_all("app");
    zorvel::test::TempDir tools;
    // Prints a version that meets the `22` in `.nvmrc`, which leaves the two nested build files as
    // the reason the project is not ready.
    test::write_fake_tool(tools, "node", "echo v22.1.0\n");
    const SetupReport report = detect_setup_with_paths(repo.path(), {tools.path()});
    EXPECT_EQ(report.not_checked,
              (Strings{not_read("ios/Package.swift", "Swift"),
                       not_read("native/zig/build.zig.zon", "Zig")}));
    EXPECT_NE(report.readiness_state, "ready");
    EXPECT_FALSE(report.ready);
    EXPECT_FALSE(has_action(report, "add_toolchain_metadata"));
}

// git reads attributes from every folder and from the repository's own `info/attributes`:
// any of them sending paths through LFS needs git-lfs, named by the file that says so.
TEST(GitLfs, is_needed_where_any_attributes_file_git_reads_uses_its_filter) {
    struct Row {
        const char* file;     // where the filter is set
        bool committed;       // an attributes file below the top counts once git tracks it
        const char* required; // what the check names; empty when not needed
    };

    // The second row is not committed because git never tracks what lies inside `.git`, yet it
    // counts. The last row is an ordinary nested file left untracked, so it must not.
    for (const Row& row : {Row{"models/.gitattributes", true, "models/.gitattributes"},
                           Row{".git/info/attributes", false, ".git/info/attributes"},
                           Row{"a/b/.gitattributes", true, "a/b/.gitattributes"},
                           Row{"notes/.gitattributes", false, ""}}) {
        const zorvel::test::GitRepo repo("lfs");
        repo.write("deno.json", "{}\n");
        repo.write(row.file, "*.onnx filter=lfs diff=lfs merge=lfs -text\n");
        if (row.committed)
            repo.commit_all("models");
        zorvel::test::TempDir tools;
        test::write_fake_tool(tools, "deno");
        const SetupReport report = detect_setup_with_paths(repo.path(), {tools.path()});
        const auto lfs =
            std::find_if(report.tool_checks.begin(),
                         report.tool_checks.end(),
                         [](const SetupToolCheck& check) { return check.name == "git_lfs"; });
        if (std::string(row.required).empty()) {
            EXPECT_EQ(lfs, report.tool_checks.end()) << row.file;
            // Ends the pass here, since `lfs` is the end iterator and the lines below dereference
            // it.
            continue;
        }
        // An ASSERT and not an EXPECT, because the next line reads through the iterator. A failure
        // leaves the whole test, so later rows are not run.
        ASSERT_NE(lfs, report.tool_checks.end()) << row.file;
        EXPECT_EQ(lfs->required_by, Strings{row.required});
        // No `git-lfs` command is ever written in this test, so a project that needs it cannot be
        // ready.
        EXPECT_FALSE(report.machine_ready);
    }
}

// One listing answers both checks: past the few unread files it names, an attributes file
// later in git's order still sends paths through LFS.
TEST(TrackedSetupFiles, both_checks_read_the_whole_listing) {
    const zorvel::test::GitRepo repo("many");
    repo.write("deno.json", "{}\n");
    Strings named;
    // Makes 25 files, `m10` to `m34`. Two-digit numbers keep git's alphabetical order equal to the
    // loop's order; starting at 1 would put `m10` before `m2` and break the comparison of the
    // notes.
    for (int i = 10; i < 35; ++i) {
        const std::string file = "m" + std::to_string(i) + "/Package.swift";
        repo.write(file, "// swift-tools-version:5.9\n");
        // Only the first 20 files, `m10` to `m29`, are expected to be named; `m30` to `m34` lie
        // past the limit.
        if (named.size() < 20)
            named.push_back(not_read(file, "Swift"));
    }
    // `zz` sorts after every `m` folder, so a listing cut short at the twentieth unread file would
    // never reach this one.
    repo.write("zz/.gitattributes", "*.onnx filter=lfs diff=lfs merge=lfs -text\n");
    repo.commit_all("many");
    zorvel::test::TempDir tools;
    test::write_fake_tool(tools, "deno");
    git::Scope scope(repo.path());
    const TrackedSetupFiles tracked = tracked_setup_files(scope, repo.path());
    EXPECT_EQ(tracked.nested_unread.size(), 20U);
    // These are the places to look, not proof of the filter: `.git/info/attributes` is listed
    // although the test never writes it, and the check below is required by the `zz` file alone.
    EXPECT_EQ(tracked.attributes, (Strings{"zz/.gitattributes", ".git/info/attributes"}));
    const SetupReport report = detect_setup_with_paths(scope, repo.path(), {tools.path()});
    // Compares the whole list, so the five files past the limit must not add a note of any kind.
    EXPECT_EQ(report.not_checked, named);
    const auto lfs =
        std::find_if(report.tool_checks.begin(),
                     report.tool_checks.end(),
                     [](const SetupToolCheck& check) { return check.name == "git_lfs"; });
    ASSERT_NE(lfs, report.tool_checks.end());
    EXPECT_EQ(lfs->required_by, Strings{"zz/.gitattributes"});
}

// Where git does not list them (it is not run in a repository whose own config sets a key
// that is not data), the files below the top are unknown: never read as none, never ready.
TEST(TrackedSetupFiles, an_unlisted_repository_reads_not_checked) {
    const zorvel::test::GitRepo repo("proxy");
    repo.write(".nvmrc", "22\n");
    repo.write("ios/Package.swift", "// swift-tools-version:5.9\n");
    repo.commit_all("app");
    // Set after the commit, so the nested build file is already tracked and an empty result cannot
    // mean that there was nothing to list.
    repo.git({"config", "http.proxy", "http://127.0.0.1:9"});
    zorvel::test::TempDir tools;
    test::write_fake_tool(tools, "node", "echo v22.1.0\n");
    git::Scope scope(repo.path());
    const TrackedSetupFiles tracked = tracked_setup_files(scope, repo.path());
    // Must hold before going on, because `unlisted` is dereferenced below.
    ASSERT_TRUE(tracked.unlisted);
    // Empty here just as it would be for a repository without such files; `unlisted` is what tells
    // the two cases apart, so a caller has to look at both.
    EXPECT_TRUE(tracked.nested_unread.empty());
    const SetupReport report = detect_setup_with_paths(scope, repo.path(), {tools.path()});
    // The reason for the failed listing is itself the only note. `ios/Package.swift` is not named,
    // since its presence is not known.
    EXPECT_EQ(report.not_checked, Strings{*tracked.unlisted});
    EXPECT_FALSE(report.ready);
    EXPECT_NE(report.machine_state, "ready");
}

} // namespace
} // namespace zorvel::setup
