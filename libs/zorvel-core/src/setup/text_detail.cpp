#include "setup/text_detail.hpp"

#include <zorvel/paths/paths.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

#include <system_error>

namespace zorvel::setup::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t k_max_project_file_bytes = 64 * 1024;

} // namespace

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    std::size_t start = 0;
    while (pos < text.size()) {
        const std::size_t ws = text::white_space_at(text, pos);
        if (ws == 0) {
            ++pos;
            continue;
        }
        if (pos > start)
            pieces.push_back(text.substr(start, pos - start));
        pos += ws;
        start = pos;
    }
    if (pos > start)
        pieces.push_back(text.substr(start, pos - start));
    return pieces;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<fs::path> project_file_target(const fs::path& root, std::string_view name) {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec)
        return std::nullopt;
    // Links are resolved first so that one pointing outside the project reads as absent.
    fs::path target = fs::canonical(root / fs::path(name), ec);
    if (ec || !paths::is_inside(canonical_root, target))
        return std::nullopt;
    return target;
}

std::optional<std::string> read_project_file(const fs::path& root, std::string_view name) {
    const auto target = project_file_target(root, name);
    if (!target)
        return std::nullopt;
    auto content = files::read_regular_file_bounded(*target, k_max_project_file_bytes);
    if (!content || !*content || !text::is_valid_utf8(**content))
        return std::nullopt;
    return std::move(**content);
}

bool project_file_exists(const fs::path& root, std::string_view name) {
    return files::entry_presence(root / fs::path(name)).presence != files::Presence::missing;
}

} // namespace zorvel::setup::detail
