// Checks of a replay reply's paths and texts, all run before the first write.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <filesystem>
#include <string_view>

namespace larkspan::desktop::replay::detail {

// A relative path that stays inside the workspace, holds no control character, no empty,
// `.` or `..` component, never names `.git` or `.zorvel`, and whose existing components
// under `target` are real directories (never symbolic links).
[[nodiscard]] zorvel::Result<void> check_outside_path(const std::filesystem::path& target,
                                                      std::string_view path,
                                                      std::string_view label);

// Every path and text of the reply that the apply step writes, checked as a whole.
[[nodiscard]] zorvel::Result<void> check_replay_reply(const std::filesystem::path& target,
                                                      const zorvel::json::OrderedJson& reply);

} // namespace larkspan::desktop::replay::detail
