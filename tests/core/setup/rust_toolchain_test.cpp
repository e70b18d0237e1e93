// What a project's rustup toolchain file pins, read as rustup reads it, and checked against
// rustup's own files: the toolchain, its components and its targets, through every proxy.
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/rust_toolchain.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/test/fake_tools.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::setup {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Toolchain folders and component names in these tests end in this host triple, as in
// `nightly-x86_64-unknown-linux-gnu`, while the pins in the project files leave it out.
const std::string k_host = "x86_64-unknown-linux-gnu";

// The file name is an input as much as the text is, because it decides which syntaxes are
// accepted.
struct ParseCase {
    std::string name;
    std::string source;
    std::string text;
    // Fields not named in a case keep their defaults, and equality covers them too. A file that
    // cannot be read is thus expected to carry its source and nothing else.
    RustToolchainFile expected;
};

class RustToolchainParse : public testing::TestWithParam<ParseCase> {};

// Name and content are passed as strings, so this covers the parsing alone, without a project
// folder or an installed rustup.
TEST_P(RustToolchainParse, reads_what_rustup_reads) {
    EXPECT_EQ(parse_rust_toolchain_file(GetParam().text, GetParam().source), GetParam().expected);
}

// Under the name `rust-toolchain`, both a bare channel line and TOML are read; under
// `rust-toolchain.toml`, only TOML is, so `stable` by itself is unreadable there. A `profile` key
// is passed over without making the file unreadable, and a `path` stands in place of a channel.
INSTANTIATE_TEST_SUITE_P(
    Files,
    RustToolchainParse,
    testing::Values(
        ParseCase{"bare_channel",
                  "rust-toolchain",
                  "nightly-2024-05-01\n",
                  {.source = "rust-toolchain", .readable = true, .channel = "nightly-2024-05-01"}},
        ParseCase{"legacy_name_holding_toml",
                  "rust-toolchain",
                  "[toolchain]\nchannel = \"1.79.0\"\ncomponents = [\"rustfmt\"]\n",
                  {.source = "rust-toolchain",
                   .readable = true,
                   .channel = "1.79.0",
                   .components = {"rustfmt"}}},
        ParseCase{
            "components_and_targets",
            "rust-toolchain.toml",
            "# pinned\n[toolchain]\nchannel = 'nightly'\ncomponents = [ \"miri\", \"rust-src\" ]\n"
            "targets = [\"wasm32-unknown-unknown\"]\nprofile = \"minimal\"\n",
            {.source = "rust-toolchain.toml",
             .readable = true,
             .channel = "nightly",
             .components = {"miri", "rust-src"},
             .targets = {"wasm32-unknown-unknown"}}},
        ParseCase{"toolchain_folder",
                  "rust-toolchain.toml",
                  "[toolchain]\npath = \"./tc\"\n",
                  {.source = "rust-toolchain.toml", .readable = true, .path = "./tc"}},
        ParseCase{"not_toml",
                  "rust-toolchain.toml",
                  "[toolchain\nchannel = 1\n",
                  {.source = "rust-toolchain.toml"}},
        ParseCase{"bare_channel_is_toml_only_in_the_legacy_name",
                  "rust-toolchain.toml",
                  "stable\n",
                  {.source = "rust-toolchain.toml"}}),
    [](const auto& c) { return c.param.name; });

// A pin, what rustup has, and the gap expected between them. Without a value in `missing`, nothing
// lacks and the tools must be available.
struct GapCase {
    std::string name;
    std::string file_text;                 // rust-toolchain.toml
    Strings installed;                     // toolchain folders
    std::optional<std::string> components; // rustup's component list of each
    std::optional<std::string> missing;    // the message part naming what lacks, if any
};

class RustToolchainGapCheck : public testing::TestWithParam<GapCase> {};

// Through rustc and through cargo alike: a proxy of a rustup lacking what the file pins
// is not available, and says what to install.
TEST_P(RustToolchainGapCheck, makes_every_proxy_unavailable_until_rustup_has_it) {
    const GapCase& c = GetParam();
    // Describes the installed toolchains to the checks below, so it has to stay in scope until the
    // report has been made.
    const setup::test::ScopedRustupHome home(c.installed, c.components);
    zorvel::test::TempDir project;
    project.write("rust-toolchain.toml", c.file_text);
    project.write("Cargo.lock", "version = 3\n");
    zorvel::test::TempDir bin;
    // The fake answers happily with a version. A check that only ran the program would call it
    // available, so an unavailable result has to come from the pin.
    setup::test::write_fake_tool(bin, "rustup", "echo 'rustc 1.80.0'\n");
    // Both names link to the one `rustup` program, which is how rustup lays out its proxies. The
    // relative target resolves inside the same folder.
    for (const char* proxy : {"rustc", "cargo"})
        fs::create_symlink("rustup", bin.path() / proxy);
    const SetupReport report = detect_setup_with_paths(project.path(), {bin.path()});
    // Counts the checks looked at, since the loop would pass without testing anything if the
    // report named neither tool.
    std::size_t seen = 0;
    for (const SetupToolCheck& check : report.tool_checks) {
        if (check.name != "rust" && check.name != "cargo")
            continue;
        ++seen;
        // The optional acts as a yes or no here: a named gap means unavailable.
        EXPECT_EQ(check.available, !c.missing) << check.name << ": " << check.message;
        if (c.missing) {
            EXPECT_NE(check.message.find(*c.missing), std::string::npos) << check.message;
        }
    }
    EXPECT_EQ(seen, 2u);
    // One gap in the toolchain is enough to keep the whole machine from being ready.
    EXPECT_EQ(report.machine_ready, !c.missing);
}

// Ends inside the `[toolchain]` table, so a `components` or `targets` line appended by a case
// belongs to that table.
const std::string k_nightly = "[toolchain]\nchannel = \"nightly\"\n";
// A component list as rustup keeps it: most names carry the host, `rust-src` does not, and rustfmt
// is listed under its preview name. The pin `rustfmt` therefore has to match the line
// `rustfmt-preview-x86_64-unknown-linux-gnu`.
const std::string k_listed = "rustc-" + k_host + "\ncargo-" + k_host + "\nrust-std-" + k_host
                             + "\nrustfmt-preview-" + k_host + "\nrust-src\n";

// Each gap is paired with a case that closes it. An installed stable does not satisfy a nightly
// pin, and a missing component list counts as lacking the component. A target needs its own
// `rust-std-` line: the host's line is not enough for `wasm32-unknown-unknown`, while adding
// `rust-std-wasm32-unknown-unknown` is. An unreadable file makes the tools unavailable even with
// nightly installed.
INSTANTIATE_TEST_SUITE_P(
    Pins,
    RustToolchainGapCheck,
    testing::Values(
        GapCase{"toolchain_missing",
                k_nightly,
                {"stable-" + k_host},
                std::nullopt,
                "pinned to toolchain nightly, which rustup has not installed"},
        GapCase{
            "toolchain_installed", k_nightly, {"nightly-" + k_host}, std::nullopt, std::nullopt},
        GapCase{"component_missing",
                k_nightly + "components = [\"miri\"]\n",
                {"nightly-" + k_host},
                k_listed,
                "component `miri` of toolchain nightly, which rustup has not installed; install "
                "it with `rustup component add --toolchain nightly miri`"},
        GapCase{"component_installed_in_its_preview_form",
                k_nightly + "components = [\"rustfmt\", \"rust-src\"]\n",
                {"nightly-" + k_host},
                k_listed,
                std::nullopt},
        GapCase{"component_list_missing",
                k_nightly + "components = [\"rustfmt\"]\n",
                {"nightly-" + k_host},
                std::nullopt,
                "component `rustfmt`"},
        GapCase{"target_missing",
                k_nightly + "targets = [\"wasm32-unknown-unknown\"]\n",
                {"nightly-" + k_host},
                k_listed,
                "target `wasm32-unknown-unknown` of toolchain nightly"},
        GapCase{"target_installed",
                k_nightly + "targets = [\"wasm32-unknown-unknown\"]\n",
                {"nightly-" + k_host},
                k_listed + "rust-std-wasm32-unknown-unknown\n",
                std::nullopt},
        GapCase{"unreadable_file",
                "[toolchain\n",
                {"nightly-" + k_host},
                std::nullopt,
                "cannot read the project's `rust-toolchain.toml`"}),
    [](const auto& c) { return c.param.name; });

class RustupProxy : public testing::TestWithParam<std::string> {};

// Whatever proxy a check finds, it runs the pinned toolchain: one not installed leaves it
// unavailable; the same program that is not rustup's proxy is judged by itself.
TEST_P(RustupProxy, follows_the_pin) {
    // Only stable is installed while the project pins 1.98.0, so the pin cannot be met whichever
    // proxy is asked.
    const setup::test::ScopedRustupHome home({"stable-" + k_host});
    zorvel::test::TempDir project;
    project.write("rust-toolchain", "1.98.0\n");
    zorvel::test::TempDir bin;
    setup::test::write_fake_tool(bin, "rustup", "echo 1.80.0\n");
    fs::create_symlink("rustup", bin.path() / GetParam());
    // Built by hand so that one program can be checked by itself, without detection choosing the
    // tools. The pin is read from the project at this point, so the file must have been written
    // before.
    SetupToolSpec spec{.name = GetParam(),
                       .source = "toolchain",
                       .required_by = {"rust-toolchain"},
                       .candidate_commands = {GetParam()},
                       .version_requirements = {},
                       .rust_toolchain_files = read_rust_toolchain_files(project.path())};
    const SetupToolCheck proxied = tool_check_from_spec(spec, {bin.path()});
    EXPECT_FALSE(proxied.available);
    EXPECT_NE(proxied.message.find("pinned to toolchain 1.98.0"), std::string::npos)
        << proxied.message;

    // The same spec, pin included, meets a standalone script in a folder without rustup. It is
    // available now, which shows that the refusal above came from the link to rustup and not from
    // the program's name.
    zorvel::test::TempDir own;
    setup::test::write_fake_tool(own, GetParam(), "echo 1.80.0\n");
    EXPECT_TRUE(tool_check_from_spec(spec, {own.path()}).available);
}

INSTANTIATE_TEST_SUITE_P(Proxies,
                         RustupProxy,
                         testing::Values("cargo",
                                         "rustfmt",
                                         "cargo-fmt",
                                         "cargo-clippy",
                                         "clippy-driver",
                                         "rustdoc",
                                         "rust-analyzer"),
                         [](const auto& c) {
                             // Test names may hold only letters, digits and underscores, so
                             // `cargo-fmt` is listed as `cargo_fmt`. The parameter itself keeps
                             // its hyphen, since it is also the file name of the proxy.
                             std::string name = c.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace zorvel::setup
