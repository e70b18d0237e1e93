#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <vector>

namespace zorvel::secrets {

namespace {

constexpr std::size_t k_shown_characters = 80;

constexpr std::array<TokenPrefix, 39> k_token_prefixes{{
    // This system's own daemon, hosted-session, live, join, direct-transfer and desktop
    // tokens.
    {"lqd_"},
    {"lq_sess_"},
    {"lq_live_"},
    {"lq_join_"},
    {"lq_dtx_"},
    {"fs_mnfm_"},
    {"np_omdo_"},
    {"ab_skno_"},
    {"zl_vuj_"},
    {"lk_live_"},
    {"lk_sess_"},
    {"lk_join_"},
    {"lk_dtx_"},
    // Stripe secret and restricted keys.
    {"sk_live_"},
    {"sk_test_"},
    {"rk_live_"},
    // OpenAI and Anthropic keys; a bare `sk-` needs a key's body after it.
    {"sk-proj-"},
    {"sk-ant-"},
    {"sk-", 20},
    // GitHub personal, OAuth, app installation, user-to-server and refresh tokens.
    {"ghp_"},
    {"gho_"},
    {"ghs_"},
    {"ghu_"},
    {"ghr_"},
    {"github_pat_"},
    // GitLab personal access tokens.
    {"glpat-"},
    // Slack bot, user, workspace, refresh, legacy, configuration and app tokens.
    {"xoxb-"},
    {"xoxp-"},
    {"xoxa-"},
    {"xoxr-"},
    {"xoxs-"},
    {"xoxe-"},
    {"xapp-"},
    // AWS long-term and temporary access key ids (`ASIA` is also a word).
    {"AKIA"},
    {"ASIA", 16},
    // Google API keys.
    {"AIza", 30},
    // Slack client tokens; npm and PyPI publish tokens, whose prefixes also start ordinary
    // names (`npm_config_cache`, `pypi-server`), so they need a token's body.
    {"xoxc-"},
    {"npm_", 36},
    {"pypi-", 50},
}};

// A key whose name holds one of these (in any case, `-`, `_` and `.` ignored) names a
// secret's value.
constexpr std::array<std::string_view, 12> k_secret_name_words{
    "secret",
    "password",
    "passwd",
    "token",
    "apikey",
    "accesskey",
    "privatekey",
    "credential",
    "auth",
    "cookie",
    "signature",
    "accountkey",
};

// Whole names (or their `_`-separated endings) that hold a connection's credentials.
constexpr std::array<std::string_view, 4> k_connection_names{
    "database_url",
    "db_url",
    "dsn",
    "connection_string",
};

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

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Base64url of `{"`, the start of every JSON Web Token.
constexpr std::string_view k_jwt_prefix = "eyJ";

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_token_char(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_';
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v';
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Positions where a token may start: the text's first character, or one that follows a
// character other than an ASCII letter or digit.
bool at_token_start(std::string_view text, std::size_t pos) {
    return pos == 0 || !is_ascii_alnum(text[pos - 1]);
}

bool has_tail(std::string_view text, std::size_t from, std::size_t need) {
    std::size_t count = 0;
    while (count < need && from + count < text.size() && is_token_char(text[from + count]))
        ++count;
    return count >= need;
}

bool is_jwt_char(char c) {
    return is_token_char(c) || c == '.';
}

bool has_jwt(std::string_view text) {
    if (text.starts_with(k_jwt_prefix) && std::count(text.begin(), text.end(), '.') >= 2)
        return true;
    // Inside a text, the token itself must hold the two full stops; each token is read once.
    for (auto pos = text.find(k_jwt_prefix, 1); pos != std::string_view::npos;) {
        if (!at_token_start(text, pos)) {
            pos = text.find(k_jwt_prefix, pos + 1);
            continue;
        }
        auto end = pos;
        std::size_t dots = 0;
        while (end < text.size() && is_jwt_char(text[end]))
            dots += text[end++] == '.' ? 1 : 0;
        if (dots >= 2)
            return true;
        pos = text.find(k_jwt_prefix, std::max(end, pos + 1));
    }
    return false;
}

// `http` or `https` right before the `://` at `pos`.
bool is_web_scheme_before(std::string_view text, std::size_t pos) {
    auto start = pos;
    while (start > 0 && is_ascii_alnum(text[start - 1]))
        --start;
    const std::string scheme = text::ascii_lower(text.substr(start, pos - start));
    return scheme == "http" || scheme == "https";
}

// A user name is short and wordy; a token is long, or mixes many letters and digits.
bool is_token_like(std::string_view userinfo) {
    if (!std::all_of(userinfo.begin(), userinfo.end(), is_token_char))
        return false;
    const auto digits = std::count_if(
        userinfo.begin(), userinfo.end(), [](char c) { return c >= '0' && c <= '9'; });
    const auto letters = static_cast<std::ptrdiff_t>(userinfo.size()) - digits;
    return userinfo.size() >= 20 || (userinfo.size() >= 12 && digits >= 3 && letters >= 3);
}

// `scheme://user:password@host`: a password in a URL's userinfo, or a token alone as the
// user of a web URL (`https://TOKEN@host`).
bool has_url_password(std::string_view text) {
    for (auto pos = text.find("://"); pos != std::string_view::npos;
         pos = text.find("://", pos + 1)) {
        auto end = pos + 3;
        while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#'
               && !is_ascii_space(text[end]))
            ++end;
        const auto authority = text.substr(pos + 3, end - pos - 3);
        const auto at = authority.rfind('@');
        if (at == std::string_view::npos)
            continue;
        const auto userinfo = authority.substr(0, at);
        const auto colon = userinfo.find(':');
        if (colon != std::string_view::npos && colon + 1 < userinfo.size())
            return true;
        if (colon == std::string_view::npos && is_web_scheme_before(text, pos)
            && is_token_like(userinfo))
            return true;
    }
    return false;
}

// `Bearer <credential>`, as in an Authorization header (`lower` is lower-cased).
bool has_bearer_credential(std::string_view lower) {
    constexpr std::string_view word = "bearer";
    for (auto pos = lower.find(word); pos != std::string_view::npos;
         pos = lower.find(word, pos + 1)) {
        if (!at_token_start(lower, pos))
            continue;
        auto next = pos + word.size();
        if (next >= lower.size() || (lower[next] != ' ' && lower[next] != '\t'))
            continue;
        while (next < lower.size() && (lower[next] == ' ' || lower[next] == '\t'))
            ++next;
        if (next < lower.size() && !is_ascii_space(lower[next]))
            return true;
    }
    return false;
}

// `Authorization: <credential>` written as a header, whatever the scheme.
bool has_authorization_header(std::string_view lower) {
    constexpr std::string_view word = "authorization:";
    for (auto pos = lower.find(word); pos != std::string_view::npos;
         pos = lower.find(word, pos + 1)) {
        if (!at_token_start(lower, pos))
            continue;
        auto next = pos + word.size();
        while (next < lower.size() && (lower[next] == ' ' || lower[next] == '\t'))
            ++next;
        if (next < lower.size() && !is_ascii_space(lower[next]) && lower[next] != '\''
            && lower[next] != '"')
            return true;
    }
    return false;
}

bool is_key_char(char c) {
    return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.';
}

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

bool is_secret_key_name(std::string_view raw_key) {
    while (raw_key.starts_with('-'))
        raw_key.remove_prefix(1);
    while (raw_key.starts_with('$'))
        raw_key.remove_prefix(1);
    if (raw_key.empty() || !std::all_of(raw_key.begin(), raw_key.end(), is_key_char))
        return false;
    std::string key = text::ascii_lower(raw_key);
    std::replace(key.begin(), key.end(), '-', '_');
    std::replace(key.begin(), key.end(), '.', '_');
    const bool connection =
        std::any_of(k_connection_names.begin(), k_connection_names.end(), [&](auto name) {
            return key == name
                   || (key.size() > name.size() && key.ends_with(name)
                       && key[key.size() - name.size() - 1] == '_');
        });
    if (connection)
        return true;
    auto parts = key_parts(raw_key);
    if (parts.empty())
        return false;
    if (parts.size() > 1 && raw_key.find('.') != std::string_view::npos
        && listed(k_file_endings, parts.back()))
        return false;
    if (listed(k_naming_parts, parts.front()) || listed(k_naming_parts, parts.back()))
        return false;
    std::string joined;
    for (const auto& part : parts)
        if (!listed(k_plain_words, part))
            joined += part;
    return std::any_of(k_secret_name_words.begin(), k_secret_name_words.end(), [&](auto word) {
        return contains(joined, word);
    });
}

// The word without the quotes and brackets JSON, YAML or a shell put around a key.
std::string_view unwrapped_key(std::string_view word) {
    while (!word.empty() && std::string_view("{[(,\"'").find(word.front()) != std::string_view::npos)
        word.remove_prefix(1);
    while (!word.empty() && (word.back() == '"' || word.back() == '\''))
        word.remove_suffix(1);
    return word;
}

// A value once its quotes and the punctuation that closes a JSON member are gone; a
// boolean or null (`secret: true` in a contract) gives no value.
bool is_given_value(std::string_view word) {
    while (!word.empty() && (word.front() == '"' || word.front() == '\''))
        word.remove_prefix(1);
    while (!word.empty()
           && std::string_view("\"',;}])").find(word.back()) != std::string_view::npos)
        word.remove_suffix(1);
    const std::string lower = text::ascii_lower(word);
    // A boolean or null, or a value already masked.
    for (const auto none : {"true", "false", "null", "~", "redacted"})
        if (lower == none)
            return false;
    if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c == '*'; }))
        return false;
    return !text::is_blank(word);
}

// Marks that part one key and value from the next: white space, and the commas, braces,
// brackets and separators of JSON, YAML flow forms, URL queries and shell lines, so
// `{"a":1,"apiKey":"x"}` and `?access_token=x&b=1` show each key to the test.
bool parts_words(char c) {
    return is_ascii_space(c)
           || std::string_view(",;&?{}[]()<>|`").find(c) != std::string_view::npos;
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && parts_words(text[pos]))
            ++pos;
        auto end = pos;
        while (end < text.size() && !parts_words(text[end]))
            ++end;
        if (end > pos)
            words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// A value given to a key or option whose name is a secret's: `KEY=VALUE`, `key: value`,
// `key = value`, `"key": "value"`, `--key VALUE`.
bool has_secret_assignment(std::string_view text) {
    const auto words = words_of(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto word = words[i];
        const auto sep = word.find_first_of("=:");
        if (sep != std::string_view::npos) {
            if (!is_secret_key_name(unwrapped_key(word.substr(0, sep))))
                continue;
            if (is_given_value(word.substr(sep + 1)))
                return true;
            // `key:` or `key=` with its value in the next word; `key=` alone stays blank.
            if (word[sep] == ':' && sep + 1 == word.size() && i + 1 < words.size()
                && is_given_value(words[i + 1]))
                return true;
            continue;
        }
        if (!is_secret_key_name(unwrapped_key(word)) || i + 1 >= words.size())
            continue;
        auto next = i + 1;
        const bool option = word.starts_with('-');
        if (words[next] == ":" || words[next] == "=") {
            ++next;
        } else if (!option) {
            continue;
        }
        if (next < words.size() && !words[next].starts_with('-') && is_given_value(words[next]))
            return true;
    }
    return false;
}

} // namespace

bool is_secret_key(std::string_view name) {
    return is_secret_key_name(name);
}

std::span<const TokenPrefix> token_prefixes() {
    return k_token_prefixes;
}

bool has_token_prefix(std::string_view text) {
    for (const auto& entry : k_token_prefixes) {
        for (auto pos = text.find(entry.prefix); pos != std::string_view::npos;
             pos = text.find(entry.prefix, pos + 1)) {
            if (at_token_start(text, pos) && has_tail(text, pos + entry.prefix.size(), entry.min_tail))
                return true;
        }
    }
    return false;
}

bool has_token_prefix_any_case(std::string_view text) {
    const std::string folded = text::ascii_lower(text);
    for (const auto& entry : k_token_prefixes) {
        const std::string prefix = text::ascii_lower(entry.prefix);
        for (auto pos = folded.find(prefix); pos != std::string::npos;
             pos = folded.find(prefix, pos + 1)) {
            if (at_token_start(folded, pos)
                && has_tail(folded, pos + prefix.size(), entry.min_tail))
                return true;
        }
    }
    return false;
}

bool starts_with_token_prefix(std::string_view text) {
    return std::any_of(k_token_prefixes.begin(), k_token_prefixes.end(), [&](const auto& entry) {
        return text.starts_with(entry.prefix) && has_tail(text, entry.prefix.size(), entry.min_tail);
    });
}

bool looks_like_secret(std::string_view text) {
    const std::string lower = text::ascii_lower(text);
    for (const auto scheme : {"op://", "doppler://", "bitwarden://"}) {
        if (contains(lower, scheme))
            return true;
    }
    if (contains(lower, "-----begin") && contains(lower, "private key"))
        return true;
    for (const auto scheme : {"postgres://", "mysql://", "mongodb://", "redis://"}) {
        if (contains(lower, scheme))
            return true;
    }
    if (has_token_prefix(text) || has_jwt(text))
        return true;
    if (has_url_password(text) || has_bearer_credential(lower) || has_authorization_header(lower))
        return true;
    return has_secret_assignment(text);
}

bool looks_like_secret_any_case(std::string_view text) {
    // Any armour block (a reply has no business carrying a key or a certificate).
    return contains(text::ascii_lower(text), "-----begin") || has_token_prefix_any_case(text)
           || looks_like_secret(text);
}

std::string shown_text(std::string_view text, const text::PathScreen& paths) {
    std::size_t end = 0;
    for (std::size_t n = 0; end < text.size() && n < k_shown_characters; ++n) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    const std::string_view cut = text.substr(0, end);
    if (looks_like_secret(cut) || (end < text.size() && looks_like_secret(text)))
        return "[redacted]";
    std::string out;
    out.reserve(cut.size());
    for (std::size_t i = 0; i < cut.size(); ++i) {
        const auto byte = static_cast<unsigned char>(cut[i]);
        if (byte < 0x20 || byte == 0x7f) {
            out += '?';
        } else if (byte == 0xc2 && i + 1 < cut.size()
                   && static_cast<unsigned char>(cut[i + 1]) >= 0x80
                   && static_cast<unsigned char>(cut[i + 1]) <= 0x9f) {
            out += '?';
            ++i;
        } else {
            out += cut[i];
        }
    }
    return text::screen_local_paths(out, paths);
}

} // namespace zorvel::secrets
