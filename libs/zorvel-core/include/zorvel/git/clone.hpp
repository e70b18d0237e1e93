// Cloning one project into its directory under the workspace root, unless a repository
// is already there.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::git {

struct HydrateReport {
    std::string path;
    std::string remote; // as shown: a credential in the userinfo reads `***`
    std::string target;
    std::optional<std::string> branch{};
    workspace::CloneMode clone_mode = workspace::CloneMode::blobless;
    bool already_present = false;
    bool operator==(const HydrateReport&) const = default;
};

void to_json(json::OrderedJson& out, const HydrateReport& report);

// Clones `remote` into root/path (`--filter=blob:none` when blobless, `--branch` when a
// branch is given, `--` before the remote and the target). A target already holding
// `.git` runs nothing; a non-empty one is refused with `InvalidCommand`; `Io` for the
// listing, the parent directory and starting git; `Git` when the clone fails.
[[nodiscard]] Result<HydrateReport> clone_project(const std::filesystem::path& root,
                                                  std::string_view path,
                                                  std::string_view remote,
                                                  const std::optional<std::string>& branch,
                                                  workspace::CloneMode mode);

} // namespace zorvel::git
