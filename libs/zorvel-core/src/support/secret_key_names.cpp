// The key-name class: which key, member and option names name a secret's value.
#include "secret_text_detail.hpp"

#include <zorvel/support/secret_text.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::secrets {

namespace {

using detail::contains;
using detail::is_key_char;
using detail::listed;
using detail::secret_key_name;

// A key whose name holds one of these (in any case, `-`, `_` and `.` ignored) names a
// secret's value.
constexpr std::array<std::string_view, 16> k_secret_name_words{
    "secret",
    "password",
    "passwd",
    "passphrase",
    "token",
    "apikey",
    "accesskey",
    "privatekey",
    "privkey",
    "credential",
    "creds",
    "auth",
    "cookie",
    "signature",
    "accountkey",
    "sessionkey",
};

// Short words that name a secret only as the last part of a longer name (`DB_PASS`,
// `GITHUB_PAT`, `url_sig`), since inside a word they are common (`pattern`, `bypass`).
constexpr std::array<std::string_view, 5> k_secret_last_parts{
    "pass",
    "pwd",
    "pat",
    "psk",
    "sig",
};

// Whole key names that hold a signature (an Azure shared access signature's `sig=`).
constexpr std::array<std::string_view, 1> k_secret_whole_names{
    "sig",
};

// Whole names (or their `_`-separated endings) that hold a connection's credentials.
constexpr std::array<std::string_view, 6> k_connection_names{
    "database_url",
    "database_uri",
    "db_url",
    "db_uri",
    "dsn",
    "connection_string",
};

// The connection names squashed (without `_`), as the quick test of a key reads them.
constexpr std::array<std::string_view, 4> k_connection_words{
    "dsn", "databaseur", "dbur", "connectionstring"};

// Every word the key-name class looks for begins with one of these letters, so the quick
// test of a key compares words only where one of them stands.
constexpr std::string_view k_key_word_initials = "sptacd";

template <std::size_t N>
constexpr bool begin_with_initials(const std::array<std::string_view, N>& words) {
    return std::all_of(words.begin(), words.end(), [](std::string_view word) {
        return k_key_word_initials.find(word.front()) != std::string_view::npos;
    });
}

static_assert(begin_with_initials(k_secret_name_words) && begin_with_initials(k_secret_last_parts)
              && begin_with_initials(k_connection_words));

// A first or last part that makes the key name a variable, a count, a place or a setting
// about a secret rather than its value (`token_env`, `token_count`, `max_tokens`).
constexpr std::array<std::string_view, 45> k_naming_parts{
    "env",      "var",     "vars",   "variable", "name",     "names",  "count",    "counts",
    "total",    "max",     "min",    "num",      "limit",    "size",   "len",      "length",
    "ttl",      "timeout", "expiry", "expires",  "type",     "kind",   "mode",     "file",
    "path",     "dir",     "url",    "uri",      "endpoint", "header", "helper",   "id",
    "ids",      "ref",     "field",  "policy",   "scope",    "source", "required", "enabled",
    "provider", "prefix",  "hint",   "label",    "method",
};

// Ordinary words that merely contain a secret word.
constexpr std::array<std::string_view, 6> k_plain_words{
    "author",
    "authors",
    "authority",
    "authorities",
    "tokenizer",
    "tokenizers",
};

// File name endings: `token.ts:12` is a place in a file, not a key.
constexpr std::array<std::string_view, 33> k_file_endings{
    "ts",  "tsx",  "js", "jsx", "mjs",  "cjs", "py",   "rb",  "go",  "rs",   "java",
    "kt",  "c",    "cc", "cpp", "h",    "hpp", "cs",   "php", "sh",  "json", "yaml",
    "yml", "toml", "md", "txt", "html", "css", "lock", "ini", "cfg", "conf", "xml",
};

// The parts of a key name: split at `-`, `_`, `.` and where a lower-case letter meets an
// upper-case one (`apiKey`), each lower-cased.
std::vector<std::string> key_parts(std::string_view key) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (c == '-' || c == '_' || c == '.') {
            if (!parts.back().empty())
                parts.emplace_back();
            continue;
        }
        if (c >= 'A' && c <= 'Z' && i > 0 && key[i - 1] >= 'a' && key[i - 1] <= 'z'
            && !parts.back().empty())
            parts.emplace_back();
        parts.back() += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (parts.back().empty())
        parts.pop_back();
    return parts;
}

// Whether a key could be in the class at all: its letters and digits, lower-cased, hold one
// of the words the class looks for. Most words of a text fail here, before any part is cut.
bool may_name_secret(std::string_view key) {
    constexpr std::size_t capacity = 256;
    std::array<char, capacity> squashed{};
    std::size_t size = 0;
    for (const char c : key) {
        if (c == '-' || c == '_' || c == '.')
            continue;
        if (size == capacity)
            return true;
        squashed[size++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view text(squashed.data(), size);
    const auto starts_at = [text](std::size_t at, const auto& words) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
            return word.front() == text[at] && text.compare(at, word.size(), word) == 0;
        });
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (std::none_of(k_key_word_initials.begin(), k_key_word_initials.end(), [&](char c) {
                return c == text[at];
            }))
            continue;
        if (starts_at(at, k_secret_name_words) || starts_at(at, k_secret_last_parts)
            || starts_at(at, k_connection_words))
            return true;
    }
    return false;
}

// Last parts of a key that name a public value (an id, a digest, a pin, a version).
constexpr std::array<std::string_view, 22> k_public_last_parts{
    "id",       "ids",      "uuid",       "guid",     "etag",   "pin",         "commit",
    "sha",      "rev",      "revision",   "version",  "oid",    "hash",        "digest",
    "checksum", "integrity", "fingerprint", "secure", "encrypted", "ciphertext", "nonce",
    "ref",
};

// Parts anywhere in a key that make its value public (`pin-sha256`, `public_key`, `pubkey256`).
constexpr std::array<std::string_view, 9> k_public_words{
    "sha1", "sha224", "sha256", "sha384", "sha512", "public", "pubkey", "md5", "checksum",
};

} // namespace

namespace detail {

bool names_public_value(std::string_view key) {
    const auto parts = key_parts(key);
    if (parts.empty())
        return false;
    if (listed(k_public_last_parts, parts.back()))
        return true;
    return std::any_of(parts.begin(), parts.end(), [](const std::string& part) {
        return std::any_of(k_public_words.begin(), k_public_words.end(), [&](auto word) {
            return part.starts_with(word);
        });
    });
}

bool secret_key_name(std::string_view raw_key) {
    while (raw_key.starts_with('-'))
        raw_key.remove_prefix(1);
    while (raw_key.starts_with('$'))
        raw_key.remove_prefix(1);
    if (raw_key.empty() || !std::all_of(raw_key.begin(), raw_key.end(), is_key_char)
        || !may_name_secret(raw_key))
        return false;
    const auto parts = key_parts(raw_key);
    if (parts.empty())
        return false;
    std::string snake;
    for (const auto& part : parts)
        snake += (snake.empty() ? "" : "_") + part;
    const bool connection =
        std::any_of(k_connection_names.begin(), k_connection_names.end(), [&](auto name) {
            return snake == name
                   || (snake.size() > name.size() && snake.ends_with(name)
                       && snake[snake.size() - name.size() - 1] == '_');
        });
    if (connection)
        return true;
    if (parts.size() > 1 && raw_key.find('.') != std::string_view::npos
        && listed(k_file_endings, parts.back()))
        return false;
    if (listed(k_naming_parts, parts.front()) || listed(k_naming_parts, parts.back()))
        return false;
    if (parts.size() == 1 && listed(k_secret_whole_names, parts.front()))
        return true;
    if (parts.size() > 1 && listed(k_secret_last_parts, parts.back()))
        return true;
    std::string joined;
    for (const auto& part : parts)
        if (!listed(k_plain_words, part))
            joined += part;
    return std::any_of(k_secret_name_words.begin(), k_secret_name_words.end(), [&](auto word) {
        return contains(joined, word);
    });
}

} // namespace detail

bool is_secret_key_name(std::string_view key) {
    return secret_key_name(key);
}

} // namespace zorvel::secrets
