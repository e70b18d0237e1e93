// nlohmann/json with its checks on: a const lookup of a missing key (or any other broken
// precondition) throws, where the library's default in a release build reads past the end.
// The server and the desktop catch it per request; a test sees it as a failure, not a crash.
// Every source takes the library through this header, so the checks are the same everywhere.
#pragma once

#include <stdexcept>
#include <string>

#ifndef JSON_ASSERT
namespace zorvel::json::detail {
[[noreturn, gnu::cold, gnu::noinline]] inline void precondition_failed(const char* condition) {
    throw std::logic_error(std::string("JSON precondition failed: ") + condition);
}
} // namespace zorvel::json::detail
#define JSON_ASSERT(condition)                                                                   \
    ((condition) ? static_cast<void>(0) : ::zorvel::json::detail::precondition_failed(#condition))
#endif

#include <nlohmann/json.hpp>
