/*
 * Decides which plugin operations, URLs and start arguments the desktop application accepts. It
 * recognises and grants operations by name, limits the URLs that may be opened and picks a deep
 * link out of the command line. The checks are independent and keep no state, so granting the open
 * operation says nothing about its URL.
 */
#include <zorvel/support/text.hpp>

#include <array>

#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/embedded/plugins.hpp>

namespace larkspan::desktop {

bool is_plugin_operation(std::string_view name) {
    return name.starts_with("plugin:");
}

bool plugin_operation_granted(std::string_view name) {
    // Only what the page uses; notification, updater and dialog operations stay closed.
    return name == k_op_deep_link_get_current || name == k_op_opener_open_url;
}

bool opener_url_allowed(std::string_view url) {
    static constexpr std::array<std::string_view, 4> k_scope = {
        "mailto:", "tel:", "http://", "https://"};
    if (zorvel::text::has_control_character(url) || url.find(' ') != std::string_view::npos)
        return false;
    for (const std::string_view prefix : k_scope) {
        if (url.starts_with(prefix) && url.size() > prefix.size())
            return true;
    }
    return false;
}

namespace {

std::optional<std::string> url_scheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // A letter must come first; digits and + - . may follow. "A1:x" gives "a1", while "1a:x"
        // gives nothing.
        if (!alpha && !(i > 0 && other))
            return std::nullopt;
        scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return scheme;
}

} // namespace

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& argv) {
    // Exactly the program name and one argument; with more arguments, none is taken as a link.
    if (argv.size() != 2)
        return std::nullopt;
    const std::string& arg = argv[1];
    if (zorvel::text::has_control_character(arg) || arg.find(' ') != std::string::npos)
        return std::nullopt;
    const auto scheme = url_scheme(arg);
    // The scheme is compared in lower case, but the argument is returned as typed. The size test
    // refuses a scheme with nothing after its colon.
    if (!scheme || *scheme != k_deep_link_scheme || arg.size() == scheme->size() + 1)
        return std::nullopt;
    return arg;
}

} // namespace larkspan::desktop
