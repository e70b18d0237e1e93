// The guard around every command, thread body and platform callback: an exception that
// escapes one is answered (for a command) as that command's error, counted as one
// `backend_panic` crash, and the program keeps running.
#pragma once

#include <functional>
#include <string_view>

#include <larkspan/desktop/bridge/bridge.hpp>

namespace larkspan::desktop {

// The answer of a command whose body threw.
[[nodiscard]] std::string guarded_failure_text(std::string_view command);

// Runs `body` with a responder of its own. When `body` throws, the page's call is rejected
// with `guarded_failure_text` unless it was already answered, and one crash is counted.
void guard_command(std::string_view command,
                   Responder responder,
                   const std::function<void(Responder)>& body) noexcept;

// Runs `body`; an exception is counted as one crash and swallowed. False when it threw.
bool guard_callback(std::string_view where, const std::function<void()>& body) noexcept;

} // namespace larkspan::desktop
