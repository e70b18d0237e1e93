#include "setup/text_detail.hpp"

#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/support/concat.hpp>
#include <zorvel/setup/version_probe.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

extern char** environ;

namespace zorvel::setup {

namespace {

constexpr std::chrono::milliseconds k_probe_deadline{2000};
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

// Files through which a version manager would run a program the project names itself:
// a rustup toolchain given as a path, a mise or asdf version given as a local path or a
// source ref to build. Absent when there is none.
std::optional<std::string> project_chosen_program(const fs::path& root, std::string_view program) {
    if (is_rust_program(program)) {
        for (std::string_view file : {"rust-toolchain.toml", "rust-toolchain"}) {
            const auto text = detail::read_project_file(root, file);
            if (!text)
                continue;
            for (std::string_view line : detail::split_lines(*text)) {
                line = text::trim(line);
                const auto eq = line.find('=');
                const std::string_view key = text::trim(line.substr(0, eq));
                const bool path_key = eq != std::string_view::npos && key == "path";
                const bool path_channel = line.find('/') != std::string_view::npos
                                          && !line.starts_with("#")
                                          && (eq == std::string_view::npos || key == "channel");
                if (path_key || path_channel)
                    return "the project's `" + std::string(file)
                           + "` names a toolchain folder; Larkspan does not run its programs";
            }
        }
    }
    for (std::string_view file :
         {".tool-versions", ".mise.toml", "mise.toml", ".mise/config.toml"}) {
        const auto text = detail::read_project_file(root, file);
        if (!text)
            continue;
        for (std::string_view piece : detail::split_whitespace(*text)) {
            while (!piece.empty()
                   && std::string_view("\"'[{=,").find(piece.front()) != std::string_view::npos)
                piece.remove_prefix(1);
            if (piece.starts_with("path:") || piece.starts_with("ref:"))
                return "the project's `" + std::string(file)
                       + "` names a tool by a local path or a source ref; Larkspan does not run it";
        }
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
        return text::concat("`", program,
                            "` reports that the version the project asks for is not installed");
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

std::vector<std::string> probe_withheld_variables() {
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view assignment(*entry);
        const std::string_view name = assignment.substr(0, assignment.find('='));
        if (name == "ZORVEL_DAEMON_TOKEN" || name == "ZORVEL_VAULT_PASSPHRASE"
            || (detail::starts_with(name, "ZORVEL_") && name.size() >= 13
                && name.ends_with("_VALUE")))
            names.emplace_back(name);
    }
    return names;
}

std::map<std::string, std::optional<std::string>> probe_environment() {
    std::map<std::string, std::optional<std::string>> env;
    for (auto& name : probe_withheld_variables())
        env.emplace(std::move(name), std::nullopt);
    for (const auto& [name, value] : k_probe_switches)
        env[std::string(name)] = std::string(value);
    for (std::string_view name : k_probe_removed)
        env[std::string(name)] = std::nullopt;
    return env;
}

VersionCommandOutcome run_version_command(const std::filesystem::path& root,
                                          std::string_view command,
                                          const std::vector<std::filesystem::path>& paths) {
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
    options.argv.emplace_back("--version");
    options.cwd = root;
    options.timeout = k_probe_deadline;
    options.max_output_bytes = k_max_probe_output;
    // A probe answers and is gone: a daemon it forked must not outlive it.
    options.end_group_on_exit = true;
    options.env = probe_environment();
    // Where version managers keep what they installed, so a shim finds its toolchain.
    options.pass_env = {"RUSTUP_HOME", "CARGO_HOME", "RUSTUP_TOOLCHAIN", "PYENV_ROOT",
                        "PYENV_VERSION", "NVM_DIR", "NVM_BIN", "VOLTA_HOME", "ASDF_DIR",
                        "ASDF_DATA_DIR", "MISE_DATA_DIR", "MISE_CONFIG_DIR", "RBENV_ROOT",
                        "GOROOT", "GOPATH", "JAVA_HOME", "SDKMAN_DIR", "XDG_CONFIG_HOME",
                        "XDG_DATA_HOME", "XDG_CACHE_HOME"};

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
    auto token = parse_version_token(text::lossy_utf8(result->stdout_data));
    if (!token)
        token = parse_version_token(text::lossy_utf8(result->stderr_data));
    if (!token)
        return {VersionCommandStatus::Unparseable, {}};
    return {VersionCommandStatus::Version, std::move(*token)};
}

} // namespace zorvel::setup
