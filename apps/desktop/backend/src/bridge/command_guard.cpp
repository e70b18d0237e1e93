#include <exception>
#include <memory>

#include <larkspan/desktop/bridge/command_guard.hpp>
#include <larkspan/desktop/shell/crash_hook.hpp>

namespace larkspan::desktop {

std::string guarded_failure_text(std::string_view command) {
    return "command " + std::string(command) + " failed unexpectedly";
}

void guard_command(std::string_view command,
                   Responder responder,
                   const std::function<void(Responder)>& body) noexcept {
    auto outer = std::make_shared<Responder>(std::move(responder));
    const int baseline = std::uncaught_exceptions();
    try {
        // A responder dropped while the body's exception unwinds must not answer "dropped":
        // the guard answers with the failure instead.
        Responder inner([outer, baseline](bool ok, std::string text, FailureReason reason) {
            if (std::uncaught_exceptions() > baseline)
                return;
            if (ok)
                outer->resolve(std::move(text));
            else
                outer->reject(std::move(text), reason);
        });
        body(std::move(inner));
    } catch (...) {
        try {
            outer->reject(guarded_failure_text(command));
        } catch (...) {
            // The page's reply channel itself failed; nothing more can be answered.
        }
        count_guarded_failure(command);
    }
}

} // namespace larkspan::desktop
