#include "platform/run.hpp"

#include "platform/application.hpp"
#include "platform/host.hpp"
#include "platform/plugins.hpp"
#include "platform/tray.hpp"
#include "platform/webview.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <pthread.h>

#include <larkspan/desktop/daemon/event_subscriptions.hpp>
#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/embedded/assets.hpp>
#include <larkspan/desktop/embedded/plugins.hpp>
#include <larkspan/desktop/shell/crash_hook.hpp>
#include <larkspan/desktop/shell/tray_state.hpp>

namespace larkspan::desktop {

namespace {

using platform::App;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// What the first page need not wait for: the tray (a library loaded, an icon written, a bus
// name claimed on the main thread that serves the page) and the refresh of the MIME cache (a
// process of its own). A failure of the tray stays fatal, as it was before the loop.
void finish_setup_after_first_paint(App& app) {
    auto finish = [&app] {
        if (auto tray = platform::install_desktop_tray(app); !tray)
            fatal("Failed to setup app: error encountered during setup hook: "
                  + tray.error().message());
        if (auto* deep_link = app.plugin<platform::DeepLinkPlugin>())
            deep_link->refresh_mime_cache();
    };
    if (auto* window = app.main_window())
        platform::run_after_first_paint(*window, std::move(finish));
    else
        finish();
}

zorvel::Result<void> setup_desktop_app(App& app) {
    // Nothing is counted yet: the launch waits for the first workspace the page loads, never
    // the folder the program happened to start in.
    start_desktop_telemetry();
    // The handler's entry is written before the loop, so a HOME that cannot hold it ends the
    // start before any workspace is loaded.
    if (auto* deep_link = app.plugin<platform::DeepLinkPlugin>())
        ZORVEL_TRY(deep_link->register_all());
    finish_setup_after_first_paint(app);
    return {};
}

void on_second_instance(App& app, std::vector<std::string> argv, std::string /*cwd*/) {
    if (auto* deep_link = app.plugin<platform::DeepLinkPlugin>()) {
        if (auto link = deep_link->take_args(argv))
            app.emit(k_event_deep_link_new_url, zorvel::json::Json::array({*link}));
    }
    if (GtkWindow* window = app.window(k_window_label))
        gtk_window_present(window);
}

struct ContextJob {
    platform::AppContext context;
    bool ok = false;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    auto config = zorvel::json::parse(embedded_app_config_text());
    auto capability = zorvel::json::parse(embedded_capability_text());
    if (!config || !capability)
        return nullptr;
    job->context.config = std::move(*config);
    job->context.capability = std::move(*capability);
    job->context.assets = embedded_assets();
    job->ok = true;
    return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, joined before the loop.
platform::AppContext make_context() {
    ContextJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, &build_context, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.ok)
        fatal("the generated application context panicked during creation");
    return std::move(job.context);
}

} // namespace

int run(int argc, char** argv) {
    platform::prefer_cpu_rasterising_without_gpu();
    platform::AppBuilder builder;
    auto subscriptions = std::make_shared<DesktopDaemonEventSubscriptions>();
    auto tray = std::make_shared<DesktopTrayStatusState>();
    builder.manage(subscriptions)
        .manage(tray)
        .plugin(std::make_unique<platform::SingleInstancePlugin>(&on_second_instance))
        .plugin(std::make_unique<platform::DeepLinkPlugin>())
        .plugin(std::make_unique<platform::DialogPlugin>())
        .plugin(std::make_unique<platform::NotificationPlugin>())
        .plugin(std::make_unique<platform::OpenerPlugin>())
        .setup(&setup_desktop_app)
        .invoke_handler([host = std::shared_ptr<platform::PlatformHost>()](Invocation invocation,
                                                                           App& app) mutable {
            if (!host)
                host = std::make_shared<platform::PlatformHost>(app);
            handle_invocation(std::move(invocation), *host);
        });
    auto status = builder.run(make_context(), argc, argv);
    if (!status)
        fatal("failed to run Larkspan desktop app: " + status.error().debug());
    return *status;
}

} // namespace larkspan::desktop
