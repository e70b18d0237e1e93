// Why a tool call failed, carried as it was decided to the one reply writer
// (`response::tool_error`), which alone words it on the wire.
#pragma once

#include <zorvel/error.hpp>

#include <iosfwd>
#include <optional>
#include <string>

namespace larkspan::mcp {

class ToolFailure {
public:
    // How a core error is said: its `message()` (the kind's prefix and its text) or its bare
    // `text()`.
    enum class Wording { message, text };

    // A tool's own words.
    ToolFailure(std::string message);
    ToolFailure(const char* message);
    // The core's error itself, kept whole (kind, reason, refusal code).
    ToolFailure(zorvel::ZorvelError error, Wording wording = Wording::message);

    // The core's error when the core decided the failure; none for a tool's own words.
    [[nodiscard]] const std::optional<zorvel::ZorvelError>& core_error() const { return core_; }

    // The refusal code the failure was decided by; `none` for a tool's own words.
    [[nodiscard]] zorvel::RefusalCode code() const;

    // The words the reply says, before its bound.
    [[nodiscard]] std::string words() const;

    friend std::ostream& operator<<(std::ostream& out, const ToolFailure& failure);

private:
    std::optional<zorvel::ZorvelError> core_{};
    Wording wording_ = Wording::message;
    std::string message_{};
};

} // namespace larkspan::mcp
