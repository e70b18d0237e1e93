// The keys a repository's own config may set: those git reads as data only in the commands
// Larkspan runs, and those real clones carry (git's own, a partial clone's, submodules',
// git-lfs's). A key that decides where git connects, through what or with whose
// credential, or that runs a program, is not on it: git is not run there.
#include "git/hardening_detail.hpp"

#include <array>
#include <string_view>

namespace zorvel::git::detail {
namespace {

using Entry = RepoFiles::ConfigEntry;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    for (const auto n : names)
        if (n == name)
            return true;
    return false;
}

// `core.*` keys about the object store, the index and the work tree's files. Never a
// permission key (`core.sharedRepository`): it decides who may write the refs and index.
constexpr std::array<std::string_view, 33> k_core_keys{"repositoryformatversion",
                                                       "bare",
                                                       "filemode",
                                                       "ignorecase",
                                                       "precomposeunicode",
                                                       "logallrefupdates",
                                                       "symlinks",
                                                       "autocrlf",
                                                       "eol",
                                                       "safecrlf",
                                                       "checkroundtripencoding",
                                                       "worktree",
                                                       "sparsecheckout",
                                                       "sparsecheckoutcone",
                                                       "untrackedcache",
                                                       "splitindex",
                                                       "commitgraph",
                                                       "multipackindex",
                                                       "abbrev",
                                                       "quotepath",
                                                       "compression",
                                                       "loosecompression",
                                                       "bigfilethreshold",
                                                       "preloadindex",
                                                       "trustctime",
                                                       "checkstat",
                                                       "fscache",
                                                       "longpaths",
                                                       "protecthfs",
                                                       "protectntfs",
                                                       "warnambiguousrefs",
                                                       "whitespace",
                                                       "commentchar"};

// `gh-resolved`: the GitHub CLI's mark of the remote it works against; git never reads it.
constexpr std::array<std::string_view, 13> k_remote_keys{"url",
                                                         "pushurl",
                                                         "fetch",
                                                         "push",
                                                         "tagopt",
                                                         "promisor",
                                                         "partialclonefilter",
                                                         "prune",
                                                         "prunetags",
                                                         "mirror",
                                                         "skipdefaultupdate",
                                                         "skipfetchall",
                                                         "gh-resolved"};

constexpr std::array<std::string_view, 3> k_submodule_keys{"url", "active", "branch"};

constexpr std::array<std::string_view, 2> k_extension_keys{"objectformat", "worktreeconfig"};

// Sections whose every key is data for the commands Larkspan runs.
constexpr std::array<std::string_view, 9> k_data_sections{
    "user", "author", "committer", "color", "alias", "gc", "maintenance", "index", "feature"};

// Sections whose keys without a subsection are data (a subsection names a driver).
constexpr std::array<std::string_view, 4> k_plain_sections{"pull", "push", "init", "merge"};

bool remote_listed(const std::vector<Entry>& entries, std::string_view remote) {
    for (const auto& e : entries)
        if (e.section == "remote" && e.subsection == remote && e.key == "url")
            return true;
    return false;
}

} // namespace

bool repository_key_allowed(const std::vector<Entry>& entries, const Entry& e) {
    const bool sub = !e.subsection.empty();
    if (listed(k_data_sections, e.section))
        return true;
    if (listed(k_plain_sections, e.section))
        return !sub;
    if (e.section == "core")
        return !sub && listed(k_core_keys, e.key);
    if (e.section == "remote")
        return sub && listed(k_remote_keys, e.key);
    // Every `branch.<name>.*` key is the branch's own data (its upstream, its description,
    // an editor's merge base).
    if (e.section == "branch")
        return sub;
    if (e.section == "submodule")
        return sub ? listed(k_submodule_keys, e.key) : e.key == "active";
    if (e.section == "extensions") {
        if (sub)
            return false;
        if (e.key == "partialclone")
            return e.value && remote_listed(entries, *e.value);
        return listed(k_extension_keys, e.key);
    }
    if (e.section == "fetch")
        return !sub && (e.key == "prune" || e.key == "prunetags" || e.key == "writecommitgraph");
    if (e.section == "worktree")
        return !sub && e.key == "guessremote";
    // git-lfs's own marks: its format, and per endpoint how it signed in last.
    if (e.section == "lfs")
        return sub ? e.key == "access" || e.key == "locksverify"
                   : e.key == "repositoryformatversion";
    return false;
}

GitRefusal config_key_refusal(const std::string& key) {
    return GitRefusal{.kind = RefusalKind::config_key,
                      .reason = "not checked: its git config sets `" + key + "`"};
}

} // namespace zorvel::git::detail
