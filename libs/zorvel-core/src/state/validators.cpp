#include <zorvel/state/validators.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace zorvel::state {

namespace {

constexpr std::size_t k_max_lease_field_bytes = 256;
constexpr std::size_t k_max_worker_id_bytes = 128;
constexpr std::size_t k_max_object_key_bytes = 2048;
constexpr std::size_t k_max_provider_metadata_bytes = 1024;

constexpr std::array<std::string_view, 14> k_secret_key_names{
    "secret",
    "secret_value",
    "token",
    "password",
    "private_key",
    "api_key",
    "access_key",
    "authorization",
    "cookie",
    "credential",
    "database_url",
    "db_url",
    "dsn",
    "connection_string",
};

// Stripe live and test secret keys, GitHub classic and fine-grained tokens, Slack bot
// tokens, AWS access key ids.
constexpr std::array<std::string_view, 6> k_token_prefixes{
    "sk_live_", "sk_test_", "ghp_", "github_pat_", "xoxb-", "AKIA"};

// Base64url of `{"`, the start of every JSON Web Token.
constexpr std::string_view k_jwt_prefix = "eyJ";

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_id_char(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.';
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Positions where a token may start: the text's first character, or one that follows a
// character other than an ASCII letter or digit.
bool at_token_start(std::string_view text, std::size_t pos) {
    return pos == 0 || !is_ascii_alnum(text[pos - 1]);
}

bool has_token_prefix(std::string_view text) {
    for (const auto prefix : k_token_prefixes) {
        for (auto pos = text.find(prefix); pos != std::string_view::npos;
             pos = text.find(prefix, pos + 1)) {
            if (at_token_start(text, pos))
                return true;
        }
    }
    return false;
}

bool is_jwt_char(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.';
}

bool has_jwt(std::string_view text) {
    if (text.starts_with(k_jwt_prefix) && std::count(text.begin(), text.end(), '.') >= 2)
        return true;
    // Inside a text, the token itself must hold the two full stops.
    for (auto pos = text.find(k_jwt_prefix, 1); pos != std::string_view::npos;
         pos = text.find(k_jwt_prefix, pos + 1)) {
        if (!at_token_start(text, pos))
            continue;
        auto end = pos;
        while (end < text.size() && is_jwt_char(text[end]))
            ++end;
        const auto token = text.substr(pos, end - pos);
        if (std::count(token.begin(), token.end(), '.') >= 2)
            return true;
    }
    return false;
}

// `scheme://user:password@host`: a password in a URL's userinfo.
bool has_url_password(std::string_view text) {
    for (auto pos = text.find("://"); pos != std::string_view::npos;
         pos = text.find("://", pos + 1)) {
        auto end = pos + 3;
        while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#'
               && !is_ascii_space(text[end]))
            ++end;
        const auto authority = text.substr(pos + 3, end - pos - 3);
        const auto at = authority.rfind('@');
        if (at == std::string_view::npos)
            continue;
        const auto userinfo = authority.substr(0, at);
        const auto colon = userinfo.find(':');
        if (colon != std::string_view::npos && colon + 1 < userinfo.size())
            return true;
    }
    return false;
}

// `Bearer <credential>`, as in an Authorization header (`lower` is lower-cased).
bool has_bearer_credential(std::string_view lower) {
    constexpr std::string_view word = "bearer";
    for (auto pos = lower.find(word); pos != std::string_view::npos;
         pos = lower.find(word, pos + 1)) {
        if (!at_token_start(lower, pos))
            continue;
        auto next = pos + word.size();
        if (next >= lower.size() || (lower[next] != ' ' && lower[next] != '\t'))
            continue;
        while (next < lower.size() && (lower[next] == ' ' || lower[next] == '\t'))
            ++next;
        if (next < lower.size() && !is_ascii_space(lower[next]))
            return true;
    }
    return false;
}

// `Authorization: <credential>` written as a header, whatever the scheme.
bool has_authorization_header(std::string_view lower) {
    constexpr std::string_view word = "authorization:";
    for (auto pos = lower.find(word); pos != std::string_view::npos;
         pos = lower.find(word, pos + 1)) {
        if (!at_token_start(lower, pos))
            continue;
        auto next = pos + word.size();
        while (next < lower.size() && (lower[next] == ' ' || lower[next] == '\t'))
            ++next;
        if (next < lower.size() && !is_ascii_space(lower[next]) && lower[next] != '\''
            && lower[next] != '"')
            return true;
    }
    return false;
}

bool is_secret_key_name(std::string_view raw_key) {
    while (raw_key.starts_with('-'))
        raw_key.remove_prefix(1);
    while (raw_key.starts_with('$'))
        raw_key.remove_prefix(1);
    std::string key = text::ascii_lower(raw_key);
    std::replace(key.begin(), key.end(), '-', '_');
    std::replace(key.begin(), key.end(), '.', '_');
    return std::any_of(k_secret_key_names.begin(), k_secret_key_names.end(), [&](auto name) {
        return key == name
               || (key.size() > name.size() && key.ends_with(name)
                   && key[key.size() - name.size() - 1] == '_');
    });
}

// KEY=VALUE words whose key names a secret and whose value is not blank.
bool has_secret_assignment(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_ascii_space(text[pos]))
            ++pos;
        auto end = pos;
        while (end < text.size() && !is_ascii_space(text[end]))
            ++end;
        const auto word = text.substr(pos, end - pos);
        pos = end;
        const auto eq = word.find('=');
        if (word.empty() || eq == std::string_view::npos)
            continue;
        if (is_secret_key_name(word.substr(0, eq)) && !text::is_blank(word.substr(eq + 1)))
            return true;
    }
    return false;
}

} // namespace

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return true;
        // U+0080..U+009F are encoded as C2 80..C2 9F.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f)
                return true;
        }
    }
    return false;
}

bool looks_like_lease_secret_metadata(std::string_view text) {
    const std::string lower = text::ascii_lower(text);
    for (const auto scheme : {"op://", "doppler://", "bitwarden://"}) {
        if (contains(lower, scheme))
            return true;
    }
    if (contains(lower, "-----begin") && contains(lower, "private key"))
        return true;
    for (const auto scheme : {"postgres://", "mysql://", "mongodb://", "redis://"}) {
        if (contains(lower, scheme))
            return true;
    }
    if (has_token_prefix(text) || has_jwt(text))
        return true;
    if (has_url_password(text) || has_bearer_credential(lower) || has_authorization_header(lower))
        return true;
    return has_secret_assignment(text);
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
    if (has_control_character(trimmed))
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
        || normalized.starts_with('/') || has_control_character(normalized) || parent_segment)
        return fail(ZorvelError::invalid_command(
            "object key must be a relative key without parent traversal or control characters"));
    return normalized;
}

Result<std::string> sanitize_provider_metadata(std::string_view value, std::string_view field) {
    const auto trimmed = text::trim(value);
    if (trimmed.empty() || trimmed.size() > k_max_provider_metadata_bytes
        || has_control_character(trimmed))
        return fail(ZorvelError::invalid_command(
            std::string(field) + " must be non-empty metadata without control characters"));
    return std::string(trimmed);
}

} // namespace zorvel::state
