// The version and manifest files of the common ecosystems whose tools Larkspan finds on the
// search path but whose pins it does not compare: one table every setup answer reads, so a
// project holding one is never told to add version files it has, nor read as ready for a
// pin nothing checked.
#pragma once

#include <zorvel/git/runner.hpp>
#include <zorvel/setup/tool_checks.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

struct EcosystemFile {
    std::string_view file;
    std::string_view ecosystem;             // what a person calls it: "Ruby", "Gradle", ...
    std::string_view tool;                  // the tool check the file asks for
    std::vector<std::string_view> commands; // that check's candidate commands
    bool pins_version = false;              // the file names a version Larkspan does not compare
    // A build or toolchain file of an ecosystem Larkspan does not read at all: what it
    // needs is not checked, whatever else the project pins.
    bool unread = false;
};

// The whole table, in the order detection lists the files.
[[nodiscard]] const std::vector<EcosystemFile>& ecosystem_files();

// The table row of one project-relative file name, or none.
[[nodiscard]] const EcosystemFile* ecosystem_file(std::string_view file);

// The table's files present in the project, in table order.
[[nodiscard]] std::vector<std::string> present_ecosystem_files(const std::filesystem::path& root);

// What git says of a repository's tracked files that the setup checks ask about, from one
// `ls-files` in `scope` (the caller's request): the files below its top of an ecosystem not
// read (`ios/Package.swift`; the first few), and the attributes files git would read besides
// the top one (every tracked `.gitattributes` below it, then the repository's own
// `info/attributes` when it lies inside the project). Nothing when the folder holds no
// repository; when git could not list them, `unlisted` says so: unknown, never none.
struct TrackedSetupFiles {
    std::vector<std::string> nested_unread;
    std::vector<std::string> attributes;
    std::optional<std::string> unlisted{};

    bool operator==(const TrackedSetupFiles&) const = default;
};

[[nodiscard]] TrackedSetupFiles tracked_setup_files(git::Scope& scope,
                                                    const std::filesystem::path& root);

// One line for every pin of the project's files (`files`: the toolchain and package files
// detection found) that nothing compares: an ecosystem version file, a `mise.toml` tool
// Larkspan has no check for, the `ruby` of a Gemfile, the `go` and `toolchain` of go.mod,
// a pin that is neither a version nor a range Larkspan compares; naming the file and the
// tool, in file order. Never fails: an unreadable file pins nothing to name.
struct UncheckedPin {
    std::string file;
    std::string tool; // the table's tool, or the declared name as the file spells it
    std::string note; // "`{file}`: the {what} version it pins is not checked by Larkspan"
    // The pin is on a tool check, which verification words itself; it is named here because
    // it is neither a version nor a range Larkspan compares.
    bool carried = false;

    bool operator==(const UncheckedPin&) const = default;
};

[[nodiscard]] std::vector<UncheckedPin>
unchecked_version_pins(const std::filesystem::path& root,
                       const std::vector<std::string>& toolchain_files,
                       const std::vector<SetupToolCheck>& checks);

// The same with what git listed of the repository already read (`tracked_setup_files`).
[[nodiscard]] std::vector<UncheckedPin>
unchecked_version_pins(const std::filesystem::path& root,
                       const std::vector<std::string>& toolchain_files,
                       const std::vector<SetupToolCheck>& checks,
                       const TrackedSetupFiles& tracked);

} // namespace zorvel::setup
