// The managed state of the tray command, registered at start-up and borrowed for one call.
#pragma once

#include <zorvel/error.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::desktop {

// The installed tray icon as the commands reach it; the platform layer implements it.
// Errors carry the platform's own text.
class TrayIndicator {
public:
    virtual ~TrayIndicator() = default;
    [[nodiscard]] virtual zorvel::Result<void> set_tooltip(const std::string& text) = 0;
    // `row` 0 to 5: the six status rows in menu order.
    [[nodiscard]] virtual zorvel::Result<void> set_row_text(std::size_t row,
                                                            const std::string& text) = 0;
    [[nodiscard]] virtual zorvel::Result<void>
    set_icon(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) = 0;
};

// What the install keeps: the icon, the unbadged pixels and the badge it now shows.
struct DesktopTrayStatusItems {
    std::unique_ptr<TrayIndicator> tray;
    std::vector<std::uint8_t> base_pixels; // RGBA, top row first
    std::string badge_level = "clear";
    std::uint32_t icon_width = 0;
    std::uint32_t icon_height = 0;
};

// Empty until the tray is installed. `poisoned` is set when an update failed by an
// exception while holding the lock; the state is not trusted after that.
struct DesktopTrayStatusState {
    std::mutex lock;
    bool poisoned = false;
    std::optional<DesktopTrayStatusItems> items;
};

} // namespace larkspan::desktop
