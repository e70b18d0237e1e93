#include <zorvel/support/text.hpp>

#include <cstdlib>
#include <system_error>

#include <larkspan/desktop/support/root.hpp>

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

zorvel::Result<std::filesystem::path> resolve_command_root(const std::optional<std::string>& root) {
    ZORVEL_TRY_ASSIGN(auto path, resolve_root(root));
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec))
        return zorvel::fail(zorvel::ZorvelError::invalid_command(
            "workspace root `" + zorvel::display_path(path) + "` does not exist"));
    return path;
}

} // namespace larkspan::desktop
