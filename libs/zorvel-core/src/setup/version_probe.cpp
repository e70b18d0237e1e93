#include "setup/text_detail.hpp"
#include "setup/toml_detail.hpp"

#include <zorvel/setup/child_environment.hpp>
#include <zorvel/setup/mise_files.hpp>
#include <zorvel/setup/rust_toolchain.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/setup/version_probe.hpp>
#include <zorvel/support/concat.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

namespace zorvel::setup {

namespace {

constexpr std::uint64_t k_max_probe_output = 1024 * 1024;

bool is_trimmed_char(char c) {
    return c == '"' || c == '\'' || c == '(' || c == ')' || c == ',' || c == ':' || c == ';'
           || c == '[' || c == ']';
}

bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+'
           || c == '-' || c == '.';
}

namespace fs = std::filesystem;

// Switches of the managers a probe may start, each keeping it from fetching or from running
// something a project's files name: corepack (network, prompt, writing a pin into
// package.json, its `.corepack.env`, custom URLs), rustup (installing a pinned toolchain),
// yarn (`yarn-path` / `yarnPath`), pnpm (switching to the pinned pnpm, the pnpmfile),
// npm (the update check), go (the toolchain switch, module fetches), mise (installs,
// untrusted configs, answering yes), uv (downloads).
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> k_probe_switches{{
    {"COREPACK_ENABLE_NETWORK", "0"},
    {"COREPACK_ENABLE_DOWNLOAD_PROMPT", "0"},
    {"COREPACK_ENABLE_AUTO_PIN", "0"},
    {"COREPACK_DEFAULT_TO_LATEST", "0"},
    {"COREPACK_ENV_FILE", "0"},
    {"COREPACK_ENABLE_UNSAFE_CUSTOM_URLS", "0"},
    {"RUSTUP_AUTO_INSTALL", "0"},
    {"YARN_IGNORE_PATH", "1"},
    {"YARN_ENABLE_NETWORK", "0"},
    {"npm_config_manage_package_manager_versions", "false"},
    {"pnpm_config_manage_package_manager_versions", "false"},
    {"npm_config_ignore_pnpmfile", "true"},
    {"npm_config_offline", "true"},
    {"npm_config_update_notifier", "false"},
    {"GOTOOLCHAIN", "local"},
    {"GOPROXY", "off"},
    {"MISE_AUTO_INSTALL", "0"},
    {"MISE_EXEC_AUTO_INSTALL", "0"},
    {"MISE_NOT_FOUND_AUTO_INSTALL", "0"},
    {"MISE_OFFLINE", "1"},
    {"MISE_PARANOID", "1"},
    {"MISE_YES", "0"},
    {"UV_OFFLINE", "1"},
    {"UV_PYTHON_DOWNLOADS", "never"},
}};

// Variables that would widen what a manager trusts; the user's own setting may cover the
// folder a stranger's repository was cloned into.
constexpr std::array<std::string_view, 1> k_probe_removed{"MISE_TRUSTED_CONFIG_PATHS"};

bool is_under(const fs::path& path, const fs::path& dir) {
    const auto rel = path.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != "..";
}

fs::path canonical_or_self(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : out;
}

// The workspace around a project: the nearest folder holding `.zorvel/workspace.yaml`,
// else the project itself.
fs::path enclosing_workspace(const fs::path& root) {
    const fs::path start = canonical_or_self(root);
    for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
        std::error_code ec;
        if (fs::is_regular_file(dir / ".zorvel" / "workspace.yaml", ec))
            return dir;
        if (dir == dir.parent_path())
            break;
    }
    return start;
}

bool is_rust_program(std::string_view program) {
    return program == "rustc" || program == "cargo" || program == "rustup";
}

// A toolchain name rustup may be given to run: letters, digits and `._+-`. Anything else (a
// folder, a path) is the project choosing the program.
bool is_plain_toolchain_name(std::string_view name) {
    return is_plain_mise_version(name) && name.find_first_of(":/") == std::string_view::npos;
}

std::string chosen(std::string_view file, std::string_view what) {
    return "the project's `" + std::string(file) + "` " + std::string(what)
           + "; Larkspan does not run it";
}

// The folders whose mise files a shim started in `root` reads: the project and each folder
// above it up to the workspace root.
std::vector<fs::path> mise_search_folders(const fs::path& root) {
    const fs::path start = canonical_or_self(root);
    const fs::path workspace = enclosing_workspace(root);
    std::vector<fs::path> out{start};
    for (fs::path dir = start; dir != workspace && is_under(dir, workspace);) {
        dir = dir.parent_path();
        out.push_back(dir);
    }
    return out;
}

// The first entry of a mise or asdf file that is not a plain version (`path:`, `ref:`, a
// URL, a folder), or a file that cannot be read: either way the manager would run what the
// project chose.
std::optional<std::string> mise_choice(const fs::path& dir, const std::string& shown) {
    for (const std::string& file : mise_config_files(dir, MiseEnvironments::every)) {
        const std::string name = shown + file;
        const auto text = detail::read_project_file(dir, file);
        if (!text)
            return chosen(name, "cannot be read safely");
        const detail::TomlDocument document = detail::parse_toml_document(*text);
        if (!document.parsed)
            return chosen(name, "cannot be read");
        for (const detail::TomlLeaf* leaf : detail::toml_leaves_under(document, {"tools"})) {
            const bool version =
                leaf->path.size() == 2
                || (leaf->path.size() == 3
                    && (leaf->path[2] == "version"
                        || leaf->path[2].find_first_not_of("0123456789") == std::string::npos));
            if (version && !is_plain_mise_version(leaf->text))
                return chosen(name, "names a tool by a local path or a source ref");
        }
    }
    if (!detail::project_file_exists(dir, k_tool_versions_file))
        return std::nullopt;
    const auto text = detail::read_project_file(dir, k_tool_versions_file);
    if (!text)
        return chosen(shown + std::string(k_tool_versions_file), "cannot be read safely");
    for (std::string_view line : detail::split_lines(*text)) {
        line = line.substr(0, line.find('#'));
        const auto pieces = detail::split_whitespace(line);
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            if (!is_plain_mise_version(pieces[i]))
                return chosen(shown + std::string(k_tool_versions_file),
                              "names a tool by a local path or a source ref");
        }
    }
    return std::nullopt;
}

// Files through which a version manager would run a program the project names itself:
// a rustup toolchain given as a folder, a mise or asdf version that is not a plain version
// (a local path, a source ref to build), in any mise config file of the project or a folder
// above it inside the workspace. Absent when there is none.
std::optional<std::string> project_chosen_program(const fs::path& root, std::string_view program) {
    if (is_rust_program(program)) {
        for (const RustToolchainFile& file : read_rust_toolchain_files(root)) {
            if (!file.readable)
                return chosen(file.source, "cannot be read");
            if (file.path || (file.channel && !is_plain_toolchain_name(*file.channel)))
                return "the project's `" + file.source
                       + "` names a toolchain folder; Larkspan does not run its programs";
        }
    }
    const std::vector<fs::path> folders = mise_search_folders(root);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::string shown;
        for (std::size_t up = 0; up < i; ++up)
            shown += "../";
        if (auto reason = mise_choice(folders[i], shown))
            return reason;
    }
    return std::nullopt;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

// A failed probe whose words say the tool would have had to fetch what the project asks
// for. The reason is ours; nothing the tool printed leaves the probe.
std::optional<std::string> download_reason(std::string_view program, std::string_view output) {
    const std::string text = lower(output);
    const auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
    if (is_rust_program(program) && has("not installed"))
        return "the Rust toolchain the project pins is not installed; rustup would have to "
               "download it";
    if (program == "corepack" && (has("network access disabled") || has("corepack_enable_network")))
        return "Corepack has not downloaded the package manager version the project pins";
    if (program == "go" && (has("gotoolchain") || has("toolchain not available")))
        return "the Go toolchain the project asks for is not installed; go would have to "
               "download it";
    if (has("not installed") || has("offline") || has("network access"))
        return text::concat(
            "`", program, "` reports that the version the project asks for is not installed");
    return std::nullopt;
}

} // namespace

std::optional<std::string> parse_version_token(std::string_view output) {
    for (std::string_view piece : detail::split_whitespace(output)) {
        while (!piece.empty() && is_trimmed_char(piece.front()))
            piece.remove_prefix(1);
        while (!piece.empty() && is_trimmed_char(piece.back()))
            piece.remove_suffix(1);
        while (!piece.empty() && piece.front() == 'v')
            piece.remove_prefix(1);
        if (piece.empty() || piece.front() < '0' || piece.front() > '9')
            continue;
        if (piece.find('.') == std::string_view::npos)
            continue;
        bool valid = true;
        for (char c : piece)
            valid = valid && is_token_char(c);
        if (valid)
            return std::string(piece);
    }
    return std::nullopt;
}

std::map<std::string, std::optional<std::string>> probe_environment() {
    std::map<std::string, std::optional<std::string>> env;
    for (const auto& [name, value] : k_probe_switches)
        env[std::string(name)] = std::string(value);
    for (std::string_view name : k_probe_removed)
        env[std::string(name)] = std::nullopt;
    return env;
}

namespace {

bool is_go(std::string_view program) {
    return fs::path(program).filename() == "go";
}

// How a program is asked for its version: `--version`, except go, which has a `version`
// subcommand and reads `--version` as a flag it does not know.
std::string version_argument(std::string_view program) {
    return is_go(program) ? "version" : "--version";
}

// The version token of what the program printed; go names its release `go1.22.1`.
std::optional<std::string> version_of_output(std::string_view program, std::string_view output) {
    if (is_go(program)) {
        for (std::string_view piece : detail::split_whitespace(output))
            if (piece.starts_with("go"))
                if (auto token = parse_version_token(piece.substr(2)))
                    return token;
    }
    return parse_version_token(output);
}

} // namespace

VersionCommandOutcome run_version_command(const std::filesystem::path& root,
                                          std::string_view command,
                                          const std::vector<std::filesystem::path>& paths,
                                          std::chrono::milliseconds deadline) {
    auto pieces = detail::split_whitespace(command);
    // `pnpm exec node` puts the project's own node_modules/.bin first and may fetch the
    // node a project setting names: the program it would exec is probed on the search path
    // instead.
    for (std::size_t i = 0; i + 2 < pieces.size(); ++i) {
        if (pieces[i + 1] == "exec" && (pieces[i] == "pnpm" || pieces[i] == "npm")) {
            pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(i + 2));
            break;
        }
    }
    const std::string program = pieces.empty() ? std::string(command) : std::string(pieces.front());
    // Only what the given search path resolves is run, never a bare name the runner would
    // look up again on the inherited PATH.
    const auto found = resolve_executable_in_paths(program, paths);
    if (!found)
        return {VersionCommandStatus::Failed, {}};
    const fs::path workspace = enclosing_workspace(root);
    const fs::path target = canonical_or_self(*found);
    if (is_under(found->lexically_normal(), workspace) || is_under(target, workspace))
        return {VersionCommandStatus::Refused,
                {},
                "the `" + program
                    + "` found on PATH lives inside the workspace; Larkspan does not run a "
                      "workspace's own programs"};
    const std::string shim = target.filename().string();
    if (shim == "volta-shim")
        return {VersionCommandStatus::Refused,
                {},
                "`" + program
                    + "` is Volta's shim, which may download the version the project pins; "
                      "Larkspan does not run it to look"};
    // Each piece may name a tool that reads the project's files (a shim, corepack's target).
    for (const auto& piece : pieces) {
        if (auto reason = project_chosen_program(root, piece))
            return {VersionCommandStatus::Refused, {}, std::move(*reason)};
    }
    if (auto reason = project_chosen_program(root, shim))
        return {VersionCommandStatus::Refused, {}, std::move(*reason)};

    process::RunOptions options;
    options.argv.push_back(found->string());
    // Poetry would otherwise install the plugins a project's pyproject.toml asks for.
    if (program == "poetry")
        options.argv.emplace_back("--no-plugins");
    for (std::size_t i = 1; i < pieces.size(); ++i)
        options.argv.emplace_back(pieces[i]);
    options.argv.emplace_back(version_argument(program));
    options.cwd = root;
    options.timeout = deadline;
    options.max_output_bytes = k_max_probe_output;
    // A probe answers and is gone: a daemon it forked must not outlive it.
    options.end_group_on_exit = true;
    // The basics and what this tool and the managers behind it need by name, nothing else.
    apply_setup_child_environment(options, program, SetupChild::probe);
    // No network, nothing written, none of the user's home but the toolchain the probe
    // looks at (the folders its own variables name).
    options.sandbox = process::Sandbox{};
    for (const auto& name : options.pass_env)
        if (const char* value = name.ends_with('*') ? nullptr : std::getenv(name.c_str());
            value != nullptr && fs::path(value).is_absolute())
            options.sandbox->visible.emplace_back(value);

    // Whatever the probed program looks up (`#!/usr/bin/env node`) is never the workspace's.
    const process::WorkspaceFence fence(workspace);
    auto result = process::run(options);
    if (!result)
        return {VersionCommandStatus::Failed, {}};
    if (result->timed_out)
        return {VersionCommandStatus::TimedOut, {}};
    if (result->exit_code != 0) {
        const std::string said =
            text::lossy_utf8(result->stderr_data) + "\n" + text::lossy_utf8(result->stdout_data);
        if (auto reason = download_reason(program, said))
            return {VersionCommandStatus::NotInstalled, {}, std::move(*reason)};
        return {VersionCommandStatus::Failed, {}};
    }
    auto token = version_of_output(program, text::lossy_utf8(result->stdout_data));
    if (!token)
        token = version_of_output(program, text::lossy_utf8(result->stderr_data));
    if (!token)
        return {VersionCommandStatus::Unparseable, {}};
    return {VersionCommandStatus::Version, std::move(*token)};
}

} // namespace zorvel::setup
