// The one check of a workspace path the page hands to the daemon for a file operation
// (a transfer's source or target, a mount, a hydration or file-provider path).
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace larkspan::desktop {

enum class WholeWorkspace { refused, allowed };

// The path trimmed, without leading `./` and trailing `/`, when it is relative, stays inside
// the root, holds no control character, no empty, `.` or `..` part, no `.git` or `.zorvel`
// part, goes through no symbolic link, and is not a path the workspace's rules keep local
// or block. "." (or blank, which becomes ".") names the whole workspace where `whole` allows
// it. "{label} is required", the secret refusal, or the part's own refusal.
[[nodiscard]] zorvel::Result<std::string>
desktop_workspace_file_path(const std::filesystem::path& root,
                            std::string_view text,
                            std::string_view label,
                            WholeWorkspace whole = WholeWorkspace::refused);

} // namespace larkspan::desktop
