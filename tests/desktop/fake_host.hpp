// A desktop host without a window, for the bridge and command tests.
#pragma once

#include <string>
#include <vector>

#include <larkspan/desktop/bridge.hpp>

namespace larkspan::desktop::test {

class FakeHost final : public DesktopHost {
public:
    void pick_folder(std::string title,
                     std::optional<std::string> start_dir,
                     std::function<void(std::optional<std::string>)> done) override {
        picker_title = std::move(title);
        picker_start = std::move(start_dir);
        pending_pick = std::move(done);
    }

    std::optional<std::vector<std::string>> current_deep_links() override { return links; }

    zorvel::Result<void> open_url(const std::string& url) override {
        opened.push_back(url);
        return {};
    }

    void emit_event(std::string event, std::string payload_json) override {
        events.emplace_back(std::move(event), std::move(payload_json));
    }

    zorvel::Result<void> show_notification(const std::string& title,
                                           const std::string& body) override {
        if (notification_failure)
            return zorvel::fail(zorvel::ZorvelError::invalid_command(*notification_failure));
        notifications.push_back(title);
        notification_bodies.push_back(body);
        return {};
    }

    std::optional<std::filesystem::path> resource_dir() override { return resources; }

    DesktopDaemonEventSubscriptions* subscriptions() override { return &subscription_state; }

    DesktopTrayStatusState* tray_state() override { return &tray; }

    std::string picker_title;
    std::optional<std::string> picker_start;
    std::function<void(std::optional<std::string>)> pending_pick;
    std::optional<std::vector<std::string>> links;
    std::vector<std::string> opened;
    std::optional<std::filesystem::path> resources;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> notifications;
    std::vector<std::string> notification_bodies;
    std::optional<std::string> notification_failure;
    DesktopDaemonEventSubscriptions subscription_state;
    DesktopTrayStatusState tray;
};

// Every answer a responder gave, in order.
struct Answers {
    struct Answer {
        bool ok = false;
        std::string text;
    };

    std::vector<Answer> all;

    Responder responder() {
        return Responder([this](bool ok, std::string text) {
            all.push_back({ok, std::move(text)});
        });
    }
};

} // namespace larkspan::desktop::test
