#include "text_checks.hpp"

#include "../text_format.hpp"
#include "daemon_call.hpp"

#include <zorvel/support/text.hpp>

#include <curl/curl.h>

#include <memory>

#include <larkspan/desktop/platform_text.hpp>

namespace larkspan::desktop::zorvelfs::detail {

using larkspan::desktop::detail::format_text;
using zorvel::ZorvelError;

bool has_control_character(std::string_view text) {
    // U+0000..U+001F and U+007F are one byte; U+0080..U+009F are C2 80..C2 9F.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F))
            return true;
    }
    return false;
}

Result<void> validate_public_metadata(std::string_view text, std::string_view label) {
    if (desktop_text_contains_secret_value(text))
        return zorvel::fail(refuse(format_text("{} appears to contain a secret value", label)));
    return {};
}

Result<std::string> required_public_metadata(std::string_view text, std::string_view label) {
    const std::string value(zorvel::text::trim(text));
    if (value.empty())
        return zorvel::fail(refuse(format_text("{} is required", label)));
    ZORVEL_TRY(validate_public_metadata(value, label));
    return value;
}

Result<std::optional<std::string>> optional_public_metadata(const std::optional<std::string>& text,
                                                            std::string_view label) {
    auto value = trimmed(text);
    if (value)
        ZORVEL_TRY(validate_public_metadata(*value, label));
    return value;
}

Result<void> validate_relative_path(std::string_view text, std::string_view label) {
    if (text.empty() || text.front() == '/' || text.front() == '\\')
        return zorvel::fail(
            refuse(format_text("{} `{}` must be a non-empty relative path", label, text)));
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view part = text.substr(start, end - start);
        // ".." leaves the workspace; "C:" is a drive prefix.
        if (part == ".." || (start == 0 && part.size() >= 2 && part.back() == ':'))
            return zorvel::fail(
                refuse(format_text("{} `{}` must stay inside the workspace", label, text)));
        start = end + 1;
    }
    return {};
}

Result<std::optional<std::string>>
optional_relative_public_path(const std::optional<std::string>& text, std::string_view label) {
    ZORVEL_TRY_ASSIGN(auto value, optional_public_metadata(text, label));
    if (value)
        ZORVEL_TRY(validate_relative_path(*value, label));
    return value;
}

Result<std::optional<std::string>>
optional_provider_endpoint(const std::optional<std::string>& text, std::string_view label) {
    ZORVEL_TRY_ASSIGN(auto value, optional_public_metadata(text, label));
    if (!value)
        return value;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url)
        return zorvel::fail(refuse(format_text("{} is not a valid URL: out of memory", label)));
    const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, value->c_str(), 0);
    if (code != CURLUE_OK)
        return zorvel::fail(
            refuse(format_text("{} is not a valid URL: {}", label, curl_url_strerror(code))));
    const auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* out = nullptr;
        if (curl_url_get(url.get(), which, &out, 0) != CURLUE_OK || out == nullptr)
            return std::nullopt;
        std::string copy(out);
        curl_free(out);
        return copy;
    };
    const auto scheme = part(CURLUPART_SCHEME);
    const bool web = scheme && (*scheme == "http" || *scheme == "https");
    if (!web || part(CURLUPART_USER) || part(CURLUPART_PASSWORD) || part(CURLUPART_QUERY)
        || part(CURLUPART_FRAGMENT))
        return zorvel::fail(refuse(format_text(
            "{} must be an http(s) origin without embedded credentials, query, or fragment",
            label)));
    while (!value->empty() && value->back() == '/')
        value->pop_back();
    return value;
}

Result<std::optional<std::string>> optional_env_name(const std::optional<std::string>& text,
                                                     std::string_view label) {
    auto value = trimmed(text);
    if (!value)
        return value;
    const auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    bool ok = letter(value->front());
    for (const char c : *value)
        ok = ok && (letter(c) || (c >= '0' && c <= '9'));
    if (!ok)
        return zorvel::fail(refuse(format_text("{} must be an environment variable name", label)));
    return value;
}

} // namespace larkspan::desktop::zorvelfs::detail
