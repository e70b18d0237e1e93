#include "git/hardening_detail.hpp"
#include "git/repo_files_detail.hpp"

#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace zorvel::git::detail {
namespace fs = std::filesystem;

namespace {

using Entry = RepoFiles::ConfigEntry;

// Overrides for keys that run a program, whatever the repository's config says. They
// come after every config file, so they win over it.
constexpr std::array k_fixed_overrides{
    "core.fsmonitor=false",
    "core.hooksPath=/dev/null",
    "protocol.ext.allow=never",
    "safe.bareRepository=explicit",
    "core.pager=cat",
    "log.showSignature=false",
    "gc.auto=0",
    "maintenance.auto=false",
    "fetch.recurseSubmodules=false",
    "submodule.recurse=false",
    "http.lowSpeedLimit=1000",
    "http.lowSpeedTime=30",
};

// Keys that run a program only when set: where the repository sets one, the user's own
// value (or git's default) is put back on top of it.
struct Restored {
    std::string_view name; // lower-case `section.key` or `section.subsection.key`
    std::string_view fallback;
};

constexpr std::array k_restored{
    Restored{"core.askpass", ""},
    Restored{"core.alternaterefscommand", ""},
    Restored{"gpg.program", "gpg"},
    Restored{"gpg.openpgp.program", "gpg"},
    Restored{"gpg.x509.program", "gpgsm"},
    Restored{"gpg.ssh.program", "ssh-keygen"},
    Restored{"gpg.ssh.defaultkeycommand", ""},
};

std::string entry_name(const Entry& e) {
    if (e.subsection.empty())
        return e.section + "." + e.key;
    return e.section + "." + e.subsection + "." + e.key;
}

// What no override neutralises: drivers the config names by a name of its own choosing
// and that git runs on files (filters, merge drivers), foreign remote helpers, and a
// remote's pack programs.
std::optional<std::string> unneutralisable(const Entry& e) {
    const bool filter = e.section == "filter" && !e.subsection.empty()
                        && (e.key == "clean" || e.key == "smudge" || e.key == "process");
    const bool merge = e.section == "merge" && !e.subsection.empty() && e.key == "driver";
    // For a remote's pack programs git takes the first value it reads, the repository's.
    const bool helper = e.section == "remote" && !e.subsection.empty()
                        && (e.key == "vcs" || e.key == "uploadpack" || e.key == "receivepack");
    if (filter || merge || helper)
        return entry_name(e);
    return std::nullopt;
}

std::string refusal_text(const std::string& key) {
    return "the repository's own config names a program to run: `" + key
           + "`; Larkspan does not run it";
}

std::optional<fs::path> line_target(const fs::path& file, const fs::path& base) {
    const auto text = read_small(file);
    if (!text)
        return std::nullopt;
    std::string_view target = *text;
    if (target.starts_with("gitdir: "))
        target.remove_prefix(8);
    else if (file.filename() == ".git")
        return std::nullopt;
    while (!target.empty() && (target.back() == '\n' || target.back() == '\r'))
        target.remove_suffix(1);
    if (target.empty() || target.find('\n') != std::string_view::npos)
        return std::nullopt;
    const fs::path dir(target);
    return dir.is_relative() ? base / dir : dir;
}

// The repository's own config files: the common config, the worktree's, and those of
// the submodules git keeps under `modules/` (a status looks into them).
std::vector<fs::path> repository_config_files(const fs::path& git_dir) {
    fs::path common = git_dir;
    if (exists_any(git_dir / "commondir"))
        if (auto target = line_target(git_dir / "commondir", git_dir))
            common = std::move(*target);
    std::vector<fs::path> files{common / "config", git_dir / "config.worktree"};
    if (common != git_dir)
        files.push_back(common / "config.worktree");
    std::error_code ec;
    constexpr int k_module_depth = 6;
    constexpr std::size_t k_module_files = 2000;
    fs::recursive_directory_iterator it(common / "modules", ec);
    for (; !ec && it != fs::recursive_directory_iterator() && files.size() < k_module_files;
         it.increment(ec)) {
        if (it.depth() > k_module_depth) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code type_ec;
        if (it->path().filename() == "config" && it->is_regular_file(type_ec))
            files.push_back(it->path());
        if (it->path().filename() == "objects" || it->path().filename() == "refs")
            it.disable_recursion_pending();
    }
    return files;
}

std::vector<Entry> user_entries() {
    std::vector<Entry> out;
    for (const auto& file : user_config_files())
        if (auto entries = read_config_with_every_include(file))
            out.insert(out.end(), entries->begin(), entries->end());
    return out;
}

void add_config(GitInvocation& inv, const std::string& name, std::string_view value) {
    inv.leading.emplace_back("-c");
    inv.leading.push_back(name + "=" + std::string(value));
}

// Overrides that depend on what the repository's own config sets.
void neutralise_repository_keys(GitInvocation& inv, const std::vector<Entry>& repo) {
    const auto user = user_entries();
    const auto last_user_value = [&user](const std::string& name) -> std::optional<std::string> {
        std::optional<std::string> value;
        for (const auto& e : user)
            if (entry_name(e) == name)
                value = e.value.value_or("");
        return value;
    };
    std::vector<std::string> done;
    const auto once = [&done](const std::string& name) {
        for (const auto& d : done)
            if (d == name)
                return false;
        done.push_back(name);
        return true;
    };
    for (const auto& e : repo) {
        const std::string name = entry_name(e);
        for (const auto& r : k_restored)
            if (name == r.name && once(name))
                add_config(inv, name, last_user_value(name).value_or(std::string(r.fallback)));
        // Helpers form a list an empty value clears; the user's own are put back after.
        if (e.section == "credential" && e.key == "helper" && once(name)) {
            add_config(inv, name, "");
            for (const auto& u : user)
                if (entry_name(u) == name && u.value && !u.value->empty())
                    add_config(inv, name, *u.value);
        }
        if (e.section == "core" && e.key == "gitproxy"
            && std::getenv("GIT_PROXY_COMMAND") == nullptr)
            inv.env["GIT_PROXY_COMMAND"] = ""; // set, even empty, it wins over every config
    }
}

std::map<std::string, std::optional<std::string>> base_environment() {
    std::map<std::string, std::optional<std::string>> env{
        {"LC_ALL", "C"},
        {"GIT_TERMINAL_PROMPT", "0"},
        {"GIT_OPTIONAL_LOCKS", "0"},
        {"GIT_EDITOR", ":"},
        {"GIT_SEQUENCE_EDITOR", ":"},
        {"GIT_PAGER", "cat"},
    };
    // The repository is named by the arguments, never by variables a caller left behind.
    for (const char* name : {"GIT_DIR",
                             "GIT_WORK_TREE",
                             "GIT_COMMON_DIR",
                             "GIT_INDEX_FILE",
                             "GIT_OBJECT_DIRECTORY",
                             "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                             "GIT_CEILING_DIRECTORIES",
                             "GIT_DISCOVERY_ACROSS_FILESYSTEM"})
        env[name] = std::nullopt;
    // The variable wins over `core.sshCommand` of any config: the caller's own, else the
    // user's configured command, else ssh that never prompts and gives up on a dead peer.
    if (std::getenv("GIT_SSH_COMMAND") == nullptr) {
        std::optional<std::string> configured;
        for (const auto& e : user_entries())
            if (e.section == "core" && e.key == "sshcommand" && e.value)
                configured = *e.value;
        env["GIT_SSH_COMMAND"] =
            configured.value_or("ssh -o BatchMode=yes -o ConnectTimeout=30 "
                                "-o ServerAliveInterval=15 -o ServerAliveCountMax=4");
    }
    return env;
}

} // namespace

std::optional<fs::path> work_tree_git_dir(const fs::path& work_tree) {
    const fs::path dot_git = work_tree / ".git";
    std::error_code ec;
    const auto status = fs::status(dot_git, ec);
    if (ec)
        return std::nullopt;
    if (fs::is_directory(status))
        return dot_git;
    if (fs::is_regular_file(status))
        return line_target(dot_git, work_tree);
    return std::nullopt;
}

GitInvocation hardened_invocation(const std::optional<fs::path>& dir) {
    GitInvocation inv;
    inv.env = base_environment();
    inv.leading.emplace_back("--no-pager");
    for (const char* override_text : k_fixed_overrides) {
        inv.leading.emplace_back("-c");
        inv.leading.emplace_back(override_text);
    }
    std::error_code ec;
    const fs::path folder = dir ? fs::absolute(*dir, ec) : fs::path("/");
    inv.cwd = folder;
    const auto git_dir = dir ? work_tree_git_dir(folder) : std::nullopt;
    if (!git_dir) {
        // No repository of ours here: git may look at this folder but never above it.
        if (folder.has_parent_path() && folder.parent_path() != folder)
            inv.env["GIT_CEILING_DIRECTORIES"] = folder.parent_path().string();
        return inv;
    }
    std::vector<Entry> repo;
    for (const auto& file : repository_config_files(*git_dir)) {
        auto entries = read_config_with_every_include(file);
        if (!entries) {
            inv.refusal = "the repository's own config cannot be read safely (`"
                          + file.filename().string() + "`); Larkspan does not run git there";
            return inv;
        }
        for (auto& e : *entries) {
            if (const auto key = unneutralisable(e)) {
                inv.refusal = refusal_text(*key);
                return inv;
            }
            repo.push_back(std::move(e));
        }
    }
    neutralise_repository_keys(inv, repo);
    inv.leading.push_back("--git-dir=" + git_dir->string());
    inv.leading.push_back("--work-tree=" + folder.string());
    return inv;
}

} // namespace zorvel::git::detail
