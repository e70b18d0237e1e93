#include <zorvel/vfs/virtual_paths.hpp>

namespace zorvel::vfs {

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

} // namespace zorvel::vfs
