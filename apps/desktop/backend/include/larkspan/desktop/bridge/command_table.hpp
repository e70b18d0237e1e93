// The 119 named commands the web UI may invoke, in handler-list order, with the
// argument keys each one decodes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace larkspan::desktop {

enum class ArgType {
    Text,    // JSON string
    Bool,    // JSON boolean
    U64,     // unsigned 64-bit integer
    I64,     // signed 64-bit integer
    Usize,   // unsigned machine-word integer
    Input,   // the command's input record (a JSON object)
    App,     // the application handle (framework)
    Managed, // a managed state (framework)
};

enum class Presence { Required, Optional };

struct ArgSpec {
    std::string_view key;
    ArgType type = ArgType::Text;
    Presence presence = Presence::Required;
};

enum class HandlerKind { Wrapper, Inline, Async };

// Where a command's body runs. `Loop`: on the event loop, for quick local work and anything
// that touches the window. `Worker`: on a thread of its own, for work that waits on the
// network, the daemon, a child process, the keychain or the vault's key derivation; its
// answer is delivered back on the loop, so the window keeps drawing and answering meanwhile.
enum class RunsOn { Loop, Worker };

struct CommandSpec {
    std::string_view name;
    HandlerKind kind = HandlerKind::Wrapper;
    std::span<const ArgSpec> args;
    RunsOn runs_on = RunsOn::Loop;
};

inline constexpr std::size_t k_command_count = 119;

// Every command in handler-list order.
[[nodiscard]] std::span<const CommandSpec> command_table();

// The index of the command whose name is exactly `name` (byte for byte); absent otherwise.
[[nodiscard]] std::optional<std::size_t> find_command(std::string_view name);

} // namespace larkspan::desktop
