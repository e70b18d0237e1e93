// The context one desktop command runs in: the core's request context, made once at the
// command's row and handed to its area instead of a root.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/request/context.hpp>
#include <zorvel/state/local_state.hpp>

#include <filesystem>
#include <string>

namespace larkspan::desktop {

using CommandContext = zorvel::request::Context;

// A command of the person's, on `root` (empty when none is known), named `name`.
[[nodiscard]] CommandContext command_context(std::string name, std::filesystem::path root);

// The write handle where the workspace's database file is there already, opened once; null,
// with nothing made, where there is none. A database that is not ours is refused as every
// write open refuses it.
[[nodiscard]] zorvel::Result<zorvel::state::LocalState*>
present_state_for_write(CommandContext& context);

} // namespace larkspan::desktop
