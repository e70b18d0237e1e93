#include "platform/tray.hpp"

#include <zorvel/support/files.hpp>
#include <zorvel/support/process_life.hpp>

#include <gtk/gtk.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <larkspan/desktop/bridge/command_guard.hpp>
#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/shell/tray_state.hpp>
#include <larkspan/desktop/shell/tray_status.hpp>

namespace larkspan::desktop::platform {

namespace {

constexpr int k_icon_size = 32;

// The few calls of libayatana-appindicator used here, declared from how they are called:
// every indicator function takes the indicator object first.
struct IndicatorLibrary {
    using New = GObject* (*)(const char* id, const char* icon_name, int category);
    using SetInt = void (*)(GObject*, int);
    using SetMenu = void (*)(GObject*, GtkMenu*);
    using SetText = void (*)(GObject*, const char*);
    using SetIcon = void (*)(GObject*, const char* icon_name, const char* description);
    using SetWidget = void (*)(GObject*, GtkWidget*);

    static constexpr int k_category_application_status = 0;
    static constexpr int k_status_active = 1;

    New create = nullptr;
    SetInt set_status = nullptr;
    SetMenu set_menu = nullptr;
    SetText set_title = nullptr;
    SetIcon set_icon = nullptr;
    SetWidget set_secondary_target = nullptr;

    // Loaded once and kept for the process; absent when the library is not installed.
    static const IndicatorLibrary* load() {
        static const std::unique_ptr<IndicatorLibrary> library = [] {
            std::unique_ptr<IndicatorLibrary> lib;
            void* handle = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
                return lib;
            lib = std::make_unique<IndicatorLibrary>();
            const auto bind = [handle](auto& slot, const char* name) {
                slot =
                    reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
                return slot != nullptr;
            };
            const bool ok =
                bind(lib->create, "app_indicator_new")
                && bind(lib->set_status, "app_indicator_set_status")
                && bind(lib->set_menu, "app_indicator_set_menu")
                && bind(lib->set_title, "app_indicator_set_title")
                && bind(lib->set_icon, "app_indicator_set_icon_full")
                && bind(lib->set_secondary_target, "app_indicator_set_secondary_activate_target");
            if (!ok)
                lib.reset();
            return lib;
        }();
        return library.get();
    }
};

// Indicators show icons by file: each badge level is written once as a PNG of its own.
// Each start writes its icons under its own pid; those of processes that have ended are
// removed, so the folder does not grow by a few files every start.
void remove_icons_of_ended_processes(const std::filesystem::path& dir) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = "icon-";
        if (!name.starts_with(prefix) || !name.ends_with(".png"))
            continue;
        pid_t pid = 0;
        const char* first = name.data() + prefix.size();
        const auto [end, err] = std::from_chars(first, name.data() + name.size(), pid);
        if (err != std::errc() || end == first || *end != '-' || pid <= 0 || pid == ::getpid())
            continue;
        if (!zorvel::process_life::gone(pid, std::nullopt))
            continue;
        std::error_code removed;
        std::filesystem::remove(it->path(), removed);
    }
}

zorvel::Result<std::string> write_icon_file(const std::vector<std::uint8_t>& rgba,
                                            std::uint32_t width,
                                            std::uint32_t height,
                                            std::string_view level) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(),
                                                 GDK_COLORSPACE_RGB,
                                                 TRUE,
                                                 8,
                                                 static_cast<int>(width),
                                                 static_cast<int>(height),
                                                 static_cast<int>(width * 4),
                                                 nullptr,
                                                 nullptr);
    gchar* png = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = error != nullptr ? error->message : "icon could not be encoded";
        g_clear_error(&error);
        return zorvel::fail(zorvel::ZorvelError::invalid_command(text));
    }
    const std::string bytes(png, size);
    g_free(png);
    const std::filesystem::path dir =
        std::filesystem::path(g_get_user_runtime_dir()) / std::string(k_app_identifier) / "tray";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return zorvel::fail(zorvel::ZorvelError::io(dir, ec));
    remove_icons_of_ended_processes(dir);
    const auto path =
        dir / ("icon-" + std::to_string(::getpid()) + "-" + std::string(level) + ".png");
    ZORVEL_TRY(zorvel::files::write_file_atomic(path, bytes));
    return path.string();
}

class IndicatorTray final : public TrayIndicator {
public:
    IndicatorTray(const IndicatorLibrary& library,
                  GObject* indicator,
                  std::array<GtkWidget*, 6> rows)
        : library_(library)
        , indicator_(indicator)
        , rows_(rows) {}

    IndicatorTray(const IndicatorTray&) = delete;
    IndicatorTray& operator=(const IndicatorTray&) = delete;

    ~IndicatorTray() override { g_object_unref(indicator_); }

    zorvel::Result<void> set_tooltip(const std::string& text) override {
        // Indicators have no tooltip of their own; hosts show the title in its place.
        library_.set_title(indicator_, text.c_str());
        return {};
    }

    zorvel::Result<void> set_row_text(std::size_t row, const std::string& text) override {
        if (row >= rows_.size())
            return zorvel::fail(zorvel::ZorvelError::invalid_command("no such tray row"));
        gtk_menu_item_set_label(GTK_MENU_ITEM(rows_[row]), text.c_str());
        return {};
    }

    zorvel::Result<void> set_icon(const std::vector<std::uint8_t>& rgba,
                                  std::uint32_t width,
                                  std::uint32_t height) override {
        ZORVEL_TRY_ASSIGN(const std::string path,
                          write_icon_file(rgba, width, height, level_of(rgba)));
        library_.set_icon(indicator_, path.c_str(), "Larkspan");
        return {};
    }

private:
    // A name per distinct picture, so a host that caches by name shows the new one.
    static std::string level_of(const std::vector<std::uint8_t>& rgba) {
        std::uint32_t sum = 2166136261u;
        for (const std::uint8_t byte : rgba)
            sum = (sum ^ byte) * 16777619u;
        return std::to_string(sum);
    }

    const IndicatorLibrary& library_;
    GObject* indicator_;
    std::array<GtkWidget*, 6> rows_;
};

// The application's icon as RGBA: the embedded page icon, else a plain brand square.
std::vector<std::uint8_t> window_icon_pixels(App& app) {
    std::vector<std::uint8_t> pixels;
    const AssetResponse svg = serve_asset(app.context().assets, "/larkspan.svg");
    if (svg.key == "/larkspan.svg") {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        gdk_pixbuf_loader_set_size(loader, k_icon_size, k_icon_size);
        const bool written = gdk_pixbuf_loader_write(
            loader, reinterpret_cast<const guchar*>(svg.body.data()), svg.body.size(), nullptr);
        const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (pixbuf != nullptr && gdk_pixbuf_get_has_alpha(pixbuf)
            && gdk_pixbuf_get_width(pixbuf) == k_icon_size
            && gdk_pixbuf_get_height(pixbuf) == k_icon_size) {
            const int stride = gdk_pixbuf_get_rowstride(pixbuf);
            const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
            for (int y = 0; y < k_icon_size; ++y)
                pixels.insert(pixels.end(), data + y * stride, data + y * stride + k_icon_size * 4);
        }
        g_object_unref(loader);
    }
    if (pixels.empty()) {
        for (int i = 0; i < k_icon_size * k_icon_size; ++i)
            pixels.insert(pixels.end(), {26, 122, 92, 255});
    }
    return pixels;
}

struct MenuContext {
    App* app;
};

void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* context = static_cast<MenuContext*>(data);
    guard_callback("tray menu", [&] {
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "larkspan-id"));
        const std::string_view which = id != nullptr ? id : "";
        if (which == "show")
            show_main_window(*context->app);
        else if (which == "quit")
            g_application_quit(G_APPLICATION(context->app->gtk()));
    });
}

} // namespace

void show_main_window(App& app) {
    GtkWindow* window = app.window(k_window_label);
    if (window == nullptr)
        return;
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
}

zorvel::Result<void> install_desktop_tray(App& app) {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    auto* context = new MenuContext{&app}; // lives as long as the menu: the whole process
    std::array<GtkWidget*, 6> rows{};
    GtkWidget* show_item = nullptr;
    for (std::size_t i = 0; i < k_tray_menu.size(); ++i) {
        const TrayMenuItem& entry = k_tray_menu[i];
        GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.text).c_str());
        gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
        g_object_set_data_full(
            G_OBJECT(item), "larkspan-id", g_strdup(std::string(entry.id).c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), context);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        if (i < rows.size())
            rows[i] = item;
        if (entry.id == "show")
            show_item = item;
    }
    gtk_widget_show_all(menu);

    std::vector<std::uint8_t> pixels = window_icon_pixels(app);
    if (GtkWindow* window = app.window(k_window_label)) {
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(pixels.data(),
                                                   GDK_COLORSPACE_RGB,
                                                   TRUE,
                                                   8,
                                                   k_icon_size,
                                                   k_icon_size,
                                                   k_icon_size * 4,
                                                   nullptr,
                                                   nullptr);
        GdkPixbuf* owned = gdk_pixbuf_copy(icon);
        gtk_window_set_icon(window, owned);
        g_object_unref(owned);
        g_object_unref(icon);
    }

    const IndicatorLibrary* library = IndicatorLibrary::load();
    if (library == nullptr) {
        std::fprintf(stderr,
                     "larkspan-desktop: no tray: libayatana-appindicator3 is not installed\n");
        return {};
    }
    ZORVEL_TRY_ASSIGN(const std::string icon_path,
                      write_icon_file(pixels, k_icon_size, k_icon_size, "base"));
    GObject* indicator = library->create(std::string(k_app_identifier).c_str(),
                                         icon_path.c_str(),
                                         IndicatorLibrary::k_category_application_status);
    if (indicator == nullptr)
        return zorvel::fail(zorvel::ZorvelError::invalid_command("tray icon could not be created"));
    library->set_title(indicator, std::string(k_tray_tooltip_at_install).c_str());
    library->set_menu(indicator, GTK_MENU(menu));
    // The indicator opens its menu on a click; the secondary (middle) click shows the window.
    library->set_secondary_target(indicator, show_item);
    library->set_status(indicator, IndicatorLibrary::k_status_active);

    auto* state = app.state<DesktopTrayStatusState>();
    auto tray = std::make_unique<IndicatorTray>(*library, indicator, rows);
    if (state == nullptr)
        return {};
    std::lock_guard lock(state->lock);
    if (state->poisoned)
        return {};
    state->items = DesktopTrayStatusItems{.tray = std::move(tray),
                                          .base_pixels = std::move(pixels),
                                          .badge_level = "clear",
                                          .icon_width = k_icon_size,
                                          .icon_height = k_icon_size};
    return {};
}

} // namespace larkspan::desktop::platform
