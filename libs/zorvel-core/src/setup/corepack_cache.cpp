#include <zorvel/setup/corepack_cache.hpp>

#include <cstdlib>
#include <string>
#include <system_error>

namespace zorvel::setup {

namespace fs = std::filesystem;

std::optional<fs::path> corepack_home() {
    if (const char* home = std::getenv("COREPACK_HOME"); home && *home)
        return fs::path(home);
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return fs::path(cache) / "node" / "corepack";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".cache" / "node" / "corepack";
    return std::nullopt;
}

bool is_corepack_program(const fs::path& found) {
    if (found.filename() == "corepack")
        return true;
    std::error_code ec;
    const fs::path target = fs::canonical(found, ec);
    if (ec)
        return false;
    for (const auto& part : target.parent_path()) {
        if (part == "corepack")
            return true;
    }
    return target.stem() == "corepack";
}

bool corepack_has_release(const fs::path& home,
                          std::string_view manager,
                          std::string_view version) {
    const std::string_view plain = version.substr(0, version.find('+'));
    // A name that could leave the folder is no release of it.
    if (manager.empty() || plain.empty() || plain.find('/') != std::string_view::npos
        || manager.find('/') != std::string_view::npos || plain == "." || plain == "..")
        return false;
    for (const fs::path& base : {home / "v1", home}) {
        std::error_code ec;
        if (fs::is_directory(base / std::string(manager) / std::string(plain), ec))
            return true;
    }
    return false;
}

} // namespace zorvel::setup
