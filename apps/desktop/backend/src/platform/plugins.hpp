// The plugins the desktop program registers, in this order: single instance, deep link,
// dialog, notification, opener.
#pragma once

#include "platform/application.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::desktop::platform {

// Keeps one instance per session bus name; a later start hands its argv and working
// directory to `on_second_instance` in the running one and exits 0.
class SingleInstancePlugin final : public Plugin {
public:
    using Callback = std::function<void(App&, std::vector<std::string>, std::string)>;

    explicit SingleInstancePlugin(Callback callback)
        : callback_(std::move(callback)) {}

    [[nodiscard]] std::string_view name() const override { return "single-instance"; }

    [[nodiscard]] zorvel::Result<void> init(App& app) override;

    void second_instance(App& app, std::vector<std::string> argv, std::string cwd) {
        callback_(app, std::move(argv), std::move(cwd));
    }

private:
    Callback callback_;
};

class DeepLinkPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "deep-link"; }

    [[nodiscard]] zorvel::Result<void> init(App& app) override;

    // Takes a process's argv; a single `larkspan` URL becomes the current link.
    // Returns the link when it was taken.
    std::optional<std::string> take_args(const std::vector<std::string>& argv);
    [[nodiscard]] std::optional<std::vector<std::string>> current() const;
    // Writes the desktop entry that hands `larkspan:` URLs to this program.
    [[nodiscard]] zorvel::Result<void> register_all();

    // Refreshes the desktop's MIME cache when `register_all` changed the entry; best effort,
    // and a process of its own, so it runs once the first page is drawn.
    void refresh_mime_cache();

private:
    mutable std::mutex lock_;
    std::optional<std::filesystem::path> changed_entry_dir_;
    std::optional<std::vector<std::string>> current_;
};

class DialogPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "dialog"; }

    [[nodiscard]] zorvel::Result<void> init(App&) override { return {}; }

    void pick_folder(App& app,
                     const std::string& title,
                     const std::optional<std::string>& start,
                     std::function<void(std::optional<std::string>)> done);
};

class NotificationPlugin final : public Plugin {
public:
    ~NotificationPlugin() override;

    [[nodiscard]] std::string_view name() const override { return "notification"; }

    [[nodiscard]] zorvel::Result<void> init(App& app) override;
    // Shows one native notification.
    [[nodiscard]] zorvel::Result<void> show(const std::string& title, const std::string& body);

private:
    bool ready_ = false;
};

class OpenerPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "opener"; }

    [[nodiscard]] zorvel::Result<void> init(App&) override { return {}; }

    [[nodiscard]] zorvel::Result<void> open_url(const std::string& url);
};

} // namespace larkspan::desktop::platform
