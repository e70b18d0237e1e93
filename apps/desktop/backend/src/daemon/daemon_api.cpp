#include <zorvel/support/text.hpp>

#include <algorithm>

#include <larkspan/desktop/daemon/daemon_api.hpp>

namespace larkspan::desktop::daemon_api {

namespace {

std::string replace_once(std::string_view text, std::string_view slot, std::string_view value) {
    std::string out(text);
    if (const auto at = out.find(slot); at != std::string::npos)
        out.replace(at, slot.size(), value);
    return out;
}

// RFC 3986 unreserved characters stay; everything else, "/" included, is escaped.
std::string encode_segment(std::string_view text) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                           || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
                           || c == '~';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(k_hex[byte >> 4]);
            out.push_back(k_hex[byte & 0xf]);
        }
    }
    return out;
}

} // namespace

std::string path_with_id(std::string_view path, std::uint64_t id) {
    return replace_once(path, "{id}", std::to_string(id));
}

std::string
path_with_text_id(std::string_view path, std::string_view id, std::string_view decision) {
    std::string out = replace_once(path, "{id}", encode_segment(zorvel::text::trim(id)));
    return decision.empty() ? out : replace_once(out, "{decision}", decision);
}

Query& Query::text(std::string key, const std::optional<std::string>& value) {
    if (value) {
        const std::string_view trimmed = zorvel::text::trim(*value);
        if (!trimmed.empty())
            pairs_.emplace_back(std::move(key), std::string(trimmed));
    }
    return *this;
}

Query& Query::always(std::string key, std::string value) {
    pairs_.emplace_back(std::move(key), std::move(value));
    return *this;
}

Query& Query::flag(std::string key, bool value) {
    return always(std::move(key), value ? "true" : "false");
}

Query& Query::number(std::string key, std::uint64_t value) {
    return always(std::move(key), std::to_string(value));
}

Query& Query::number(std::string key, const std::optional<std::uint64_t>& value) {
    return value ? number(std::move(key), *value) : *this;
}

std::uint64_t
clamp_limit(const std::optional<std::uint64_t>& limit, std::uint64_t fallback, std::uint64_t max) {
    if (!limit)
        return fallback;
    return std::clamp<std::uint64_t>(*limit, 1, max);
}

} // namespace larkspan::desktop::daemon_api
