// The refusal the sync operations give for a request they cannot carry out as asked.
#pragma once

#include <zorvel/error.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace zorvel::sync::detail {

[[nodiscard]] inline ZorvelError refuse(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

// How a refusal names a sync operation.
[[nodiscard]] inline std::string operation_name(std::int64_t id) {
    return "sync operation #" + std::to_string(id);
}

} // namespace zorvel::sync::detail
