// A repository's own config, as a stranger wrote it: git is refused where the config names a
// program, a key that decides where git connects and with whose credential, or any key off the
// allow-list. What the config sets is what git itself reads from it (`git config --list`), and
// the allow-list it is held to is a model of this target's own, not the reader's code.
// The files that name a repository's git directory and its state, as a stranger wrote
// them: git is only ever pointed at a git directory inside the workspace.
#include "fuzz_targets.hpp"
#include "git/facts_detail.hpp"
#include "git/hardening_detail.hpp"
#include "git/repo_files_detail.hpp"

#include <zorvel/paths/paths.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::fuzz {
namespace {

// One key as git names it: the section and the key lowercased, the subsection as written.
struct GitKey {
    std::string section;
    std::optional<std::string> subsection;
    std::string key;
    std::optional<std::string> value;
};

// What git reads from `file` alone (no includes, no other config file), or nothing when git
// refuses the file (then git runs nowhere on it).
std::optional<std::vector<GitKey>> keys_git_reads(const std::filesystem::path& file) {
    const auto ran = zorvel::process::run({.argv = {"git", "config", "--no-includes", "--file",
                                                    file.string(), "--list", "--null"},
                                           .env = {{"GIT_CONFIG_NOSYSTEM", "1"},
                                                   {"GIT_CONFIG_GLOBAL", "/dev/null"}},
                                           .timeout = std::chrono::seconds(10)});
    if (!ran || ran->exit_code != 0)
        return std::nullopt;
    std::vector<GitKey> keys;
    std::string_view rest = ran->stdout_data;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto line = item.find('\n');
        const std::string_view name = item.substr(0, line);
        const auto first = name.find('.');
        const auto last = name.rfind('.');
        if (first == std::string_view::npos)
            continue;
        GitKey key{.section = std::string(name.substr(0, first)),
                   .subsection = std::nullopt,
                   .key = std::string(name.substr(last + 1)),
                   .value = std::nullopt};
        if (first != last)
            key.subsection = std::string(name.substr(first + 1, last - first - 1));
        if (line != std::string_view::npos)
            key.value = std::string(item.substr(line + 1));
        keys.push_back(std::move(key));
    }
    return keys;
}

// The model: what a repository's config may set, written as git names keys. `s.k`: key `k`
// of section `s` without a subsection; `s.*.k`: with one; `*` stands for any key.
// (`extensions.partialclone` is checked apart: the remote it names must have a url.)
constexpr std::string_view k_model_keys[] = {
    "user.*", "author.*", "committer.*", "color.*", "alias.*", "gc.*", "maintenance.*", "index.*",
    "feature.*", "user.*.*", "author.*.*", "committer.*.*", "color.*.*", "alias.*.*", "gc.*.*",
    "maintenance.*.*", "index.*.*", "feature.*.*", "pull.*", "push.*", "init.*", "merge.*", "branch.*.*",
    "core.repositoryformatversion", "core.bare", "core.filemode", "core.ignorecase",
    "core.precomposeunicode", "core.logallrefupdates", "core.symlinks", "core.autocrlf",
    "core.eol", "core.safecrlf", "core.checkroundtripencoding", "core.worktree",
    "core.sparsecheckout", "core.sparsecheckoutcone", "core.untrackedcache", "core.splitindex",
    "core.commitgraph", "core.multipackindex", "core.abbrev", "core.quotepath",
    "core.compression", "core.loosecompression", "core.bigfilethreshold", "core.preloadindex",
    "core.trustctime", "core.checkstat", "core.fscache", "core.longpaths", "core.protecthfs",
    "core.protectntfs", "core.warnambiguousrefs", "core.whitespace", "core.commentchar",
    "core.sharedrepository", "remote.*.url", "remote.*.pushurl", "remote.*.fetch",
    "remote.*.push", "remote.*.tagopt", "remote.*.promisor", "remote.*.partialclonefilter",
    "remote.*.prune", "remote.*.prunetags", "remote.*.mirror", "remote.*.skipdefaultupdate",
    "remote.*.skipfetchall", "submodule.*.url", "submodule.*.active", "submodule.*.branch",
    "submodule.active", "extensions.objectformat", "extensions.worktreeconfig",
    "fetch.prune", "fetch.prunetags", "fetch.writecommitgraph", "worktree.guessremote",
    "lfs.repositoryformatversion", "lfs.*.access", "lfs.*.locksverify"};

bool pattern_fits(std::string_view pattern, const GitKey& key) {
    const auto first = pattern.find('.');
    const auto last = pattern.rfind('.');
    if (pattern.substr(0, first) != key.section)
        return false;
    if ((first != last) != key.subsection.has_value())
        return false;
    const auto name = pattern.substr(last + 1);
    return name == "*" || name == key.key;
}

bool model_allows(const std::vector<GitKey>& keys, const GitKey& key) {
    if (key.section == "extensions" && !key.subsection && key.key == "partialclone")
        return key.value && std::any_of(keys.begin(), keys.end(), [&](const GitKey& other) {
                   return other.section == "remote" && other.subsection == *key.value
                          && other.key == "url";
               });
    return std::any_of(std::begin(k_model_keys), std::end(k_model_keys),
                       [&](std::string_view pattern) { return pattern_fits(pattern, key); });
}

bool names_a_program(const GitKey& key) {
    const bool filter = key.section == "filter" && key.subsection
                        && (key.key == "clean" || key.key == "smudge" || key.key == "process");
    const bool merge = key.section == "merge" && key.subsection && key.key == "driver";
    return filter || merge;
}

// Where git connects, through what, whom it trusts, with whose credential.
bool names_transport(const GitKey& key) {
    return key.section == "http" || key.section == "https" || key.section == "url"
           || key.section == "credential" || key.section == "protocol"
           || (key.section == "remote" && key.key == "proxy")
           || (key.section == "core" && key.key == "sshcommand");
}

} // namespace

int git_config(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const zorvel::test::TempDir dir;
    const auto work_tree = dir.path() / "w";
    dir.write("w/.git/HEAD", "ref: refs/heads/main\n");
    const auto config = dir.write("w/.git/config", text);
    const auto invocation =
        zorvel::git::detail::hardened_invocation(zorvel::test::GitScopeFor(), work_tree);
    if (invocation.refusal)
        return 0;
    const auto keys = keys_git_reads(config);
    if (!keys)
        return 0;
    // Includes could name any file: what they bring in is not this text's.
    const bool includes = std::any_of(keys->begin(), keys->end(), [](const GitKey& key) {
        return key.section == "include" || key.section == "includeif";
    });
    for (const auto& key : *keys) {
        if (names_a_program(key))
            property_broken("a config naming a filter or merge driver was not refused");
        if (names_transport(key))
            property_broken("a config naming a proxy, certificate, rewrite or credential was not "
                            "refused");
        if (!includes && !model_allows(*keys, key))
            property_broken("git was run though the config sets a key off the allow-list");
    }
    return 0;
}

// git's own listing of a config (`--list -z --show-origin --show-scope`) as a stranger's
// files make it: the reader never fails to answer, and every entry it keeps names a
// section and a key, in lower case as git prints them, of the scopes asked for only.
int git_config_listing(const std::uint8_t* data, std::size_t size) {
    using zorvel::git::detail::ListedScopes;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto scopes : {ListedScopes::repository, ListedScopes::user}) {
        std::vector<zorvel::git::detail::RepoFiles::ConfigEntry> entries;
        if (!zorvel::git::detail::parse_config_listing(text, scopes, entries))
            continue;
        for (const auto& e : entries) {
            if (e.section.empty() || e.key.empty())
                property_broken("a listed entry names no section or no key");
            if (zorvel::text::ascii_lower(e.section) != e.section
                || zorvel::text::ascii_lower(e.key) != e.key)
                property_broken("a listed section or key is not in lower case");
        }
        const bool repository = scopes == ListedScopes::repository;
        if (!entries.empty() && text.find(repository ? "local" : "global") == std::string_view::npos
            && text.find(repository ? "worktree" : "system") == std::string_view::npos)
            property_broken("an entry of a scope not asked for was kept");
    }
    return 0;
}

// The input is up to four texts split at NUL: the project's `.git` file, the `commondir`,
// the `objects/info/alternates` and a stopped rebase's `head-name` of the git directory it
// names by default (where a submodule's is kept).
int git_dir_files(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < 3) {
        const auto nul = text.find('\0', start);
        if (nul == std::string_view::npos)
            break;
        parts.emplace_back(text.substr(start, nul - start));
        start = nul + 1;
    }
    parts.emplace_back(text.substr(std::min(start, text.size())));
    parts.resize(4);
    static const zorvel::test::TempWorkspace ws;
    std::error_code ec;
    fs::remove_all(ws.root() / "p", ec);
    fs::remove_all(ws.root() / "host", ec);
    const fs::path git_dir = ws.root() / "host" / ".git" / "modules" / "p";
    ws.write("host/.git/modules/p/HEAD", "ref: refs/heads/main\n");
    ws.write("host/.git/modules/p/config", "[core]\n\trepositoryformatversion = 0\n");
    ws.write("host/.git/modules/p/refs/heads/.keep", "");
    ws.write("p/.git", parts[0].empty() ? "gitdir: ../host/.git/modules/p\n" : parts[0]);
    if (!parts[1].empty())
        ws.write("host/.git/modules/p/commondir", parts[1]);
    if (!parts[2].empty())
        ws.write("host/.git/modules/p/objects/info/alternates", parts[2]);
    if (!parts[3].empty())
        ws.write("host/.git/modules/p/rebase-merge/head-name", parts[3]);

    zorvel::git::Scope scope(ws.root());
    const auto invocation =
        zorvel::git::detail::hardened_invocation(scope.state(), ws.root() / "p");
    const fs::path root = fs::weakly_canonical(ws.root(), ec);
    if (!invocation.refusal)
        for (const auto& arg : invocation.leading)
            if (arg.starts_with("--git-dir=")
                && !zorvel::paths::is_inside(root, fs::weakly_canonical(arg.substr(10), ec)))
                property_broken("git was pointed at a git directory outside the workspace");
    if (const auto op = zorvel::git::detail::operation_in_progress(git_dir); op && op->branch)
        if (op->branch->find('\n') != std::string::npos
            || !zorvel::text::is_valid_utf8(*op->branch))
            property_broken("a branch read from the git directory holds a line end or bad UTF-8");
    return 0;
}

} // namespace larkspan::fuzz
