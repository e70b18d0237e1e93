// The sandbox forced off in this process's environment while the object lives
// (LARKSPAN_SANDBOX=off), for the children it starts too. A test whose subject is not the
// sandbox pins it so: whether bubblewrap starts is the machine's, not the test's.
#pragma once

#include <zorvel/support/sandbox.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::test {

class SandboxOff {
public:
    SandboxOff() {
        if (const char* value = std::getenv("LARKSPAN_SANDBOX"))
            was_ = value;
        ::setenv("LARKSPAN_SANDBOX", "off", 1);
    }
    ~SandboxOff() {
        if (was_)
            ::setenv("LARKSPAN_SANDBOX", was_->c_str(), 1);
        else
            ::unsetenv("LARKSPAN_SANDBOX");
    }
    SandboxOff(const SandboxOff&) = delete;
    SandboxOff& operator=(const SandboxOff&) = delete;

private:
    std::optional<std::string> was_;
};

// The sandbox in one of its three states while the object lives, for this process and the
// children it starts: as this machine finds it (LARKSPAN_SANDBOX unset), unavailable as where
// bubblewrap cannot start (its trial made with `/bin/false`), or forced off.
class SandboxMode {
public:
    enum class Mode { as_found, unavailable, off };

    explicit SandboxMode(Mode mode) {
        if (const char* value = std::getenv("LARKSPAN_SANDBOX"))
            was_ = value;
        if (mode == Mode::off)
            ::setenv("LARKSPAN_SANDBOX", "off", 1);
        else
            ::unsetenv("LARKSPAN_SANDBOX");
        if (mode == Mode::unavailable)
            failing_.emplace("/bin/false");
    }

    ~SandboxMode() {
        failing_.reset();
        if (was_)
            ::setenv("LARKSPAN_SANDBOX", was_->c_str(), 1);
        else
            ::unsetenv("LARKSPAN_SANDBOX");
    }

    SandboxMode(const SandboxMode&) = delete;
    SandboxMode& operator=(const SandboxMode&) = delete;

    [[nodiscard]] static std::string_view name(Mode mode) {
        switch (mode) {
        case Mode::as_found:
            return "as_found";
        case Mode::unavailable:
            return "unavailable";
        case Mode::off:
            break;
        }
        return "off";
    }

private:
    std::optional<std::string> was_;
    std::optional<process::SandboxProgramForTests> failing_;
};

} // namespace zorvel::test
