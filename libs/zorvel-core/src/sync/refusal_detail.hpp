// The refusal the sync operations give for a request they cannot carry out as asked.
#pragma once

#include <zorvel/error.hpp>

#include <string>
#include <utility>

namespace zorvel::sync::detail {

[[nodiscard]] inline ZorvelError refuse(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

} // namespace zorvel::sync::detail
