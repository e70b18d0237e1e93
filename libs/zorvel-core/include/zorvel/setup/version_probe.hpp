// Runs one tool's version command under a ten-second deadline and picks the version
// token out of what it prints. Nothing else of the output leaves this concern.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

// Long enough for a version manager's shim on a loaded machine (pyenv's takes seconds),
// still bounded: a request's own budget caps every child further.
inline constexpr std::chrono::milliseconds k_version_probe_deadline{10000};

enum class VersionCommandStatus {
    Version,      // exited 0 and printed a token
    Unparseable,  // exited 0 without a token
    Failed,       // could not start, or did not exit 0
    TimedOut,     // still running at the deadline; its process group was killed
    NotInstalled, // the tool would have to download what the project asks for
    Refused,      // the program, or what it would hand over to, is the project's own
};

struct VersionCommandOutcome {
    VersionCommandStatus status = VersionCommandStatus::Failed;
    std::string version;  // the token, for `Version` only
    std::string reason{}; // our own words, for `NotInstalled` and `Refused`

    bool operator==(const VersionCommandOutcome&) const = default;
};

// Runs `command --version` (go: `go version`) in `root` (the program resolved on `paths`), with stdin from
// /dev/null and the environment of `apply_setup_child_environment`. A program inside the workspace,
// or one the project's own files would have a version manager run instead, is refused
// without starting anything. Never fails: problems are outcomes.
[[nodiscard]] VersionCommandOutcome
run_version_command(const std::filesystem::path& root,
                    std::string_view command,
                    const std::vector<std::filesystem::path>& paths,
                    std::chrono::milliseconds deadline = k_version_probe_deadline);

// The first white-space separated piece that looks like a version ("v1.2.3," -> "1.2.3").
[[nodiscard]] std::optional<std::string> parse_version_token(std::string_view output);

// What every probe's environment sets or removes on top of what it inherits by name
// (`apply_setup_child_environment`): the switches that keep corepack, rustup, yarn, pnpm,
// go, mise, uv and the like from downloading or handing over to a program the project
// chose.
[[nodiscard]] std::map<std::string, std::optional<std::string>> probe_environment();

} // namespace zorvel::setup
