#include <zorvel/support/text.hpp>

#include <cstdlib>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <larkspan/desktop/support/root.hpp>

namespace larkspan::desktop {

namespace {

// The home folder of `user` from the password database; absent when it names nobody.
std::optional<std::string> home_of_user(const std::string& user) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0
        || found == nullptr || found->pw_dir == nullptr)
        return std::nullopt;
    return std::string(found->pw_dir);
}

std::optional<std::string> own_home() {
    if (const char* home = std::getenv("HOME"))
        return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0
        || found == nullptr || found->pw_dir == nullptr)
        return std::nullopt;
    return std::string(found->pw_dir);
}

} // namespace

std::string expand_typed_path(std::string_view text) {
    if (!text.starts_with('~'))
        return std::string(text);
    const auto slash = text.find('/');
    const std::string_view user =
        text.substr(1, slash == std::string_view::npos ? text.npos : slash - 1);
    const std::string_view rest =
        slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    // As a shell does: `~` and `~/x` from HOME, `~name/x` from the password database, and a
    // name that is no user left as it was typed.
    const auto home = user.empty() ? own_home() : home_of_user(std::string(user));
    if (!home || home->empty())
        return std::string(text);
    std::string expanded = *home;
    while (expanded.size() > 1 && expanded.ends_with('/') && !rest.empty())
        expanded.pop_back();
    expanded.append(rest);
    return expanded;
}

std::string expand_typed_workspace_path(const std::filesystem::path& root, std::string_view text) {
    std::string expanded = expand_typed_path(text);
    if (expanded == text)
        return expanded;
    // A `~` path inside the root is that path relative to it; one elsewhere stays absolute,
    // for the workspace checks to refuse.
    std::error_code ec;
    for (const auto& base : {root, std::filesystem::weakly_canonical(root, ec)}) {
        if (base.empty())
            continue;
        const auto relative = std::filesystem::path(expanded).lexically_normal().lexically_relative(
            base.lexically_normal());
        if (!relative.empty() && *relative.begin() != "..")
            return relative.generic_string();
    }
    return expanded;
}

zorvel::Result<std::filesystem::path> resolve_root(const std::optional<std::string>& root) {
    if (root) {
        const std::string_view trimmed = zorvel::text::trim(*root);
        if (!trimmed.empty())
            return std::filesystem::path(expand_typed_path(trimmed));
    }
    if (const char* env = std::getenv("LARKSPAN_WORKSPACE"))
        return std::filesystem::path(expand_typed_path(env));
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
        return zorvel::fail(zorvel::ZorvelError::invalid_command("workspace root `"
                                                                 + zorvel::display_path(path)
                                                                 + "` does not exist")
                                .with_reason(zorvel::FailureReason::root_missing));
    return path;
}

} // namespace larkspan::desktop
