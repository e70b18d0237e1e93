// The guard around every command: an exception that escapes one is answered as that command's
// error, counted as one `backend_panic` crash, and the program keeps running (thread bodies and
// platform callbacks use the crash hook's `guard_callback`).
#pragma once

#include <functional>
#include <string_view>

#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/shell/crash_hook.hpp>

namespace larkspan::desktop {

// The answer of a command whose body threw.
[[nodiscard]] std::string guarded_failure_text(std::string_view command);

// Runs `body` with a responder of its own. When `body` throws, the page's call is rejected
// with `guarded_failure_text` unless it was already answered, and one crash is counted.
void guard_command(std::string_view command,
                   Responder responder,
                   const std::function<void(Responder)>& body) noexcept;

} // namespace larkspan::desktop
