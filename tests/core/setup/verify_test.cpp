/*
 * Pits the version pins found in project files against the versions that tools print, and checks
 * the JSON form and the fingerprint of the result. Most tests build a throwaway project and a
 * separate directory of fake shell tools, hand both to verify_setup_versions_with_paths and look
 * at the status of each pin, so the outcome rests on what the fakes print. The matchers for ranges
 * and for pins get tables of their own, without files. One test goes on to show that a
 * verification changes what later detection and bootstrap calls say about the same project. Where
 * it matters how often a tool starts, the fake leaves a mark on disk.
 */
#include <zorvel/setup/bootstrap.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/setup/verify.hpp>
#include <zorvel/setup/version_range.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/sandbox.hpp>
#include <zorvel/test/fake_tools.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::setup {
namespace {

using Strings = std::vector<std::string>;

using setup::test::ScopedRustupHome;

// One project that brings out six different statuses in a single report, one for each tool, so
// that a change to the order in which the statuses are decided shows up as a changed row.
TEST(VerifySetupVersions, gives_each_requirement_its_status) {
    zorvel::test::TempDir project;
    project.write(".nvmrc", "v20.11.0\n");
    project.write(".python-version", "3.1\n");
    project.write("rust-toolchain", "stable\n");
    // `golang` is reported under the tool name `go`. No fake named deno is written, which is what
    // makes its row `unavailable`.
    project.write(".tool-versions", "deno 1.40.0\ngolang 1.22.1\n");
    project.write("package.json", R"({"packageManager": "pnpm@9.1.0"})");
    project.write("pnpm-lock.yaml", "lockfileVersion: '9.0'\n");
    // This go.mod has no `go` line, so it adds no pin. The go row below comes from .tool-versions
    // alone.
    project.write("go.mod", "module x\n");
    zorvel::test::TempDir bin;
    setup::test::write_fake_tool(bin, "node", "echo v20.11.0\n");
    // As plain text 3.1 is a prefix of 3.12.1, but pins are compared by component, and 1 is not
    // 12, so this has to be a mismatch.
    setup::test::write_fake_tool(bin, "python", "echo 'Python 3.12.1'\n");
    // The command succeeds but prints nothing like a version, which must stay apart from a command
    // that fails.
    setup::test::write_fake_tool(bin, "pnpm", "echo ok\n");
    // The output holds the very version that is pinned, yet the exit code 2 decides: the status is
    // `command_failed` and no installed version is reported.
    setup::test::write_fake_tool(bin, "go", "echo 'go version go1.22.1'\nexit 2\n");
    // The mise fake is on the search path but gets no row, because rows come from requirements and
    // not from the tools that happen to be there.
    setup::test::write_fake_tool(bin, "mise", "echo 2024.1.0\n");

    const SetupVersionVerifyReport report =
        verify_setup_versions_with_paths(project.path(), {bin.path()});
    Strings rows;
    // Flattens a check into one line, with `-` for an absent optional, so a failing comparison
    // shows whole rows.
    for (const auto& check : report.checks)
        rows.push_back(check.tool + " " + check.requirement + " " + check.status + " "
                       + check.command.value_or("-") + " " + check.installed_version.value_or("-")
                       + " | " + check.message);
    // The comparison covers the order as well: the rows come out by tool name, whatever the order
    // in which the files above were written.
    EXPECT_EQ(rows,
              (Strings{"deno 1.40.0 unavailable - - | setup tool command was not found on PATH",
                       "go 1.22.1 command_failed go - | tool version command failed",
                       "node v20.11.0 match node 20.11.0 | 20.11.0 matches declared v20.11.0",
                       "pnpm 9.1.0 unparseable pnpm - | tool version command completed but no "
                       "version token was parsed",
                       "python 3.1 mismatch python 3.12.1 | 3.12.1 does not match declared 3.1",
                       "rust stable unsupported_requirement - - | the pin `stable` from "
                       "`rust-toolchain` is not a version or range Larkspan compares; it was "
                       "not checked"}));
    // Only `match` and `mismatch` count as checked. That is node and python here; the other four
    // rows never got as far as a comparison.
    EXPECT_EQ(report.checked_count, 2u);
    EXPECT_EQ(report.mismatch_count, 1u);
    // A direct verification does not go through the stored copy, so it reports no hit and no age.
    EXPECT_FALSE(report.cache_hit);
    EXPECT_EQ(report.cache_age_seconds, std::nullopt);
}

// Each file kind whose pin is read, against a fake toolchain outside the project: a pin
// the installed version meets, one it misses, and one no rule here compares.
struct PinCase {
    std::string name;
    // Also looked for, in backticks, in the message of a pin that could not be compared.
    std::string file;
    std::string text;
    std::string tool; // the fake's name; it prints `output`
    // Put between single quotes in the shell script, so the text itself must not contain one.
    std::string output;
    // Expected of every check in the report, so a file with two pins needs both to end the same
    // way.
    std::string status;
    // How many checks the file gives. It is 2 only for a go.mod that has both a `go` and a
    // `toolchain` line.
    std::size_t pins = 1;
};

class PinTable : public testing::TestWithParam<PinCase> {};

// Runs one row of the table: write the file, write one fake, verify, then compare the number of
// checks, their statuses and the count of those compared.
TEST_P(PinTable, compares_what_it_can_and_names_the_rest) {
    const PinCase& c = GetParam();
    zorvel::test::TempDir project;
    project.write(c.file, c.text);
    zorvel::test::TempDir bin;
    setup::test::write_fake_tool(bin, c.tool, "echo '" + c.output + "'\n");
    const auto report = verify_setup_versions_with_paths(project.path(), {bin.path()});
    // go.mod's `go` and `toolchain` lines are one pin each.
    ASSERT_EQ(report.checks.size(), c.pins) << c.name;
    for (const auto& check : report.checks)
        EXPECT_EQ(check.status, c.status) << check.message;
    // Either all pins of a case were compared or none was. The go.mod cases therefore expect 2, an
    // ordinary match or mismatch 1, and each other status 0.
    EXPECT_EQ(report.checked_count, c.status == "match" || c.status == "mismatch" ? c.pins : 0u);
    if (c.status != "match" && c.status != "mismatch") {
        // A pin that was not compared must tell the user which file it came from. Index 0 exists
        // here, since the size assertion above ends the test unless it equals `pins`, which is at
        // least 1.
        EXPECT_NE(report.checks[0].message.find("`" + c.file + "`"), std::string::npos)
            << report.checks[0].message;
    }
}

const std::string k_node = "v22.1.0";
const std::string k_python = "Python 3.12.1";
// The date and the revision hold digits too; the version to pick out is 3.3.0, which the
// `ruby_version_met` case requires exactly.
const std::string k_ruby = "ruby 3.3.0 (2023-12-25 revision 5124f9ac75) [x86_64-linux]";
const std::string k_java = "openjdk 21.0.2 2024-01-16";
// The manifests as real projects write them (tests/data/manifests holds the whole files).
const std::string k_go_mod = "module example.com/app\n\ngo 1.26.1\n\ntoolchain go1.26.1\n\n"
                             "require golang.org/x/sync v0.10.0\n";
// Holds two version-like strings. `0.1.0` belongs to the app itself, and only the `elixir:` entry
// is a requirement on the toolchain.
const std::string k_mix_exs = "defmodule App.MixProject do\n  use Mix.Project\n\n"
                              "  def project do\n    [\n      app: :app,\n"
                              "      version: \"0.1.0\",\n      elixir: \"~> 1.15\",\n"
                              "      deps: deps()\n    ]\n  end\nend\n";
// The `require-dev` entry asks for php 9 and must not be read: the table expects a single pin, and
// 8.4.1 to meet it.
const std::string k_composer =
    R"({"name":"acme/app","require":{"php":">=8.4","ext-json":"*"},"require-dev":{"php":"9"}})";
// Only the sdk range under `environment` is a pin. The `http` dependency has a range as well but
// must not add a second check.
const std::string k_pubspec = "name: app\nenvironment:\n  sdk: '>=3.12.0 <4.0.0'\n"
                              "dependencies:\n  http: ^1.2.0\n";

// The Erlang line comes first and carries numbers of its own. Were 14.2.5 taken from it, the
// `mix_elixir_met` case would fail, because `~> 1.15` ends below 2.0.
std::string k_mix(const std::string& version) {
    return "Erlang/OTP 26 [erts-14.2.5] [source] [64-bit]\n\nMix " + version
           + " (compiled with Erlang/OTP 26)";
}

// The build date after the version has digits as well, so the version must come from the start of
// the line.
std::string k_php(const std::string& version) {
    return "PHP " + version + " (cli) (built: Nov 21 2024 09:47:11) (NTS)";
}

std::string k_dart(const std::string& version) {
    return "Dart SDK version: " + version + " (stable) on \"linux_x64\"";
}

// The cases go by file kind, mostly as a pin met, one missed and one that cannot be compared. In
// go.mod the pin is a minimum: 1.27.0 meets 1.26.1 and 1.25.4 does not. The Gemfile case supplies
// only `bundle`, whose 2.5.3 is Bundler's own version, so the ruby pin stays `not_checked`. The
// lambda turns `name` into part of the test name, so names must be unique and keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Setup,
    PinTable,
    testing::Values(
        PinCase{"engines_met",
                "package.json",
                R"({"engines": {"node": ">=20"}})",
                "node",
                k_node,
                "match"},
        PinCase{"engines_missed",
                "package.json",
                R"({"engines": {"node": ">=99"}})",
                "node",
                k_node,
                "mismatch"},
        PinCase{"engines_uncomparable",
                "package.json",
                R"({"engines": {"node": "^18 || lts/*"}})",
                "node",
                k_node,
                "unsupported_requirement"},
        PinCase{"requires_python_met",
                "pyproject.toml",
                "[project]\nrequires-python = \">=3.11,<4\"\n",
                "python",
                k_python,
                "match"},
        PinCase{"requires_python_missed",
                "pyproject.toml",
                "[project]\nrequires-python = \">=3.13\"\n",
                "python",
                k_python,
                "mismatch"},
        PinCase{"requires_python_uncomparable",
                "pyproject.toml",
                "[project]\nrequires-python = \"~=3.11.0,!=3.11.2\"\n",
                "python",
                k_python,
                "unsupported_requirement"},
        PinCase{"ruby_version_met", ".ruby-version", "3.3.0\n", "ruby", k_ruby, "match"},
        PinCase{"ruby_version_missed", ".ruby-version", "3.2.2\n", "ruby", k_ruby, "mismatch"},
        PinCase{"ruby_version_uncomparable",
                ".ruby-version",
                "jruby-9.4\n",
                "ruby",
                k_ruby,
                "unsupported_requirement"},
        PinCase{"java_version_met", ".java-version", "21\n", "java", k_java, "match"},
        PinCase{"java_version_missed", ".java-version", "17\n", "java", k_java, "mismatch"},
        PinCase{"java_version_uncomparable",
                ".java-version",
                "temurin-21\n",
                "java",
                k_java,
                "unsupported_requirement"},
        PinCase{"gemfile_ruby",
                "Gemfile",
                "source 'https://rubygems.org'\nruby \"3.3.0\"\n",
                "bundle",
                "Bundler version 2.5.3",
                "not_checked"},
        PinCase{"go_mod_toolchain_met",
                "go.mod",
                "module x\n\ngo 1.22\ntoolchain go1.22.1\n",
                "go",
                "go version go1.22.1 linux/amd64",
                "match",
                2},
        PinCase{"go_mod_exactly_installed",
                "go.mod",
                k_go_mod,
                "go",
                "go version go1.26.1 linux/amd64",
                "match",
                2},
        PinCase{"go_mod_older_go",
                "go.mod",
                k_go_mod,
                "go",
                "go version go1.25.4 linux/amd64",
                "mismatch",
                2},
        PinCase{"go_mod_newer_go",
                "go.mod",
                k_go_mod,
                "go",
                "go version go1.27.0 linux/amd64",
                "match",
                2},
        PinCase{"mix_elixir_met", "mix.exs", k_mix_exs, "mix", k_mix("1.15.7"), "match"},
        PinCase{"mix_elixir_older", "mix.exs", k_mix_exs, "mix", k_mix("1.12.3"), "mismatch"},
        PinCase{"mix_elixir_newer_minor", "mix.exs", k_mix_exs, "mix", k_mix("1.18.4"), "match"},
        PinCase{"mix_elixir_next_major", "mix.exs", k_mix_exs, "mix", k_mix("2.0.0"), "mismatch"},
        PinCase{"composer_php_met", "composer.json", k_composer, "php", k_php("8.4.1"), "match"},
        PinCase{
            "composer_php_older", "composer.json", k_composer, "php", k_php("7.4.33"), "mismatch"},
        PinCase{"composer_php_newer", "composer.json", k_composer, "php", k_php("8.5.0"), "match"},
        // Composer's own forms: `~8.1` is every 8.x from 8.1, `|` an alternative.
        PinCase{"composer_tilde_minor",
                "composer.json",
                R"({"require":{"php":"~8.1"}})",
                "php",
                k_php("8.3.1"),
                "match"},
        PinCase{"composer_tilde_next_major",
                "composer.json",
                R"({"require":{"php":"~8.1"}})",
                "php",
                k_php("9.0.0"),
                "mismatch"},
        PinCase{"composer_wildcard",
                "composer.json",
                R"({"require":{"php":"8.3.*"}})",
                "php",
                k_php("8.3.1"),
                "match"},
        PinCase{"composer_alternatives",
                "composer.json",
                R"({"require":{"php":"^7.4 | ^8.0"}})",
                "php",
                k_php("8.3.1"),
                "match"},
        PinCase{"composer_alternatives_missed",
                "composer.json",
                R"({"require":{"php":"^7.4 || ^8.0"}})",
                "php",
                k_php("7.3.0"),
                "mismatch"},
        PinCase{"pubspec_sdk_met", "pubspec.yaml", k_pubspec, "dart", k_dart("3.12.0"), "match"},
        PinCase{
            "pubspec_sdk_older", "pubspec.yaml", k_pubspec, "dart", k_dart("2.19.6"), "mismatch"},
        PinCase{"pubspec_sdk_newer_major",
                "pubspec.yaml",
                k_pubspec,
                "dart",
                k_dart("4.0.0"),
                "mismatch"}),
    [](const testing::TestParamInfo<PinCase>& param) { return param.param.name; });

// A pin verification found unmet makes every setup answer not ready, naming it, until a
// verification with a tool that meets it; a pin that was met stays ready.
TEST(VerifiedMismatch, makes_setup_and_bootstrap_not_ready_until_verified_again) {
    // `older` and `meeting` are what the same fake prints before and after the upgrade: the first
    // must miss the pin in `text`, the second must meet it.
    struct Row {
        const char* file;
        const char* text;
        const char* tool;
        const char* older;
        const char* meeting;
    };

    // The rows mix pin styles: a full version, the partial `v99` that 99.0.2 meets, the minimum in
    // go.mod, and a Composer range.
    for (const Row& row : std::initializer_list<Row>{
             {".node-version", "99.1.0\n", "node", "v22.1.0", "v99.1.0"},
             {".nvmrc", "v99\n", "node", "v22.1.0", "v99.0.2"},
             {"go.mod",
              "module x\n\ngo 1.26.1\n",
              "go",
              "go version go1.25.0 linux/amd64",
              "go version go1.26.1 linux/amd64"},
             {"composer.json",
              R"({"require":{"php":">=8.4"}})",
              "php",
              "PHP 7.4.33 (cli)",
              "PHP 8.4.1 (cli)"},
         }) {
        zorvel::test::TempDir project;
        project.write(row.file, row.text);
        zorvel::test::TempDir bin;
        setup::test::write_fake_tool(bin, row.tool, std::string("echo '") + row.older + "'\n");
        // This row gets a composer fake beside php, so that a missing composer command cannot be
        // the reason for a machine that is not ready.
        if (std::string(row.file) == "composer.json")
            setup::test::write_fake_tool(bin, "composer", "echo 'Composer version 2.8.4'\n");
        const std::vector<std::filesystem::path> path{bin.path()};
        // Before the first verification the tool only has to be present. The version is already
        // too old here, and detection still answers ready.
        EXPECT_TRUE(detect_setup_with_paths(project.path(), path).machine_ready) << row.file;

        // The step that changes the later answers. Detection is given no report, only the same
        // project and search path, so the finding has to be kept between the calls.
        EXPECT_EQ(verify_setup_versions_with_paths(project.path(), path).mismatch_count, 1u);
        const SetupReport after = detect_setup_with_paths(project.path(), path);
        EXPECT_FALSE(after.machine_ready) << row.file;
        EXPECT_FALSE(after.ready);
        EXPECT_EQ(after.machine_state, "mismatch");
        EXPECT_NE(after.readiness_state, "ready");
        // Guards the calls to back() below, which need at least one issue.
        ASSERT_FALSE(after.issues.empty());
        // The version mismatch is expected as the last issue in the list, so an issue added after
        // it would break this line.
        EXPECT_EQ(after.issues.back().kind, "version_mismatch");
        EXPECT_NE(after.issues.back().message.find(std::string("`") + row.file + "`"),
                  std::string::npos)
            << after.issues.back().message;
        const auto bootstrap = setup_bootstrap_plan_with_paths(project.path(), std::nullopt, path);
        EXPECT_EQ(bootstrap.status, "mismatch");
        ASSERT_EQ(bootstrap.mismatches.size(), 1u);
        // The plan repeats the text of the issue word for word, so both answers must take the
        // message from the same place or build it alike.
        EXPECT_EQ(bootstrap.mismatches[0], after.issues.back().message);
        EXPECT_EQ(to_json(bootstrap)["mismatches"].size(), 1u);

        // Replaces the fake at the same path, as an upgrade would.
        setup::test::write_fake_tool(bin, row.tool, std::string("echo '") + row.meeting + "'\n");
        // The new verification finds nothing unmet and lifts the earlier finding, and the
        // detection that follows is ready again. The upgrade alone is not claimed to do so: the
        // test verifies first.
        EXPECT_EQ(verify_setup_versions_with_paths(project.path(), path).mismatch_count, 0u);
        const SetupReport met = detect_setup_with_paths(project.path(), path);
        EXPECT_TRUE(met.machine_ready) << row.file;
        EXPECT_EQ(met.machine_state, "ready");
    }
}

// Covers the operators of several ecosystems in one matcher, each mostly with a version just
// inside and one just outside the range.
TEST(VersionRange, compares_the_ranges_projects_write) {
    struct Row {
        const char* range;
        const char* installed;
        // Three outcomes: met, not met, or empty when the range or the installed version cannot be
        // compared. An empty result must not be taken for false, or an unreadable pin would be
        // reported as a mismatch.
        std::optional<bool> met;
    };

    for (const Row& row : std::initializer_list<Row>{
             {">=3.11", "3.12.1", true},
             {">=3.11,<3.12", "3.12.1", false},
             {">= 18 < 21", "20.11.0", true},
             {"^20.1", "20.11.0", true},
             {"^20.1", "21.0.0", false},
             {"^0.2.3", "0.3.0", false},
             {"~1.2.3", "1.2.9", true},
             {"~1.2.3", "1.3.0", false},
             {"~=3.11", "3.13.0", true},
             {"~=3.11.1", "3.12.0", false},
             {">3.11", "3.11.0", false},
             {"==3.11", "3.11.7", true},
             {"~> 1.15", "1.18.0", true},
             {"~> 1.15", "2.0.0", false},
             {"~> 1.15.3", "1.16.0", false},
             {"^18 || ^20", "20.1.0", true},
             {"^18 || ^20", "19.3.0", false},
             {"^18 || lts/*", "18.1.0", std::nullopt},
             {">=3.11", "3.12.0rc1", std::nullopt},
             {"lts/*", "20.1.0", std::nullopt},
         })
        EXPECT_EQ(version_range_matches(row.range, row.installed), row.met)
            << row.range << " " << row.installed;
}

// Two files pin the same tool, with a suffix in different case, and each pin must lead to a check
// of its own.
TEST(VerifySetupVersions, compares_case_insensitively_and_probes_each_requirement) {
    zorvel::test::TempDir project;
    project.write(".nvmrc", "1.2.3rc1\n");
    // The pin stands under the `volta` key, so the check names volta as its manager while the tool
    // to run remains node.
    project.write("package.json", R"({"volta": {"node": "1.2.3RC1"}})");
    zorvel::test::TempDir bin;
    // Its fake tool leaves its marks from inside the sandbox.
    const zorvel::process::SandboxWritableForTests writable({bin.path()});
    const auto marker = bin.path() / "calls";
    // Each start appends one line with `>>`, so the file counts the starts instead of only showing
    // that there was one.
    setup::test::write_fake_tool(
        bin, "node", "echo x >> '" + marker.string() + "'\necho 1.2.3RC1\n");
    // 1.1.1 differs from the pin, so running volta in place of node would turn the second check
    // into a mismatch.
    setup::test::write_fake_tool(bin, "volta", "echo 1.1.1\n");
    const auto report = verify_setup_versions_with_paths(project.path(), {bin.path()});
    ASSERT_EQ(report.checks.size(), 2u);
    EXPECT_EQ(report.checks[0].status, "match");
    // Case is ignored only for the comparison; the message shows both versions as they were
    // written.
    EXPECT_EQ(report.checks[0].message, "1.2.3RC1 matches declared 1.2.3rc1");
    EXPECT_EQ(report.checks[1].manager, "volta");
    EXPECT_EQ(report.checks[1].tool, "node"); // never compared with volta's own version
    EXPECT_EQ(report.checks[1].status, "match");
    EXPECT_EQ(report.checked_count, 2u);
    auto calls = files::read_file(marker);
    // Ends the test if the file cannot be read, since the next line dereferences the result.
    ASSERT_TRUE(calls);
    // Two lines for two requirements: node is started once for each and the first answer is not
    // reused, even though both lead to the same command.
    EXPECT_EQ(*calls, "x\nx\n");
}

// Goes through the same pin twice, first with rustup alone on the search path and then with rustc
// beside it.
TEST(VerifySetupVersions, never_compares_rustups_own_version_with_the_toolchain) {
    // Makes the pinned toolchain count as installed. Otherwise the check would end as
    // `unavailable`, as in the test of missing toolchains further down.
    const ScopedRustupHome home({"1.75.0-x86_64-unknown-linux-gnu"});
    zorvel::test::TempDir project;
    project.write("rust-toolchain", "1.75.0\n");
    zorvel::test::TempDir bin;
    // 1.27.1 is the version of rustup itself. Compared with the pin 1.75.0 it would give a false
    // mismatch.
    setup::test::write_fake_tool(bin, "rustup", "echo 'rustup 1.27.1 (54dd3d00f 2024-04-24)'\n");
    const auto only_rustup = verify_setup_versions_with_paths(project.path(), {bin.path()});
    ASSERT_EQ(only_rustup.checks.size(), 1u);
    // With nothing to tell the toolchain's version, the check names the command it found but
    // claims neither a version nor a match, and it stays out of both counts.
    EXPECT_EQ(only_rustup.checks[0].status, "unknown");
    EXPECT_EQ(only_rustup.checks[0].command, "rustup");
    EXPECT_EQ(only_rustup.checks[0].installed_version, std::nullopt);
    EXPECT_EQ(only_rustup.checked_count, 0u);
    EXPECT_EQ(only_rustup.mismatch_count, 0u);

    // With the toolchain's own rustc on the search path, that is what is compared.
    setup::test::write_fake_tool(bin, "rustc", "echo 'rustc 1.75.0 (82e1608df 2023-12-21)'\n");
    const auto with_rustc = verify_setup_versions_with_paths(project.path(), {bin.path()});
    ASSERT_EQ(with_rustc.checks.size(), 1u);
    EXPECT_EQ(with_rustc.checks[0].status, "match");
    // rustup is still on the search path, so this also shows that rustc is preferred when both are
    // present.
    EXPECT_EQ(with_rustc.checks[0].command, "rustc");
}

// A pin with fewer components names every release it is a prefix of, as the version
// managers that read these files resolve it; a full pin stays exact.
TEST(VersionPin, matches_a_partial_pin_as_a_prefix_of_components) {
    struct Case {
        std::string pin;
        std::string installed;
        bool matches;
    };

    for (const auto& c : std::vector<Case>{{"3.11", "3.11.7", true},
                                           {"20", "20.20.2", true},
                                           {"3", "3.12.1", true},
                                           {"3.11", "3.11", true},
                                           {"3.11", "3.1", false},
                                           {"3.11", "3.110.0", false},
                                           {"3.1", "3.11.7", false},
                                           {"3.11", "3.11.0rc1", false},
                                           {"3.11.7", "3.11.7", true},
                                           {"3.11.7", "3.11.8", false},
                                           {"1.2.3", "1.2.3.4", false},
                                           {"1.2.3rc1", "1.2.3rc1", true}}) {
        EXPECT_EQ(version_pin_matches(c.pin, c.installed), c.matches)
            << c.pin << " vs " << c.installed;
    }
}

// Takes the prefix rule through the whole path, from the pin file to the message, for two tools in
// one project.
TEST(VerifySetupVersions, reads_nvmrc_and_python_version_pins_as_prefixes) {
    zorvel::test::TempDir project;
    project.write(".nvmrc", "20\n");
    project.write(".python-version", "3.11\n");
    zorvel::test::TempDir bin;
    setup::test::write_fake_tool(bin, "node", "echo v20.20.2\n");
    setup::test::write_fake_tool(bin, "python", "echo 'Python 3.11.7'\n");
    const auto report = verify_setup_versions_with_paths(project.path(), {bin.path()});
    ASSERT_EQ(report.checks.size(), 2u);
    // The installed version appears without the `v` that node prints, and the pin appears as the
    // file has it, not filled up to 20.0.0.
    EXPECT_EQ(report.checks[0].message, "20.20.2 matches declared 20");
    EXPECT_EQ(report.checks[1].message, "3.11.7 matches declared 3.11");
    EXPECT_EQ(report.mismatch_count, 0u);
}

// A toolchain file pinning what rustup has not installed leaves rust unavailable, says so
// and how to install it; running the proxy would have made rustup fetch it.
TEST(VerifySetupVersions, reports_a_pinned_toolchain_rustup_lacks) {
    struct Case {
        std::string name;
        std::string file;
        std::string text;
        // Names of the toolchains that rustup is to have installed, as given to ScopedRustupHome.
        Strings installed;
        // Empty also means that the check must come out as available.
        std::optional<std::string> missing; // the pin reported as not installed
    };

    // rustup names an installed toolchain by its channel or version followed by the host triple,
    // so the fixtures need this ending to look real.
    const std::string triple = "-x86_64-unknown-linux-gnu";
    // Toolchains are looked up by name, not by the prefix rule for other pins: `1.98` is missing
    // although 1.98.0 is installed, and `nightly` is missing although a dated nightly is there.
    // For `1.98.0` and `stable` only the triple is left off.
    const std::vector<Case> cases{
        {"numeric_pin_missing",
         "rust-toolchain.toml",
         "[toolchain]\nchannel = \"1.98.0\"\n",
         {"stable" + triple},
         "1.98.0"},
        {"numeric_pin_installed",
         "rust-toolchain.toml",
         "[toolchain]\nchannel = \"1.98.0\"\n",
         {"1.98.0" + triple},
         std::nullopt},
        {"channel_installed", "rust-toolchain", "stable\n", {"stable" + triple}, std::nullopt},
        {"dated_nightly_is_not_nightly",
         "rust-toolchain",
         "nightly\n",
         {"nightly-2024-01-01" + triple},
         "nightly"},
        {"partial_pin_is_its_own_toolchain",
         "rust-toolchain",
         "1.98\n",
         {"1.98.0" + triple},
         "1.98"},
    };
    for (const auto& c : cases) {
        // Has to stand until the end of the round, since both the tool check and the later
        // verification depend on which toolchains are installed.
        const ScopedRustupHome home(c.installed);
        zorvel::test::TempDir project;
        project.write(c.file, c.text);
        zorvel::test::TempDir bin;
        const auto mark = bin.path() / "ran";
        setup::test::write_fake_tool(
            bin, "rustup", "touch '" + mark.string() + "'\necho 'rustc 1.98.0 (abc 2026-01-01)'\n");
        // rustup serves its proxies from one executable under several names, and this link copies
        // that. The target is relative, so it resolves inside `bin`.
        std::filesystem::create_symlink("rustup", bin.path() / "rustc");

        // Goes one layer below verification and builds the tool spec from this one file. A file
        // that yields no `rust` entry makes at() throw, which fails the test.
        const auto check = tool_check_from_spec(
            setup_tool_specs(project.path(), std::nullopt, {}, {c.file}, {}).at("rust"),
            {bin.path()});
        EXPECT_EQ(check.available, !c.missing) << c.name;
        if (c.missing) {
            const std::string install = "rustup toolchain install " + *c.missing;
            // The rustc link is on the search path, yet no command may be offered, because the
            // toolchain behind it is absent.
            EXPECT_EQ(check.available_command, std::nullopt) << c.name;
            EXPECT_NE(check.message.find(*c.missing + ", which rustup has not installed"),
                      std::string::npos)
                << c.name << ": " << check.message;
            ASSERT_EQ(check.activation_options.size(), 1u) << c.name;
            // The suggested command repeats the pin as written, so `1.98` is installed as `1.98`
            // and not as 1.98.0.
            EXPECT_EQ(check.activation_options[0].commands, Strings{install}) << c.name;
            const auto report = verify_setup_versions_with_paths(project.path(), {bin.path()});
            ASSERT_EQ(report.checks.size(), 1u) << c.name;
            // Only pins that reduce to a number are held to `unavailable`. A channel name is not a
            // version to compare, as `stable` shows in the first test with its
            // `unsupported_requirement`.
            if (normalized_numeric_requirement(*c.missing)) {
                EXPECT_EQ(report.checks[0].status, "unavailable") << c.name;
                EXPECT_EQ(report.checks[0].message,
                          "the pinned Rust toolchain " + *c.missing
                              + " is not installed; install it with `" + install + "`")
                    << c.name;
            }
            EXPECT_FALSE(std::filesystem::exists(mark)) << c.name;
        }
    }
}

// Two projects with the same needs must share a fingerprint, and losing a tool must change it.
TEST(VersionCacheFingerprint, follows_requirements_and_tool_availability_only) {
    zorvel::test::TempDir empty;
    // A project without requirements still has a fixed, full-length fingerprint. Adding anything
    // constant to the hashed input would change this value.
    EXPECT_EQ(setup_version_cache_fingerprint_with_paths(empty.path(), {}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    zorvel::test::TempDir first;
    first.write(".tool-versions", "nodejs 20.11.1\npython 3.12.1\n");
    zorvel::test::TempDir second;
    // The same two pins in reverse order and in another directory. The equality below shows that
    // neither the line order nor the project's path goes into the fingerprint.
    second.write(".tool-versions", "python 3.12.1\nnodejs 20.11.1\n");
    zorvel::test::TempDir bin;
    // Only node gets a fake, so the fingerprint covers one tool that is found and one, python,
    // that is not.
    setup::test::write_fake_tool(bin, "node");
    const std::string a = setup_version_cache_fingerprint_with_paths(first.path(), {bin.path()});
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a, setup_version_cache_fingerprint_with_paths(second.path(), {bin.path()}));
    // The requirements are unchanged and only node disappears from the search path, which alone
    // must give another value.
    EXPECT_NE(a, setup_version_cache_fingerprint_with_paths(first.path(), {}));
}

// The pin stays the same throughout; what varies is which file the name `node` leads to.
TEST(VersionCacheFingerprint, follows_the_executable_the_search_path_finds) {
    zorvel::test::TempDir project;
    project.write(".nvmrc", "20.11.1\n");
    zorvel::test::TempDir old_bin;
    zorvel::test::TempDir new_bin;
    setup::test::write_fake_tool(old_bin, "node", "echo v18.0.0\n");
    setup::test::write_fake_tool(new_bin, "node", "echo v20.11.1\n");
    const std::string before =
        setup_version_cache_fingerprint_with_paths(project.path(), {old_bin.path()});
    // Repeating the call with nothing changed must give the same value, or a stored report could
    // not be found again.
    EXPECT_EQ(before, setup_version_cache_fingerprint_with_paths(project.path(), {old_bin.path()}));
    EXPECT_NE(before, setup_version_cache_fingerprint_with_paths(project.path(), {new_bin.path()}));

    // The same entry whose link now points at another file is another executable too.
    zorvel::test::TempDir shims;
    // The search path finds the same entry, shims/node, before and after. The two values can
    // differ only if the link is followed to the file it names.
    std::filesystem::create_symlink(old_bin.path() / "node", shims.path() / "node");
    const std::string linked =
        setup_version_cache_fingerprint_with_paths(project.path(), {shims.path()});
    // create_symlink fails when the name already exists, so the old link has to go first.
    std::filesystem::remove(shims.path() / "node");
    std::filesystem::create_symlink(new_bin.path() / "node", shims.path() / "node");
    EXPECT_NE(linked, setup_version_cache_fingerprint_with_paths(project.path(), {shims.path()}));
}

// Pins the exact text of a report and then reads that text back into an equal one.
TEST(VerifyReportJson, writes_declared_order_and_reads_back) {
    SetupVersionVerifyReport report;
    report.path = "/p";
    // mismatch_count is left at 0 although the check below is a mismatch. The writer puts out the
    // fields as they stand and does not count again.
    report.checked_count = 1;
    report.checks.push_back(
        version_verify_check(version_requirement("node", "20", ".nvmrc", std::nullopt),
                             "node",
                             "20.0.0",
                             "mismatch",
                             "20.0.0 does not match declared 20"));
    const std::string text = setup_version_verify_report_json_text(report);
    // Compares the whole text, so a renamed, moved or added key fails here. Absent optionals such
    // as the manager are written as null and not left out.
    EXPECT_EQ(
        text,
        R"({"path":"/p","checked_count":1,"mismatch_count":0,"checks":[{"tool":"node","command":"node",)"
        R"("requirement":"20","source":".nvmrc","manager":null,"installed_version":"20.0.0","status":"mismatch",)"
        R"("message":"20.0.0 does not match declared 20","file_contents_returned":false,)"
        R"("secret_values_returned":false,"command_output_returned":false}],"file_contents_returned":false,)"
        R"("secret_values_returned":false,"command_output_returned":false,"cache_hit":false,)"
        R"("cache_age_seconds":null})");
    // White space around the record must be accepted, unlike other trailing text, which a case
    // below rejects.
    auto read = read_setup_version_verify_report(" " + text + "\n");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, report);
}

// One text to read and, if it must be refused, a part of the expected error message.
struct VerifyReadCase {
    std::string name;
    std::string text;
    std::string error; // empty: reads
};

class VerifyReportRead : public testing::TestWithParam<VerifyReadCase> {};

TEST_P(VerifyReportRead, follows_the_reading_rules) {
    auto read = read_setup_version_verify_report(GetParam().text);
    if (GetParam().error.empty()) {
        ASSERT_TRUE(read) << read.error().message();
        // None of the accepted texts mentions the cache fields, so they must fall back to no hit
        // and no age instead of failing as missing.
        EXPECT_FALSE(read->cache_hit);
        EXPECT_EQ(read->cache_age_seconds, std::nullopt);
    } else {
        ASSERT_FALSE(read);
        // Broken JSON and well-formed JSON of the wrong shape share one error kind; only the
        // message tells them apart.
        EXPECT_EQ(read.error().kind(), ErrorKind::Json);
        EXPECT_NE(read.error().message().find(GetParam().error), std::string::npos)
            << read.error().message();
    }
}

// Used both in a report and in a check. It has no comma at either end, so the text around it must
// supply them.
const std::string k_flags =
    R"("file_contents_returned":false,"secret_values_returned":false,"command_output_returned":false)";

// Unknown keys are skipped at both levels, as `extra` and `later` show, but a repeated known key
// is an error. The array form gives the values by position in declared order: path, two counts,
// the checks and three flags, with the two cache fields left off the end. Counts are unsigned, so
// -1 is refused as an invalid type just like the string "0". A value that is no record at all is
// reported with the name of the type expected in its place.
INSTANTIATE_TEST_SUITE_P(
    Setup,
    VerifyReportRead,
    testing::Values(
        VerifyReadCase{"without_cache_keys",
                 R"({"path":"/p","checked_count":0,"mismatch_count":0,"checks":[],)" + k_flags
                     + "}",
                 ""},
        VerifyReadCase{
            "check_without_optionals_and_unknown_keys",
            R"({"extra":[1],"path":"/p","checked_count":0,"mismatch_count":0,"checks":[{"tool":"node",)"
            R"("requirement":"20","source":".nvmrc","status":"unavailable","message":"m","later":true,)"
                + k_flags + "}]," + k_flags + "}",
            ""},
        VerifyReadCase{
            "array_form",
            R"(["/p",0,0,[["node",null,"20",".nvmrc",null,null,"s","m",false,false,false]],false,false,false])",
            ""},
        VerifyReadCase{"missing_path",
                 R"({"checked_count":0,"mismatch_count":0,"checks":[],)" + k_flags + "}",
                 "missing field `path`"},
        VerifyReadCase{"duplicate_key",
                 R"({"path":"/p","path":"/q","checked_count":0,"mismatch_count":0,"checks":[],)"
                     + k_flags + "}",
                 "duplicate field `path`"},
        VerifyReadCase{"wrong_type",
                 R"({"path":"/p","checked_count":"0","mismatch_count":0,"checks":[],)" + k_flags
                     + "}",
                 "invalid type"},
        VerifyReadCase{"negative_count",
                 R"({"path":"/p","checked_count":-1,"mismatch_count":0,"checks":[],)" + k_flags
                     + "}",
                 "invalid type"},
        VerifyReadCase{"trailing_text",
                 R"({"path":"/p","checked_count":0,"mismatch_count":0,"checks":[],)" + k_flags
                     + "} x",
                 "JSON error"},
        VerifyReadCase{"not_a_record", "7", "struct SetupVersionVerifyReport"},
        VerifyReadCase{"check_not_a_record",
                 R"({"path":"/p","checked_count":0,"mismatch_count":0,"checks":["x"],)" + k_flags
                     + "}",
                 "struct SetupVersionVerifyCheck"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::setup
