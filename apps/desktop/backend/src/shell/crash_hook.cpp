#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>

#include <larkspan/desktop/shell/crash_hook.hpp>
#include <larkspan/desktop/shell/telemetry_store.hpp>

namespace larkspan::desktop {

namespace {

// Fixed once, when the first workspace is chosen, and kept for the life of the process; the
// root is never freed because any thread may read it while terminating.
std::atomic<const std::filesystem::path*> g_crash_root{nullptr};
std::terminate_handler g_previous_handler = nullptr;
std::once_flag g_handler_installed;

// A terminate raised while this thread is already counting must not count again.
thread_local bool t_counting = false;

} // namespace

void start_desktop_telemetry() {
    std::call_once(g_handler_installed,
                   [] { g_previous_handler = std::set_terminate(&record_backend_panic); });
}

bool holds_workspace_folder(const std::filesystem::path& root) {
    std::error_code ec;
    return std::filesystem::symlink_status(root / ".zorvel", ec).type()
           == std::filesystem::file_type::directory;
}

void count_launch_in_workspace(const std::filesystem::path& root) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (g_crash_root.load() != nullptr || !holds_workspace_folder(root))
        return;
    (void)record_desktop_launch_for_root(root);
    g_crash_root.store(new std::filesystem::path(root));
}

void count_backend_panic() noexcept {
    const std::filesystem::path* root = g_crash_root.load();
    if (root == nullptr || t_counting)
        return;
    t_counting = true;
    try {
        (void)record_desktop_crash_for_root(*root, k_crash_components[0]);
    } catch (...) {
        // Out of memory while counting: the crash goes uncounted, the report still follows.
    }
    t_counting = false;
}

void record_backend_panic() noexcept {
    count_backend_panic();
    if (g_previous_handler != nullptr)
        g_previous_handler();
    std::abort();
}

void count_guarded_failure(std::string_view where) noexcept {
    std::fprintf(stderr,
                 "larkspan-desktop: %.*s failed unexpectedly; counted as a backend panic\n",
                 static_cast<int>(where.size()),
                 where.data());
    std::fflush(stderr);
    count_backend_panic();
}

bool guard_callback(std::string_view where, const std::function<void()>& body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        count_guarded_failure(where);
        return false;
    }
}

} // namespace larkspan::desktop
