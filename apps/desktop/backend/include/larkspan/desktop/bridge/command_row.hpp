// One row of the command table: the name the page invokes, the argument keys it decodes,
// where its body runs and the handler that answers it. Each area keeps its own rows.
#pragma once

#include <span>
#include <string_view>

namespace zorvel::request {
class Context;
} // namespace zorvel::request

namespace larkspan::desktop {

using CommandContext = zorvel::request::Context;
class DesktopHost;
class Responder;
struct DecodedArgs;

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

// Where a command's body runs. `Loop`: on the event loop, for quick local work and anything
// that touches the window. `Worker`: on a thread of its own, for work that waits on the
// network, the daemon, a child process, the keychain or the vault's key derivation; its
// answer is delivered back on the loop, so the window keeps drawing and answering meanwhile.
enum class RunsOn { Loop, Worker };

// Everything that touches the disk, the state database, D-Bus or the network (daemon, hosted
// service, child processes, keychain, notifications, telemetry and update downloads) or
// derives vault keys runs off the loop. The loop keeps only the window's own work (the folder
// dialog, the tray) and answers made from built-in data.
inline constexpr RunsOn k_worker = RunsOn::Worker;

// One call of a row's handler, which answers `responder` exactly once; `name` is the row's,
// for the argument errors; `context` is the command's, the one its area works through.
struct CommandCall {
    std::string_view name;
    const DecodedArgs& args;
    DesktopHost& host;
    Responder& responder;
    CommandContext& context;
};

using CommandHandler = void (*)(const CommandCall& call);

struct CommandSpec {
    std::string_view name;
    std::span<const ArgSpec> args;
    RunsOn runs_on = RunsOn::Loop;
    CommandHandler handler = nullptr;
};

// The argument lists the rows share.
namespace arg_lists {
inline constexpr ArgSpec k_app[] = {{"app", ArgType::App}};
inline constexpr ArgSpec k_root[] = {{"root", ArgType::Text, Presence::Optional}};
inline constexpr ArgSpec k_input[] = {{"input", ArgType::Input}};
inline constexpr ArgSpec k_root_input[] = {{"root", ArgType::Text, Presence::Optional},
                                           {"input", ArgType::Input}};
inline constexpr ArgSpec k_root_job[] = {{"root", ArgType::Text, Presence::Optional},
                                         {"jobId", ArgType::U64}};
inline constexpr ArgSpec k_root_job_confirmed[] = {{"root", ArgType::Text, Presence::Optional},
                                                   {"jobId", ArgType::U64},
                                                   {"confirmed", ArgType::Bool}};
inline constexpr ArgSpec k_root_limit[] = {{"root", ArgType::Text, Presence::Optional},
                                           {"limit", ArgType::Usize, Presence::Optional}};
inline constexpr ArgSpec k_root_replay[] = {{"root", ArgType::Text, Presence::Optional},
                                            {"apply", ArgType::Bool},
                                            {"confirmed", ArgType::Bool},
                                            {"limit", ArgType::Usize, Presence::Optional}};
} // namespace arg_lists

} // namespace larkspan::desktop
