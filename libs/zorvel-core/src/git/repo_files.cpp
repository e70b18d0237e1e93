#include "git/repo_files_detail.hpp"

#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::git::detail {
namespace fs = std::filesystem;

// What is read and why it is safe to read without git:
// - `.git` (a directory, or a file naming the git directory as worktrees and submodules
//   have), and `commondir` inside it: the same two steps git takes to find the common
//   directory that holds refs and config. Only `repo/.git` itself is looked at; a
//   repository found further up, or one redirected by GIT_DIR and its kin, goes to git.
// - config: the system, global and repository files git reads, in its order, and the
//   worktree file where `extensions.worktreeConfig` asks for it. `include.path` is
//   followed as git follows it; a conditional include is read whatever its condition,
//   and when it could touch what is asked (a `remote "origin"` or `url` section) the
//   answer is left to git, so the condition never needs judging. Config given through
//   the environment goes to git as well.
// - refs: loose ref files (symbolic ones followed), then `packed-refs`. A repository on
//   another ref backend (`extensions.refStorage`) goes to git.
// Nothing is ever written, and nothing is run: a file that reads oddly means "not sure".

std::optional<std::string> read_small(const fs::path& path, std::uint64_t max_bytes) {
    struct stat st {};

    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
        || static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::nullopt;
    // Non-blocking, so a swap to a FIFO after the look never holds the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[16384];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        ok = out.size() <= max_bytes;
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return out;
}

bool exists_any(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

namespace {

bool is_hex_oid(std::string_view s) {
    return (s.size() == 40 || s.size() == 64)
           && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

std::optional<RepoFiles> RepoFiles::open(const fs::path& repo) {
    for (const char* name : {"GIT_DIR",
                             "GIT_COMMON_DIR",
                             "GIT_WORK_TREE",
                             "GIT_NAMESPACE",
                             "GIT_CONFIG",
                             "GIT_CONFIG_COUNT",
                             "GIT_CONFIG_PARAMETERS",
                             "GIT_REF_PARANOIA"})
        if (std::getenv(name) != nullptr)
            return std::nullopt;
    RepoFiles files;
    const fs::path dot_git = repo / ".git";
    std::error_code ec;
    const auto status = fs::status(dot_git, ec); // git follows a linked `.git`
    if (ec)
        return std::nullopt;
    if (fs::is_directory(status)) {
        files.git_dir_ = dot_git;
    } else if (fs::is_regular_file(status)) {
        const auto text = read_small(dot_git, k_pointer_file_limit);
        if (!text || !text->starts_with("gitdir: "))
            return std::nullopt;
        std::string_view target = std::string_view(*text).substr(8);
        while (!target.empty() && (target.back() == '\n' || target.back() == '\r'))
            target.remove_suffix(1);
        if (target.empty() || target.find('\n') != std::string_view::npos)
            return std::nullopt;
        fs::path dir(target);
        files.git_dir_ = dir.is_relative() ? repo / dir : dir;
    } else {
        return std::nullopt;
    }
    files.common_dir_ = files.git_dir_;
    if (exists_any(files.git_dir_ / "commondir")) {
        const auto text = read_small(files.git_dir_ / "commondir", k_pointer_file_limit);
        if (!text)
            return std::nullopt;
        std::string_view target = *text;
        while (!target.empty() && (target.back() == '\n' || target.back() == '\r'))
            target.remove_suffix(1);
        if (target.empty())
            return std::nullopt;
        fs::path dir(target);
        files.common_dir_ = dir.is_relative() ? files.git_dir_ / dir : dir;
    }
    if (!exists_any(files.git_dir_ / "HEAD"))
        return std::nullopt;

    auto config = read_repo_config(files.git_dir_, files.common_dir_);
    if (!config)
        return std::nullopt;
    files.config_ = std::move(config->entries);
    files.config_sure_ = config->sure;

    if (const auto packed = read_small(files.common_dir_ / "packed-refs", k_packed_refs_limit)) {
        std::string_view rest = *packed;
        while (!rest.empty()) {
            const auto nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
            if (line.empty() || line.front() == '#' || line.front() == '^')
                continue;
            const auto space = line.find(' ');
            if (space == std::string_view::npos || !is_hex_oid(line.substr(0, space)))
                return std::nullopt;
            files.packed_.emplace(std::string(line.substr(space + 1)),
                                  std::string(line.substr(0, space)));
        }
    } else if (exists_any(files.common_dir_ / "packed-refs")) {
        return std::nullopt;
    }
    return files;
}

Sure<std::optional<std::string>> RepoFiles::ref_oid(std::string_view ref) const {
    using Answer = std::optional<std::string>;
    std::string name(ref);
    for (int depth = 0; depth < 5; ++depth) {
        if (!name.starts_with("refs/") || name.find("..") != std::string::npos)
            return std::nullopt;
        // Per-worktree refs live in the worktree's own directory.
        const bool own = name.starts_with("refs/worktree/") || name.starts_with("refs/bisect/")
                         || name.starts_with("refs/rewritten/");
        const fs::path loose = (own ? git_dir_ : common_dir_) / name;
        std::error_code ec;
        const auto status = fs::symlink_status(loose, ec);
        if (!ec && fs::is_directory(status)) {
            // A folder is no ref; only a packed one could still carry the name.
        } else if (!ec && fs::exists(status)) {
            const auto text = read_small(loose, k_pointer_file_limit);
            if (!text)
                return std::nullopt;
            std::string_view content = *text;
            while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
                content.remove_suffix(1);
            if (content.starts_with("ref: ")) {
                name = std::string(content.substr(5));
                continue;
            }
            if (!is_hex_oid(content))
                return std::nullopt;
            return Answer(std::string(content));
        } else if (ec && ec != std::errc::no_such_file_or_directory
                   && ec != std::errc::not_a_directory) {
            return std::nullopt;
        }
        if (const auto it = packed_.find(name); it != packed_.end())
            return Answer(it->second);
        return Answer();
    }
    return std::nullopt;
}

Sure<bool> RepoFiles::revision_exists(std::string_view name) const {
    // The order `rev-parse` tries a short name in; the bare form only as a full ref.
    const std::string n(name);
    if (!n.starts_with("refs/") && (exists_any(git_dir_ / n) || exists_any(common_dir_ / n)))
        return std::nullopt;
    const std::string candidates[] = {n,
                                      "refs/" + n,
                                      "refs/tags/" + n,
                                      "refs/heads/" + n,
                                      "refs/remotes/" + n,
                                      "refs/remotes/" + n + "/HEAD"};
    for (const auto& candidate : candidates) {
        if (!candidate.starts_with("refs/"))
            continue;
        const auto oid = ref_oid(candidate);
        if (!oid)
            return std::nullopt;
        if (*oid)
            return true;
    }
    return false;
}

Sure<DefaultBranchFacts> RepoFiles::default_branch() const {
    DefaultBranchFacts facts;
    const auto judge = [&](const std::string& name) -> bool {
        const auto local = revision_exists("refs/heads/" + name);
        const auto origin = revision_exists("refs/remotes/origin/" + name);
        if (!local || !origin)
            return false;
        facts.name = name;
        facts.local_exists = *local;
        facts.origin_exists = *origin;
        return true;
    };
    const fs::path head = common_dir_ / "refs" / "remotes" / "origin" / "HEAD";
    if (exists_any(head)) {
        const auto text = read_small(head, k_pointer_file_limit);
        if (!text)
            return std::nullopt;
        std::string_view content = *text;
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
            content.remove_suffix(1);
        constexpr std::string_view k_prefix = "ref: refs/remotes/origin/";
        if (content.starts_with(k_prefix)) {
            const std::string name(content.substr(k_prefix.size()));
            if (!text::is_valid_utf8(name) || text::trim(name) != name)
                return std::nullopt; // git's printed form would differ
            // `--short` gives "origin/<name>" only while no earlier rule claims that text.
            const std::string shortened = "origin/" + name;
            if (name.empty() || exists_any(git_dir_ / shortened)
                || exists_any(common_dir_ / shortened))
                return std::nullopt;
            for (const std::string& other :
                 {"refs/" + shortened, "refs/tags/" + shortened, "refs/heads/" + shortened}) {
                const auto oid = ref_oid(other);
                if (!oid || *oid)
                    return std::nullopt;
            }
            if (!judge(name))
                return std::nullopt;
            return facts;
        }
        if (content.starts_with("ref: "))
            return std::nullopt; // a symbolic ref elsewhere: its short form is git's to say
        if (!is_hex_oid(content))
            return std::nullopt;
        // A plain ref: no symbolic one, the candidates decide.
    }
    for (const char* candidate : {"main", "master", "trunk"}) {
        const std::string name(candidate);
        const auto here = revision_exists(name);
        const auto there = revision_exists("origin/" + name);
        if (!here || !there)
            return std::nullopt;
        if (*here || *there) {
            if (!judge(name))
                return std::nullopt;
            return facts;
        }
    }
    return facts;
}

Sure<std::optional<std::string>> RepoFiles::head_branch() const {
    using Answer = std::optional<std::string>;
    const auto text = read_small(git_dir_ / "HEAD", k_pointer_file_limit);
    if (!text)
        return std::nullopt;
    std::string_view content = *text;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
        content.remove_suffix(1);
    if (content.starts_with("ref: refs/heads/")) {
        const std::string name(content.substr(16));
        if (!text::is_valid_utf8(name) || text::trim(name) != name)
            return std::nullopt; // git's printed form would differ
        return Answer(name);
    }
    if (is_hex_oid(content))
        return Answer();
    return std::nullopt;
}

} // namespace zorvel::git::detail
