/*
 * Checks text typed into the page, such as paths, variable names, endpoints and remotes, and
 * refuses bad input with an error. The checks on optional text trim first and treat missing or
 * blank input as absent, not as a failure. They build on one another: the credential checks start
 * from the variable-name or endpoint check and then consult the routes saved under `root`. The
 * first failing check ends the function, so the order of checks decides which reason the user
 * sees. Two further helpers add a pair to a URL's query and look for sensitive text echoed in a
 * reply.
 */
#include <zorvel/support/text.hpp>
#include <zorvel/sync_config/saved_credentials.hpp>

#include <system_error>

#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/page_inputs/input_checks.hpp>
#include <larkspan/desktop/page_inputs/url.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::cloud {

using detail::format_text;
using zorvel::ZorvelError;

namespace {

// The bare `std::unexpected` converts to a Result of any value type, so one helper serves
// functions that return different things.
std::unexpected<ZorvelError> guards_refuse(std::string text) {
    return zorvel::fail(ZorvelError::invalid_command(std::move(text)));
}

// Decodes one code point at `i` (advancing it); a broken byte reads as itself.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // The caller must keep `i` below `text.size()`, because this read has no bounds check of its
    // own.
    const auto lead = static_cast<unsigned char>(text[i++]);
    // The lead byte's high bits give the number of continuation bytes. A lone continuation byte
    // (0x80 to 0xBF) falls through to 0 and so counts as one code point.
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 3   ? lead & 0x07
                  : extra == 2 ? lead & 0x0F
                  : extra == 1 ? lead & 0x1F
                               : lead;
    // Each continuation byte adds six bits. E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC. The size test stops a sequence cut off at the end of the text from reading past it.
    while (extra-- > 0 && i < text.size())
        cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    return cp;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t n = 0;
    // There is no increment here because `next_code_point` moves `i` by at least one byte, which
    // also guarantees that the loop ends. The four bytes of "€5" count as 2.
    for (std::size_t i = 0; i < text.size();) {
        next_code_point(text, i);
        ++n;
    }
    return n;
}

} // namespace

// Missing, empty and whitespace-only text all become nullopt, so callers have a single "not given"
// case to test.
std::optional<std::string> non_empty_owned(std::optional<std::string> text) {
    return text ? non_empty_str(*text) : std::nullopt;
}

zorvel::Result<std::optional<std::string>>
desktop_optional_relative_public_path(const std::optional<std::string>& text,
                                      std::string_view label) {
    // The secret test runs before the path test, whose messages quote the path they refuse.
    ZORVEL_TRY_ASSIGN(auto trimmed, desktop_optional_public_metadata(text, label));
    if (trimmed)
        ZORVEL_TRY(validate_desktop_relative_path(*trimmed, label));
    return trimmed;
}

zorvel::Result<std::optional<std::string>>
desktop_optional_env_name(const std::optional<std::string>& value, std::string_view label) {
    auto name = non_empty_owned(value);
    if (!name)
        return name;
    const auto not_a_name = [&] {
        return guards_refuse(format_text("{} must be an environment variable name", label));
    };
    // The limit is in bytes and applies to the trimmed name. Both failures give the same reason,
    // which names the label but does not repeat the input.
    if (name->size() > k_max_env_name_bytes || !zorvel::text::is_env_name(*name))
        return not_a_name();
    // A pasted token can have a name's shape; it must not travel as one.
    ZORVEL_TRY(desktop_validate_public_metadata(*name, label));
    return name;
}

zorvel::Result<std::optional<std::string>>
desktop_optional_provider_endpoint(const std::optional<std::string>& value,
                                   std::string_view label) {
    // The URL's shape and credentials are checked before the secret test: a credentialed
    // endpoint gets its own, more specific reason.
    auto text = value ? non_empty_str(*value) : std::nullopt;
    if (!text)
        return text;
    const auto parsed = parse_absolute_url(*text);
    // Text that does not parse still gets the secret test, so a pasted secret is reported as one
    // and not as a malformed URL.
    if (!parsed) {
        ZORVEL_TRY(desktop_validate_public_metadata(*text, label));
        return guards_refuse(format_text("{} is not a valid URL: {}", label, parsed.error()));
    }
    // User and password are tested separately because a URL can carry a password with an empty
    // user name. A path is allowed and stays in the result.
    if ((parsed->scheme != "http" && parsed->scheme != "https") || !parsed->user.empty()
        || parsed->has_password || parsed->has_query || parsed->has_fragment)
        return guards_refuse(format_text(
            "{} must be an http(s) origin without embedded credentials, query, or fragment",
            label));
    ZORVEL_TRY(desktop_validate_public_metadata(*text, label));
    // Endpoints that differ only in trailing slashes come out the same: one ending in `/v1//` is
    // returned ending in `/v1`.
    while (!text->empty() && text->back() == '/')
        text->pop_back();
    return text;
}

// Accepts the name of an environment variable, not its value; the variable is not read here. The
// name must first pass the general name check, and is then tested for this credential field
// against the saved routes and the optional destination.
zorvel::Result<std::optional<std::string>>
desktop_optional_credential_env(const std::filesystem::path& root,
                                const std::optional<std::string>& value,
                                zorvel::object_providers::CredentialField field,
                                const std::optional<std::string>& destination,
                                std::string_view label) {
    ZORVEL_TRY_ASSIGN(auto name, desktop_optional_env_name(value, label));
    if (!name)
        return name;
    // The routes are fetched on every call, after the blank case has returned, so an absent name
    // costs no lookup.
    const auto saved = zorvel::sync_config::saved_credential_routes(root);
    ZORVEL_TRY(zorvel::object_providers::check_credential_variable(
        label, *name, field, &saved, destination));
    return name;
}

// Works like `desktop_optional_credential_env` but takes no destination, for callers that have
// only the name and the field.
zorvel::Result<std::optional<std::string>>
desktop_optional_credential_name(const std::filesystem::path& root,
                                 const std::optional<std::string>& value,
                                 zorvel::object_providers::CredentialField field,
                                 std::string_view label) {
    ZORVEL_TRY_ASSIGN(auto name, desktop_optional_env_name(value, label));
    if (!name)
        return name;
    const auto saved = zorvel::sync_config::saved_credential_routes(root);
    ZORVEL_TRY(zorvel::object_providers::check_credential_name(label, *name, field, saved));
    return name;
}

zorvel::Result<std::optional<std::string>>
desktop_optional_credential_endpoint(const std::filesystem::path& root,
                                     const std::optional<std::string>& value,
                                     std::string_view label) {
    // The endpoint arrives here without trailing slashes, so the check against the saved routes
    // sees the same spelling that is returned.
    ZORVEL_TRY_ASSIGN(auto endpoint, desktop_optional_provider_endpoint(value, label));
    if (!endpoint)
        return endpoint;
    ZORVEL_TRY(zorvel::object_providers::check_daemon_bound_endpoint(
        label,
        *endpoint,
        zorvel::sync_config::saved_credential_routes(root),
        zorvel::object_providers::CredentialKind::storage));
    return endpoint;
}

// Leaves the URL untouched when the value is missing or blank. It does not look for an existing
// `key`, so calling it twice with the same key adds two pairs.
void append_optional_query_pair(std::string& url,
                                std::string_view key,
                                const std::optional<std::string>& value) {
    const auto trimmed = non_empty_owned(value);
    if (!trimmed)
        return;
    // The fragment must stay last, so it is cut off and put back after the new pair. Cutting it
    // first also keeps a `?` inside the fragment from being taken for a query. Adding k=v to
    // `p?a=1#top` gives `p?a=1&k=v#top`.
    const auto hash = url.find('#');
    std::string fragment;
    if (hash != std::string::npos) {
        fragment = url.substr(hash);
        url.resize(hash);
    }
    url.push_back(url.find('?') == std::string::npos ? '?' : '&');
    url += form_encode(key) + "=" + form_encode(*trimmed);
    url += fragment;
}

// The projects panel's checks are the one rule for remotes and clone modes.
zorvel::Result<std::string> desktop_required_git_remote(std::string_view value,
                                                        std::string_view label) {
    // The `desktop::` qualifier is needed: without it the name would resolve to this function and
    // call itself.
    return desktop::desktop_required_git_remote(value, label);
}

zorvel::Result<CloneMode> desktop_clone_mode(const std::optional<std::string>& value) {
    ZORVEL_TRY_ASSIGN(const auto mode, desktop::desktop_clone_mode(value));
    // Translates the shared enum into this namespace's own `CloneMode`. Anything other than `full`
    // becomes `blobless`.
    return mode == zorvel::workspace::CloneMode::full ? CloneMode::full : CloneMode::blobless;
}

bool desktop_response_echoes_sensitive_text(std::string_view reply,
                                            std::string_view credential,
                                            const std::optional<std::string>& free_text) {
    // An empty credential has to be skipped, because searching for an empty string succeeds at
    // position 0 and would flag every reply.
    if (!credential.empty() && reply.find(credential) != std::string_view::npos)
        return true;
    if (!free_text)
        return false;
    const auto trimmed = zorvel::text::trim(*free_text);
    // Shorter text could turn up in a reply by chance, so the match needs at least 16 code points.
    // Counting code points and not bytes treats scripts alike: eight two-byte letters are 16 bytes
    // but count as 8.
    return code_point_count(trimmed) >= 16 && reply.find(trimmed) != std::string_view::npos;
}

} // namespace larkspan::desktop::cloud
