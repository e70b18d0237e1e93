// The one screen of local paths in shown text: error reasons, daemon replies and every
// quote of outside text. A path is found wherever a word can start (after a blank, a
// quote, a bracket, `;`, `|`, `=`, `:` and the like) and in `file://` URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::text {

inline constexpr std::string_view k_local_path_mark = "[local path]";

struct PathScreen {
    // Forms of the workspace root, without a trailing slash; a path under one of them is
    // the workspace's own.
    std::vector<std::string> roots;
    // The workspace's own paths become root-relative (`.` for the root itself) or stay.
    bool relative_to_root = true;
    // A `/top/...` path counts only when its first folder exists on this machine, so that
    // a peer's routes (`/cloud/...`) stay as they are.
    bool existing_top_folders_only = false;
};

// True for `/x...` (not `//`), `~`, `~/...` and `C:\...` / `C:/...`.
[[nodiscard]] bool is_absolute_local_path(std::string_view word);

// The text with each local path outside the roots replaced by `[local path]`.
[[nodiscard]] std::string screen_local_paths(std::string_view text, const PathScreen& screen = {});

// The same, or nothing when the text holds no path the screen replaces.
[[nodiscard]] std::optional<std::string> screened_local_paths(std::string_view text,
                                                              const PathScreen& screen = {});

} // namespace zorvel::text
