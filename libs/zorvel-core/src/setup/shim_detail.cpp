#include "setup/shim_detail.hpp"

#include "setup/text_detail.hpp"
#include "setup/toml_detail.hpp"

#include <zorvel/setup/mise_files.hpp>
#include <zorvel/setup/rust_toolchain.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace zorvel::setup::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t k_max_selection_file_bytes = 64 * 1024;

std::string identity(const fs::path& path) {
    struct stat st {};

    if (::stat(path.c_str(), &st) != 0)
        return path.string() + ":absent";
    return path.string() + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':'
           + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ':'
           + std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec);
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> read_small(const fs::path& path) {
    auto text = files::read_regular_file_bounded(path, k_max_selection_file_bytes);
    if (!text || !*text)
        return std::nullopt;
    return std::move(**text);
}

// The first white-space separated word of the file's first meaningful line.
std::optional<std::string> first_word(const fs::path& path) {
    const auto text = read_small(path);
    if (!text)
        return std::nullopt;
    for (std::string_view line : split_lines(*text)) {
        line = text::trim(line.substr(0, line.find('#')));
        const auto words = split_whitespace(line);
        if (!words.empty())
            return std::string(words.front());
    }
    return std::nullopt;
}

// `root` and every folder above it.
std::vector<fs::path> folders_up(const fs::path& root) {
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(root, ec);
    if (ec)
        dir = root.lexically_normal();
    std::vector<fs::path> out;
    for (;; dir = dir.parent_path()) {
        out.push_back(dir);
        if (dir == dir.parent_path() || dir.empty())
            break;
    }
    return out;
}

std::string target_identity(const fs::path& target) {
    return "target:" + identity(target);
}

// rustup: the project's pin, else `RUSTUP_TOOLCHAIN`, else the default of `settings.toml`.
std::string rustup_target(const fs::path& found, const fs::path& root) {
    const auto toolchains = rustup_toolchains_dir();
    if (!toolchains)
        return {};
    std::optional<std::string> channel = env("RUSTUP_TOOLCHAIN");
    for (const RustToolchainFile& file : read_rust_toolchain_files(root)) {
        if (!channel && file.channel)
            channel = file.channel;
    }
    if (!channel) {
        if (const auto text = read_small(toolchains->parent_path() / "settings.toml"))
            channel = toml_string_at(parse_toml_document(*text), {"default_toolchain"});
    }
    if (!channel)
        return "rustup:no toolchain";
    const auto installed = installed_rust_toolchain(*toolchains, *channel);
    if (!installed)
        return "rustup:" + *channel + ":absent";
    return target_identity(*installed / "bin" / found.filename());
}

struct VersionsFamily {
    std::string_view home_name;
    const char* root_variable;
    const char* version_variable;
    std::string_view version_file;
};

constexpr VersionsFamily k_versions_families[] = {
    {".pyenv", "PYENV_ROOT", "PYENV_VERSION", ".python-version"},
    {".rbenv", "RBENV_ROOT", "RBENV_VERSION", ".ruby-version"},
    {".nodenv", "NODENV_ROOT", "NODENV_VERSION", ".node-version"},
    {".goenv", "GOENV_ROOT", "GOENV_VERSION", ".go-version"},
};

// pyenv and its kin: the version variable, else the nearest version file above the
// project, else the home's global `version`; the program of `versions/<v>/bin`.
std::string versions_target(const VersionsFamily& family,
                            const fs::path& home,
                            const fs::path& found,
                            const fs::path& root) {
    std::optional<std::string> version;
    if (const auto chosen = env(family.version_variable)) {
        const auto words = split_whitespace(*chosen);
        if (!words.empty())
            version = std::string(words.front());
    }
    for (const fs::path& dir : folders_up(root)) {
        if (version)
            break;
        version = first_word(dir / family.version_file);
    }
    if (!version)
        version = first_word(home / "version");
    if (!version || *version == "system")
        return "versions:" + version.value_or("none");
    return target_identity(home / "versions" / *version / "bin" / found.filename());
}

// asdf: the plugin its shim names, the version `ASDF_<PLUGIN>_VERSION` or the nearest
// `.tool-versions` gives, and the program of `installs/<plugin>/<v>/bin`.
std::string asdf_target(const std::string& shim_text,
                        const fs::path& home,
                        const fs::path& found,
                        const fs::path& root) {
    std::string plugin;
    for (std::string_view line : split_lines(shim_text)) {
        line = text::trim(line);
        if (!line.starts_with("# asdf-plugin:"))
            continue;
        const auto words = split_whitespace(line.substr(14));
        if (!words.empty())
            plugin = std::string(words.front());
        break;
    }
    if (plugin.empty())
        return {};
    std::string variable = "ASDF_" + plugin + "_VERSION";
    std::transform(variable.begin(), variable.end(), variable.begin(), [](char c) {
        return c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    });
    std::optional<std::string> version = env(variable.c_str());
    std::vector<fs::path> folders = folders_up(root);
    if (const auto home_dir = env("HOME"))
        folders.emplace_back(*home_dir);
    for (const fs::path& dir : folders) {
        if (version)
            break;
        const auto text = read_small(dir / k_tool_versions_file);
        if (!text)
            continue;
        for (std::string_view line : split_lines(*text)) {
            const auto words = split_whitespace(line.substr(0, line.find('#')));
            if (words.size() >= 2 && words.front() == plugin) {
                version = std::string(words[1]);
                break;
            }
        }
    }
    if (!version)
        return "asdf:" + plugin + ":none";
    return target_identity(home / "installs" / plugin / *version / "bin" / found.filename());
}

// mise: what it selects versions from (its config files and `.tool-versions` in every folder
// above the project, its global config) and what it has installed (each tool's folder).
std::string mise_inputs(const fs::path& home, const fs::path& root) {
    std::string out = "mise";
    for (const fs::path& dir : folders_up(root)) {
        for (const std::string& file : mise_config_files(dir, MiseEnvironments::every))
            out += '\n' + identity(dir / file);
        if (fs::exists(dir / k_tool_versions_file))
            out += '\n' + identity(dir / k_tool_versions_file);
    }
    const fs::path config = env("MISE_CONFIG_DIR")
                                ? fs::path(*env("MISE_CONFIG_DIR"))
                                : fs::path(env("HOME").value_or("/")) / ".config" / "mise";
    out += '\n' + identity(config / "config.toml");
    std::error_code ec;
    std::vector<std::string> installs;
    for (fs::directory_iterator it(home / "installs", ec), end; !ec && it != end; it.increment(ec))
        installs.push_back(identity(it->path()));
    std::sort(installs.begin(), installs.end());
    for (const std::string& install : installs)
        out += '\n' + install;
    return out;
}

} // namespace

std::string shim_target_identity(const fs::path& found, const fs::path& root) {
    if (is_rustup_proxy(found))
        return rustup_target(found, root);
    const fs::path shims = found.parent_path();
    if (shims.filename() != "shims")
        return {};
    const fs::path home = shims.parent_path();
    std::error_code ec;
    for (const VersionsFamily& family : k_versions_families) {
        const auto named = env(family.root_variable);
        const bool ours =
            home.filename() == family.home_name || (named && fs::equivalent(home, *named, ec));
        if (ours && fs::is_directory(home / "versions", ec))
            return versions_target(family, home, found, root);
    }
    if (!fs::is_directory(home / "installs", ec))
        return {};
    const fs::path target = fs::canonical(found, ec);
    if (!ec && target.filename().string().starts_with("mise"))
        return mise_inputs(home, root);
    const auto text = read_small(found);
    return text ? asdf_target(*text, home, found, root) : std::string();
}

} // namespace zorvel::setup::detail
