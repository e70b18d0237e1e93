#include "git/facts_detail.hpp"
#include "git/hardening_detail.hpp"
#include "git/repo_files_detail.hpp"

#include <zorvel/git/runner.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace zorvel::git::detail {
namespace fs = std::filesystem;

namespace {

// Decoded and trimmed as `git_output` would have returned the same text.
std::string git_text(std::string_view raw) {
    return std::string(text::trim(text::lossy_utf8(raw)));
}

std::optional<std::uint32_t> count_token(std::string_view token, char sign) {
    if (token.size() < 2 || token.front() != sign)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : token.substr(1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool run_succeeded(const process::RunResult& run) {
    return run.exit_code && *run.exit_code == 0;
}

} // namespace

std::optional<std::string>
optional_output(Scope& scope, const fs::path& repo, const std::vector<std::string>& args) {
    auto out = git_output(scope, repo, args);
    if (!out)
        return std::nullopt;
    return std::move(*out);
}

std::vector<std::string> own_paths_in(const fs::path& root, const fs::path& repo) {
    std::vector<std::string> own;
    // A root reached through a link names the same folders as the repository's own path.
    const auto real = [](const fs::path& path) {
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(path, ec);
        return (ec ? path : resolved).lexically_normal();
    };
    const fs::path top = real(repo);
    const fs::path base = real(root);
    for (const char* folder : {"state", "objects"}) {
        const fs::path mine = (base / ".zorvel" / folder).lexically_normal();
        const fs::path inside = mine.lexically_relative(top);
        if (inside.empty() || *inside.begin() == "..")
            continue;
        own.push_back(inside.generic_string());
    }
    return own;
}

OwnPath own_path_kind(std::string_view untracked, const std::vector<std::string>& own) {
    const bool folder = untracked.ends_with('/');
    if (folder)
        untracked.remove_suffix(1);
    for (const auto& mine : own) {
        const std::string_view m(mine);
        if (untracked == m || (untracked.starts_with(m) && untracked[m.size()] == '/'))
            return OwnPath::own;
        if (folder
            && (untracked.empty() || (m.starts_with(untracked) && m[untracked.size()] == '/')))
            return OwnPath::holds_own;
    }
    return OwnPath::other;
}

std::optional<StatusFacts> parse_porcelain_v2(std::string_view out,
                                              const std::vector<std::string>& own,
                                              std::vector<std::string>* holding_own) {
    StatusFacts facts;
    bool head_seen = false;
    bool skip_next = false; // a rename record carries its original path as the next field
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t end = out.find('\0', pos);
        if (end == std::string_view::npos)
            end = out.size();
        const std::string_view field = out.substr(pos, end - pos);
        pos = end + 1;
        if (skip_next) {
            skip_next = false;
            continue;
        }
        if (field.starts_with("# ")) {
            const std::string_view header = field.substr(2);
            if (header.starts_with("branch.head ")) {
                head_seen = true;
                const std::string_view head = header.substr(12);
                facts.detached = head == "(detached)";
                if (!facts.detached) {
                    std::string name = git_text(head);
                    if (!name.empty())
                        facts.branch = std::move(name);
                }
            } else if (header.starts_with("branch.upstream ")) {
                facts.upstream = git_text(header.substr(16));
            } else if (header.starts_with("branch.ab ")) {
                const std::string_view ab = header.substr(10);
                const auto space = ab.find(' ');
                if (space != std::string_view::npos) {
                    const auto ahead = count_token(ab.substr(0, space), '+');
                    const auto behind = count_token(ab.substr(space + 1), '-');
                    if (ahead && behind)
                        facts.upstream_counts = std::pair{*ahead, *behind};
                }
            }
            continue;
        }
        if (field.empty())
            continue;
        if (field.starts_with("? ") && !own.empty()) {
            const std::string_view path = field.substr(2);
            const OwnPath kind = own_path_kind(path, own);
            if (kind == OwnPath::own)
                continue;
            if (kind == OwnPath::holds_own && holding_own) {
                holding_own->emplace_back(path);
                continue;
            }
        }
        facts.dirty = true;
        skip_next = field.starts_with("2 ");
    }
    if (!head_seen)
        return std::nullopt;
    return facts;
}

std::optional<bool> holds_more_than_own(Scope& scope,
                                        const fs::path& repo,
                                        const std::vector<std::string>& holding,
                                        const std::vector<std::string>& own) {
    std::vector<std::string> args{"status", "--porcelain=v2", "-z", "--"};
    for (const auto& folder : holding) {
        std::string_view path(folder);
        if (path.ends_with('/'))
            path.remove_suffix(1);
        args.push_back(path.empty() ? std::string(":(top)") : ":(top,literal)" + std::string(path));
    }
    for (const auto& mine : own)
        args.push_back(":(top,literal,exclude)" + mine);
    const auto run = run_git_raw(scope, repo, args);
    if (!run || !run_succeeded(*run))
        return std::nullopt;
    // Without `--branch` there is no header: any record at all is a change.
    return run->stdout_data.find_first_not_of('\0') != std::string::npos;
}

std::expected<StatusFacts, StatusUnknown> read_status(Scope& scope,
                                                      const fs::path& root,
                                                      const fs::path& repo,
                                                      AheadBehind counts,
                                                      const RepoFiles* files) {
    if (auto refusal = hardened_invocation(scope.state(), repo).refusal)
        return std::unexpected(refused_status(*refusal));
    auto run = run_git_raw(scope,
                           repo,
                           {"status",
                            "--porcelain=v2",
                            "--branch",
                            "-z",
                            counts == AheadBehind::yes ? "--ahead-behind" : "--no-ahead-behind"});
    if (!run)
        return std::unexpected(failed_status(run.error()));
    if (!run_succeeded(*run))
        return std::unexpected(failed_status(*run, scope.root()));
    const auto own = own_paths_in(root, repo);
    std::vector<std::string> holding_own;
    auto facts = parse_porcelain_v2(run->stdout_data, own, &holding_own);
    if (!facts)
        return std::unexpected(
            StatusUnknown{.gap = StatusGap::failed, .reason = "git status gave no branch header"});
    // An untracked folder holding our own files (`.zorvel/` with only the state in it) is
    // looked into with our own left out; git decides what else it holds.
    if (!facts->dirty && !holding_own.empty()) {
        const auto more = holds_more_than_own(scope, repo, holding_own, own);
        if (!more)
            return std::unexpected(StatusUnknown{
                .gap = StatusGap::failed,
                .reason = "git status failed: the untracked folders holding Larkspan's state "
                          "could not be listed"});
        facts->dirty = *more;
    }
    // A branch may itself be called "(detached)": only git's own answer tells them apart.
    if (facts && facts->detached) {
        if (const auto head = files ? files->head_branch() : std::nullopt) {
            if (*head && !(*head)->empty())
                facts->branch = **head;
        } else if (auto branch = optional_output(scope, repo, {"branch", "--show-current"});
                   branch && !branch->empty()) {
            facts->branch = std::move(*branch);
        }
    }
    return std::move(*facts);
}

std::vector<std::string>
uninitialised_submodules(Scope& scope, const fs::path& repo, std::vector<std::string>* missing) {
    const fs::path gitmodules = repo / ".gitmodules";
    if (!exists_any(gitmodules))
        return {};
    std::vector<RepoFiles::ConfigEntry> entries;
    const auto text = read_small(gitmodules, k_config_file_limit);
    if (!text || !parse_git_config(*text, entries))
        return {};
    std::vector<std::string> args{"--literal-pathspecs", "ls-files", "--stage", "-z", "--"};
    for (const auto& e : entries) {
        if (e.section != "submodule" || e.key != "path" || !e.value || e.value->empty())
            continue;
        const fs::path path(*e.value);
        if (path.is_absolute() || path.lexically_normal().string().starts_with(".."))
            continue;
        args.push_back(*e.value);
    }
    if (args.back() == "--")
        return {};
    const auto run = run_git_raw(scope, repo, args);
    if (!run || !run_succeeded(*run))
        return {};
    // "<mode> <object> <stage>\t<path>", NUL-ended; 160000 is a submodule's commit.
    std::vector<std::string> out;
    std::string_view rest = run->stdout_data;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view record = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const auto tab = record.find('\t');
        if (!record.starts_with("160000 ") || tab == std::string_view::npos)
            continue;
        const std::string path(record.substr(tab + 1));
        // A folder git finds gone is a deletion git reports itself (`missing_submodules`).
        std::error_code ec;
        const bool there = fs::is_directory(fs::symlink_status(repo / path, ec));
        if (there && !exists_any(repo / path / ".git"))
            out.push_back(path);
        else if (!there && missing && !exists_any(repo / path))
            missing->push_back(path);
    }
    // A conflict lists a path once per stage.
    for (auto* list : {&out, missing}) {
        if (!list)
            continue;
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    return out;
}

namespace {

std::string submodule_names(const std::vector<std::string>& submodules) {
    constexpr std::size_t k_named = 5;
    std::string names;
    for (std::size_t i = 0; i < submodules.size() && i < k_named; ++i)
        names += (i == 0 ? "`" : ", `") + text::lossy_utf8(submodules[i]) + "`";
    if (submodules.size() > k_named)
        names += " and " + std::to_string(submodules.size() - k_named) + " more";
    return names;
}

} // namespace

std::optional<std::string> not_initialised_words(const std::vector<std::string>& submodules) {
    if (submodules.empty())
        return std::nullopt;
    const std::string names = submodule_names(submodules);
    if (submodules.size() == 1)
        return "submodule " + names + " is not initialised: its files are not checked out";
    return "submodules " + names + " are not initialised: their files are not checked out";
}

std::optional<std::string> missing_submodule_words(const std::vector<std::string>& submodules) {
    if (submodules.empty())
        return std::nullopt;
    const std::string names = submodule_names(submodules);
    if (submodules.size() == 1)
        return "submodule " + names + " is missing: its folder is gone from the work tree";
    return "submodules " + names + " are missing: their folders are gone from the work tree";
}

std::optional<std::string> judge_submodules(Scope& scope, const fs::path& repo, RepoInfo& info) {
    // Not checked out is no change (git agrees): the status stands, the note names them.
    std::vector<std::string> missing;
    auto words = not_initialised_words(uninitialised_submodules(scope, repo, &missing));
    if (const auto gone = missing_submodule_words(missing))
        words = words ? *words + "; " + *gone : *gone;
    if (words)
        info.status_note = *words;
    return words;
}

std::optional<std::vector<bool>>
revisions_exist(Scope& scope, const fs::path& repo, const std::vector<std::string>& revisions) {
    std::string input;
    for (const auto& rev : revisions) {
        if (rev.find('\n') != std::string::npos)
            return std::nullopt;
        input += rev;
        input += '\n';
    }
    auto run =
        run_git_raw(scope, repo, {"cat-file", "--batch-check=%(objectname)"}, std::move(input));
    if (!run || !run_succeeded(*run))
        return std::nullopt;
    // One line per revision: the object id, or the revision followed by " missing" (or
    // " ambiguous") when it names nothing.
    std::vector<bool> found;
    std::string_view rest = run->stdout_data;
    for (const auto& rev : revisions) {
        const auto nl = rest.find('\n');
        if (nl == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        if (line == rev + " missing" || line == rev + " ambiguous") {
            found.push_back(false);
            continue;
        }
        const bool hex = (line.size() == 40 || line.size() == 64)
                         && line.find_first_not_of("0123456789abcdef") == std::string_view::npos;
        if (!hex)
            return std::nullopt;
        found.push_back(true);
    }
    if (!rest.empty())
        return std::nullopt;
    return found;
}

namespace {

// True when `refs/remotes/origin/HEAD` surely is no symbolic ref, so asking git would only
// fail: symbolic refs are always loose files, and a repository whose `.git` is a plain
// directory (no linked worktree, no git directory named by the environment) keeps them
// right there. Anything else is left to git.
bool surely_no_origin_head(const fs::path& repo) {
    for (const char* name : {"GIT_DIR", "GIT_COMMON_DIR", "GIT_WORK_TREE"})
        if (std::getenv(name) != nullptr)
            return false;
    const fs::path git_dir = repo / ".git";
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(git_dir, ec)) || ec)
        return false;
    if (fs::exists(fs::symlink_status(git_dir / "commondir", ec)) || ec)
        return false;
    const auto head = fs::symlink_status(git_dir / "refs" / "remotes" / "origin" / "HEAD", ec);
    return ec == std::errc::no_such_file_or_directory || (!ec && !fs::exists(head));
}

} // namespace

DefaultBranchFacts default_branch_facts(Scope& scope, const fs::path& repo) {
    DefaultBranchFacts facts;
    if (const auto head =
            surely_no_origin_head(repo)
                ? std::nullopt
                : optional_output(
                    scope,
                    repo,
                    {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"});
        head && head->size() >= 7 && head->starts_with("origin/")) {
        facts.name = head->substr(7);
        const std::string local = "refs/heads/" + *facts.name;
        const std::string origin = "refs/remotes/origin/" + *facts.name;
        if (const auto found = revisions_exist(scope, repo, {local, origin})) {
            facts.local_exists = (*found)[0];
            facts.origin_exists = (*found)[1];
        } else {
            facts.local_exists =
                git_status(scope, repo, {"rev-parse", "--verify", "--quiet", local}).has_value();
            facts.origin_exists =
                git_status(scope, repo, {"rev-parse", "--verify", "--quiet", origin}).has_value();
        }
        return facts;
    }
    // The candidates and the two refs each would be compared through, in one child.
    static const char* const candidates[] = {"main", "master", "trunk"};
    std::vector<std::string> names;
    for (const char* c : candidates) {
        const std::string name(c);
        names.push_back(name);
        names.push_back("origin/" + name);
        names.push_back("refs/heads/" + name);
        names.push_back("refs/remotes/origin/" + name);
    }
    const auto found = revisions_exist(scope, repo, names);
    if (!found) {
        facts.name = detect_default_branch_by_commands(scope, repo);
        if (facts.name) {
            facts.local_exists =
                git_status(
                    scope, repo, {"rev-parse", "--verify", "--quiet", "refs/heads/" + *facts.name})
                    .has_value();
            facts.origin_exists =
                git_status(
                    scope,
                    repo,
                    {"rev-parse", "--verify", "--quiet", "refs/remotes/origin/" + *facts.name})
                    .has_value();
        }
        return facts;
    }
    for (std::size_t c = 0; c < std::size(candidates); ++c) {
        if ((*found)[4 * c] || (*found)[4 * c + 1]) {
            facts.name = candidates[c];
            facts.local_exists = (*found)[4 * c + 2];
            facts.origin_exists = (*found)[4 * c + 3];
            break;
        }
    }
    return facts;
}

DefaultBranchFacts
default_branch_facts(Scope& scope, const fs::path& repo, const RepoFiles* files) {
    if (files)
        if (auto facts = files->default_branch())
            return std::move(*facts);
    return default_branch_facts(scope, repo);
}

std::optional<std::string> origin_url(Scope& scope, const fs::path& repo, const RepoFiles* files) {
    if (files)
        if (const auto url = files->origin_url())
            return *url ? std::optional(redact_remote_userinfo(**url)) : std::nullopt;
    if (auto remote = optional_output(scope, repo, {"remote", "get-url", "origin"}))
        return redact_remote_userinfo(*remote);
    return std::nullopt;
}

} // namespace zorvel::git::detail
