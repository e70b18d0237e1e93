/*
 * Runs the desktop program on a GtkApplication. `AppBuilder` collects plugins, a setup hook and a
 * command handler in one `App`, and `run` initialises the plugins before entering the event loop.
 * The first command line to arrive creates the main window and then calls the setup hook; later
 * ones go to the single-instance plugin. From then on, `dispatch` hands invocations to the handler
 * and `emit` sends events to the page.
 */
#include "platform/application.hpp"

#include "platform/plugins.hpp"
#include "platform/webview.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include <larkspan/desktop/bridge/command_guard.hpp>
#include <larkspan/desktop/embedded/app_config.hpp>

namespace larkspan::desktop::platform {

void App::emit(std::string_view event, const zorvel::json::Json& payload) {
    emit_text(event, zorvel::json::dump_compact(payload));
}

// An event sent before the main window exists is dropped, not queued.
void App::emit_text(std::string_view event, const std::string& payload_json) {
    if (main_window_ != nullptr)
        emit_to_page(*main_window_, event, payload_json);
}

// Null covers three cases: an unknown label, a main window not yet created, and one without a GTK
// widget.
GtkWindow* App::window(std::string_view label) const {
    if (label != k_window_label || main_window_ == nullptr || main_window_->window == nullptr)
        return nullptr;
    return GTK_WINDOW(main_window_->window);
}

// Takes ownership of the invocation and passes the app along, so the handler can reach managed
// state and plugins. Without a handler it does nothing.
void App::dispatch(Invocation invocation) {
    if (invoke_)
        invoke_(std::move(invocation), *this);
}

// Takes ownership. The order of these calls is the order in which `run` initialises the plugins.
AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    app_->plugins_.push_back(std::move(plugin));
    return *this;
}

// There is one slot, so a second call replaces the earlier hook.
AppBuilder& AppBuilder::setup(SetupHook hook) {
    app_->setup_ = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
    app_->invoke_ = std::move(handler);
    return *this;
}

// The functions are static because GLib calls back through plain function pointers; the `App`
// comes in through the user data argument.
struct AppCallbacks {
    static std::vector<std::string> arguments(GApplicationCommandLine* command_line) {
        int argc = 0;
        gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
        std::vector<std::string> args;
        for (int i = 0; i < argc; ++i)
            args.emplace_back(argv[i]);
        // GLib returns a newly allocated array, so it is freed here once its strings have been
        // copied.
        g_strfreev(argv);
        return args;
    }

    static int
    on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
        // Stays 0 unless the handler returns and assigns its own status.
        int status = 0;
        guard_callback("command line", [&] { status = handle_command_line(command_line, data); });
        return status;
    }

    static int handle_command_line(GApplicationCommandLine* command_line, gpointer data) {
        App& app = *static_cast<App*>(data);
        std::vector<std::string> args = arguments(command_line);
        if (app.started_) {
            // GLib may report no working directory for a remote launch, hence the null test below.
            // The string belongs to `command_line` and must not be freed.
            const gchar* cwd = g_application_command_line_get_cwd(command_line);
            if (auto* single = app.plugin<SingleInstancePlugin>())
                single->second_instance(app, std::move(args), cwd != nullptr ? cwd : "");
            return 0;
        }
        // Set before the window is made, so any command line that arrives from here on counts as a
        // second launch and cannot create another window.
        app.started_ = true;
#if defined(LARKSPAN_DESKTOP_TEST_HOOKS)
        // Must come before `create_main_window`, which receives the app and can ask it for
        // `automation()`.
        for (const auto& arg : args)
            app.automation_ = app.automation_ || arg == "--automation";
#endif
        if (auto* deep_link = app.plugin<DeepLinkPlugin>())
            deep_link->take_args(args);
        // Stored before the setup hook runs, so the hook can already use the window and emit
        // events.
        app.main_window_ = create_main_window(app);
        if (app.setup_) {
            auto done = app.setup_(app);
            if (!done) {
                // A failed setup hook is fatal, as a panic of the main thread would be.
                std::fprintf(stderr,
                             "Failed to setup app: error encountered during setup hook: %s\n",
                             done.error().message().c_str());
                // `_Exit` runs no destructors or exit handlers and need not flush streams, so the
                // message is flushed first.
                std::fflush(stderr);
                std::_Exit(101);
            }
        }
        return 0;
    }
};

zorvel::Result<int> AppBuilder::run(AppContext context, int argc, char** argv) {
    App& app = *app_;
    // Stored before any plugin's `init`, which can then read the configuration through
    // `context()`.
    app.context_ = std::move(context);
    const std::string id(k_app_identifier);
    if (!g_application_id_is_valid(id.c_str()))
        return zorvel::fail(zorvel::ZorvelError::invalid_command("invalid application identifier"));
    // With this flag, GApplication delivers each launch as a "command-line" signal in the first
    // running instance instead of activating it.
    app.gtk_ = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    // The signal keeps a raw pointer to the app, which the builder owns, so the builder must
    // outlive the event loop.
    g_signal_connect(app.gtk_, "command-line", G_CALLBACK(&AppCallbacks::on_command_line), &app);

    for (const auto& plugin : app.plugins_) {
        auto initialised = plugin->init(app);
        if (!initialised) {
            g_object_unref(app.gtk_);
            return zorvel::fail(zorvel::ZorvelError::invalid_command(
                std::string("plugin ") + std::string(plugin->name())
                + " failed to initialize: " + initialised.error().message()));
        }
        // Tested after each `init`, so plugins added after the one that asked for the early exit
        // are not initialised.
        if (app.early_exit_) {
            // A second instance forwards its command line through the running loop's bus
            // call and takes the first instance's answer as its exit status.
            const int status = g_application_run(G_APPLICATION(app.gtk_), argc, argv);
            g_object_unref(app.gtk_);
            return status;
        }
    }
    // Blocks until the application ends. The window and the setup hook come to life inside this
    // call, through the command-line signal.
    const int status = g_application_run(G_APPLICATION(app.gtk_), argc, argv);
    g_object_unref(app.gtk_);
    return status;
}

} // namespace larkspan::desktop::platform
