/*
 * Turns virtual paths into one slash-separated spelling and tests whether a text already has it.
 */
#include <zorvel/vfs/virtual_paths.hpp>

#include <algorithm>

namespace zorvel::vfs {

// Empty and "." parts are dropped at either kind of slash, so "/a\./b/" gives "a/b"; a path with
// no part left gives ".".
std::string clean_virtual_path(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out.push_back('/');
            out.append(part);
        }
        start = end + 1;
    }
    return out.empty() ? std::string(".") : out;
}

bool is_clean_virtual_path(std::string_view path) {
    if (path.empty() || path.find('\\') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    // Running up to start == size() gives "a/" a last empty part, which rejects it.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = path.substr(start, end - start);
        if (part.empty() || part == ".")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace zorvel::vfs
