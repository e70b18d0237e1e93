#include "sigv4_detail.hpp"

#include <zorvel/provider/redaction.hpp>

namespace zorvel::provider {

namespace {

void replace_all(std::string& text, std::string_view needle) {
    if (needle.empty())
        return;
    std::size_t at = 0;
    while ((at = text.find(needle, at)) != std::string::npos) {
        text.replace(at, needle.size(), k_redacted);
        at += k_redacted.size();
    }
}

std::string xml_escape(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string lower_hex_escapes(std::string value) {
    for (std::size_t i = 0; i + 2 < value.size(); ++i) {
        if (value[i] != '%')
            continue;
        for (std::size_t j = i + 1; j <= i + 2; ++j)
            if (value[j] >= 'A' && value[j] <= 'F')
                value[j] = static_cast<char>(value[j] - 'A' + 'a');
    }
    return value;
}

char lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive search for a lower-case needle.
std::size_t find_folded(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < needle.size() && lower_char(text[at + i]) == needle[i])
            ++i;
        if (i == needle.size())
            return at;
    }
    return std::string_view::npos;
}

// The value after each marker, up to a separator, becomes "[redacted]". The signature
// of an echoed request is not a credential, but it proves one for that request.
void redact_after_markers(std::string& text) {
    static constexpr std::string_view k_markers[] = {
        "signature=", "x-amz-credential=", "x-amz-security-token=", "credential="};
    static constexpr std::string_view k_stops = "&,; \t\r\n\"'<>";
    for (const std::string_view marker : k_markers) {
        std::size_t at = 0;
        while ((at = find_folded(text, marker, at)) != std::string::npos) {
            const std::size_t from = at + marker.size();
            std::size_t end = from;
            while (end < text.size() && k_stops.find(text[end]) == std::string_view::npos)
                ++end;
            if (end > from && std::string_view(text).substr(from, end - from) != k_redacted)
                text.replace(from, end - from, k_redacted);
            at = from;
        }
    }
}

} // namespace

std::string redact_message(std::string_view message, const std::vector<std::string>& values) {
    std::string out(message);
    for (const auto& value : values) {
        if (value.empty())
            continue;
        replace_all(out, value);
        const std::string encoded = detail::uri_encode(value, true);
        replace_all(out, encoded);
        replace_all(out, lower_hex_escapes(encoded));
        replace_all(out, detail::uri_encode(value, false));
        replace_all(out, xml_escape(value));
    }
    redact_after_markers(out);
    return out;
}

} // namespace zorvel::provider
