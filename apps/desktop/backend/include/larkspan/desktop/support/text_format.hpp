// "{}" substitution for messages (the standard library here has no <format>).
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace larkspan::desktop::detail {

// Builds a message by walking a pattern from left to right, copying the literal text and filling
// each "{}" with the next argument. Text arguments pass through a check against the output written
// so far, which drops a word that would appear twice in a row; numbers are appended directly. The
// pieces share one output string, so the order of appends matters.
inline void append_text(std::string& out, std::string_view value) {
    out.append(value);
}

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

// The shortest digits that read back as the same double, so 0.1 gives "0.1"; 64 bytes hold any
// such result.
inline void append_text(std::string& out, double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// A label that already opens with the word written before its slot ("daemon {}" filled with
// "daemon event poll") would say that word twice; the label's copy is dropped at the seam.
inline void append_after_word(std::string& out, std::string_view value) {
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // The word is read from the output, so it may also come from an earlier argument.
    if (out.ends_with(' ')) {
        std::size_t start = out.size() - 1;
        while (start > 0 && is_letter(out[start - 1]))
            --start;
        const std::string_view word(out.data() + start, out.size() - 1 - start);
        const bool word_starts = start == 0 || !is_letter(out[start - 1]);
        // The match is case-sensitive and must end at a space or the end of the value: after
        // "daemon ", "daemons up" stays whole.
        if (!word.empty() && word_starts && value.starts_with(word)
            && (value.size() == word.size() || value[word.size()] == ' ')) {
            value.remove_prefix(word.size());
            // "daemon {}" with "daemon" gives "daemon", without a trailing space; with "daemon
            // event poll" the value's own space goes instead.
            if (value.empty())
                out.pop_back();
            else
                value.remove_prefix(1);
        }
    }
    out.append(value);
}

inline void append_slot(std::string& out, std::string_view value) {
    append_after_word(out, value);
}

inline void append_slot(std::string& out, const char* value) {
    append_after_word(out, value);
}

inline void append_slot(std::string& out, const std::string& value) {
    append_after_word(out, value);
}

template <class Value>
void append_slot(std::string& out, const Value& value) {
    append_text(out, value);
}

// With no arguments left, a remaining "{}" stays as written.
inline void format_into(std::string& out, std::string_view pattern) {
    out.append(pattern);
}

template <class First, class... Rest>
void format_into(std::string& out,
                 std::string_view pattern,
                 const First& first,
                 const Rest&... rest) {
    const auto slot = pattern.find("{}");
    // Surplus arguments are dropped silently.
    if (slot == std::string_view::npos) {
        out.append(pattern);
        return;
    }
    out.append(pattern.substr(0, slot));
    append_slot(out, first);
    // Only the rest of the pattern is searched, so a "{}" inside an argument is never filled.
    format_into(out, pattern.substr(slot + 2), rest...);
}

template <class... Args>
[[nodiscard]] std::string format_text(std::string_view pattern, const Args&... args) {
    std::string out;
    format_into(out, pattern, args...);
    return out;
}

} // namespace larkspan::desktop::detail
