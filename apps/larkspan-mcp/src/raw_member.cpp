#include "raw_member.hpp"

#include <zorvel/support/json.hpp>

namespace larkspan::mcp {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && is_blank(text[at]))
        ++at;
    return at;
}

// One past the closing quote of the string token opening at `at`.
std::size_t string_end(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return text.size();
}

// One past the value token starting at `at`; nesting is counted, not recursed into.
std::size_t value_end(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return at;
    if (text[at] == '"')
        return string_end(text, at);
    if (text[at] == '{' || text[at] == '[') {
        std::size_t depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                at = string_end(text, at);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return at + 1;
            ++at;
        }
        return at;
    }
    while (at < text.size() && !is_blank(text[at]) && text[at] != ',' && text[at] != '}'
           && text[at] != ']')
        ++at;
    return at;
}

// A key token (quotes included) names `key`; an escaped key is read to compare.
bool names(std::string_view token, std::string_view key) {
    if (token.size() < 2)
        return false;
    const auto inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos)
        return inner == key;
    const auto decoded = zorvel::json::parse(token);
    return decoded && decoded->is_string() && decoded->get_ref<const std::string&>() == key;
}

} // namespace

std::optional<std::string_view> top_level_member_text(std::string_view line, std::string_view key) {
    std::size_t at = skip_blanks(line, 0);
    if (at >= line.size() || line[at] != '{')
        return std::nullopt;
    at = skip_blanks(line, at + 1);
    while (at < line.size() && line[at] == '"') {
        const std::size_t name_end = string_end(line, at);
        const auto name = line.substr(at, name_end - at);
        at = skip_blanks(line, name_end);
        if (at >= line.size() || line[at] != ':')
            return std::nullopt;
        at = skip_blanks(line, at + 1);
        const std::size_t end = value_end(line, at);
        if (names(name, key)) {
            // What goes back on the wire must be one JSON value, whatever this scan missed.
            const auto value = line.substr(at, end - at);
            if (!zorvel::json::parse(value))
                return std::nullopt;
            return value;
        }
        at = skip_blanks(line, end);
        if (at >= line.size() || line[at] != ',')
            break;
        at = skip_blanks(line, at + 1);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string_view>> array_element_texts(std::string_view line) {
    std::size_t at = skip_blanks(line, 0);
    if (at >= line.size() || line[at] != '[')
        return std::nullopt;
    std::vector<std::string_view> out;
    at = skip_blanks(line, at + 1);
    while (at < line.size() && line[at] != ']') {
        const std::size_t end = value_end(line, at);
        if (end == at)
            return std::nullopt;
        out.push_back(line.substr(at, end - at));
        at = skip_blanks(line, end);
        if (at < line.size() && line[at] == ',')
            at = skip_blanks(line, at + 1);
    }
    return out;
}

} // namespace larkspan::mcp
