#include "request_metadata.hpp"

#include "detail_rules.hpp"

#include <zorvel/support/text.hpp>

#include <array>

namespace zorvel::activity::detail {
namespace {

constexpr std::array<std::string_view, 7> k_reference_schemes = {
    "op://", "doppler://", "bitwarden://", "postgres://", "mysql://", "mongodb://", "redis://"};

constexpr std::array<std::string_view, 6> k_vendor_prefixes = {
    "sk_live_", "sk_test_", "ghp_", "github_pat_", "xoxb-", "AKIA"};

constexpr std::array<std::string_view, 9> k_credential_names = {"token",
                                                                "secret",
                                                                "cookie",
                                                                "api_key",
                                                                "password",
                                                                "access_key",
                                                                "private_key",
                                                                "secret_value",
                                                                "authorization"};

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_credential_assignment(std::string_view word) {
    auto equals = word.find('=');
    if (equals == std::string_view::npos)
        return false;
    auto name = word.substr(0, equals);
    auto value = word.substr(equals + 1);
    while (name.starts_with('-'))
        name.remove_prefix(1);
    while (name.starts_with('$'))
        name.remove_prefix(1);
    std::string normalized = zorvel::text::ascii_lower(name);
    for (auto& c : normalized)
        if (c == '-' || c == '.')
            c = '_';
    for (auto listed : k_credential_names)
        if (normalized == listed)
            return !text::trim(value).empty();
    return false;
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // U+0080..U+009F are encoded as C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

} // namespace

bool looks_like_request_secret_material(std::string_view text) {
    const auto lower = zorvel::text::ascii_lower(text);
    for (auto scheme : k_reference_schemes)
        if (lower.find(scheme) != std::string::npos)
            return true;
    if (lower.find("-----begin") != std::string::npos
        && lower.find("private key") != std::string::npos)
        return true;
    for (auto prefix : k_vendor_prefixes)
        if (text.starts_with(prefix))
            return true;
    if (text.starts_with("eyJ") && std::ranges::count(text, '.') >= 2)
        return true;
    std::size_t start = 0;
    while (start < text.size()) {
        while (start < text.size() && is_ascii_space(text[start]))
            ++start;
        auto end = start;
        while (end < text.size() && !is_ascii_space(text[end]))
            ++end;
        if (end > start && is_credential_assignment(text.substr(start, end - start)))
            return true;
        start = end;
    }
    return false;
}

std::optional<std::string> json_vault_key(const json::Json& value, std::string_view key) {
    auto found = text(value, key);
    if (!found || found->empty())
        return std::nullopt;
    for (std::size_t i = 0; i < found->size(); ++i) {
        char c = (*found)[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool digit = c >= '0' && c <= '9';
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
    if (trimmed.empty() || trimmed.size() > 256 || has_control_character(trimmed)
        || looks_like_request_secret_material(trimmed))
        return std::nullopt;
    return std::string(trimmed);
}

bool is_safe_relative_project(std::string_view path) {
    if (path.empty() || path.starts_with('/') || looks_like_request_secret_material(path))
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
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
