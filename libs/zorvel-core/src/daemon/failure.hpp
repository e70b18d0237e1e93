// A failed daemon request as an error: its text and the reason it carries.
#pragma once

#include <zorvel/error.hpp>

#include <string>
#include <utility>

namespace zorvel::daemon::detail {

inline ZorvelError failure(FailureReason reason, std::string text) {
    return ZorvelError::peer(std::move(text), reason);
}

} // namespace zorvel::daemon::detail
