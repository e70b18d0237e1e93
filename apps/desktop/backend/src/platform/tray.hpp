// The tray icon: an AppIndicator (libayatana-appindicator, loaded at run time) with the
// fixed eight-item menu; its handles go into the managed tray state.
#pragma once

#include "platform/application.hpp"

#include <zorvel/error.hpp>

namespace larkspan::desktop::platform {

// Builds the menu and the indicator and fills `DesktopTrayStatusState`. Without a window
// icon or without the indicator library there is no tray and the state stays empty.
[[nodiscard]] zorvel::Result<void> install_desktop_tray(App& app);

// Brings the window `main` to the front; nothing when there is none.
void show_main_window(App& app);

} // namespace larkspan::desktop::platform
