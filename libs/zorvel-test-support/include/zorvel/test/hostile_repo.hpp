// Repositories cloned from a stranger: each case plants one way a repository's own files
// could make git run a program (a config key, hooks, an include, a submodule or nested
// repository of its own), which would create a marker file, reach outside the workspace,
// or hold git for ever (a FIFO where git opens a plain file, an origin that never
// answers or trickles). Shared by the core and the MCP server tests.
#pragma once

#include <zorvel/test/git_repo.hpp>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zorvel::test {

struct HostileCase {
    std::string name;
    // Plants the case into a committed repository whose `origin` (a bare repository at
    // `origin`) has its main pushed; a program it names would create `marker`.
    std::function<void(const GitRepo& repo,
                       const std::filesystem::path& origin,
                       const std::filesystem::path& marker)>
        plant;
    // Set when git is not run at all: the plain reason every tool gives.
    std::string refusal{};
    // A repository below the project (`sub`, `nested`) that is refused on its own.
    std::string refused_inner{};
    // Its origin never answers in time: every fetch ends at its deadline.
    bool hung_origin = false;
    // git may run in the project, but not in a worktree made of it (what its config says
    // there differs): creating one fails and leaves nothing behind.
    bool worktree_refused = false;
    // The user's own branches, tags and stash are there, with settings of the repository
    // that would move or delete them: every one stays as it was (`local_refs`).
    bool refs_watched = false;
};

// Every ref of `repo` but origin's copies and the branches a worktree of a task makes
// (`task...`), with its object id: what no tool may change.
[[nodiscard]] std::string local_refs(const GitRepo& repo);

// The reason of a key no override can neutralise.
[[nodiscard]] std::string program_refusal(std::string_view key);

// The reason of a key a repository may not set: "not checked: its git config sets `key`".
[[nodiscard]] std::string config_key_refusal(std::string_view key);

// The reason of a special file at `relative` (to the work tree).
[[nodiscard]] std::string special_file_refusal(std::string_view relative);

// Test output names the case only.
void PrintTo(const HostileCase& c, std::ostream* out);

// One case per command-running key git documents, hooks, includes and conditional
// includes.
[[nodiscard]] std::vector<HostileCase> hostile_cases();

// Appends raw text to the repository's `.git/config` (no git command runs after it).
void append_git_config(const GitRepo& repo, std::string_view text);

// A content digest of every file below `dir` (or of `dir` itself when it is no folder)
// with its path, size and modification time: any write, lock or touched file changes it.
// Special files are noted, never opened.
[[nodiscard]] std::string tree_fingerprint(const std::filesystem::path& dir);

// A loopback TCP port whose connections are taken (by the kernel's backlog) and never
// answered: an origin that hangs.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    [[nodiscard]] int port() const { return port_; }

    // Whether anything connected (a connection waits in the backlog, never taken).
    [[nodiscard]] bool connected() const;

private:
    int fd_ = -1;
    int port_ = 0;
};

// The listener every proxy, rewritten URL and partial clone of the hostile cases names:
// nothing a read does may connect to it.
[[nodiscard]] const SilentListener& watched_listener();

// A loopback http origin that answers a fetch with a ref advertisement that never ends,
// about 2 KB a second: above http's low-speed limit, so only a deadline ends the fetch.
class TricklingHttpOrigin {
public:
    TricklingHttpOrigin();
    ~TricklingHttpOrigin();
    TricklingHttpOrigin(const TricklingHttpOrigin&) = delete;
    TricklingHttpOrigin& operator=(const TricklingHttpOrigin&) = delete;

    [[nodiscard]] int port() const { return port_; }

private:
    struct State;
    State* state_ = nullptr;
    int port_ = 0;
};

} // namespace zorvel::test
