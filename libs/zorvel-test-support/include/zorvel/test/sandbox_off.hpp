// The sandbox forced off in this process's environment while the object lives
// (LARKSPAN_SANDBOX=off), for the children it starts too. A test whose subject is not the
// sandbox pins it so: whether bubblewrap starts is the machine's, not the test's.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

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

} // namespace zorvel::test
