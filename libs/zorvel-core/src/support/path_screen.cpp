#include <zorvel/support/path_screen.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace zorvel::text {
namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters that continue a word, so a path cannot start right after them: a path inside
// `a/home/x` or `~x/...` is not one.
bool continues_word(char c) {
    // Asked of nearly every byte a screen reads, so answered from a table.
    static const auto table = [] {
        std::array<bool, 256> out{};
        for (int b = 0; b < 256; ++b) {
            const char ch = static_cast<char>(b);
            out[b] = is_ascii_alnum(ch) || b >= 0x80
                     || std::string_view("._-~/\\%+@$#").find(ch) != std::string_view::npos;
        }
        return out;
    }();
    return table[static_cast<unsigned char>(c)];
}

bool is_quote(char c) {
    return c == '`' || c == '\'' || c == '"';
}

bool is_drive_start(std::string_view text) {
    return text.size() >= 3
           && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))
           && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

bool is_file_url_start(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i])
            return false;
    }
    return true;
}

// Whether a path can begin here; only then is a word read, so the screen stays linear.
bool can_begin_path(std::string_view rest) {
    return rest.starts_with('/') || rest.starts_with('~') || is_drive_start(rest)
           || is_file_url_start(rest);
}

// Where a word that starts at `pos` ends: at the closing quote when a quote that starts a
// word opened a path (a quoted name with blanks is one word), else at the first character
// that does not continue a word (a blank, a closing mark, `:` or `=`), past a drive's or a
// `file://` URL's own colon.
std::size_t word_end(std::string_view text, std::size_t pos) {
    if (pos > 0 && is_quote(text[pos - 1]) && (pos < 2 || !continues_word(text[pos - 2]))) {
        const auto close = text.find(text[pos - 1], pos);
        if (close != std::string_view::npos
            && is_absolute_local_path(text.substr(pos, close - pos)))
            return close;
    }
    std::size_t end = pos;
    if (is_file_url_start(text.substr(pos)))
        end += 7;
    else if (is_drive_start(text.substr(pos)))
        end += 2;
    while (end < text.size() && continues_word(text[end]))
        ++end;
    return end;
}

// Top folders are few; each is looked up once per process.
bool top_folder_exists(std::string_view word) {
    static std::mutex lock;
    static std::map<std::string, bool, std::less<>> known;
    const std::string top(word.substr(0, word.find('/', 1)));
    const std::lock_guard guard(lock);
    if (const auto it = known.find(top); it != known.end())
        return it->second;
    std::error_code ec;
    const bool exists = known.size() < 4096 && std::filesystem::is_directory(top, ec);
    known.emplace(top, exists);
    return exists;
}

// The path as the screen shows it, or nothing when it stays as written.
std::optional<std::string>
screened_path(std::string_view path, const PathScreen& screen, bool surely_local) {
    for (const auto& root : screen.roots) {
        if (root.empty())
            continue;
        const bool below =
            path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/';
        if (path != root && !below)
            continue;
        if (!screen.relative_to_root)
            return std::nullopt;
        return path == root ? std::string(".") : std::string(path.substr(root.size() + 1));
    }
    if (!is_absolute_local_path(path))
        return std::nullopt;
    if (screen.existing_top_folders_only && !surely_local && path.starts_with('/')
        && !top_folder_exists(path))
        return std::nullopt;
    return std::string(k_local_path_mark);
}

// `file://host/path` or `file:///path`: the path part, or nothing when the word is no such
// URL.
std::optional<std::string_view> file_url_path(std::string_view word) {
    if (!is_file_url_start(word))
        return std::nullopt;
    const auto rest = word.substr(7);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    return rest.substr(slash);
}

} // namespace

bool is_absolute_local_path(std::string_view word) {
    return is_drive_start(word) || word == "~" || word.starts_with("~/")
           || (word.size() >= 2 && word[0] == '/' && word[1] != '/');
}

std::optional<std::string> screened_local_paths(std::string_view text, const PathScreen& screen) {
    // Built only from the first path that changes: most texts hold none.
    std::optional<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if ((pos == 0 || !continues_word(text[pos - 1])) && can_begin_path(text.substr(pos))) {
            const std::size_t end = word_end(text, pos);
            const std::string_view word = text.substr(pos, end - pos);
            std::optional<std::string> shown;
            if (const auto url_path = file_url_path(word)) {
                shown = screened_path(*url_path, screen, /*surely_local=*/true);
            } else if (!word.empty()) {
                shown = screened_path(word, screen, /*surely_local=*/false);
            }
            if (shown) {
                if (!out) {
                    out.emplace(text.substr(0, pos));
                    out->reserve(text.size());
                }
                *out += *shown;
                pos = end;
                continue;
            }
        }
        if (out)
            *out += text[pos];
        ++pos;
    }
    return out;
}

std::string screen_local_paths(std::string_view text, const PathScreen& screen) {
    auto screened = screened_local_paths(text, screen);
    return screened ? std::move(*screened) : std::string(text);
}

} // namespace zorvel::text
