// Start-up telemetry: one launch per start and the terminate handler that counts a backend
// crash under the workspace root resolved at start-up.
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>

namespace larkspan::desktop {

// When `root` resolved: counts a launch there (its error dropped) and installs
// `record_backend_panic` as the terminate handler, keeping the one it replaces. When it
// did not resolve, nothing is counted and no handler is installed.
void start_desktop_telemetry(const zorvel::Result<std::filesystem::path>& root);

// Counts one `backend_panic` crash under the start-up root when the handler is installed
// (errors dropped); nothing otherwise. Used for fatal start-up errors too.
void count_backend_panic() noexcept;

// The terminate handler: counts the crash, then runs the handler installed before it.
[[noreturn]] void record_backend_panic() noexcept;

} // namespace larkspan::desktop
