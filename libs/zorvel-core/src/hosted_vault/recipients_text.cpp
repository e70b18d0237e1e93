// The text rules of recipient approvals: labels, keys, project paths, fingerprints and the
// secret-looking test the free-text fields go through.
#include <zorvel/hosted_vault/recipients.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <set>

namespace zorvel::hosted_vault_recipients {
namespace {

using std::string_view_literals::operator""sv;

// Counted in bytes of the trimmed value, so text with multi-byte characters reaches it sooner: 256
// bytes pass, 257 are refused.
constexpr std::size_t k_max_metadata_bytes = 256;
// The refusal in normalize_recipient_fingerprints spells this number out, so the two must change
// together.
constexpr std::size_t k_max_recipients = 64;
constexpr std::size_t k_fingerprint_digits = 64;

// Entries must stay in the form is_secret_assignment builds before comparing: lower case, with '_'
// between words. An entry written with a capital, '-' or '.' could not match.
constexpr std::array k_secret_names{"token"sv,
                                    "secret"sv,
                                    "cookie"sv,
                                    "api_key"sv,
                                    "password"sv,
                                    "access_key"sv,
                                    "credential"sv,
                                    "private_key"sv,
                                    "secret_value"sv,
                                    "database_url"sv,
                                    "authorization"sv};

ZorvelError invalid(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_lower_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f');
}

// A `name=value` word whose name, once leading '-' and '$' are dropped and '-' and '.'
// read as '_', is a credential's name, and whose value is not blank.
bool is_secret_assignment(std::string_view word) {
    const auto equals = word.find('=');
    if (equals == std::string_view::npos)
        return false;
    std::string_view name = word.substr(0, equals);
    // Dashes go before dollars, so `--$API-KEY=x` yields `API-KEY`, then `api-key`, then
    // `api_key`, which is in the list.
    while (name.starts_with('-'))
        name.remove_prefix(1);
    while (name.starts_with('$'))
        name.remove_prefix(1);
    std::string canonical = text::ascii_lower(name);
    std::replace(canonical.begin(), canonical.end(), '-', '_');
    std::replace(canonical.begin(), canonical.end(), '.', '_');
    if (std::find(k_secret_names.begin(), k_secret_names.end(), canonical) == k_secret_names.end())
        return false;
    // Only the first '=' splits the word, so a value may hold more of them. A bare `token=`
    // carries no value and is not a match.
    return !text::trim(word.substr(equals + 1)).empty();
}

bool has_secret_assignment(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Each pass skips one run of white space and takes one word. Trailing white space leaves
        // an empty word, which the `pos > start` test drops.
        while (pos < text.size() && is_ascii_space(text[pos]))
            ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && !is_ascii_space(text[pos]))
            ++pos;
        if (pos > start && is_secret_assignment(text.substr(start, pos - start)))
            return true;
    }
    return false;
}

// The checks of a non-blank, already trimmed free-text value.
Result<std::string> checked_metadata(std::string_view field, std::string_view trimmed) {
    // The refusals built from this name the field but do not repeat the value, since the value may
    // itself be the secret.
    const std::string prefix = "hosted vault recipient approval " + std::string(field);
    // The length is tested first, so the scans below run on at most 256 bytes.
    if (trimmed.size() > k_max_metadata_bytes)
        return fail(invalid(prefix + " is too long"));
    if (text::has_control_character(trimmed))
        return fail(invalid(prefix + " must not contain control characters"));
    if (looks_like_secret_metadata(trimmed))
        return fail(invalid(prefix + " appears to contain secret material"));
    return std::string(trimmed);
}

} // namespace

bool looks_like_secret_metadata(std::string_view raw) {
    const std::string_view text = text::trim(raw);
    // Schemes and key headers are searched for in this lower-case copy. The token prefix and `eyJ`
    // tests use the text as written, because case matters in them.
    const std::string lower = text::ascii_lower(text);
    for (const auto scheme : {"op://"sv, "doppler://"sv, "bitwarden://"sv}) {
        if (contains(lower, scheme))
            return true;
    }
    // Connection strings often carry a user name and password. The scheme alone is enough here,
    // whether or not a password follows.
    for (const auto scheme : {"postgres://"sv, "mysql://"sv, "mongodb://"sv, "redis://"sv}) {
        if (contains(lower, scheme))
            return true;
    }
    // Both parts are required, so a PEM certificate header alone does not match, while `-----BEGIN
    // RSA PRIVATE KEY-----` does.
    if (contains(lower, "-----begin") && contains(lower, "private key"))
        return true;
    // The system's token prefixes, matched here only at the start of the whole text.
    if (secrets::starts_with_token_prefix(text))
        return true;
    // Base64url of `{"`, as every JSON Web Token begins.
    if (text.starts_with("eyJ") && std::count(text.begin(), text.end(), '.') >= 2)
        return true;
    return has_secret_assignment(text);
}

// An absent value and a blank one both succeed with an empty optional. Only a value with content
// can fail, through checked_metadata.
Result<std::optional<std::string>>
normalize_optional_metadata(std::string_view field, const std::optional<std::string>& value) {
    if (!value)
        return std::optional<std::string>{};
    const std::string_view trimmed = text::trim(*value);
    if (trimmed.empty())
        return std::optional<std::string>{};
    ZORVEL_TRY_ASSIGN(auto checked, checked_metadata(field, trimmed));
    return std::optional<std::string>{std::move(checked)};
}

// Unlike the optional form above, a blank value is an error here. On success the caller gets the
// trimmed text, otherwise unchanged.
Result<std::string> normalize_label(std::string_view field, std::string_view value) {
    const std::string_view trimmed = text::trim(value);
    if (trimmed.empty())
        return fail(invalid("hosted vault recipient approval " + std::string(field)
                            + " must not be empty"));
    return checked_metadata(field, trimmed);
}

Result<std::string> normalize_vault_key(std::string_view value) {
    const std::string_view key = text::trim(value);
    // The empty test has to come first, since front() on an empty view is undefined. `API_2`
    // passes; `2_API` and `API-2` are refused, and letter case is kept.
    const bool valid = !key.empty() && (is_ascii_letter(key.front()) || key.front() == '_')
                       && std::all_of(key.begin(), key.end(), [](char c) {
                              return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
                          });
    if (!valid)
        return fail(invalid("hosted vault recipient approval key must be an env-style vault key"));
    return std::string(key);
}

Result<std::string> normalize_project_path(std::string_view value) {
    std::string path(text::trim(value));
    // Backslashes are turned before any check, so `..\x` is judged as the two segments `..` and
    // `x`. The result uses '/' only: `src\app` is returned as `src/app`.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty())
        return fail(invalid("hosted vault recipient approval project must not be empty"));
    // The workspace root itself is accepted only as the whole path. This must precede the loop,
    // which refuses `.` as a segment.
    if (path == ".")
        return path;
    const auto outside = [] {
        return fail(
            invalid("hosted vault recipient approval project must stay inside the workspace"));
    };
    // A drive or scheme in the first segment ("c:/x") would name a place outside the root.
    if (contains(std::string_view(path).substr(0, path.find('/')), ":"))
        return outside();
    if (path.starts_with('/'))
        return outside();
    // Walks the segments between slashes. For `a/b/` the last start equals the length, which
    // substr allows, and the empty segment found there is refused, as is the one in `a//b`.
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        const auto segment = std::string_view(path).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..")
            return outside();
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return path;
}

Result<std::vector<std::string>>
normalize_recipient_fingerprints(const std::vector<std::string>& values) {
    if (values.empty())
        return fail(
            invalid("hosted vault recipient approval requires at least one recipient fingerprint"));
    if (values.size() > k_max_recipients)
        return fail(invalid("hosted vault recipient approval exceeds the 64-recipient limit"));
    // The set both finds duplicates and sorts the result, so the same recipients in another order
    // give the same list. Lower-casing before the insert makes two spellings of one digest count
    // as duplicates.
    std::set<std::string> seen;
    for (const auto& value : values) {
        std::string fingerprint = text::ascii_lower(text::trim(value));
        if (fingerprint.size() != k_fingerprint_digits
            || !std::all_of(fingerprint.begin(), fingerprint.end(), is_lower_hex))
            return fail(invalid(
                "hosted vault recipient fingerprints must be 64-character SHA-256 hex digests"));
        if (!seen.insert(std::move(fingerprint)).second)
            return fail(
                invalid("hosted vault recipient approval must not contain duplicate fingerprints"));
    }
    return std::vector<std::string>(seen.begin(), seen.end());
}

} // namespace zorvel::hosted_vault_recipients
