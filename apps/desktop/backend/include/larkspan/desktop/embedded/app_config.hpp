// The embedded application configuration and window capability, kept as their file text.
#pragma once

#include <string_view>

namespace larkspan::desktop {

inline constexpr std::string_view k_product_name = "Larkspan";
inline constexpr std::string_view k_app_version = "0.1.7";
inline constexpr std::string_view k_app_identifier = "com.dunmoray.larkspan";
inline constexpr std::string_view k_window_label = "main";
inline constexpr std::string_view k_deep_link_scheme = "larkspan";

// The configuration file verbatim (two-space indented JSON, one trailing newline).
[[nodiscard]] std::string_view embedded_app_config_text();
// The capability of the window `main`, verbatim.
[[nodiscard]] std::string_view embedded_capability_text();

// True when the text parses and `plugins` holds an `updater` entry that is not null.
[[nodiscard]] bool desktop_updater_plugin_configured(std::string_view config_text);

} // namespace larkspan::desktop
