// A real git repository for tests: the system's `git` with an isolated HOME, no system
// configuration and a fixed author, committer and dates, so commit ids are reproducible.
#pragma once

#include <zorvel/support/process.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::test {

// The environment every fixture git command runs with (HOME below `home`).
[[nodiscard]] std::map<std::string, std::optional<std::string>>
git_environment(const std::filesystem::path& home);

// Runs `git args...` in `cwd` with `git_environment(home)`; throws std::runtime_error
// (which fails the calling test) when git cannot start or exits non-zero.
std::string run_git(const std::filesystem::path& cwd,
                    const std::filesystem::path& home,
                    const std::vector<std::string>& args);

class GitRepo {
public:
    // `git init -b main` in a fresh directory; `name` is the repository folder's name.
    explicit GitRepo(std::string_view name = "repo");

    struct InDirectory {
        std::filesystem::path path;
    };

    // `git init -b main` in `where.path` (created when missing), e.g. a project inside a
    // TempWorkspace; HOME still lives in the fixture's own temporary directory.
    explicit GitRepo(InDirectory where);

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    [[nodiscard]] std::filesystem::path home() const { return dir_.path() / "home"; }

    [[nodiscard]] std::map<std::string, std::optional<std::string>> env() const {
        return git_environment(home());
    }

    // Writes a file below the working tree, creating parents.
    std::filesystem::path write(std::string_view relative, std::string_view content) const;

    // `git add -A` and a commit; returns the new HEAD commit id.
    std::string commit_all(std::string_view message = "commit") const;

    // Creates a branch at HEAD; `checkout` also switches to it.
    void create_branch(std::string_view name, bool checkout = false) const;
    void checkout(std::string_view name) const;

    // A bare repository beside the working tree, added as remote `name`; returns its path.
    std::filesystem::path add_bare_remote(std::string_view name = "origin") const;

    // `git push -u remote branch`.
    void push(std::string_view remote = "origin", std::string_view branch = "main") const;

    // Any git command in the working tree; returns its standard output.
    std::string git(const std::vector<std::string>& args) const;

    // The same without checking the exit status.
    [[nodiscard]] process::RunResult git_result(const std::vector<std::string>& args) const;

    // Output of `git rev-parse HEAD` without the newline.
    [[nodiscard]] std::string head() const;

private:
    void init() const;

    TempDir dir_;
    std::filesystem::path path_;
};

} // namespace zorvel::test
