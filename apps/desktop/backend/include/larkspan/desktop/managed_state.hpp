// The two managed states registered at start-up; commands borrow them for one call.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace larkspan::desktop {

// At most one current daemon-event subscription: its id and the stop flag it shares with
// its thread.
struct DesktopDaemonEventSubscriptions {
    struct Current {
        std::string id;
        std::shared_ptr<std::atomic<bool>> stop;
    };

    std::mutex lock;
    std::optional<Current> current;
};

// The tray handle and its status rows, filled when the tray is installed.
struct DesktopTrayStatusState {
    std::mutex lock;
    bool installed = false;
};

} // namespace larkspan::desktop
