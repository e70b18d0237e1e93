#include <zorvel/support/text.hpp>

#include <algorithm>

#include <larkspan/desktop/daemon/daemon_api.hpp>

namespace larkspan::desktop::daemon_api {

std::string path_with_id(std::string_view path, std::uint64_t id) {
    return zorvel::daemon::route_path(path, id);
}

std::string
path_with_text_id(std::string_view path, std::string_view id, std::string_view decision) {
    return zorvel::daemon::route_path(path, id, decision);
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
