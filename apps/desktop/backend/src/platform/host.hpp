// What the commands reach of the platform: the dialog, deep links, the opener and the
// managed states, all through the running application.
#pragma once

#include "platform/application.hpp"
#include "platform/plugins.hpp"

#include <larkspan/desktop/bridge/bridge.hpp>

namespace larkspan::desktop::platform {

class PlatformHost final : public DesktopHost {
public:
    explicit PlatformHost(App& app);

    void pick_folder(std::string title,
                     std::optional<std::string> start_dir,
                     std::function<void(std::optional<std::string>)> done) override;
    [[nodiscard]] std::optional<std::vector<std::string>> current_deep_links() override;
    [[nodiscard]] zorvel::Result<void> open_url(const std::string& url) override;
    void emit_event(std::string event, std::string payload_json) override;
    void run_async(std::function<std::string()> work,
                   std::function<void(std::string)> done) override;
    [[nodiscard]] zorvel::Result<void> show_notification(const std::string& title,
                                                         const std::string& body) override;
    [[nodiscard]] std::optional<std::filesystem::path> resource_dir() override;
    [[nodiscard]] DesktopDaemonEventSubscriptions* subscriptions() override;
    [[nodiscard]] DesktopTrayStatusState* tray_state() override;

private:
    App& app_;
};

} // namespace larkspan::desktop::platform
