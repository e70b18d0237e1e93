// The one command table, joined from the bridge's own rows and every area's, and the way an
// invocation from the page reaches its row.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include <larkspan/desktop/bridge/bridge.hpp>

namespace larkspan::desktop {

// Every command the page may invoke: the bridge's own rows, then each area's.
[[nodiscard]] std::span<const CommandSpec> command_table();

// The index of the command whose name is exactly `name` (byte for byte); absent otherwise.
[[nodiscard]] std::optional<std::size_t> find_command(std::string_view name);

#if defined(LARKSPAN_DESKTOP_TEST_HOOKS)
// Test builds only: a command whose body throws, to show the guard at work.
inline constexpr std::string_view k_test_throw_command = "larkspan_test_throw";
// The same, run off the loop as the network-bound commands are.
inline constexpr std::string_view k_test_throw_async_command = "larkspan_test_throw_async";
#endif

// The framework side of the bridge (inside the command guard): plugin operations behind the access
// control, then the command table; a name that nothing knows is rejected with "Command {name} not
// found". Every answer, the guard's included, leaves through the page's last screen.
void handle_invocation(Invocation invocation, DesktopHost& host);

} // namespace larkspan::desktop
