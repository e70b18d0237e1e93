// The backend's own commands: the window's folder picker, the command-line tool, telemetry,
// notifications, the tray, the daemon's event feed and the overview.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <larkspan/desktop/bridge/command_row.hpp>

namespace larkspan::desktop {

// The backend's own rows, each with its handler.
[[nodiscard]] std::span<const CommandSpec> own_command_rows();

namespace commands {

// `HOME` as text (invalid UTF-8 replaced), or null when it is not set.
[[nodiscard]] std::optional<std::string> suggest_desktop_workspace_root();

} // namespace commands

} // namespace larkspan::desktop
