#include <zorvel/setup/mise_files.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace zorvel::setup {

namespace fs = std::filesystem;

namespace {

struct ConfigFolder {
    std::string_view folder;             // relative to the project folder
    std::vector<std::string_view> stems; // `<stem>.toml` and its forms
};

// Folders whose every `*.toml` mise loads.
constexpr std::string_view k_conf_d_folders[] = {
    ".config/mise/conf.d", "mise/conf.d", ".mise/conf.d"};

const std::vector<ConfigFolder>& config_folders() {
    static const std::vector<ConfigFolder> k_folders{
        {"", {"mise", ".mise", ".rtx"}},
        {".config", {"mise"}},
        {".config/mise", {"config", "mise"}},
        {"mise", {"config"}},
        {".mise", {"config"}},
    };
    return k_folders;
}

bool is_environment_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-';
    });
}

// Whether `name` of `MISE_ENV` (a comma-separated list) is selected in this process.
bool environment_selected(std::string_view name) {
    const char* value = std::getenv("MISE_ENV");
    if (!value)
        return false;
    std::string_view rest(value);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (text::trim(rest.substr(0, comma)) == name)
            return true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

// `<stem>.toml`, `<stem>.local.toml`, `<stem>.<env>.toml` or `<stem>.<env>.local.toml`.
bool names_stem(std::string_view name, std::string_view stem, MiseEnvironments environments) {
    if (!name.starts_with(stem) || !name.ends_with(".toml"))
        return false;
    std::string_view middle = name.substr(stem.size());
    middle.remove_suffix(5);
    if (middle.empty())
        return true;
    if (middle.front() != '.')
        return false;
    middle.remove_prefix(1);
    if (middle == "local")
        return true;
    if (middle.ends_with(".local"))
        middle.remove_suffix(6);
    if (!is_environment_name(middle))
        return false;
    return environments == MiseEnvironments::every || environment_selected(middle);
}

} // namespace

bool is_mise_config_file(std::string_view relative, MiseEnvironments environments) {
    const auto slash = relative.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    const std::string_view name =
        slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    for (const std::string_view conf_d : k_conf_d_folders) {
        if (folder == conf_d)
            return name.size() > 5 && name.ends_with(".toml") && !name.starts_with(".");
    }
    for (const ConfigFolder& candidate : config_folders()) {
        if (candidate.folder != folder)
            continue;
        for (const std::string_view stem : candidate.stems) {
            if (names_stem(name, stem, environments))
                return true;
        }
    }
    return false;
}

std::vector<std::string> mise_config_files(const fs::path& dir, MiseEnvironments environments) {
    std::vector<std::string> out;
    const auto scan = [&](std::string_view folder) {
        std::error_code ec;
        fs::directory_iterator it(folder.empty() ? dir : dir / fs::path(folder), ec);
        if (ec)
            return;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::string relative = folder.empty() ? name : std::string(folder) + "/" + name;
            std::error_code type_ec;
            const auto status = it->symlink_status(type_ec);
            if (type_ec || fs::is_directory(status))
                continue;
            if (is_mise_config_file(relative, environments))
                out.push_back(std::move(relative));
        }
    };
    for (const ConfigFolder& folder : config_folders())
        scan(folder.folder);
    for (const std::string_view conf_d : k_conf_d_folders)
        scan(conf_d);
    std::sort(out.begin(), out.end());
    return out;
}

bool is_plain_mise_version(std::string_view version) {
    if (version.starts_with("prefix:")) {
        version.remove_prefix(7);
    } else if (version.starts_with("sub-")) {
        const auto colon = version.find(':');
        const std::string_view count =
            version.substr(4, colon == std::string_view::npos ? 0 : colon - 4);
        if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        version.remove_prefix(colon + 1);
    }
    if (version.starts_with("lts/"))
        version.remove_prefix(4);
    if (version.empty() || version.size() > 64 || version == "*")
        return version == "*";
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    return alnum(version.front()) && std::all_of(version.begin(), version.end(), [&](char c) {
               return alnum(c) || c == '.' || c == '_' || c == '+' || c == '-';
           });
}

} // namespace zorvel::setup
