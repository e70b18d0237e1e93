// What git may enter and open for a project, decided before any git child starts: the git
// directory a `.git` file names must be the project's own, and nothing git opens without
// looking may be a FIFO, socket or device (git would wait in `open()` for ever).
#include "git/hardening_detail.hpp"

#include <zorvel/paths/paths.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::git::detail {
namespace fs = std::filesystem;

namespace {

// How many entries one check looks at before it stops: the walk is a precaution in front
// of the deadline every child has, so a tree larger than this still gets git, bounded.
constexpr std::uint64_t k_walk_entry_budget = 2'000'000;
// How deep git follows alternates of alternates.
constexpr int k_alternate_depth = 5;

// Names git opens in a work tree's folders without looking at what they are.
constexpr std::array<std::string_view, 3> k_work_tree_names{
    ".gitignore", ".gitattributes", ".gitmodules"};

bool is_special(mode_t mode) {
    return !S_ISREG(mode) && !S_ISDIR(mode);
}

fs::path canonical_or_normal(const fs::path& path) {
    std::error_code ec;
    auto out = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : out;
}

GitRefusal foreign(std::string why) {
    return GitRefusal{.kind = RefusalKind::foreign_git_dir,
                      .reason = "the repository's `.git` names " + std::move(why)
                                + "; Larkspan does not run git there"};
}

// The forms of a project's own git directory: a `.git` folder, a submodule's under the
// superproject's `.git/modules/`, a linked worktree's under `.git/worktrees/<name>`.
bool is_named_git_dir_form(const fs::path& relative) {
    std::vector<std::string> parts;
    for (const auto& part : relative)
        parts.push_back(part.string());
    for (std::size_t i = parts.size(); i-- > 0;) {
        if (parts[i] != ".git")
            continue;
        const std::size_t rest = parts.size() - i - 1;
        if (rest == 0 || (rest >= 2 && parts[i + 1] == "modules"))
            return true;
        return rest == 2 && parts[i + 1] == "worktrees";
    }
    return false;
}

struct Walk {
    std::uint64_t budget = k_walk_entry_budget;
    std::set<std::pair<dev_t, ino_t>> seen{};
    std::optional<fs::path> found{};
};

struct DirEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// The entries of `dir` (opened following a link when `follow`), with its identity; false
// when it cannot be listed (git could not read it either).
bool list_dir(const fs::path& dir,
              bool follow,
              std::vector<DirEntry>& out,
              std::pair<dev_t, ino_t>& id) {
    out.clear();
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    const int fd = ::open(dir.c_str(), flags);
    if (fd < 0)
        return false;

    struct stat st {};

    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    id = {st.st_dev, st.st_ino};
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return false;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..")
            continue;
        out.push_back(DirEntry{std::string(name), e->d_type});
    }
    ::closedir(d);
    return true;
}

// The mode of `path`, following a link when `follow`; absent when nothing is there (a
// dangling link: git's open fails at once).
std::optional<mode_t> mode_of(const fs::path& path, bool follow) {
    struct stat st {};

    const int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0)
        return std::nullopt;
    return st.st_mode;
}

// Every entry of a git directory must be a plain file or a folder, links followed (git
// follows them). Hooks never run, so their folder is not looked into.
void walk_git_dir(const fs::path& top, Walk& w) {
    std::vector<fs::path> pending{top};
    std::vector<DirEntry> entries;
    while (!pending.empty() && !w.found && w.budget > 0) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::pair<dev_t, ino_t> id{};
        if (!list_dir(dir, true, entries, id) || !w.seen.insert(id).second)
            continue;
        for (const auto& e : entries) {
            if (w.budget == 0)
                return;
            --w.budget;
            const fs::path path = dir / e.name;
            if (e.type == DT_REG)
                continue;
            if (e.type == DT_DIR) {
                if (e.name != "hooks")
                    pending.push_back(path);
                continue;
            }
            std::optional<mode_t> mode;
            if (e.type == DT_LNK || e.type == DT_UNKNOWN)
                mode = mode_of(path, true);
            else
                mode = S_IFIFO; // a FIFO, socket or device by its listing
            if (!mode)
                continue;
            if (S_ISDIR(*mode)) {
                if (e.name != "hooks")
                    pending.push_back(path);
                continue;
            }
            if (is_special(*mode)) {
                w.found = path;
                return;
            }
        }
    }
}

// The folders of a work tree, links not followed (git does not follow them), and nested
// repositories not entered (git does not enter them): the files git reads by name must be
// plain files, absent, or links (git opens those without following them, or fails).
void walk_work_tree(const fs::path& top, Walk& w) {
    std::vector<fs::path> pending{top};
    std::vector<DirEntry> entries;
    while (!pending.empty() && !w.found && w.budget > 0) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::pair<dev_t, ino_t> id{};
        if (!list_dir(dir, false, entries, id) || !w.seen.insert(id).second)
            continue;
        if (dir != top) {
            bool nested = false;
            for (const auto& e : entries)
                nested = nested || e.name == ".git";
            if (nested)
                continue;
        }
        for (const auto& e : entries) {
            if (w.budget == 0)
                return;
            --w.budget;
            if (e.name == ".git" || e.type == DT_REG)
                continue;
            const fs::path path = dir / e.name;
            const bool named = std::find(k_work_tree_names.begin(), k_work_tree_names.end(), e.name)
                               != k_work_tree_names.end();
            std::optional<mode_t> mode;
            if (e.type == DT_DIR)
                mode = S_IFDIR;
            else if (e.type == DT_UNKNOWN)
                mode = mode_of(path, false);
            else if (e.type == DT_LNK)
                mode = named ? mode_of(path, true) : std::optional<mode_t>(S_IFLNK);
            else
                mode = S_IFIFO;
            if (!mode)
                continue;
            if (S_ISDIR(*mode) && e.type != DT_LNK) {
                pending.push_back(path);
                continue;
            }
            if (named && !S_ISREG(*mode) && !S_ISDIR(*mode) && !S_ISLNK(*mode)) {
                w.found = path;
                return;
            }
        }
    }
}

// The object folders `objects_dir` borrows from, as git reads `info/alternates`.
std::vector<fs::path> alternates_of(const fs::path& objects_dir) {
    std::vector<fs::path> out;
    const auto text = read_small(objects_dir / "info" / "alternates", k_include_file_limit);
    if (!text)
        return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#' || line.front() == '"')
            continue;
        const fs::path p(line);
        out.push_back(p.is_relative() ? objects_dir / p : p);
    }
    return out;
}

std::string shown(const fs::path& root, const fs::path& path, const fs::path& work_tree) {
    const auto rel = path.lexically_relative(work_tree);
    if (!rel.empty() && *rel.begin() != "..")
        return rel.generic_string();
    if (!root.empty() && paths::is_inside(root, path))
        return path.lexically_relative(root).generic_string();
    return path.filename().string();
}

GitRefusal special_refusal(const fs::path& root, const fs::path& path, const fs::path& work_tree) {
    return GitRefusal{.kind = RefusalKind::special_file,
                      .reason = "the repository holds a special file where git opens a plain "
                                "one: `"
                                + shown(root, path, work_tree)
                                + "`; Larkspan does not run git there"};
}

fs::path expand_home_path(const std::string& value) {
    if (value.starts_with("~/"))
        if (const char* home = std::getenv("HOME"))
            return fs::path(home) / value.substr(2);
    return fs::path(value);
}

// Config keys whose value is a file git opens while it works for us.
bool names_a_file(const RepoFiles::ConfigEntry& e) {
    if (e.section == "core")
        return e.key == "excludesfile" || e.key == "attributesfile";
    if (e.section == "http")
        return e.key == "cookiefile" || e.key == "sslcainfo" || e.key == "sslcert"
               || e.key == "sslkey" || e.key == "proxysslcert" || e.key == "proxysslkey"
               || e.key == "proxysslcainfo";
    return false;
}

} // namespace

std::optional<fs::path> common_dir_of(const fs::path& git_dir) {
    const fs::path file = git_dir / "commondir";
    if (!exists_any(file))
        return git_dir;
    const auto text = read_small(file, k_pointer_file_limit);
    if (!text)
        return std::nullopt;
    std::string_view target = *text;
    while (!target.empty() && (target.back() == '\n' || target.back() == '\r'))
        target.remove_suffix(1);
    if (target.empty() || target.find('\n') != std::string_view::npos
        || target.find('\0') != std::string_view::npos)
        return std::nullopt;
    const fs::path dir(target);
    return (dir.is_relative() ? git_dir / dir : dir).lexically_normal();
}

std::optional<GitRefusal>
foreign_git_dir(const fs::path& work_tree, const fs::path& git_dir, const fs::path& boundary) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(work_tree / ".git", ec)) && !ec)
        return std::nullopt; // the work tree's own folder
    // A `.git` file, or a link: what it names must lie in the workspace and have the form
    // git gives it.
    const fs::path bound = canonical_or_normal(boundary);
    const fs::path real = canonical_or_normal(git_dir);
    if (!paths::is_inside(bound, real) || real == bound)
        return foreign("a git directory outside the workspace");
    if (!is_named_git_dir_form(real.lexically_relative(bound)))
        return foreign("a git directory that is not a project's own");
    return std::nullopt;
}

std::optional<GitRefusal>
foreign_common_dir(const fs::path& git_dir, const fs::path& common_dir, const fs::path& boundary) {
    const fs::path real = canonical_or_normal(git_dir);
    const fs::path real_common = canonical_or_normal(common_dir);
    if (real_common == real)
        return std::nullopt;
    const fs::path bound = canonical_or_normal(boundary);
    if (!paths::is_inside(bound, real_common) || real_common == bound)
        return foreign("a common git directory outside the workspace");
    if (real_common.filename() != ".git")
        return foreign("a common git directory that is not a project's own");
    return std::nullopt;
}

std::optional<GitRefusal>
special_file_in_git_dir(const fs::path& root, const fs::path& work_tree, const fs::path& git_dir) {
    Walk w;
    walk_git_dir(git_dir, w);
    if (w.found)
        return special_refusal(root, *w.found, work_tree);
    return std::nullopt;
}

std::optional<GitRefusal> special_file(const fs::path& root,
                                       const fs::path& work_tree,
                                       const fs::path& git_dir,
                                       const fs::path& common_dir) {
    Walk w;
    if (canonical_or_normal(common_dir) != canonical_or_normal(git_dir))
        walk_git_dir(common_dir, w);
    // Borrowed objects are opened as blindly as the repository's own.
    std::vector<fs::path> objects{common_dir / "objects"};
    for (int depth = 0; depth < k_alternate_depth && !w.found && !objects.empty(); ++depth) {
        std::vector<fs::path> next;
        for (const auto& dir : objects)
            for (auto& alternate : alternates_of(dir)) {
                walk_git_dir(alternate, w);
                next.push_back(std::move(alternate));
            }
        objects = std::move(next);
    }
    if (!w.found)
        walk_work_tree(work_tree, w);
    if (w.found)
        return special_refusal(root, *w.found, work_tree);
    return std::nullopt;
}

std::optional<GitRefusal> special_named_file(const fs::path& root,
                                             const fs::path& work_tree,
                                             const std::vector<RepoFiles::ConfigEntry>& entries) {
    for (const auto& e : entries) {
        if (!names_a_file(e) || !e.value || e.value->empty())
            continue;
        fs::path file = expand_home_path(*e.value);
        if (file.is_relative())
            file = work_tree / file;
        if (const auto mode = mode_of(file, true); mode && is_special(*mode))
            return special_refusal(root, file, work_tree);
    }
    return std::nullopt;
}

} // namespace zorvel::git::detail
