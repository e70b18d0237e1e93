#include <zorvel/state/validators.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <string>

namespace zorvel::state {

namespace {

constexpr std::size_t k_max_lease_field_bytes = 256;
constexpr std::size_t k_max_worker_id_bytes = 128;
constexpr std::size_t k_max_object_key_bytes = 2048;
constexpr std::size_t k_max_provider_metadata_bytes = 1024;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_id_char(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.';
}

} // namespace

bool looks_like_lease_secret_metadata(std::string_view text) {
    return secrets::looks_like_secret(text);
}

Result<void> validate_lease_metadata_field(std::string_view kind,
                                           std::string_view field,
                                           std::string_view value) {
    const auto trimmed = text::trim(value);
    const std::string label = std::string(kind) + " " + std::string(field);
    if (trimmed.empty())
        return fail(ZorvelError::invalid_command(label + " must not be empty"));
    if (trimmed.size() > k_max_lease_field_bytes)
        return fail(ZorvelError::invalid_command(label + " is too long"));
    if (text::has_control_character(trimmed))
        return fail(ZorvelError::invalid_command(label + " must not contain control characters"));
    if (looks_like_lease_secret_metadata(trimmed))
        return fail(ZorvelError::invalid_command(
            label
            + " appears to contain secret material; pass values through vault or env injection "
              "instead"));
    return {};
}

Result<std::string> normalize_worker_id(std::string_view worker_id) {
    const auto trimmed = text::trim(worker_id);
    if (trimmed.empty() || trimmed.size() > k_max_worker_id_bytes
        || !std::all_of(trimmed.begin(), trimmed.end(), is_id_char))
        return fail(ZorvelError::invalid_command(
            "worker id may contain only letters, numbers, dash, underscore, and dot"));
    return std::string(trimmed);
}

Result<std::string> sanitize_object_key(std::string_view key) {
    std::string normalized(text::trim(key));
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    bool parent_segment = false;
    std::size_t start = 0;
    for (;;) {
        const auto slash = normalized.find('/', start);
        const auto segment =
            std::string_view(normalized)
                .substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment == "..")
            parent_segment = true;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (normalized.empty() || normalized.size() > k_max_object_key_bytes
        || normalized.starts_with('/') || text::has_control_character(normalized) || parent_segment)
        return fail(ZorvelError::invalid_command(
            "object key must be a relative key without parent traversal or control characters"));
    return normalized;
}

Result<std::string> sanitize_provider_metadata(std::string_view value, std::string_view field) {
    const auto trimmed = text::trim(value);
    if (trimmed.empty() || trimmed.size() > k_max_provider_metadata_bytes
        || text::has_control_character(trimmed))
        return fail(ZorvelError::invalid_command(
            std::string(field) + " must be non-empty metadata without control characters"));
    return std::string(trimmed);
}

} // namespace zorvel::state
