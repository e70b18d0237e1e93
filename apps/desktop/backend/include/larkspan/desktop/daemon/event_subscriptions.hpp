// The managed state of the daemon-event commands, registered at start-up and borrowed for
// one call.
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

} // namespace larkspan::desktop
