#include <zorvel/error.hpp>
#include <zorvel/paths/typed_root.hpp>
#include <zorvel/support/text.hpp>

#include <cstdlib>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace zorvel::paths {
namespace {

namespace fs = std::filesystem;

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

// The path as one line of text: a typed root may hold anything.
std::string one_line(const fs::path& path) {
    return text::replace_control_characters(display_path(path), "?");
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

std::optional<std::string> root_refusal(const fs::path& root) {
    std::error_code ec;
    const auto status = fs::status(root, ec);
    if (fs::is_directory(status))
        return std::nullopt;
    std::string line = "workspace root `" + one_line(root) + "` ";
    if (fs::exists(status))
        line += "is not a folder";
    else if (status.type() == fs::file_type::not_found)
        line += "does not exist";
    else // a folder on the way that may not be searched: it may well exist
        line += "cannot be looked at (" + ec.message() + ")";
    const std::string& typed = root.native();
    if (typed.starts_with('~')) {
        line += ": no shell expanded its `~`";
        const std::string expanded = expand_typed_path(typed);
        if (expanded != typed && fs::is_directory(expanded, ec))
            line += "; did you mean `" + one_line(expanded) + "`?";
    }
    return line;
}

} // namespace zorvel::paths
