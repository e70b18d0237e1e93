// The command-line tool installer: links the bundled `zorvel` and `larkspan-mcp` into a
// bin directory and says whether that directory is on PATH. Never runs or copies them.
#pragma once

#include <zorvel/support/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::desktop::cli_tool {

struct CliInstallReport {
    std::string installed_path;
    std::vector<std::string> installed_tools;
    std::string install_dir;
    bool on_path = false;
    std::optional<std::string> path_hint;
    bool replaced_existing = false;

    bool operator==(const CliInstallReport&) const = default;
};

[[nodiscard]] zorvel::json::OrderedJson to_json(const CliInstallReport& report);

struct CliInstallEnvironment {
    std::optional<std::filesystem::path> resource_dir;
    std::optional<std::filesystem::path> home;
    std::string path_value;
    std::filesystem::path system_bin = "/usr/local/bin";
};

// The environment of this process: `HOME` (else the account's home), `PATH`.
[[nodiscard]] CliInstallEnvironment
current_environment(std::optional<std::filesystem::path> resource_dir);

// Links both tools; the error is the text the page shows, unredacted ("unknown path",
// "the bundled `{}` is missing from this build", "{system text} (os error {n})", or the
// refusal to remove anything at a link path but an earlier link to the bundled tools).
[[nodiscard]] std::expected<CliInstallReport, std::string>
install_cli_tool(const CliInstallEnvironment& environment);

} // namespace larkspan::desktop::cli_tool
