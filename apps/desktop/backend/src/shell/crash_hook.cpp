#include <atomic>
#include <cstdlib>
#include <exception>

#include <larkspan/desktop/shell/crash_hook.hpp>
#include <larkspan/desktop/shell/telemetry_store.hpp>

namespace larkspan::desktop {

namespace {

// Fixed once when the handler is installed and kept for the life of the process; the
// root is never freed because any thread may read it while terminating.
std::atomic<const std::filesystem::path*> g_startup_root{nullptr};
std::terminate_handler g_previous_handler = nullptr;

// A terminate raised while this thread is already counting must not count again.
thread_local bool t_counting = false;

} // namespace

void start_desktop_telemetry(const zorvel::Result<std::filesystem::path>& root) {
    if (!root || g_startup_root.load() != nullptr)
        return;
    (void)record_desktop_launch_for_root(*root);
    g_startup_root.store(new std::filesystem::path(*root));
    g_previous_handler = std::set_terminate(&record_backend_panic);
}

void count_backend_panic() noexcept {
    const std::filesystem::path* root = g_startup_root.load();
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

} // namespace larkspan::desktop
