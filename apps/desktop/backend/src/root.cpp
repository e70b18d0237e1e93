/*
 * Picks the workspace root from the given text if it is not blank, else from LARKSPAN_WORKSPACE as
 * it stands, else from the current folder, without testing that a chosen path exists.
 */
#include <zorvel/support/text.hpp>

#include <cstdlib>
#include <system_error>

#include <larkspan/desktop/root.hpp>

namespace larkspan::desktop {

zorvel::Result<std::filesystem::path> resolve_root(const std::optional<std::string>& root) {
    if (root) {
        const std::string trimmed(zorvel::text::trim(*root));
        if (!trimmed.empty())
            return std::filesystem::path(trimmed);
    }
    if (const char* env = std::getenv("LARKSPAN_WORKSPACE"))
        return std::filesystem::path(env);
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec)
        return zorvel::fail(zorvel::ZorvelError::invalid_command("workspace root is unknown"));
    return cwd;
}

} // namespace larkspan::desktop
