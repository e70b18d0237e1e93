/*
 * Screens text bound for daemon jobs before it is used, handing back either a cleaned copy or an
 * invalid-command error. The metadata checks share one secret detector and one error builder,
 * differing in how they treat blank text. The endpoint check works on its own: it trims, has
 * libcurl parse the result, then applies a scheme rule.
 */
#include "../text_format.hpp"

#include <zorvel/support/text.hpp>

#include <curl/curl.h>

#include <memory>

#include <larkspan/desktop/daemon_jobs/public_text.hpp>
#include <larkspan/desktop/daemon_transport.hpp>
#include <larkspan/desktop/platform_text.hpp>

namespace larkspan::desktop::daemon_jobs {

using zorvel::ZorvelError;

namespace {

// Names the field and leaves the value out, so the error text cannot repeat the secret.
std::unexpected<ZorvelError> secret_value(std::string_view field) {
    return zorvel::fail(ZorvelError::invalid_command(
        detail::format_text("{} appears to contain a secret value", field)));
}

} // namespace

zorvel::Result<std::string> required_public_metadata(std::string_view text,
                                                     std::string_view field) {
    const std::string_view trimmed = zorvel::text::trim(text);
    if (trimmed.empty())
        return zorvel::fail(
            ZorvelError::invalid_command(detail::format_text("{} is required", field)));
    if (desktop_text_contains_secret_value(trimmed))
        return secret_value(field);
    return std::string(trimmed);
}

zorvel::Result<std::optional<std::string>>
optional_public_metadata(const std::optional<std::string>& text, std::string_view field) {
    if (!text)
        return std::optional<std::string>();
    const std::string_view trimmed = zorvel::text::trim(*text);
    // Blank text counts as not given, where the required form fails: "  " yields an empty optional
    // and no error.
    if (trimmed.empty())
        return std::optional<std::string>();
    if (desktop_text_contains_secret_value(trimmed))
        return secret_value(field);
    return std::optional<std::string>(std::string(trimmed));
}

// Judges the text exactly as passed, with no trimming and no emptiness check, so empty text is not
// refused as missing.
zorvel::Result<void> validate_public_metadata(std::string_view text, std::string_view field) {
    if (desktop_text_contains_secret_value(text))
        return secret_value(field);
    return {};
}

zorvel::Result<std::string> normalize_cloud_endpoint(std::string_view text) {
    std::string endpoint(zorvel::text::trim(text));
    // Every trailing slash goes, so "host/path//" becomes "host/path"; input of slashes alone ends
    // up empty and is reported as missing.
    while (!endpoint.empty() && endpoint.back() == '/')
        endpoint.pop_back();
    if (endpoint.empty())
        return zorvel::fail(ZorvelError::invalid_command("cloud endpoint is required"));
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url)
        return zorvel::fail(
            ZorvelError::invalid_command("cloud endpoint is not a valid URL: out of memory"));
    // With flags 0 libcurl guesses no scheme, so a bare host name fails here.
    const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0);
    if (code != CURLUE_OK)
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("cloud endpoint is not a valid URL: {}", curl_url_strerror(code))));
    char* scheme = nullptr;
    std::string scheme_text;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        // Copied before curl_free, since libcurl allocated the string.
        scheme_text = scheme;
        curl_free(scheme);
    }
    // The daemon sends the hosted token to this address: only TLS, or this machine.
    if (scheme_text != "https" && !daemon_transport::is_loopback_http_url(endpoint))
        return zorvel::fail(ZorvelError::invalid_command(
            "cloud endpoint must use https unless it is a loopback address"));
    // Returns the trimmed text, not a form rebuilt by libcurl.
    return endpoint;
}

} // namespace larkspan::desktop::daemon_jobs
