// Start-up telemetry: the terminate handler that counts a backend crash, and the one launch of
// each run, counted in the first workspace the user works in (never where the program started).
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>
#include <functional>
#include <string_view>

namespace larkspan::desktop {

// Installs `record_backend_panic` as the terminate handler, keeping the one it replaces, once
// per process. Writes nothing: no workspace is chosen yet when the program starts.
void start_desktop_telemetry();

// Whether `root` is a workspace of ours: it holds a `.zorvel` folder of its own (not a link).
[[nodiscard]] bool holds_workspace_folder(const std::filesystem::path& root);

// Called with the root of each workspace the page loads. The first one that is a workspace of
// ours (`holds_workspace_folder`) gets this run's launch (its error dropped), and crashes from
// then on are counted there. Any other folder (a repository or the home folder the program was
// started in, a folder not adopted yet) is never written.
void count_launch_in_workspace(const std::filesystem::path& root);

// Counts one `backend_panic` crash in the workspace that got this run's launch (errors
// dropped); nothing before one was chosen. Used for fatal start-up errors too.
void count_backend_panic() noexcept;

// Writes the place that failed (never the exception's text, which may carry anything) and
// counts one `backend_panic` crash.
void count_guarded_failure(std::string_view where) noexcept;

// Runs `body`; an exception is counted as one crash and swallowed. False when it threw.
bool guard_callback(std::string_view where, const std::function<void()>& body) noexcept;

// The terminate handler: counts the crash, then runs the handler installed before it.
[[noreturn]] void record_backend_panic() noexcept;

} // namespace larkspan::desktop
