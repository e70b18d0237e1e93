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
    return out;
}

} // namespace zorvel::provider
