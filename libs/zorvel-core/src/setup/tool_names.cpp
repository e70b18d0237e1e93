/*
 * Folds tool aliases into one canonical name and picks the first line of a text that is neither
 * blank nor a `#` comment.
 */
#include "setup/text_detail.hpp"

#include <zorvel/setup/tool_names.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <utility>

namespace zorvel::setup {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> k_canonical_names{{
    {"go", "go"},
    {"golang", "go"},
    {"uv", "uv"},
    {"bun", "bun"},
    {"npm", "npm"},
    {"node", "node"},
    {"nodejs", "node"},
    {"rust", "rust"},
    {"rustc", "rust"},
    {"rustup", "rust"},
    {"pnpm", "pnpm"},
    {"yarn", "yarn"},
    {"deno", "deno"},
    {"python", "python"},
    {"python3", "python"},
    {"poetry", "poetry"},
    {"", ""},
}};

} // namespace

std::string canonical_tool_name(std::string_view name) {
    const std::string_view trimmed = text::trim(name);
    const std::string lowered = text::ascii_lower(trimmed);
    for (const auto& [alias, canonical] : k_canonical_names) {
        if (alias == lowered)
            return std::string(canonical);
    }
    // A name outside the table keeps its case: " Ruby " comes back as "Ruby", not "ruby".
    return std::string(trimmed);
}

std::optional<std::string_view> first_meaningful_line(std::string_view text) {
    for (std::string_view line : detail::split_lines(text)) {
        const std::string_view trimmed = text::trim(line);
        // Only a leading `#` skips the line, so "20 # note" is returned whole. The result is a
        // view into the caller's buffer, which must outlive it.
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        return trimmed;
    }
    return std::nullopt;
}

} // namespace zorvel::setup
