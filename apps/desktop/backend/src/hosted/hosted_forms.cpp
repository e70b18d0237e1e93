/*
 * Turns endpoint and credential text into checked values or an invalid-command error. An endpoint
 * passes through layers: it is normalized first, then its transport is checked, and for a stored
 * credential it is also checked against the saved credential routes, with each later layer working
 * on the normalized text. Credentials are told apart by prefix alone.
 */
#include <zorvel/object_providers/credentials.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/sync_config/saved_credentials.hpp>

#include <larkspan/desktop/hosted/hosted_forms.hpp>
#include <larkspan/desktop/page_inputs/url.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::cloud {

using zorvel::ZorvelError;

zorvel::Result<std::string> normalize_cloud_endpoint(std::string_view endpoint) {
    std::string text(zorvel::text::trim(endpoint));
    // Blanks go before slashes, and a run of trailing slashes goes entirely. Input made of nothing
    // but slashes ends up empty and is reported as required, not as a bad URL.
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    if (text.empty())
        return zorvel::fail(ZorvelError::invalid_command("cloud endpoint is required"));
    const auto parsed = parse_absolute_url(text);
    if (!parsed)
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("cloud endpoint is not a valid URL: {}", parsed.error())));
    return text;
}

// Does not trim, so a leading blank gives "unknown"; the validator below trims before it asks.
std::string_view desktop_cloud_access_token_kind(std::string_view credential) {
    if (credential.starts_with(k_session_token_prefix))
        return "session";
    if (credential.starts_with(k_api_token_prefix))
        return "api";
    return "unknown";
}

zorvel::Result<std::string> validate_desktop_cloud_access_token(std::string_view credential,
                                                                std::string_view operation) {
    const std::string trimmed(zorvel::text::trim(credential));
    if (trimmed.empty())
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "cloud access or saved access profile is required to {}", operation)));
    // Tested before the kind so that an invite credential gets its own explanation, not the
    // general message below.
    if (trimmed.starts_with(k_invite_token_prefix))
        return zorvel::fail(
            ZorvelError::invalid_command("device invite credentials cannot access workspaces; use "
                                         "a scoped session or API bearer"));
    if (desktop_cloud_access_token_kind(trimmed) == "unknown")
        return zorvel::fail(
            ZorvelError::invalid_command("cloud access must be a scoped session or API bearer"));
    return trimmed;
}

std::string desktop_cloud_token_prefix(std::string_view token) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        if ((static_cast<unsigned char>(token[i]) & 0xC0) != 0x80)
            ++characters;
    // Counted in UTF-8 characters: 63 keep the first 8, 64 keep the first 16.
    const std::size_t keep = characters < 64 ? 8 : 16;
    std::size_t i = 0;
    std::size_t kept = 0;
    // A pass takes one lead byte and then its continuation bytes, so the cut cannot fall inside a
    // multi-byte character.
    while (i < token.size() && kept < keep) {
        ++i;
        while (i < token.size() && (static_cast<unsigned char>(token[i]) & 0xC0) == 0x80)
            ++i;
        ++kept;
    }
    return std::string(token.substr(0, i));
}

// Plain http passes for loopback alone. Text that does not parse gets the same https message.
zorvel::Result<void> require_hosted_transport(std::string_view normalized_endpoint) {
    const auto parsed = parse_absolute_url(normalized_endpoint);
    if (parsed && parsed->scheme == "https")
        return {};
    if (parsed && is_loopback_http(normalized_endpoint))
        return {};
    return zorvel::fail(ZorvelError::invalid_command(
        "cloud endpoint must use https unless it is a loopback address"));
}

zorvel::Result<std::string> checked_hosted_endpoint(std::string_view endpoint) {
    ZORVEL_TRY_ASSIGN(std::string text, normalize_cloud_endpoint(endpoint));
    ZORVEL_TRY(require_hosted_transport(text));
    return text;
}

zorvel::Result<std::string> hosted_credential_endpoint(const std::filesystem::path& root,
                                                       std::string_view endpoint) {
    ZORVEL_TRY_ASSIGN(std::string text, checked_hosted_endpoint(endpoint));
    ZORVEL_TRY(zorvel::object_providers::check_daemon_bound_endpoint(
        "cloud endpoint",
        text,
        zorvel::sync_config::saved_credential_routes(root),
        zorvel::object_providers::CredentialKind::hosted));
    return text;
}

} // namespace larkspan::desktop::cloud
