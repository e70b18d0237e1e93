// Manifests as public projects write them (tests/data/manifests), against an installed tool
// that meets the pin, an older one and a newer one: verification says what the ecosystem's
// own rules say, and a mismatch it found keeps the setup not ready.
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/verify.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/fake_tools.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zorvel::setup {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

struct Fake {
    std::string name;
    std::string output;
};

// One manifest folder paired with one set of installed tools. The same folder recurs with
// different tool versions, so the pin stays fixed while the machine changes around it.
struct Shape {
    std::string name;
    std::string project; // folder under tests/data/manifests
    std::vector<Fake> tools;
    Strings statuses; // one per pin, in the order verification lists them
    // Compared whole with the report's list, so a message must match word for word. The empty
    // default lets a shape leave it out, which then demands that the report lists nothing.
    Strings not_checked{};
};

class RealManifest : public testing::TestWithParam<Shape> {};

// Copies the manifests to a scratch project, puts fake tools in a folder of their own, then asks
// twice: verification for the status of each pin, and detection for the readiness that follows.
TEST_P(RealManifest, is_verified_as_its_ecosystem_reads_it) {
    const Shape& c = GetParam();
    zorvel::test::TempDir project;
    const fs::path from = fs::path(LARKSPAN_TEST_DATA_DIR) / "manifests" / c.project;
    // The walk does not descend, and each entry must read as a file, so a manifest folder has to
    // stay flat. Working on a copy keeps the shared test data out of reach of the calls below.
    for (const auto& entry : fs::directory_iterator(from)) {
        const auto text = files::read_file(entry.path());
        ASSERT_TRUE(text) << entry.path();
        project.write(entry.path().filename().string(), *text);
    }
    zorvel::test::TempDir bin;
    for (const auto& tool : c.tools)
        setup::test::write_fake_tool(bin, tool.name, "echo '" + tool.output + "'\n");
    // This folder of fakes is the whole search path given to both calls.
    const std::vector<fs::path> path{bin.path()};

    const auto verified = verify_setup_versions_with_paths(project.path(), path);
    Strings statuses;
    // Pins with the status `not_checked` are left out of the comparison, so the expected list
    // holds just the pins that got a verdict or an unsupported requirement.
    for (const auto& check : verified.checks)
        if (check.status != "not_checked")
            statuses.push_back(check.status);
    EXPECT_EQ(statuses, c.statuses);

    // Detection runs after verification, on the same project and search path, because the
    // readiness expected below depends on the mismatch verification found.
    const SetupReport after = detect_setup_with_paths(project.path(), path);
    EXPECT_EQ(after.not_checked, c.not_checked);
    // Taken from the expected statuses, not the measured ones. One mismatch is enough: `match,
    // mismatch` for an older Go still makes the whole machine state a mismatch.
    const bool mismatch =
        std::find(c.statuses.begin(), c.statuses.end(), "mismatch") != c.statuses.end();
    if (mismatch) {
        EXPECT_EQ(after.machine_state, "mismatch");
        EXPECT_FALSE(after.machine_ready);
    }
    // A matching tool does not outweigh a pin nobody could check: `gallery_met` has a Dart match,
    // yet its unread Flutter pin must keep the setup from being ready.
    if (mismatch || !c.not_checked.empty()) {
        EXPECT_NE(after.readiness_state, "ready");
    }
}

// The Erlang/OTP number comes first and again at the end, so the reader must take the one after
// `Mix`. Reading 26 instead of 1.7.4 would turn a match for `~> 1.7` into a mismatch.
std::string mix(const std::string& v) {
    return "Erlang/OTP 26 [erts-14.2.5] [source] [64-bit]\n\nMix " + v
           + " (compiled with Erlang/OTP 26)";
}

std::string php(const std::string& v) {
    return "PHP " + v + " (cli) (built: Nov 21 2024 09:47:11) (NTS)";
}

// The version is joined to the letters `go` without a space, so splitting on blanks alone would
// yield `go1.24.6`, not a number.
std::string go(const std::string& v) {
    return "go version go" + v + " linux/amd64";
}

const std::string k_flutter_pin =
    "`pubspec.yaml`: the flutter version it pins is neither a version nor a range Larkspan "
    "compares";

std::string not_read(const std::string& file, const std::string& ecosystem) {
    return "`" + file + "`: Larkspan does not read " + ecosystem
           + " files; the toolchain it needs is not checked";
}

// 2.19.6 lies inside `>=2.17.0 <3.0.0`, so this fake serves the case where Dart matches.
const Fake k_dart{"dart", "Dart SDK version: 2.19.6 (stable) on \"linux_x64\""};
const Fake k_flutter{"flutter",
                     "Flutter 2.13.0 • channel stable • https://github.com/flutter/flutter.git"};

// The versions sit on both sides of each bound. `~> 1.7` admits 1.7 up to but not including 2.0,
// so 1.18.1 matches, which also shows that parts compare as numbers: as text, 1.18 would sort
// before 1.7. `^8.0` ends before 9.0 in the same way. Go 1.24.0 meets the `go` line but falls
// short of toolchain 1.24.6, giving one match and one mismatch.
INSTANTIATE_TEST_SUITE_P(
    Setup,
    RealManifest,
    testing::Values(
        // `elixir: @elixir_requirement`, set as `@elixir_requirement "~> 1.7"`.
        Shape{"phoenix_met", "phoenix", {{"mix", mix("1.7.4")}}, {"match"}},
        Shape{"phoenix_older", "phoenix", {{"mix", mix("1.6.6")}}, {"mismatch"}},
        Shape{"phoenix_newer_minor", "phoenix", {{"mix", mix("1.18.1")}}, {"match"}},
        Shape{"phoenix_next_major", "phoenix", {{"mix", mix("2.0.0")}}, {"mismatch"}},
        // `"php": "^8.0"`.
        Shape{"laravel_met",
              "laravel",
              {{"php", php("8.3.1")}, {"composer", "Composer 2.8.4"}},
              {"match"}},
        Shape{"laravel_older",
              "laravel",
              {{"php", php("7.4.33")}, {"composer", "Composer 2.8.4"}},
              {"mismatch"}},
        Shape{"laravel_next_major",
              "laravel",
              {{"php", php("9.0.0")}, {"composer", "Composer 2.8.4"}},
              {"mismatch"}},
        // `sdk: ">=2.17.0 <3.0.0"` and a Flutter pin with a pre-release part no rule compares.
        Shape{"gallery_met",
              "gallery",
              {k_dart, k_flutter},
              {"match", "unsupported_requirement"},
              {k_flutter_pin}},
        Shape{"gallery_older",
              "gallery",
              {{"dart", "Dart SDK version: 2.12.0 (stable)"}, k_flutter},
              {"mismatch", "unsupported_requirement"},
              {k_flutter_pin}},
        Shape{"gallery_newer_major",
              "gallery",
              {{"dart", "Dart SDK version: 3.0.0 (stable)"}, k_flutter},
              {"mismatch", "unsupported_requirement"},
              {k_flutter_pin}},
        // `go 1.24.0` and `toolchain go1.24.6`: each the least Go that builds the module.
        Shape{
            "ayandict_toolchain_installed", "ayandict", {{"go", go("1.24.6")}}, {"match", "match"}},
        Shape{"ayandict_older_than_toolchain",
              "ayandict",
              {{"go", go("1.24.0")}},
              {"match", "mismatch"}},
        Shape{"ayandict_older", "ayandict", {{"go", go("1.23.4")}}, {"mismatch", "mismatch"}},
        Shape{"ayandict_newer", "ayandict", {{"go", go("1.26.1")}}, {"match", "match"}},
        // Ecosystems not read: named, never ready.
        Shape{"pandoc",
              "pandoc",
              {{"stack", "Version 2.15.5"}},
              {},
              {not_read("stack.yaml", "Haskell Stack")}},
        Shape{"swift_argument_parser",
              "swift-argument-parser",
              {{"swift", "Swift version 5.10"}},
              {},
              {not_read("Package.swift", "Swift")}}),
    [](const testing::TestParamInfo<Shape>& param) { return param.param.name; });

} // namespace
} // namespace zorvel::setup
