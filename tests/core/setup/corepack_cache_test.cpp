// A package manager pinned by packageManager and reached through Corepack counts only when
// Corepack already holds the pinned release: every answer that speaks of the tool agrees.
#include <zorvel/setup/bootstrap.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/verify.hpp>
#include <zorvel/test/fake_tools.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvel::setup {
namespace {

namespace fs = std::filesystem;

struct CorepackCacheCase {
    std::string name;
    std::string cached{};    // the release folder under COREPACK_HOME, empty for none
    bool shim = false;       // `pnpm` on PATH is a link into Corepack's folder, no `corepack`
    bool standalone = false; // `pnpm` on PATH is its own install, no `corepack`
    bool available = false;
};

class CorepackPin : public testing::TestWithParam<CorepackCacheCase> {};

TEST_P(CorepackPin, is_unavailable_in_every_answer_until_corepack_holds_the_release) {
    const CorepackCacheCase& c = GetParam();
    zorvel::test::TempDir project;
    project.write("package.json", R"({"name": "x", "packageManager": "pnpm@10.34.5"})");
    project.write("pnpm-lock.yaml", "lockfileVersion: '9.0'\n");
    project.write(".node-version", "22.1.0\n");
    zorvel::test::TempDir home;
    if (!c.cached.empty())
        fs::create_directories(home.path() / c.cached);
    const test::ScopedVariable corepack_home("COREPACK_HOME", home.path().string());

    zorvel::test::TempDir tools;
    test::write_fake_tool(tools, "node", "echo v22.1.0\n");
    zorvel::test::TempDir corepack_dir;
    if (c.shim) {
        test::write_fake_tool(corepack_dir, "corepack/shims/pnpm", "echo 10.34.5\n");
        fs::create_symlink(corepack_dir.path() / "corepack/shims/pnpm", tools.path() / "pnpm");
    } else if (c.standalone) {
        test::write_fake_tool(tools, "pnpm", "echo 10.34.5\n");
    } else {
        test::write_fake_tool(tools, "corepack", "echo 10.34.5\n");
    }
    const std::vector<fs::path> path{tools.path()};

    const SetupReport report = detect_setup_with_paths(project.path(), path);
    const auto pnpm =
        std::find_if(report.tool_checks.begin(),
                     report.tool_checks.end(),
                     [](const SetupToolCheck& check) { return check.name == "pnpm"; });
    ASSERT_NE(pnpm, report.tool_checks.end());
    EXPECT_EQ(pnpm->available, c.available) << pnpm->message;
    EXPECT_EQ(report.machine_ready, c.available);
    EXPECT_EQ(report.readiness_state == "ready", c.available) << report.readiness_headline;

    const auto plan = setup_bootstrap_plan_with_paths(project.path(), std::nullopt, path);
    const bool listed = std::any_of(
        plan.tools.begin(), plan.tools.end(), [](const auto& tool) { return tool.name == "pnpm"; });
    EXPECT_EQ(listed, !c.available);
    EXPECT_EQ(plan.status == "ready", c.available);

    const auto verified = verify_setup_versions_with_paths(project.path(), path);
    for (const auto& check : verified.checks) {
        if (check.tool != "pnpm")
            continue;
        if (c.available) {
            EXPECT_EQ(check.status, "match") << check.message;
        } else {
            EXPECT_EQ(check.status, "unavailable");
            EXPECT_EQ(check.message,
                      "Corepack has not downloaded the package manager version the project pins");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Setup,
    CorepackPin,
    testing::Values(CorepackCacheCase{.name = "not_downloaded"},
                    CorepackCacheCase{.name = "another_release_downloaded", .cached = "v1/pnpm/9.1.0"},
                    CorepackCacheCase{.name = "downloaded", .cached = "v1/pnpm/10.34.5", .available = true},
                    CorepackCacheCase{.name = "downloaded_by_an_older_corepack",
                         .cached = "pnpm/10.34.5",
                         .available = true},
                    CorepackCacheCase{.name = "a_shim_of_corepack_not_downloaded", .shim = true},
                    CorepackCacheCase{.name = "its_own_install", .standalone = true, .available = true}),
    [](const testing::TestParamInfo<CorepackCacheCase>& param) { return param.param.name; });

} // namespace
} // namespace zorvel::setup
