// Cloning one project into its directory under the workspace root, unless a repository
// is already there.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/support/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::git {

// How a project is cloned; the workspace manifest names it per project.
enum class CloneMode { full, blobless };

// "full" or "blobless".
[[nodiscard]] std::string_view clone_mode_name(CloneMode mode);

[[nodiscard]] json::OrderedJson to_json(CloneMode mode);

struct HydrateReport {
    std::string path;
    std::string remote; // as shown: a credential in the userinfo reads `***`
    std::string target;
    std::optional<std::string> branch{};
    CloneMode clone_mode = CloneMode::blobless;
    bool already_present = false;
    bool operator==(const HydrateReport&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const HydrateReport& report);

// True when target/.git exists and names a commit (`git rev-parse --verify HEAD`); a
// `.git` left by a clone cut short does not count. `Io` when git cannot start.
[[nodiscard]] Result<bool> repository_present(const std::filesystem::path& target);
[[nodiscard]] Result<bool> repository_present(Scope& scope, const std::filesystem::path& target);

// Clones `remote` into root/path (`--filter=blob:none` when blobless, `--branch` when a
// branch is given, `--` before the remote and the target). The clone is made in a
// temporary sibling and renamed into place when complete. A target already holding a
// repository runs nothing; a non-empty one (a half-made clone too) is refused with
// `InvalidCommand`; `Io` for the listing, the parent directory and starting git; `Git`
// when the clone fails (its temporary is removed).
[[nodiscard]] Result<HydrateReport> clone_project(const std::filesystem::path& root,
                                                  std::string_view path,
                                                  std::string_view remote,
                                                  const std::optional<std::string>& branch,
                                                  CloneMode mode);
// The same with the request's git scope (`scope` serves `root`).
[[nodiscard]] Result<HydrateReport> clone_project(Scope& scope,
                                                  const std::filesystem::path& root,
                                                  std::string_view path,
                                                  std::string_view remote,
                                                  const std::optional<std::string>& branch,
                                                  CloneMode mode);

} // namespace zorvel::git
