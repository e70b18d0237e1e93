// The command functions behind the table: each answers its decoded call exactly once.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

#include <larkspan/desktop/bridge/bridge.hpp>

namespace larkspan::desktop {

// Runs the command at `index` of the table with its decoded arguments.
void run_command(std::size_t index,
                 const DecodedArgs& args,
                 DesktopHost& host,
                 Responder responder);

// The answer of a command that this build does not carry yet.
[[nodiscard]] std::string not_available_text(std::string_view command);

namespace commands {

// `HOME` as text (invalid UTF-8 replaced), or null when it is not set.
[[nodiscard]] std::optional<std::string> suggest_desktop_workspace_root();

} // namespace commands

} // namespace larkspan::desktop
