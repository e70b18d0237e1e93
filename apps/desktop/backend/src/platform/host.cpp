#include "platform/host.hpp"

#include "platform/webview.hpp"

#include <gtk/gtk.h>

#include <libnotify/notify.h>

#include <thread>

#include <larkspan/desktop/bridge/command_guard.hpp>

namespace larkspan::desktop::platform {

void DialogPlugin::pick_folder(App& app,
                               const std::string& title,
                               const std::optional<std::string>& start,
                               std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(),
                                    app.window("main"),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                    "_Select",
                                    "_Cancel");
    if (start)
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
    using Done = std::function<void(std::optional<std::string>)>;
    auto* pending = new Done(std::move(done));
    g_signal_connect(dialog,
                     "response",
                     G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                         std::unique_ptr<Done> callback(static_cast<Done*>(data));
                         guard_callback("folder dialog", [&] {
                             std::optional<std::string> folder;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 gchar* name =
                                     gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
                                 if (name != nullptr) {
                                     folder = name;
                                     g_free(name);
                                 }
                             }
                             (*callback)(folder);
                         });
                         g_object_unref(native);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

NotificationPlugin::~NotificationPlugin() {
    if (ready_)
        notify_uninit();
}

zorvel::Result<void> NotificationPlugin::init(App&) {
    // A missing notification service only fails single notifications, never start-up.
    ready_ = notify_init("Larkspan");
    return {};
}

zorvel::Result<void> NotificationPlugin::show(const std::string& title, const std::string& body) {
    if (!ready_)
        return zorvel::fail(zorvel::ZorvelError::invalid_command("notifications are unavailable"));
    NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    const bool shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (!shown) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return zorvel::fail(zorvel::ZorvelError::invalid_command(text));
    }
    return {};
}

zorvel::Result<void> OpenerPlugin::open_url(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return zorvel::fail(zorvel::ZorvelError::invalid_command("failed to open url: " + text));
    }
    return {};
}

PlatformHost::PlatformHost(App& app)
    : app_(app) {}

void PlatformHost::pick_folder(std::string title,
                               std::optional<std::string> start_dir,
                               std::function<void(std::optional<std::string>)> done) {
    if (auto* dialog = app_.plugin<DialogPlugin>())
        dialog->pick_folder(app_, title, start_dir, std::move(done));
}

std::optional<std::vector<std::string>> PlatformHost::current_deep_links() {
    auto* deep_link = app_.plugin<DeepLinkPlugin>();
    return deep_link != nullptr ? deep_link->current() : std::nullopt;
}

zorvel::Result<void> PlatformHost::open_url(const std::string& url) {
    auto* opener = app_.plugin<OpenerPlugin>();
    if (opener == nullptr)
        return zorvel::fail(zorvel::ZorvelError::invalid_command("opener is unavailable"));
    return opener->open_url(url);
}

void PlatformHost::emit_event(std::string event, std::string payload_json) {
    struct Pending {
        App* app;
        std::string event;
        std::string payload;
    };

    auto* pending = new Pending{&app_, std::move(event), std::move(payload_json)};
    // Subscription threads emit too; the page is only touched from the event loop.
    g_main_context_invoke_full(
        nullptr,
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* item = static_cast<Pending*>(data);
            guard_callback("page event",
                           [item] { item->app->emit_text(item->event, item->payload); });
            return G_SOURCE_REMOVE;
        },
        pending,
        +[](gpointer data) { delete static_cast<Pending*>(data); });
}

void PlatformHost::run_async(std::function<std::string()> work,
                             std::function<void(std::string)> done) {
    struct Pending {
        std::function<void(std::string)> done;
        std::string result;
    };
    std::thread([work = std::move(work), done = std::move(done)]() mutable {
        // A throw in the work is counted here and `done` still runs, so no caller waits on an
        // answer that never comes and nothing reaches std::terminate.
        auto* pending = new Pending{std::move(done), {}};
        (void)guard_callback("async work", [&] { pending->result = work(); });
        // The page is only answered from the event loop.
        g_main_context_invoke_full(
            nullptr,
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                auto* item = static_cast<Pending*>(data);
                guard_callback("async command", [item] { item->done(std::move(item->result)); });
                return G_SOURCE_REMOVE;
            },
            pending,
            +[](gpointer data) { delete static_cast<Pending*>(data); });
    }).detach();
}

zorvel::Result<void> PlatformHost::show_notification(const std::string& title,
                                                     const std::string& body) {
    auto* notifications = app_.plugin<NotificationPlugin>();
    if (notifications == nullptr)
        return zorvel::fail(zorvel::ZorvelError::invalid_command("notifications are unavailable"));
    return notifications->show(title, body);
}

// The bundled tools lie beside the program.
std::optional<std::filesystem::path> PlatformHost::resource_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    return exe.parent_path();
}

DesktopDaemonEventSubscriptions* PlatformHost::subscriptions() {
    return app_.state<DesktopDaemonEventSubscriptions>();
}

DesktopTrayStatusState* PlatformHost::tray_state() {
    return app_.state<DesktopTrayStatusState>();
}

} // namespace larkspan::desktop::platform
