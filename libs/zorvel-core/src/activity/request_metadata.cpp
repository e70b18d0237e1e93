/*
 * Filters strings taken from event detail JSON, and project paths, so that malformed or
 * secret-looking text is dropped and not passed on. Both JSON readers answer with nullopt whether
 * a member could not be read as text or was refused, so a caller cannot tell the cases apart.
 */
#include "request_metadata.hpp"

#include "detail_rules.hpp"

#include <zorvel/state/validators.hpp>
#include <zorvel/support/text.hpp>

namespace zorvel::activity::detail {

std::optional<std::string> json_vault_key(const json::Json& value, std::string_view key) {
    auto found = text(value, key);
    if (!found || found->empty())
        return std::nullopt;
    for (std::size_t i = 0; i < found->size(); ++i) {
        char c = (*found)[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        // A digit is refused at index 0 only: `A1` passes, `1A` does not.
        if (!letter && !(digit && i > 0))
            return std::nullopt;
    }
    return found;
}

std::optional<std::string> json_safe_request_metadata(const json::Json& value,
                                                      std::string_view key) {
    auto found = text(value, key);
    if (!found)
        return std::nullopt;
    auto trimmed = text::trim(*found);
    // The limit counts the bytes left after trimming, so 256 letters with spaces around them still
    // pass.
    if (trimmed.empty() || trimmed.size() > 256 || text::has_control_character(trimmed)
        || state::looks_like_lease_secret_metadata(trimmed))
        return std::nullopt;
    return std::string(trimmed);
}

bool is_safe_relative_project(std::string_view path) {
    if (path.empty() || path.size() > 4096 || path.starts_with('/')
        || text::has_control_character(path) || state::looks_like_lease_secret_metadata(path))
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        // Whole components are compared, so `a/..b` passes while `a/../b` fails.
        auto component = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

} // namespace zorvel::activity::detail
