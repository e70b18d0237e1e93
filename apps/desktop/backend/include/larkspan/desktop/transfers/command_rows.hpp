// The rows of this area's commands, each with its handler, for the one command table.
#pragma once

#include <span>

#include <larkspan/desktop/bridge/command_row.hpp>

namespace larkspan::desktop {

[[nodiscard]] std::span<const CommandSpec> transfers_command_rows();

} // namespace larkspan::desktop
