#include "git/repo_files_detail.hpp"

#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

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
namespace {

std::optional<std::string> read_small(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

bool exists_any(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

std::string lower(std::string_view s) {
    return text::ascii_lower(s);
}

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

bool is_hex_oid(std::string_view s) {
    return (s.size() == 40 || s.size() == 64)
           && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool env_set(const char* name) {
    return std::getenv(name) != nullptr;
}

fs::path expand_home(std::string_view path) {
    if (path.starts_with("~/")) {
        if (const char* home = std::getenv("HOME"))
            return fs::path(home) / path.substr(2);
    }
    return fs::path(path);
}

} // namespace

bool parse_git_config(std::string_view text, std::vector<RepoFiles::ConfigEntry>& out) {
    if (text.starts_with("\xef\xbb\xbf"))
        text.remove_prefix(3);
    std::string section;
    std::string subsection;
    bool in_section = false;
    std::size_t i = 0;
    const auto at_end = [&] { return i >= text.size(); };
    const auto skip_blank = [&] {
        while (!at_end() && is_space(text[i]))
            ++i;
    };
    const auto skip_comment_line = [&] {
        while (!at_end() && text[i] != '\n')
            ++i;
    };
    while (!at_end()) {
        skip_blank();
        if (at_end())
            break;
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#' || c == ';') {
            skip_comment_line();
            continue;
        }
        if (c == '[') {
            ++i;
            const std::size_t start = i;
            while (!at_end()
                   && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-'
                       || text[i] == '.'))
                ++i;
            std::string name(text.substr(start, i - start));
            subsection.clear();
            if (name.empty())
                return false;
            if (!at_end() && text[i] == ']') {
                // `[section.sub]`: the old form, its subsection lower-cased.
                const auto dot = name.find('.');
                if (dot != std::string::npos) {
                    subsection = lower(name.substr(dot + 1));
                    name.resize(dot);
                }
                ++i;
            } else {
                skip_blank();
                if (at_end() || text[i] != '"' || name.find('.') != std::string::npos)
                    return false;
                ++i;
                for (;;) {
                    if (at_end() || text[i] == '\n')
                        return false;
                    if (text[i] == '"')
                        break;
                    if (text[i] == '\\') {
                        ++i;
                        if (at_end() || text[i] == '\n')
                            return false;
                    }
                    subsection.push_back(text[i++]);
                }
                ++i;
                if (at_end() || text[i] != ']')
                    return false;
                ++i;
            }
            section = lower(name);
            in_section = true;
            continue; // a key may follow on the same line
        }
        if (!std::isalpha(static_cast<unsigned char>(c)) || !in_section)
            return false;
        const std::size_t start = i;
        while (!at_end() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-'))
            ++i;
        RepoFiles::ConfigEntry entry{.section = section,
                                     .subsection = subsection,
                                     .key = lower(text.substr(start, i - start))};
        skip_blank();
        if (at_end() || text[i] == '\n' || text[i] == '\r' || text[i] == '#' || text[i] == ';') {
            skip_comment_line();
            out.push_back(std::move(entry));
            continue;
        }
        if (text[i] != '=')
            return false;
        ++i;
        skip_blank();
        std::string value;
        std::size_t kept = 0; // length without trailing blanks outside quotes
        bool quoted = false;
        for (;;) {
            if (at_end())
                break;
            const char v = text[i];
            if (v == '\n') {
                if (quoted)
                    return false;
                break;
            }
            if (!quoted && (v == '#' || v == ';')) {
                skip_comment_line();
                break;
            }
            ++i;
            if (v == '"') {
                quoted = !quoted;
                kept = value.size();
                continue;
            }
            if (v == '\\') {
                if (at_end())
                    return false;
                const char e = text[i++];
                if (e == '\n') {
                    continue; // a continued line
                }
                if (e == '\r' && !at_end() && text[i] == '\n') {
                    ++i;
                    continue;
                }
                switch (e) {
                case '\\':
                case '"':
                    value.push_back(e);
                    break;
                case 'n':
                    value.push_back('\n');
                    break;
                case 't':
                    value.push_back('\t');
                    break;
                case 'b':
                    value.push_back('\b');
                    break;
                default:
                    return false;
                }
                kept = value.size();
                continue;
            }
            if (v == '\r' && !quoted && (at_end() || text[i] == '\n'))
                continue;
            value.push_back(v);
            if (quoted || !is_space(v))
                kept = value.size();
        }
        if (quoted)
            return false;
        value.resize(kept);
        entry.value = std::move(value);
        out.push_back(std::move(entry));
    }
    return true;
}

namespace {

bool relevant(const RepoFiles::ConfigEntry& e) {
    return (e.section == "remote" && e.subsection == "origin") || e.section == "url";
}

// Reads `path` with its includes into `out`; false when it cannot be read as git reads
// it. `sure` turns false where a conditional include could touch what is asked. A
// missing file counts as empty, as git takes it.
bool read_config_tree(const fs::path& path,
                      std::vector<RepoFiles::ConfigEntry>& out,
                      bool& sure,
                      int depth = 0) {
    if (depth > 10)
        return false;
    if (!exists_any(path))
        return true;
    const auto text = read_small(path);
    if (!text)
        return false;
    std::vector<RepoFiles::ConfigEntry> entries;
    if (!parse_git_config(*text, entries))
        return false;
    for (auto& e : entries) {
        const bool include = e.section == "include" && e.key == "path";
        const bool conditional = e.section == "includeif" && e.key == "path";
        if (!include && !conditional) {
            out.push_back(std::move(e));
            continue;
        }
        if (!e.value || e.value->empty())
            return false;
        fs::path target = expand_home(*e.value);
        if (target.is_relative())
            target = path.parent_path() / target;
        if (include) {
            if (!read_config_tree(target, out, sure, depth + 1))
                return false;
            continue;
        }
        std::vector<RepoFiles::ConfigEntry> maybe;
        if (!read_config_tree(target, maybe, sure, depth + 1)) {
            sure = false;
            continue;
        }
        for (const auto& m : maybe)
            if (relevant(m) || m.section == "extensions")
                sure = false;
    }
    return true;
}

std::vector<fs::path> global_config_files() {
    if (const char* given = std::getenv("GIT_CONFIG_GLOBAL"))
        return {fs::path(given)};
    std::vector<fs::path> files;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        files.push_back(fs::path(xdg) / "git" / "config");
    else if (const char* home = std::getenv("HOME"))
        files.push_back(fs::path(home) / ".config" / "git" / "config");
    if (const char* home = std::getenv("HOME"))
        files.push_back(fs::path(home) / ".gitconfig");
    return files;
}

// The system file depends on how git was built; every usual place is read, and any that
// holds what is asked leaves the answer to git.
bool system_config_sure() {
    if (env_set("GIT_CONFIG_NOSYSTEM"))
        return true;
    std::vector<fs::path> files;
    if (const char* given = std::getenv("GIT_CONFIG_SYSTEM"))
        files.emplace_back(given);
    else
        files = {"/etc/gitconfig", "/usr/local/etc/gitconfig", "/opt/homebrew/etc/gitconfig"};
    for (const auto& file : files) {
        std::vector<RepoFiles::ConfigEntry> entries;
        bool sure = true;
        if (!read_config_tree(file, entries, sure) || !sure)
            return false;
        for (const auto& e : entries)
            if (relevant(e))
                return false;
    }
    return true;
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
        if (env_set(name))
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
        const auto text = read_small(dot_git);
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
        const auto text = read_small(files.git_dir_ / "commondir");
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

    // Repository config first: it says which backend and which extra files apply.
    std::vector<ConfigEntry> local;
    bool local_sure = true;
    if (!read_config_tree(files.common_dir_ / "config", local, local_sure))
        return std::nullopt;
    bool worktree_config = false;
    for (const auto& e : local) {
        if (e.section != "extensions")
            continue;
        const std::string value = lower(e.value.value_or("true"));
        if (e.key == "refstorage" && value != "files")
            return std::nullopt;
        if (e.key == "worktreeconfig")
            worktree_config = value == "true" || value == "yes" || value == "on" || value == "1";
    }
    bool sure = local_sure && system_config_sure();
    for (const auto& file : global_config_files())
        sure = read_config_tree(file, files.config_, sure) && sure;
    files.config_.insert(files.config_.end(), local.begin(), local.end());
    if (worktree_config)
        sure = read_config_tree(files.git_dir_ / "config.worktree", files.config_, sure) && sure;
    files.config_sure_ = sure;

    if (const auto packed = read_small(files.common_dir_ / "packed-refs")) {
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

Sure<std::optional<std::string>> RepoFiles::origin_url() const {
    using Answer = std::optional<std::string>;
    if (!config_sure_ || exists_any(common_dir_ / "remotes" / "origin")
        || exists_any(common_dir_ / "branches" / "origin"))
        return std::nullopt;
    std::optional<std::string> url;
    bool configured = false;
    for (const auto& e : config_) {
        if (e.section != "remote" || e.subsection != "origin")
            continue;
        configured = true;
        if (e.key != "url")
            continue;
        if (!e.value || e.value->empty())
            return std::nullopt;
        if (!url)
            url = *e.value;
    }
    if (!url)
        return configured ? Sure<Answer>() : Sure<Answer>(Answer());
    // `url.<base>.insteadOf`: the longest prefix wins; two bases for one prefix is left to
    // git.
    const std::string* base = nullptr;
    std::size_t best = 0;
    for (const auto& e : config_) {
        if (e.section != "url" || e.key != "insteadof")
            continue;
        if (!e.value)
            return std::nullopt;
        if (!url->starts_with(*e.value) || e.value->size() < best)
            continue;
        if (e.value->size() == best && base && *base != e.subsection)
            return std::nullopt;
        best = e.value->size();
        base = &e.subsection;
    }
    // As git's printed line is taken: decoded and trimmed.
    const std::string shown = base ? *base + url->substr(best) : *url;
    return Answer(std::string(text::trim(text::lossy_utf8(shown))));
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
            const auto text = read_small(loose);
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
        const auto text = read_small(head);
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
    const auto text = read_small(git_dir_ / "HEAD");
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
