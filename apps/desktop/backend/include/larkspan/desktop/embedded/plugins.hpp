// The page-facing plugin operations and what the window's capability lets it call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::desktop {

inline constexpr std::string_view k_op_deep_link_get_current = "plugin:deep-link|get_current";
inline constexpr std::string_view k_op_opener_open_url = "plugin:opener|open_url";
inline constexpr std::string_view k_event_deep_link_new_url = "deep-link://new-url";

// True for names the framework marks as plugin operations ("plugin:...").
[[nodiscard]] bool is_plugin_operation(std::string_view name);

// True when the capability grants the operation to the window `main`.
[[nodiscard]] bool plugin_operation_granted(std::string_view name);

// The opener's URL scope: `mailto:*`, `tel:*`, `http://*`, `https://*`.
[[nodiscard]] bool opener_url_allowed(std::string_view url);

// The deep link of an argument list (program path first): exactly one argument after it
// that is a URL of the `larkspan` scheme.
[[nodiscard]] std::optional<std::string> deep_link_from_args(const std::vector<std::string>& argv);

} // namespace larkspan::desktop
