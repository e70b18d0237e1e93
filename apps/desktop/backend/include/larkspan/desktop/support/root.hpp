// Which workspace a desktop command works on.
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace larkspan::desktop {

// The trimmed root text when it is not blank, else `LARKSPAN_WORKSPACE` whenever it is set
// (even empty), else the current directory. Fails with "workspace root is unknown" only
// when the current directory cannot be read.
[[nodiscard]] zorvel::Result<std::filesystem::path>
resolve_root(const std::optional<std::string>& root);

// `resolve_root` for a command: a root that is not an existing directory is refused with
// "workspace root `{path}` does not exist" instead of being created by the command.
[[nodiscard]] zorvel::Result<std::filesystem::path>
resolve_command_root(const std::optional<std::string>& root);

} // namespace larkspan::desktop
