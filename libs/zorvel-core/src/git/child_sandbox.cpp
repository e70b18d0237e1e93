#include "git/child_sandbox_detail.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string_view>
#include <system_error>

namespace zorvel::git::detail {
namespace fs = std::filesystem;

namespace {

using Entry = RepoFiles::ConfigEntry;

bool plain_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    });
}

// A value or subsection in quotes as git's config reader takes it back.
std::optional<std::string> quoted(std::string_view text, bool subsection) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n' || c == '\0') {
            if (subsection || c == '\0')
                return std::nullopt;
            out += "\\n";
        } else if (c == '\t') {
            out += subsection ? "\t" : "\\t";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool carried(const std::vector<Entry>& user, const Entry& e) {
    if (e.section == "safe" && e.subsection.empty() && e.key == "directory")
        return true;
    // The user's own URL rewrites name the remotes a read reports; it connects to none.
    if (e.section == "url" && !e.subsection.empty()
        && (e.key == "insteadof" || e.key == "pushinsteadof"))
        return true;
    return repository_key_allowed(user, e);
}

std::optional<fs::path> git_dir_of(const GitInvocation& invocation) {
    constexpr std::string_view flag = "--git-dir=";
    for (const auto& arg : invocation.leading)
        if (arg.starts_with(flag))
            return fs::path(arg.substr(flag.size()));
    return std::nullopt;
}

// The folder a clone creates its destination in (its last argument).
std::optional<fs::path> clone_parent(const std::vector<std::string>& args) {
    if (args.empty() || std::find(args.begin(), args.end(), "clone") == args.end())
        return std::nullopt;
    const fs::path destination(args.back());
    if (!destination.is_absolute())
        return std::nullopt;
    return destination.parent_path();
}

std::vector<std::string_view> after_subcommand(const std::vector<std::string>& args,
                                               std::string_view& sub);

// The URL a network command talks to as git will see it: the user's own rewrites applied
// (the longest `url.<base>.insteadOf` that begins it).
std::string rewritten(const std::string& url, const std::vector<Entry>& user) {
    const Entry* best = nullptr;
    for (const auto& e : user)
        if (e.section == "url" && e.key == "insteadof" && e.value && !e.value->empty()
            && url.starts_with(*e.value)
            && (best == nullptr || e.value->size() > best->value->size()))
            best = &e;
    return best == nullptr ? url : best->subsection + url.substr(best->value->size());
}

// The folder or file a local remote names (`file://`, an absolute or relative path), from
// `base`; none for a remote on another machine (`scheme://`, `host:path`).
std::optional<fs::path> local_remote(const std::string& url, const fs::path& base) {
    std::string_view text(url);
    constexpr std::string_view file_scheme = "file://";
    if (text.starts_with(file_scheme)) {
        text.remove_prefix(file_scheme.size());
        if (!text.starts_with("/"))
            return std::nullopt;
    } else if (text.empty() || text.find("://") != std::string_view::npos) {
        return std::nullopt;
    } else if (const auto colon = text.find(':');
               colon != std::string_view::npos && colon < text.find('/')) {
        return std::nullopt;
    }
    const fs::path path(text);
    return (path.is_absolute() ? path : base / path).lexically_normal();
}

// The files (never a folder: a hidden folder stays hidden) that the words of the values of
// `user` name by absolute path.
std::vector<fs::path> named_files(const std::vector<Entry>& user) {
    std::vector<fs::path> out;
    for (const auto& e : user) {
        if (!e.value)
            continue;
        std::string_view rest(*e.value);
        while (!rest.empty()) {
            const auto start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                break;
            rest.remove_prefix(start);
            const auto end = std::min(rest.find_first_of(" \t"), rest.size());
            std::error_code ec;
            if (const fs::path path(rest.substr(0, end));
                rest.starts_with('/') && fs::is_regular_file(path, ec))
                out.push_back(path);
            rest.remove_prefix(end);
        }
    }
    return out;
}

// The remote a network command names: a clone's URL (after `--`), else the remote's
// name or URL after the subcommand (`origin` when it names none), as the repository's
// config gives it.
std::string named_remote(ScopeState& scope,
                         const std::optional<fs::path>& dir,
                         const std::vector<std::string>& args) {
    std::string_view sub;
    const auto rest = after_subcommand(args, sub);
    if (sub == "clone") {
        for (std::size_t i = 0; i + 1 < rest.size(); ++i)
            if (rest[i] == "--")
                return std::string(rest[i + 1]);
        return {};
    }
    std::string name = "origin";
    for (const auto arg : rest)
        if (!arg.starts_with("-")) {
            name = std::string(arg);
            break;
        }
    if (!dir)
        return name;
    return repository_remote_url(scope, *dir, name).value_or(name);
}

// Commands that only read in every form Larkspan gives them.
constexpr std::string_view k_reads[] = {"status",        "rev-parse",
                                        "for-each-ref",  "show-ref",
                                        "ls-files",      "ls-tree",
                                        "log",           "show",
                                        "diff",          "diff-index",
                                        "diff-files",    "diff-tree",
                                        "cat-file",      "check-ref-format",
                                        "rev-list",      "merge-base",
                                        "describe",      "name-rev",
                                        "count-objects", "check-ignore",
                                        "check-attr",    "var",
                                        "version",       "help"};

// The arguments after the subcommand.
std::vector<std::string_view> after_subcommand(const std::vector<std::string>& args,
                                               std::string_view& sub) {
    std::vector<std::string_view> rest;
    for (const auto& arg : args) {
        if (sub.empty()) {
            if (!arg.starts_with("-"))
                sub = arg;
            continue;
        }
        rest.push_back(arg);
    }
    return rest;
}

bool any_of(const std::vector<std::string_view>& rest,
            std::initializer_list<std::string_view> flags) {
    for (const auto arg : rest)
        for (const auto flag : flags)
            if (arg == flag)
                return true;
    return false;
}

} // namespace

GitChildKind local_child_kind(const std::vector<std::string>& args) {
    std::string_view sub;
    const auto rest = after_subcommand(args, sub);
    if (sub.empty())
        return GitChildKind::read; // `git --version`
    for (const auto read : k_reads)
        if (sub == read)
            return GitChildKind::read;
    if (sub == "worktree")
        return !rest.empty() && rest.front() == "list" ? GitChildKind::read
                                                       : GitChildKind::local_write;
    if (sub == "config")
        return any_of(rest, {"--get", "--get-all", "--get-regexp", "--list", "-l"})
                   ? GitChildKind::read
                   : GitChildKind::local_write;
    // A listing of branches or remotes only reads; any other form of them writes.
    if (sub == "branch")
        return rest.empty() || any_of(rest, {"--show-current", "--list", "-l"})
                   ? GitChildKind::read
                   : GitChildKind::local_write;
    if (sub == "remote")
        return rest.empty() || rest.front() == "get-url" || rest.front() == "-v"
                   ? GitChildKind::read
                   : GitChildKind::local_write;
    if (sub == "symbolic-ref") {
        const auto names = std::count_if(
            rest.begin(), rest.end(), [](std::string_view a) { return !a.starts_with("-"); });
        return names <= 1 ? GitChildKind::read : GitChildKind::local_write;
    }
    return GitChildKind::local_write;
}

std::string private_git_config(const std::vector<Entry>& user) {
    std::string out;
    for (const auto& e : user) {
        if (!carried(user, e) || !plain_name(e.section) || !plain_name(e.key))
            continue;
        std::string header = "[" + e.section;
        if (!e.subsection.empty()) {
            const auto sub = quoted(e.subsection, true);
            if (!sub)
                continue;
            header += " " + *sub;
        }
        header += "]\n";
        std::string line = "\t" + e.key;
        if (e.value) {
            const auto value = quoted(*e.value, false);
            if (!value)
                continue;
            line += " = " + *value;
        }
        out += header + line + "\n";
    }
    return out;
}

process::Sandbox git_sandbox(ScopeState& scope,
                             GitChildKind kind,
                             const std::optional<fs::path>& dir,
                             const std::vector<std::string>& args,
                             const GitInvocation& invocation) {
    process::Sandbox box;
    const fs::path& root = scope.root;
    std::vector<fs::path> repository{invocation.cwd};
    if (const auto git_dir = git_dir_of(invocation)) {
        repository.push_back(*git_dir);
        if (auto common = common_dir_of(*git_dir); common && *common != *git_dir)
            repository.push_back(std::move(*common));
    }
    if (!root.empty())
        box.visible.push_back(root);
    box.visible.insert(box.visible.end(), repository.begin(), repository.end());
    switch (kind) {
    case GitChildKind::read:
        box.git_config = private_git_config(user_config_entries(scope));
        box.shared = true;
        break;
    case GitChildKind::local_write:
        box.git_config = private_git_config(user_config_entries(scope));
        // A new worktree lies anywhere in the workspace.
        if (!root.empty() && dir)
            box.writable.push_back(root);
        else
            box.writable = repository;
        break;
    case GitChildKind::network:
        // The user's ssh keys and credential store sign it in: the user's home is seen,
        // read-only.
        box.network = process::SandboxNetwork::shared;
        box.home = process::SandboxHome::user_home;
        // A remote on this machine is seen by name, wherever it lies; so is every file the
        // user's own config names (an include, a hook, a helper, a key), its values' words
        // that are absolute paths: what lies in a hidden folder is seen only so.
        if (auto local =
                local_remote(rewritten(named_remote(scope, dir, args), user_config_entries(scope)),
                             invocation.cwd))
            box.visible.push_back(std::move(*local));
        for (auto& path : named_files(user_config_entries(scope)))
            box.visible.push_back(std::move(path));
        if (!dir) {
            if (auto parent = clone_parent(args))
                box.writable.push_back(std::move(*parent));
        } else {
            box.writable.assign(std::next(repository.begin()), repository.end());
        }
        break;
    }
    return box;
}

} // namespace zorvel::git::detail
