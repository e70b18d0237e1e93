// A repository's own config, as a stranger wrote it: the reader never fails to answer,
// and git is refused where the config names a program no override neutralises, a key
// that decides where git connects and with whose credential, or any key off the allow-list.
// The files that name a repository's git directory and its state, as a stranger wrote
// them: git is only ever pointed at a git directory inside the workspace.
#include "fuzz_targets.hpp"
#include "git/facts_detail.hpp"
#include "git/hardening_detail.hpp"
#include "git/repo_files_detail.hpp"

#include <zorvel/paths/paths.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace larkspan::fuzz {

int git_config(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<zorvel::git::detail::RepoFiles::ConfigEntry> entries;
    const bool parsed = zorvel::git::detail::parse_git_config(text, entries);
    bool names_driver = false;
    bool names_transport = false;
    for (const auto& e : entries) {
        const bool filter = e.section == "filter" && !e.subsection.empty()
                            && (e.key == "clean" || e.key == "smudge" || e.key == "process");
        const bool merge = e.section == "merge" && !e.subsection.empty() && e.key == "driver";
        names_driver = names_driver || filter || merge;
        // Where git connects, through what, whom it trusts, with whose credential.
        const bool transport = e.section == "http" || e.section == "https" || e.section == "url"
                               || e.section == "credential" || e.section == "protocol"
                               || (e.section == "remote" && e.key == "proxy")
                               || (e.section == "core" && e.key == "sshcommand");
        names_transport = names_transport || transport;
    }
    // Includes could name any file: the refusal is checked only for self-contained text.
    const auto is_include = [](const auto& e) {
        return e.section == "include" || e.section == "includeif";
    };
    if (!parsed || std::any_of(entries.begin(), entries.end(), is_include))
        return 0;
    static const zorvel::test::TempDir dir;
    const auto work_tree = dir.path() / "w";
    dir.write("w/.git/HEAD", "ref: refs/heads/main\n");
    dir.write("w/.git/config", text);
    const auto invocation = zorvel::git::detail::hardened_invocation(work_tree);
    if (names_driver && !invocation.refusal)
        property_broken("a config naming a filter or merge driver was not refused");
    if (names_transport && !invocation.refusal)
        property_broken("a config naming a proxy, certificate, rewrite or credential was not "
                        "refused");
    // The allow-list decides on what the reader read: git runs only where every key passes.
    if (!invocation.refusal)
        for (const auto& e : entries)
            if (!zorvel::git::detail::repository_key_allowed(entries, e))
                property_broken("git was run though the config sets a key off the allow-list");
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

    const zorvel::git::GitScope scope(ws.root());
    const auto invocation = zorvel::git::detail::hardened_invocation(ws.root() / "p");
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
