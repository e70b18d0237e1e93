// A small application layer on GtkApplication: managed state, plugins initialised in
// order, a setup hook once the window exists, a named-command handler and events to
// the page.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <vector>

#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/embedded/assets.hpp>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace larkspan::desktop::platform {

class App;

// Built once before the event loop starts: parsed configuration, capability and assets.
struct AppContext {
    zorvel::json::Json config;
    zorvel::json::Json capability;
    std::span<const EmbeddedAsset> assets;
};

class Plugin {
public:
    virtual ~Plugin() = default;
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Runs at build time in the order the plugins were added; an error stops the run.
    [[nodiscard]] virtual zorvel::Result<void> init(App& app) = 0;
};

using SetupHook = std::function<zorvel::Result<void>(App&)>;
using InvokeHandler = std::function<void(Invocation, App&)>;

class App {
public:
    template <class T>
    [[nodiscard]] T* state() const {
        const auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    template <class P>
    [[nodiscard]] P* plugin() const {
        for (const auto& plugin : plugins_) {
            if (auto* typed = dynamic_cast<P*>(plugin.get()))
                return typed;
        }
        return nullptr;
    }

    // Sends an event to the page of the window `main` (payload as JSON).
    void emit(std::string_view event, const zorvel::json::Json& payload);
    // The same with the payload already as JSON text.
    void emit_text(std::string_view event, const std::string& payload_json);
    // The window with this label, or null.
    [[nodiscard]] GtkWindow* window(std::string_view label) const;

    // The window `main` once the command line made it, or null.
    [[nodiscard]] struct MainWindow* main_window() const { return main_window_; }

    [[nodiscard]] GtkApplication* gtk() const { return gtk_; }

    [[nodiscard]] const AppContext& context() const { return context_; }

    // Test builds: started by WebKitWebDriver with "--automation", so the web view may be
    // driven by it.
    [[nodiscard]] bool automation() const { return automation_; }

    // Ends the build step: the process exits with `status` instead of running the loop.
    void exit_before_loop(int status) { early_exit_ = status; }

    void dispatch(Invocation invocation);

private:
    friend class AppBuilder;
    friend struct AppCallbacks;

    GtkApplication* gtk_ = nullptr;
    AppContext context_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    SetupHook setup_;
    InvokeHandler invoke_;
    std::optional<int> early_exit_;
    bool started_ = false;
    bool automation_ = false;
    struct MainWindow* main_window_ = nullptr;
};

class AppBuilder {
public:
    template <class T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        app_->states_[std::type_index(typeid(T))] = std::move(value);
        return *this;
    }

    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    AppBuilder& setup(SetupHook hook);
    AppBuilder& invoke_handler(InvokeHandler handler);

    // Initialises the plugins, runs the event loop and returns its exit status. Fails
    // when the application cannot be built or a plugin cannot be initialised.
    [[nodiscard]] zorvel::Result<int> run(AppContext context, int argc, char** argv);

private:
    std::unique_ptr<App> app_ = std::make_unique<App>();
};

} // namespace larkspan::desktop::platform
