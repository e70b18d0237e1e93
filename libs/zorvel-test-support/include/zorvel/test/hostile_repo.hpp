// Repositories cloned from a stranger: each case plants one way a repository's own files
// could make git run a program (a config key, hooks, an include), which would create a
// marker file. Shared by the core and the MCP server tests.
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
    // Set when no override can neutralise it: git is not run at all and the reason
    // names this key.
    std::string refused_key{};
};

// Test output names the case only.
void PrintTo(const HostileCase& c, std::ostream* out);

// One case per command-running key git documents, hooks, includes and conditional
// includes.
[[nodiscard]] std::vector<HostileCase> hostile_cases();

// Appends raw text to the repository's `.git/config` (no git command runs after it).
void append_git_config(const GitRepo& repo, std::string_view text);

// A content digest of every file below `dir` with its path, size and modification time:
// any write, lock or touched file changes it.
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

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace zorvel::test
