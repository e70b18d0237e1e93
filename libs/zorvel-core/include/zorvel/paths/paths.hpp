// Workspace path resolution: every outside path is resolved against the workspace root
// and must stay inside it.
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::rules {
struct ZorvelRules;
} // namespace zorvel::rules

namespace zorvel::paths {

namespace fs = std::filesystem;

// An absolute root unchanged; a relative root joined to the current directory.
[[nodiscard]] fs::path raw_workspace_root(const fs::path& root);

// The root with every symlink, `.` and `..` resolved; `Io` when it cannot be.
[[nodiscard]] Result<fs::path> canonical_root(const fs::path& root);

// Component-wise prefix test.
[[nodiscard]] bool is_inside(const fs::path& root, const fs::path& path);

// The part below the root with '/' separators (the root itself gives ""), else the
// whole path; a `\` in a name stays as it is. Never fails.
[[nodiscard]] std::string relative_workspace_path(const fs::path& root, const fs::path& path);

// The forms under which a row keyed by this path may have been stored (1 to 4): first the
// path under the canonical root, a missing tail joined as it is (a dangling link counts as an
// existing entry, so it is followed to its target); `PathOutsideRoot` for a `..` component or
// a path that leads out. It checks no reserved folder or rule: a path from outside is
// resolved with `resolve_under_root`.
[[nodiscard]] Result<std::vector<fs::path>> workspace_lookup_candidates(const fs::path& root,
                                                                        const fs::path& path);

// What a path given from outside the process is used for; each use adds the workspace
// rules it must meet on top of the root, link and reserved-name checks.
enum class PathUse {
    local,    // the user's own reads and records: links may point only inside the root
    incoming, // content arriving from outside: no link at all on the way, and never
              // where the rules keep things local-only or blocked
    outgoing, // content leaving for sync: no link on the way, only what the rules sync
    record,   // the system's own records, state and vault files (under `.zorvel/` too):
              // no component, the file itself included, may be a link
};

struct WorkspacePath {
    fs::path root;        // the canonical root
    std::string relative; // '/'-separated below the root; "" is the root itself
    fs::path absolute;    // root / relative
    bool exists = false;  // judged with lstat: a dangling link exists
    bool operator==(const WorkspacePath&) const = default;
};

enum class Reserved { refuse, allow };

// The components of `path` below the root with `.` and empty parts dropped and `..`
// folded. Refuses, in this order: a NUL or control character (before anything else looks
// at the text), `..` leaving the root (`PathOutsideRoot`), then, unless allowed, a `.git`
// component at any depth and a first component `.zorvel`. Touches no file.
[[nodiscard]] Result<std::vector<std::string>>
checked_components(std::string_view path, Reserved reserved = Reserved::refuse);

// The one resolution of a path under the workspace root: absolute paths must lie under the
// root, every component is examined with lstat without following a link out of the root
// (or, for the other uses, through any link), and the rules of `use` apply. Only
// `record` may name the reserved folders.
// A missing root fails with `WorkspaceNotFound`. Errors never quote what a link points at.
[[nodiscard]] Result<WorkspacePath>
resolve_under_root(const fs::path& root, std::string_view path, PathUse use);

// The same resolution for many paths under one root: the root is checked and made canonical
// once, and the workspace rules are read once, where `resolve_under_root` does both for every
// path. For a walk or a listing; nothing it holds outlives the call that made it. Siblings
// share their folder's walk: a path in the folder the last one was resolved in asks only its
// own last component, so the entries of one listing cost one `lstat` each (none below a
// folder that is not on disk). Used by one thread at a time.
class RootResolver {
public:
    // `WorkspaceNotFound` for a missing root, as `resolve_under_root` fails.
    [[nodiscard]] static Result<RootResolver> open(const fs::path& root);

    [[nodiscard]] Result<WorkspacePath> resolve(std::string_view path, PathUse use) const;

    [[nodiscard]] const fs::path& canonical() const { return base_; }

private:
    RootResolver() = default;
    fs::path given_;
    fs::path base_;
    mutable std::shared_ptr<const rules::ZorvelRules> rules_; // read on first need
    // The folder of the last path resolved (its components joined) and what its walk met:
    // every component there and none a link, or a missing one before any link. A walk that
    // met a link is not kept.
    enum class FolderWalk { none, present, missing };
    mutable std::string walked_folder_;
    mutable FolderWalk walked_ = FolderWalk::none;
};

// A project argument: an existing directory under the root (`resolve_under_root` for
// `local`, "." for the root itself) that lies neither in `.git/` nor in the root `.zorvel/`
// and is not itself a git directory (a folder holding `HEAD`, `objects/` and `refs/`, as
// `--separate-git-dir` makes one). Fails with "project `{}` resolves into a `{}` folder;
// name a project directory instead", "project `{}` is a git directory; name a project
// directory instead" or "requested path `{}` does not exist".
[[nodiscard]] Result<WorkspacePath> resolve_project_directory(const fs::path& root,
                                                              std::string_view project);

// The project directory of `resolve_project_directory` with its links (inside the root)
// followed, as the project's rows record it.
[[nodiscard]] Result<fs::path> project_directory_path(const fs::path& root,
                                                      std::string_view project);

// A project named from outside that need not exist (a filter, a request for a project not
// set up yet), as the index keys it: '/'-separated below the root, "" for the root itself,
// links (inside the root) followed. Refuses what `resolve_project_directory` refuses; a
// missing project is no error.
[[nodiscard]] Result<std::string> project_relative_path(const fs::path& root,
                                                        std::string_view project);

// For a file inside a `.zorvel` folder (the system's records, state and vault): the folder
// and every component below it are checked with `resolve_under_root` for `record`, taking
// the folder's parent as the root, so a linked `.zorvel` is never read or written through.
// Any other path passes unchecked.
[[nodiscard]] Result<void> refuse_linked_record_path(const fs::path& path);

} // namespace zorvel::paths
