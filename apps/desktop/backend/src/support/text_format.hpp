// "{}" substitution for messages (the standard library here has no <format>).
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace larkspan::desktop::detail {

// The `append_text` overloads must stand above `format_into`: their arguments are built-in or
// standard types, so a later overload in this namespace would not be found from inside the
// template.
inline void append_text(std::string& out, std::string_view value) {
    out.append(value);
}

// Without this overload a literal would convert equally well to `std::string_view` and
// `std::string`, and the call would be ambiguous.
inline void append_text(std::string& out, const char* value) {
    out.append(value);
}

inline void append_text(std::string& out, const std::string& value) {
    out.append(value);
}

template <std::integral Int>

requires(!std::same_as<Int, bool> && !std::same_as<Int, char>) void append_text(std::string& out,
                                                                                Int value) {
    out.append(std::to_string(value));
}

// Writes the shortest digits that read back as the same number, which fit well within the buffer.
// `to_chars` adds no terminator, so the length comes from `result.ptr`.
inline void append_text(std::string& out, double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Ends the recursion: with no arguments left, any remaining "{}" is copied as it stands.
inline void format_into(std::string& out, std::string_view pattern) {
    out.append(pattern);
}

template <class First, class... Rest>
void format_into(std::string& out,
                 std::string_view pattern,
                 const First& first,
                 const Rest&... rest) {
    const auto slot = pattern.find("{}");
    // More arguments than slots: the surplus is dropped without an error.
    if (slot == std::string_view::npos) {
        out.append(pattern);
        return;
    }
    out.append(pattern.substr(0, slot));
    append_text(out, first);
    // Only the rest of the pattern is searched again, so a "{}" inside an inserted value stays as
    // text.
    format_into(out, pattern.substr(slot + 2), rest...);
}

template <class... Args>
[[nodiscard]] std::string format_text(std::string_view pattern, const Args&... args) {
    std::string out;
    format_into(out, pattern, args...);
    return out;
}

} // namespace larkspan::desktop::detail
