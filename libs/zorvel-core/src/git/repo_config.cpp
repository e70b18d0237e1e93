// The config git would read for a repository: the user's own as git lists it, then the
// repository's files read as they stand (where one includes another the answer is git's),
// and the origin URL they configure. Also the reader of git's own listing.
#include "git/hardening_detail.hpp"
#include "git/repo_files_detail.hpp"

#include <zorvel/support/text.hpp>

#include <cctype>
#include <cstdlib>

namespace zorvel::git::detail {
namespace fs = std::filesystem;

namespace {

// Section and key names are matched without case, so both readers store them lower-cased; a quoted
// subsection keeps its case.
std::string lower(std::string_view s) {
    return text::ascii_lower(s);
}

// Only the blanks within a line; newline and CR are left out because the parser has to see where a
// line ends.
bool is_space(char c) {
    return c == ' ' || c == '\t';
}

bool env_set(const char* name) {
    return std::getenv(name) != nullptr;
}

} // namespace

// Reads `text` in one pass with the cursor `i`, appending one entry per key in file order, repeats
// included, since later code relies on which came first. It is strict: the first thing it can't
// parse returns false for the whole text. Entries found before that point stay in `out`, so
// `read_config_file` parses into a vector of its own and drops it on failure.
bool parse_git_config(std::string_view text, std::vector<RepoFiles::ConfigEntry>& out) {
    // A UTF-8 byte order mark would otherwise be taken for the start of a key and fail the file.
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
            // A header without a subsection must not inherit the one of the header before it.
            subsection.clear();
            if (name.empty())
                return false;
            if (!at_end() && text[i] == ']') {
                // `[section.sub]`: the old form, its subsection lower-cased.
                const auto dot = name.find('.');
                // The first dot splits: `[Branch.Main.X]` gives section `branch` and subsection
                // `main.x`.
                if (dot != std::string::npos) {
                    subsection = lower(name.substr(dot + 1));
                    name.resize(dot);
                }
                ++i;
            } else {
                skip_blank();
                // The other form is `[section "sub"]`. A dotted name is refused here, as it would
                // name a subsection twice.
                if (at_end() || text[i] != '"' || name.find('.') != std::string::npos)
                    return false;
                ++i;
                for (;;) {
                    if (at_end() || text[i] == '\n')
                        return false;
                    if (text[i] == '"')
                        break;
                    // A backslash makes the next character literal, whatever it is: `a\"b` is
                    // stored as `a"b`, and `\n` is a plain `n`, unlike in a value.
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
        // A key starts with a letter and needs a section above it; anything else at this point is
        // not config.
        if (!std::isalpha(static_cast<unsigned char>(c)) || !in_section)
            return false;
        const std::size_t start = i;
        while (!at_end() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-'))
            ++i;
        RepoFiles::ConfigEntry entry{.section = section,
                                     .subsection = subsection,
                                     .key = lower(text.substr(start, i - start))};
        skip_blank();
        // A key without `=` is kept with no value, which is not the same as an empty one:
        // `read_repo_config` takes it as true, while `origin_url` gives up on it for a URL.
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
        // Blanks are appended at once but counted in `kept` only when something other than a
        // blank, or a quote, follows. For `a "b " ; note` the text grows to five characters,
        // `kept` stops at 4 on the closing quote, and the resize after the loop leaves `a b ` with
        // its quoted blank.
        std::size_t kept = 0; // length without trailing blanks outside quotes
        bool quoted = false;
        for (;;) {
            if (at_end())
                break;
            const char v = text[i];
            // The newline is not consumed here; the outer loop skips it. A quoted value may go on
            // to the next line only after a backslash.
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
            // Quotes may open and close anywhere in a value and are not stored themselves; they
            // only switch how blanks, `#` and `;` are taken.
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
            // The CR of a CRLF line end is not part of the value. `i` is already past `v`, so
            // `text[i]` is the character after it.
            if (v == '\r' && !quoted && (at_end() || text[i] == '\n'))
                continue;
            // Outside quotes git writes each blank (a tab, a lone CR) as one space.
            const bool blank = !quoted && (is_space(v) || v == '\r');
            value.push_back(blank ? ' ' : v);
            if (!blank)
                kept = value.size();
        }
        // The text ended inside an open quote.
        if (quoted)
            return false;
        value.resize(kept);
        // git keeps the value as a C string: a NUL ends it.
        if (const auto nul = value.find('\0'); nul != std::string::npos)
            value.resize(nul);
        entry.value = std::move(value);
        out.push_back(std::move(entry));
    }
    return true;
}

// Reads records of three NUL-ended fields: scope, origin, then the name with its value after the
// first newline. The origin is read only to step over it. A field without its NUL, as in a cut-off
// listing, fails the whole read, and `out` may then hold the records before it.
bool parse_config_listing(std::string_view text,
                          ListedScopes scopes,
                          std::vector<RepoFiles::ConfigEntry>& out) {
    const auto field = [&text](std::string_view& into) {
        const auto nul = text.find('\0');
        if (nul == std::string_view::npos)
            return false;
        into = text.substr(0, nul);
        text.remove_prefix(nul + 1);
        return true;
    };
    while (!text.empty()) {
        std::string_view scope;
        std::string_view origin;
        std::string_view record;
        if (!field(scope) || !field(origin) || !field(record))
            return false;
        // What the command line or the environment gave is ours, never the files'.
        const bool wanted = scopes == ListedScopes::repository
                                ? scope == "local" || scope == "worktree"
                                : scope == "system" || scope == "global";
        // Skipped only after all three fields are consumed, so the next record starts in the right
        // place.
        if (!wanted)
            continue;
        std::optional<std::string> value;
        std::string_view name = record;
        // Only the first newline divides, so a value may hold more of them. With no newline the
        // key was written without `=` and its value stays absent.
        if (const auto nl = record.find('\n'); nl != std::string_view::npos) {
            name = record.substr(0, nl);
            value = std::string(record.substr(nl + 1));
        }
        // A subsection may hold dots itself, so the section ends at the first and the key starts
        // after the last: `branch.v1.2.merge` gives `branch`, `v1.2` and `merge`. With a single
        // dot, as in `core.bare`, both positions are equal and there is no subsection.
        const auto first = name.find('.');
        const auto last = name.rfind('.');
        if (first == std::string_view::npos || first == 0 || last + 1 == name.size())
            return false;
        RepoFiles::ConfigEntry entry{
            .section = lower(name.substr(0, first)),
            .subsection = first == last ? std::string()
                                        : std::string(name.substr(first + 1, last - first - 1)),
            .key = lower(name.substr(last + 1)),
            .value = std::move(value)};
        out.push_back(std::move(entry));
    }
    return true;
}

namespace {

// Reads one config file into `out`; false when it cannot be read as git reads it. An
// include of any form turns `sure` false: which file it names and whether it applies is
// git's to say, so the answer is left to git. A missing file counts as empty, as git
// takes it.
bool read_config_file(const fs::path& path, std::vector<RepoFiles::ConfigEntry>& out, bool& sure) {
    if (!exists_any(path))
        return true;
    const auto text = read_small(path, k_config_file_limit);
    if (!text)
        return false;
    std::vector<RepoFiles::ConfigEntry> entries;
    if (!parse_git_config(*text, entries))
        return false;
    // The include entry itself is kept in the list. `sure` is only ever lowered here, so a caller
    // can carry one flag through several files.
    for (auto& e : entries) {
        if ((e.section == "include" || e.section == "includeif") && e.key == "path")
            sure = false;
        out.push_back(std::move(e));
    }
    return true;
}

// `GIT_CONFIG_GLOBAL` replaces both usual files. Otherwise the XDG file comes before
// `~/.gitconfig`, because git lets the later one override. An empty `XDG_CONFIG_HOME` counts as
// unset and falls back to `~/.config`.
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

} // namespace

// Paths in the order git applies them, system before global; whether they exist is not checked
// here.
std::vector<fs::path> user_config_files() {
    std::vector<fs::path> files;
    if (!env_set("GIT_CONFIG_NOSYSTEM")) {
        if (const char* given = std::getenv("GIT_CONFIG_SYSTEM"))
            files.emplace_back(given);
        else
            files.emplace_back("/etc/gitconfig");
    }
    for (auto& file : global_config_files())
        files.push_back(std::move(file));
    return files;
}

// There are two ways to fall short. No result means the shared config could not be read or names a
// ref storage other than `files`; a result with `sure` false carries entries that may not be all
// git would apply. Entries run from the user's to the repository's to the work tree's, so a later
// one overrides where git takes the last value.
std::optional<RepoConfig> read_repo_config(const fs::path& git_dir, const fs::path& common_dir) {
    RepoConfig config;
    // Repository config first: it says which backend and which extra files apply.
    std::vector<RepoFiles::ConfigEntry> local;
    bool local_sure = true;
    if (!read_config_file(common_dir / "config", local, local_sure))
        return std::nullopt;
    bool worktree_config = false;
    for (const auto& e : local) {
        if (e.section != "extensions")
            continue;
        // A bare `worktreeConfig` therefore switches the extra file on, while a bare `refStorage`
        // is not `files` and ends the read.
        const std::string value = lower(e.value.value_or("true"));
        if (e.key == "refstorage" && value != "files")
            return std::nullopt;
        if (e.key == "worktreeconfig")
            worktree_config = value == "true" || value == "yes" || value == "on" || value == "1";
    }
    // The user's own config as git lists it; where the user's own condition decides
    // (it holds for some repositories only), the answer is git's.
    const auto user = user_config_listing();
    bool sure = local_sure && user.has_value();
    if (user) {
        for (const auto& e : *user)
            if (e.section == "includeif")
                sure = false;
        config.entries = *user;
    }
    config.entries.insert(config.entries.end(), local.begin(), local.end());
    // The call has to stand left of `&&`: it may lower `sure` through the reference, and the right
    // side must see that. An unreadable work tree file only costs certainty here, where an
    // unreadable shared config ends the read.
    if (worktree_config)
        sure = read_config_file(git_dir / "config.worktree", config.entries, sure) && sure;
    config.sure = sure;
    return config;
}

// The answer has two levels: an empty `Sure` leaves the question to git, while a `Sure` holding an
// empty answer says for certain that there is no URL.
Sure<std::optional<std::string>> RepoFiles::origin_url() const {
    using Answer = std::optional<std::string>;
    // Git can also take a remote from these older files in the common directory, so their mere
    // presence makes the config alone no proof.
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
        // The first URL wins, even over later files. The loop still runs on, so an empty or
        // valueless `url` further down gives up the answer.
        if (!url)
            url = *e.value;
    }
    // An `origin` section without a URL, say with only a fetch line, is not the same as no remote;
    // git decides what it means.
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
        // For `x:team/app`, base A with prefix `x:` sets `best` to 2, then base B with `x:team/`
        // raises it to 7, and the result is B followed by `app`. In the reverse order A is skipped
        // as shorter.
        if (!url->starts_with(*e.value) || e.value->size() < best)
            continue;
        // Two prefixes of one URL with equal length are the same text, so comparing sizes is
        // enough. The same base given twice is no conflict.
        if (e.value->size() == best && base && *base != e.subsection)
            return std::nullopt;
        best = e.value->size();
        base = &e.subsection;
    }
    // As git's printed line is taken: decoded and trimmed.
    const std::string shown = base ? *base + url->substr(best) : *url;
    return Answer(std::string(text::trim(text::lossy_utf8(shown))));
}
} // namespace zorvel::git::detail
