// Which workspace a desktop command works on.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/paths/typed_root.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan::desktop {

// A typed path with a leading `~` expanded as a shell does (the core's one rule).
using zorvel::paths::expand_typed_path;

// A typed workspace path with `~` expanded: relative to `root` when it lies inside it, else
// the absolute expansion (which the workspace path checks refuse); other texts unchanged.
[[nodiscard]] std::string expand_typed_workspace_path(const std::filesystem::path& root,
                                                      std::string_view text);

// The folder a person chose: the trimmed root text, `~` expanded, when it is not blank, else
// `LARKSPAN_WORKSPACE` when it is set and not blank (`~` expanded; it must then be absolute).
// Never the folder the program started in. Fails with InvalidCommand ("workspace root is
// unknown: ...") when neither names a folder.
[[nodiscard]] zorvel::Result<std::filesystem::path>
resolve_root(const std::optional<std::string>& root);

// `resolve_root` for a command: a root that is not an existing directory is refused with
// "workspace root `{path}` does not exist" or "... is not a folder" (the expanded path; its
// failure reason is `root_missing`, the page's root field) instead of being created by the
// command.
[[nodiscard]] zorvel::Result<std::filesystem::path>
resolve_command_root(const std::optional<std::string>& root);

} // namespace larkspan::desktop
