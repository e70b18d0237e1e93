// Every config file mise itself reads: detection counts it (a mise project never reads
// ready without mise) and the probes refuse a tool it gives by a local path.
#include <zorvel/setup/mise_files.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/version_probe.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/fake_tools.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

namespace zorvel::setup {
namespace {

namespace fs = std::filesystem;

struct MiseFileCase {
    std::string file;
    bool detected = true; // environment files count only for the environments selected
};

std::ostream& operator<<(std::ostream& out, const MiseFileCase& c) {
    return out << c.file;
}

class MiseFile : public testing::TestWithParam<MiseFileCase> {};

// A Phoenix app pinning its tools in the file, on a machine with neither mise nor node.
TEST_P(MiseFile, makes_a_mise_project_need_mise_and_its_tools) {
    zorvel::test::TempDir project;
    project.write(GetParam().file,
                  "[env]\nMIX_ENV = \"dev\"\n\n[tools]\nelixir = \"1.17.3-otp-27\"\n"
                  "erlang = \"27.1\"\nnode = \"24\"\n");
    zorvel::test::TempDir bin;
    const SetupReport report = detect_setup_with_paths(project.path(), {bin.path()});
    const auto has_check = [&](std::string_view name) {
        return std::any_of(report.tool_checks.begin(),
                           report.tool_checks.end(),
                           [&](const SetupToolCheck& check) { return check.name == name; });
    };
    if (!GetParam().detected) {
        EXPECT_FALSE(has_check("mise"));
        return;
    }
    ASSERT_TRUE(has_check("mise")) << to_json(report).dump();
    ASSERT_TRUE(has_check("node"));
    for (const SetupToolCheck& check : report.tool_checks) {
        if (check.name != "node")
            continue;
        ASSERT_EQ(check.version_requirements.size(), 1u);
        EXPECT_EQ(check.version_requirements[0].requirement, "24");
        EXPECT_EQ(check.version_requirements[0].source, GetParam().file);
    }
    EXPECT_FALSE(report.machine_ready);
    EXPECT_NE(report.readiness_state, "ready");
}

TEST_P(MiseFile, keeps_the_probe_from_running_a_tool_given_by_a_local_path) {
    zorvel::test::TempDir ws;
    zorvel::test::TempDir outside;
    ws.write(".zorvel/workspace.yaml", "schema_version: 1\n");
    const fs::path project = ws.path() / "app";
    const fs::path mark = outside.path() / "ran";
    ws.write("app/" + GetParam().file, "[tools]\nnode = \"path:./evil\"\n");
    zorvel::test::TempDir bin;
    setup::test::write_fake_tool(bin, "node", "touch '" + mark.string() + "'\necho v24.0.0\n");
    const auto outcome = run_version_command(project, "node", {bin.path()});
    EXPECT_EQ(outcome.status, VersionCommandStatus::Refused) << outcome.reason;
    EXPECT_NE(outcome.reason.find(GetParam().file), std::string::npos) << outcome.reason;
    EXPECT_FALSE(fs::exists(mark));
}

INSTANTIATE_TEST_SUITE_P(Names,
                         MiseFile,
                         testing::Values(MiseFileCase{"mise.toml"},
                                         MiseFileCase{".mise.toml"},
                                         MiseFileCase{".config/mise.toml"},
                                         MiseFileCase{".config/mise/config.toml"},
                                         MiseFileCase{"mise/config.toml"},
                                         MiseFileCase{".mise/config.toml"},
                                         MiseFileCase{"mise.local.toml"},
                                         MiseFileCase{".mise.local.toml"},
                                         MiseFileCase{".config/mise/config.local.toml"},
                                         MiseFileCase{".rtx.toml"},
                                         MiseFileCase{".config/mise/conf.d/tools.toml"},
                                         MiseFileCase{"mise.staging.toml", false},
                                         MiseFileCase{".mise/config.ci.local.toml", false}),
                         [](const auto& c) {
                             std::string name = c.param.file;
                             std::replace_if(
                                 name.begin(),
                                 name.end(),
                                 [](char ch) {
                                     return !std::isalnum(static_cast<unsigned char>(ch));
                                 },
                                 '_');
                             return "f" + name;
                         });

struct PlainVersionCase {
    std::string version;
    bool plain;
};

TEST(MiseVersion, is_plain_only_for_versions_and_aliases) {
    for (const auto& c : std::vector<PlainVersionCase>{{"24", true},
                                                       {"1.17.3-otp-27", true},
                                                       {"lts", true},
                                                       {"prefix:20", true},
                                                       {"sub-1:lts", true},
                                                       {"system", true},
                                                       {"path:./evil", false},
                                                       {"ref:main", false},
                                                       {"~/.nodes/14", false},
                                                       {"https://x.example/n.tgz", false},
                                                       {"sub-x:1", false},
                                                       {"", false}}) {
        EXPECT_EQ(is_plain_mise_version(c.version), c.plain) << c.version;
    }
}

TEST(MiseFiles, look_in_a_folder_above_the_project_inside_the_workspace) {
    zorvel::test::TempDir ws;
    zorvel::test::TempDir outside;
    ws.write(".zorvel/workspace.yaml", "schema_version: 1\n");
    ws.write("group/mise.toml", "[tools]\nnode = \"ref:main\"\n");
    std::filesystem::create_directories(ws.path() / "group" / "app");
    const fs::path mark = outside.path() / "ran";
    zorvel::test::TempDir bin;
    setup::test::write_fake_tool(bin, "node", "touch '" + mark.string() + "'\necho v24.0.0\n");
    const auto outcome = run_version_command(ws.path() / "group" / "app", "node", {bin.path()});
    EXPECT_EQ(outcome.status, VersionCommandStatus::Refused);
    EXPECT_NE(outcome.reason.find("../mise.toml"), std::string::npos) << outcome.reason;
    EXPECT_FALSE(fs::exists(mark));
}

} // namespace
} // namespace zorvel::setup
