// The window `main`: a WebKit view serving the embedded assets on the app's own origin,
// with the page bridge injected into its top frame.
#pragma once

#include "platform/application.hpp"

#include <functional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace larkspan::desktop::platform {

inline constexpr std::string_view k_app_scheme = "larkspan-app";
inline constexpr std::string_view k_app_origin = "larkspan-app://localhost";

struct MainWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

// True when the URI belongs to the app's own origin.
[[nodiscard]] bool is_app_origin_uri(std::string_view uri);

// Without a GPU render node, asks WebKit to rasterise on CPU threads: Skia over GL emulated
// on the CPU takes most of a second over the first frame (the view then draws without
// compositing too, see `create_main_window`); unless the environment asks for compositing,
// GTK leaves GL unopened and no shader cache is made. A choice already in the environment
// stands.
// Call before any thread starts, as it sets the environment the web process inherits.
void prefer_cpu_rasterising_without_gpu();

// True when the machine has a GPU render node (`/dev/dri/renderD*`).
[[nodiscard]] bool has_gpu_render_node();

[[nodiscard]] MainWindow* create_main_window(App& app);

// Runs `work` once on the main loop after the window's first page has loaded and the loop
// has nothing more urgent, so what the first start need not wait for (the tray, the link
// handler's desktop entry) never holds the main thread while the page is served and drawn;
// after a few seconds it runs all the same, should the page never finish loading.
void run_after_first_paint(MainWindow& window, std::function<void()> work);

// Runs `__emit` in the page when the page is the app's own.
void emit_to_page(MainWindow& window, std::string_view event, const std::string& payload_json);

} // namespace larkspan::desktop::platform
