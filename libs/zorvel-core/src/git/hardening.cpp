#include "git/hardening_detail.hpp"
#include "git/repo_files_detail.hpp"

#include <zorvel/support/process.hpp>
#include <zorvel/support/sandbox.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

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
    "diff.ignoreSubmodules=dirty",
    "status.submoduleSummary=false",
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

// The key as a refusal names it: a subsection that is a URL in quotes, as the config file
// writes it, so the name reads as one key.
std::string shown_key(const Entry& e) {
    const bool plain = std::all_of(e.subsection.begin(), e.subsection.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
    if (plain)
        return entry_name(e);
    return e.section + ".\"" + e.subsection + "\"." + e.key;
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

GitRefusal program_refusal(const std::string& key) {
    return GitRefusal{.kind = RefusalKind::config_program,
                      .reason = "the repository's own config names a program to run: `" + key
                                + "`; Larkspan does not run it"};
}

// The git directories of the submodules git keeps under `modules/` (a status looks into
// them): each speaks through the same allow-list as the project's own.
std::vector<fs::path> module_git_dirs(const fs::path& git_dir) {
    const fs::path common = common_dir_of(git_dir).value_or(git_dir);
    std::vector<fs::path> dirs;
    std::error_code ec;
    constexpr int k_module_depth = 6;
    constexpr std::size_t k_module_dirs = 2000;
    fs::recursive_directory_iterator it(common / "modules", ec);
    for (; !ec && it != fs::recursive_directory_iterator() && dirs.size() < k_module_dirs;
         it.increment(ec)) {
        if (it.depth() > k_module_depth) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code type_ec;
        if (it->path().filename() == "config" && it->is_regular_file(type_ec))
            dirs.push_back(it->path().parent_path());
        if (it->path().filename() == "objects" || it->path().filename() == "refs")
            it.disable_recursion_pending();
    }
    return dirs;
}

// The user's own config as git reads it outside every repository (or for `git_dir` run
// from `folder`, where the user's conditional includes hold as they hold there), includes
// followed as git follows them; none where git cannot list it.
std::optional<std::vector<Entry>>
read_user_entries(const std::optional<process::SandboxRecord>& record,
                  const fs::path& folder = fs::path("/"),
                  const std::optional<fs::path>& git_dir = std::nullopt) {
    process::RunOptions options;
    options.sandbox_record = record;
    options.argv = {"git", "--no-pager"};
    if (git_dir)
        options.argv.push_back("--git-dir=" + git_dir->string());
    for (const char* arg :
         {"config", "--list", "-z", "--show-origin", "--show-scope", "--includes"})
        options.argv.emplace_back(arg);
    options.cwd = folder;
    options.env = {{"LC_ALL", "C"},
                   {"GIT_CONFIG_COUNT", std::nullopt},
                   {"GIT_CONFIG_PARAMETERS", std::nullopt},
                   {"GIT_TERMINAL_PROMPT", "0"}};
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR"})
        options.env[name] = std::nullopt;
    options.pass_env = {
        "XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"};
    options.timeout = k_local_git_deadline;
    // It reads the user's files and writes nothing, reaches nothing.
    options.sandbox = process::Sandbox{.home = process::SandboxHome::user_home, .shared = true};
    std::vector<Entry> out;
    const auto run = process::run(options);
    if (!run || !run->exit_code || *run->exit_code != 0
        || !parse_config_listing(run->stdout_data, ListedScopes::user, out))
        return std::nullopt;
    return out;
}

// What names the user's config files and their state: a listing is made again when any of
// them changes (an edit of a file only they include waits for the next edit of theirs).
std::string user_config_stamp() {
    std::string stamp;
    for (const auto& file : user_config_files()) {
        struct stat st {};

        stamp += file.string();
        if (::stat(file.c_str(), &st) == 0)
            stamp += ' ' + std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' '
                     + std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.'
                     + std::to_string(st.st_mtim.tv_nsec);
        stamp += '\n';
    }
    return stamp;
}

// The user's own config, listed by git once while its files stay as they are; workers
// asking at once wait for the one listing.
std::optional<std::vector<Entry>>
listed_user_entries(const std::optional<process::SandboxRecord>& record) {
    static std::mutex mutex;
    static std::string stamp;
    static std::optional<std::optional<std::vector<Entry>>> listed;
    const std::string now = user_config_stamp();
    const std::lock_guard lock(mutex);
    // A listing that failed is made again next time.
    if (!listed || !*listed || stamp != now) {
        listed = read_user_entries(record);
        stamp = now;
    }
    return *listed;
}

// The user's own config, read once per scope.
const std::vector<Entry>& user_entries(ScopeState& scope) {
    if (!scope.user_entries)
        scope.user_entries =
            listed_user_entries(scope.sandbox_record).value_or(std::vector<Entry>());
    return *scope.user_entries;
}

void add_config(GitInvocation& inv, const std::string& name, std::string_view value) {
    inv.leading.emplace_back("-c");
    inv.leading.push_back(name + "=" + std::string(value));
}

// `https://host[:port]` of an https URL, its user part dropped; none for any other.
std::optional<std::string> https_origin(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size() || text::ascii_lower(url.substr(0, scheme.size())) != scheme)
        return std::nullopt;
    auto rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    if (rest.empty() || rest.find_first_of(" \t\n\\") != std::string_view::npos)
        return std::nullopt;
    return std::string(scheme) + text::ascii_lower(rest);
}

// Overrides that depend on what the repository's own config sets.
void neutralise_repository_keys(ScopeState& scope,
                                GitInvocation& inv,
                                const std::vector<Entry>& repo) {
    const auto& user = user_entries(scope);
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
        // Set, even empty, the variable wins over every config; the caller's own value is
        // handed on by name, as a child inherits nothing else.
        if (e.section == "core" && e.key == "gitproxy") {
            const char* given = std::getenv("GIT_PROXY_COMMAND");
            inv.env["GIT_PROXY_COMMAND"] = given != nullptr ? std::string(given) : std::string();
        }
    }
}

// Helpers form a list an empty value clears, whatever config set them and for whatever
// URL. A local read gets none, no askpass, and every transport refused (a lazy fetch of a
// partial clone included: the variable reaches the fetch git starts for it and wins over
// every config). A network command gets the user's own helpers back, for its one https
// host only.
void offer_credentials(GitInvocation& inv,
                       const GitTraffic& traffic,
                       const std::vector<Entry>& user) {
    add_config(inv, "credential.helper", "");
    if (!traffic.network) {
        add_config(inv, "protocol.allow", "never");
        for (const char* name : {"file", "git", "ssh", "http", "https", "ext"})
            add_config(inv, std::string("protocol.") + name + ".allow", "never");
        add_config(inv, "core.askPass", "");
        inv.env["GIT_ALLOW_PROTOCOL"] = std::string();
        inv.env["GIT_ASKPASS"] = std::nullopt;
        inv.env["SSH_ASKPASS"] = std::nullopt;
        return;
    }
    inv.env["GIT_ALLOW_PROTOCOL"] = std::nullopt;
    const auto scope = https_origin(traffic.url);
    if (!scope)
        return;
    for (const auto& e : user) {
        if (e.section != "credential" || e.key != "helper")
            continue;
        const bool applies = e.subsection.empty() || e.subsection == *scope
                             || e.subsection.starts_with(*scope + "/");
        // A helper the user scoped to a path of that host keeps its scope.
        if (applies)
            add_config(inv,
                       "credential." + (e.subsection.empty() ? *scope : e.subsection) + ".helper",
                       e.value.value_or(""));
    }
}

std::map<std::string, std::optional<std::string>> base_environment(ScopeState& scope) {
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
    // The variable wins over `core.sshCommand` of any config, so it is always set: the
    // caller's own, else the user's configured command, else ssh that never prompts and
    // gives up on a dead peer.
    if (const char* given = std::getenv("GIT_SSH_COMMAND")) {
        env["GIT_SSH_COMMAND"] = std::string(given);
    } else {
        std::optional<std::string> configured;
        for (const auto& e : user_entries(scope))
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
    if (!fs::is_regular_file(status))
        return std::nullopt;
    const auto text = read_small(dot_git, k_pointer_file_limit);
    if (!text || !text->starts_with("gitdir: "))
        return std::nullopt;
    std::string_view target = std::string_view(*text).substr(8);
    while (!target.empty() && (target.back() == '\n' || target.back() == '\r'))
        target.remove_suffix(1);
    if (target.empty() || target.find('\n') != std::string_view::npos
        || target.find('\0') != std::string_view::npos)
        return std::nullopt;
    const fs::path dir(target);
    return (dir.is_relative() ? work_tree / dir : dir).lexically_normal();
}

namespace {

GitRefusal unreadable(const std::string& what) {
    return GitRefusal{.kind = RefusalKind::unreadable_config,
                      .reason = "the repository's own config cannot be read safely (`" + what
                                + "`); Larkspan does not run git there"};
}

GitRefusal unlisted(const std::string& why) {
    return GitRefusal{.kind = RefusalKind::unreadable_config,
                      .reason = "not checked: git could not read its config (" + why + ")"};
}

// The repository's own config as git itself reads it for `git_dir` run from `folder`:
// its own scopes only (the user's global and system config kept out), every include
// followed as git follows it, from the same folder and with the same home every git child
// here has or a wider one. `git config` runs no program; it runs in the sandbox where it
// starts. Absent, with git's words, when git could not read it all.
std::optional<std::vector<Entry>>
listed_repository_config(const fs::path& root,
                         const std::optional<process::SandboxRecord>& record,
                         const fs::path& folder,
                         const fs::path& git_dir,
                         GitRefusal& failure) {
    process::RunOptions options;
    options.sandbox_record = record;
    options.argv = {"git",
                    "--no-pager",
                    "--git-dir=" + git_dir.string(),
                    // The folder it runs from as the work tree: a `core.worktree` of the
                    // repository's (a submodule's folder deleted since) is never entered.
                    "--work-tree=" + folder.string(),
                    "config",
                    "--list",
                    "-z",
                    "--show-origin",
                    "--show-scope",
                    "--includes"};
    options.cwd = folder;
    options.env = {{"LC_ALL", "C"},
                   {"GIT_CONFIG_GLOBAL", "/dev/null"},
                   {"GIT_CONFIG_NOSYSTEM", "1"},
                   {"GIT_CONFIG_SYSTEM", std::nullopt},
                   {"GIT_CONFIG_COUNT", std::nullopt},
                   {"GIT_CONFIG_PARAMETERS", std::nullopt},
                   {"GIT_OPTIONAL_LOCKS", "0"},
                   {"GIT_TERMINAL_PROMPT", "0"}};
    for (const char* name : {"GIT_DIR",
                             "GIT_WORK_TREE",
                             "GIT_COMMON_DIR",
                             "GIT_INDEX_FILE",
                             "GIT_OBJECT_DIRECTORY",
                             "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                             "GIT_CEILING_DIRECTORIES"})
        options.env[name] = std::nullopt;
    process::Sandbox box;
    // The user's home as a fetch sees it: a `~/` include reads at least what any git child
    // of ours could read there.
    box.home = process::SandboxHome::user_home;
    box.shared = true;
    if (!root.empty())
        box.visible.push_back(root);
    box.visible.push_back(folder);
    box.visible.push_back(git_dir);
    if (auto common = common_dir_of(git_dir); common && *common != git_dir)
        box.visible.push_back(std::move(*common));
    options.sandbox = std::move(box);
    options.timeout = k_local_git_deadline;
    const auto run = process::run(options);
    if (!run) {
        failure = unlisted(run.error().text());
        return std::nullopt;
    }
    if (!run->exit_code || *run->exit_code != 0) {
        failure = unlisted(std::string(text::trim(git_failure(*run, root).text())));
        return std::nullopt;
    }
    std::vector<Entry> entries;
    if (!parse_config_listing(run->stdout_data, ListedScopes::repository, entries)) {
        failure = unlisted("its listing could not be read");
        return std::nullopt;
    }
    return entries;
}

// Include keys git has followed already, conditional ones as they hold here: what they
// brought is judged instead. Every git child of ours runs where its own listing was made
// (the same git directory, work tree, branch and home, or a narrower home).
bool followed_include(const Entry& e) {
    return e.key == "path"
           && ((e.section == "include" && e.subsection.empty()) || e.section == "includeif");
}

// The config files of `git_dir` as they stand, their includes left to git's listing: a
// belt for a folder git takes for no repository (it lists nothing there, and any command
// started there fails).
std::optional<GitRefusal> screen_config_files(const fs::path& git_dir) {
    const fs::path common = common_dir_of(git_dir).value_or(git_dir);
    std::vector<fs::path> files{common / "config", git_dir / "config.worktree"};
    if (common != git_dir)
        files.push_back(common / "config.worktree");
    std::vector<Entry> entries;
    for (const auto& file : files) {
        if (!exists_any(file))
            continue;
        const auto text = read_small(file, k_config_file_limit);
        if (!text || !parse_git_config(*text, entries))
            return unreadable(file.filename().string());
    }
    for (const auto& e : entries) {
        if (followed_include(e))
            continue;
        if (const auto key = unneutralisable(e))
            return program_refusal(*key);
        if (!repository_key_allowed(entries, e))
            return config_key_refusal(shown_key(e));
    }
    return std::nullopt;
}

// Everything that decides whether git may run for `folder`, read from its files.
// `root`: the scope's workspace (empty: none).
FolderCheck check_folder(const fs::path& root,
                         const std::optional<process::SandboxRecord>& record,
                         const fs::path& folder,
                         const fs::path& boundary) {
    FolderCheck check;
    const fs::path dot_git = folder / ".git";
    std::error_code ec;
    const auto link = fs::symlink_status(dot_git, ec);
    if (ec || !fs::exists(link))
        return check; // no repository here
    const auto status = fs::status(dot_git, ec);
    if (ec && fs::is_symlink(link))
        return check; // a dangling link: git finds no repository either
    if (ec || (!fs::is_directory(status) && !fs::is_regular_file(status))) {
        check.refusal = GitRefusal{.kind = RefusalKind::special_file,
                                   .reason = "the repository's `.git` is a special file git "
                                             "would wait on; Larkspan does not run git there"};
        return check;
    }
    auto git_dir = work_tree_git_dir(folder);
    if (!git_dir)
        return check; // a `.git` file naming nothing: git finds no repository here either
    if (auto foreign = foreign_git_dir(folder, *git_dir, boundary)) {
        check.refusal = std::move(foreign);
        return check;
    }
    // The git directory's own files first: `commondir` among them is read next.
    if (auto special = special_file_in_git_dir(root, folder, *git_dir)) {
        check.refusal = std::move(special);
        return check;
    }
    const auto common = common_dir_of(*git_dir);
    if (!common) {
        check.refusal = unreadable("commondir");
        return check;
    }
    if (auto foreign = foreign_common_dir(*git_dir, *common, boundary)) {
        check.refusal = std::move(foreign);
        return check;
    }
    if (auto special = special_file(root, folder, *git_dir, *common)) {
        check.refusal = std::move(special);
        return check;
    }
    std::vector<fs::path> listed_dirs{*git_dir};
    for (auto& module : module_git_dirs(*git_dir))
        listed_dirs.push_back(std::move(module));
    for (const auto& dir : listed_dirs)
        if (auto refused = screen_config_files(dir)) {
            check.refusal = std::move(refused);
            return check;
        }
    for (const auto& dir : listed_dirs) {
        GitRefusal failure;
        auto entries = listed_repository_config(root, record, folder, dir, failure);
        if (!entries) {
            check.refusal = std::move(failure);
            return check;
        }
        for (auto& e : *entries) {
            if (const auto key = unneutralisable(e)) {
                check.refusal = program_refusal(*key);
                return check;
            }
            if (!followed_include(e))
                check.repo_entries.push_back(std::move(e));
        }
    }
    // Only keys git reads as data: whatever else a stranger's config sets (a proxy, a
    // certificate, a URL rewrite, TLS off) could decide where git connects or with whose
    // credential, so git is not run there at all.
    for (const auto& e : check.repo_entries) {
        if (!repository_key_allowed(check.repo_entries, e)) {
            check.refusal = config_key_refusal(shown_key(e));
            return check;
        }
    }
    if (auto named = special_named_file(root, folder, check.repo_entries)) {
        check.refusal = std::move(named);
        return check;
    }
    check.git_dir = std::move(git_dir);
    return check;
}

fs::path folder_of(const fs::path& dir) {
    std::error_code ec;
    fs::path folder = fs::absolute(dir, ec).lexically_normal();
    if (folder.filename().empty() && folder.has_relative_path())
        folder = folder.parent_path(); // a trailing separator
    return folder;
}

// The check of `folder`, once per scope.
std::shared_ptr<const FolderCheck> folder_check(ScopeState& scope, const fs::path& folder) {
    const fs::path boundary = !scope.root.empty() ? scope.root : folder.parent_path();
    const std::string key = folder.lexically_normal().string();
    if (const auto it = scope.folders.find(key); it != scope.folders.end())
        return it->second;
    auto check = std::make_shared<const FolderCheck>(
        check_folder(scope.root, scope.sandbox_record, folder, boundary));
    scope.folders.emplace(key, check);
    return check;
}

} // namespace

const std::vector<Entry>& user_config_entries(ScopeState& scope) {
    return user_entries(scope);
}

std::optional<std::vector<Entry>> user_config_listing() {
    return listed_user_entries(std::nullopt);
}

std::optional<std::string>
repository_remote_url(ScopeState& scope, const fs::path& work_tree, std::string_view remote) {
    const auto check = folder_check(scope, folder_of(work_tree));
    // git fetches from a remote's first URL.
    for (const auto& e : check->repo_entries)
        if (e.section == "remote" && e.subsection == remote && e.key == "url" && e.value)
            return *e.value;
    return std::nullopt;
}

std::optional<std::string> manifest_credential_url(const ScopeState& scope_state,
                                                   const fs::path& work_tree,
                                                   std::string_view url) {
    // git never reads the manifest itself: the remotes come from the caller, and a scope
    // given none offers no credential.
    const auto origin = https_origin(url);
    if (scope_state.root.empty() || !scope_state.trusted_remotes || !origin)
        return std::nullopt;
    std::error_code ec;
    const fs::path tree = fs::weakly_canonical(fs::absolute(work_tree, ec), ec);
    if (ec)
        return std::nullopt;
    const fs::path relative = tree.lexically_relative(scope_state.root);
    for (const auto& trusted : *scope_state.trusted_remotes) {
        // Only a folder inside the workspace: a path that is absolute or climbs out names
        // no project of it; `app/` and `./app` name `app`.
        fs::path project = fs::path(trusted.project).lexically_normal();
        if (!project.has_filename() && project.has_parent_path())
            project = project.parent_path();
        if (project.empty() || project.is_absolute() || *project.begin() == "..")
            continue;
        if (project == relative && https_origin(trusted.url) == origin)
            return trusted.url;
    }
    return std::nullopt;
}

std::vector<std::string> bounded_fetch_args(std::string_view remote) {
    const std::string name(remote);
    return {"fetch",
            "--prune",
            "--no-prune-tags",
            "--refmap=",
            "--",
            name,
            "+refs/heads/*:refs/remotes/" + name + "/*"};
}

bool unbounded_ref_update(const std::vector<std::string>& args) {
    std::string_view sub;
    std::size_t at = 0;
    for (; at < args.size(); ++at)
        if (!args[at].starts_with("-")) {
            sub = args[at];
            break;
        }
    if (sub == "pull")
        return true;
    if (sub == "remote")
        return std::any_of(args.begin(), args.end(), [](const std::string& a) {
            return a == "update" || a == "prune";
        });
    if (sub != "fetch")
        return false;
    std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    // `without_submodules` adds its flag after the subcommand.
    std::erase(rest, std::string("--no-recurse-submodules"));
    return rest.size() < 2 || rest != bounded_fetch_args(rest[rest.size() - 2]);
}

GitInvocation hardened_invocation(ScopeState& scope,
                                  const std::optional<fs::path>& dir,
                                  const GitTraffic& traffic) {
    GitInvocation inv;
    inv.env = base_environment(scope);
    inv.leading.emplace_back("--no-pager");
    for (const char* override_text : k_fixed_overrides) {
        inv.leading.emplace_back("-c");
        inv.leading.emplace_back(override_text);
    }
    const fs::path folder = dir ? folder_of(*dir) : fs::path("/");
    inv.cwd = folder;
    const auto check = dir ? folder_check(scope, folder) : std::make_shared<const FolderCheck>();
    if (check->refusal) {
        offer_credentials(inv, traffic, {});
        inv.refusal = check->refusal;
        return inv;
    }
    // A network command offers the user's helpers as the user's config gives them for this
    // repository (a helper behind the user's own conditional include among them).
    if (traffic.network && check->git_dir && !https_origin(traffic.url))
        offer_credentials(inv, traffic, {});
    else if (traffic.network && check->git_dir)
        offer_credentials(inv,
                          traffic,
                          read_user_entries(scope.sandbox_record, folder, check->git_dir)
                              .value_or(std::vector<Entry>()));
    else
        offer_credentials(inv, traffic, user_entries(scope));
    if (!check->git_dir) {
        // No repository of ours here: git may look at this folder but never above it.
        if (folder.has_parent_path() && folder.parent_path() != folder)
            inv.env["GIT_CEILING_DIRECTORIES"] = folder.parent_path().string();
        return inv;
    }
    neutralise_repository_keys(scope, inv, check->repo_entries);
    inv.leading.push_back("--git-dir=" + check->git_dir->string());
    inv.leading.push_back("--work-tree=" + folder.string());
    return inv;
}

} // namespace zorvel::git::detail
