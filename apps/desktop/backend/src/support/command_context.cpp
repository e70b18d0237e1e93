/*
 * Builds the context a desktop command runs in, with full access and the person's voice, and gives
 * commands a way to reach the local state for writing only when something already stands at its
 * default path.
 */
#include <system_error>

#include <larkspan/desktop/support/command_context.hpp>

namespace larkspan::desktop {

namespace fs = std::filesystem;

CommandContext command_context(std::string name, fs::path root) {
    // The desktop is the person's own: its writes speak for them.
    return CommandContext(zorvel::request::Origin{.root = std::move(root),
                                                  .mode = zorvel::request::AccessMode::full,
                                                  .voice = zorvel::state::Voice::person,
                                                  .name = std::move(name)});
}

// Success may carry a null pointer, meaning there is no state yet, so callers must test the
// pointer as well as the result.
zorvel::Result<zorvel::state::LocalState*> present_state_for_write(CommandContext& context) {
    std::error_code ec;
    // The link itself is looked at, so a dangling link still counts as present.
    const auto status =
        fs::symlink_status(zorvel::state::maintenance::default_state_path(context.root()), ec);
    // A lookup that fails for another reason goes on to `state_for_write`, whose own result is
    // returned.
    if (status.type() == fs::file_type::not_found)
        return nullptr;
    return context.state_for_write();
}

} // namespace larkspan::desktop
