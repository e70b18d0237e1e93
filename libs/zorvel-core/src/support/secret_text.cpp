#include "secret_text_detail.hpp"

#include <zorvel/support/base64.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zorvel::secrets {

namespace {

using detail::at_token_start;
using detail::contains;
using detail::decoded_text;
using detail::equals_folded;
using detail::find_anchored;
using detail::fold_ascii;
using detail::has_jwt;
using detail::has_tail;
using detail::has_token_shape;
using detail::is_ascii_alnum;
using detail::is_hex_digit;
using detail::is_key_char;
using detail::is_token_char;
using detail::k_decoded_bound;
using detail::k_digest_labels;
using detail::k_random_min_length;
using detail::listed;
using detail::secret_key_name;

// Hooks whose URL is itself the credential: whoever holds it may post.
constexpr std::array<std::string_view, 8> k_webhook_paths{
    "hooks.slack.com/services/",
    "hooks.slack.com/workflows/",
    "hooks.slack.com/triggers/",
    "discord.com/api/webhooks/",
    "discordapp.com/api/webhooks/",
    "webhook.office.com/webhookb2/",
    "outlook.office.com/webhook/",
    "hooks.zapier.com/hooks/catch/",
};

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v';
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

// Schemes whose URL is a secret manager's reference or a database's address.
constexpr std::array<std::string_view, 11> k_secret_schemes{
    "op://",
    "doppler://",
    "bitwarden://",
    "postgres://",
    "postgresql://",
    "mysql://",
    "mariadb://",
    "mongodb://",
    "mongodb+srv://",
    "redis://",
    "rediss://",
};

enum class Quotes { inside, end };

// The userinfo of the URL whose `://` stands at `pos`: its authority's text before the last
// `@`, none without one. A URL a file quotes ends at its quote (`Quotes::end`).
std::optional<std::string_view> url_userinfo(std::string_view text, std::size_t pos, Quotes quotes) {
    auto end = pos + 3;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#'
           && !is_ascii_space(text[end])
           && (quotes == Quotes::inside || (text[end] != '"' && text[end] != '\'')))
        ++end;
    const auto authority = text.substr(pos + 3, end - pos - 3);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    return authority.substr(0, at);
}

// A URL that is a secret by what it is (`lower` is the text lower-cased), or
// `scheme://user:password@host`: a password in a URL's userinfo, or a token alone as the
// user of a web URL (`https://TOKEN@host`).
bool has_secret_url(std::string_view text, std::string_view lower) {
    for (auto pos = text.find("://"); pos != std::string_view::npos;
         pos = text.find("://", pos + 1)) {
        const bool scheme =
            std::any_of(k_secret_schemes.begin(), k_secret_schemes.end(), [&](auto s) {
                const auto start = pos + 3;
                return start >= s.size() && lower.compare(start - s.size(), s.size(), s) == 0;
            });
        if (scheme)
            return true;
        const auto found = url_userinfo(text, pos, Quotes::inside);
        if (!found)
            continue;
        const auto userinfo = *found;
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
    for (auto pos = find_anchored(lower, word, 8); pos != std::string_view::npos;
         pos = find_anchored(lower, word, 8, pos + 1)) {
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

// The word without the quotes and brackets JSON, YAML or a shell put around a key.
std::string_view unwrapped_key(std::string_view word) {
    while (!word.empty() && std::string_view("{[(,\"'").find(word.front()) != std::string_view::npos)
        word.remove_prefix(1);
    while (!word.empty() && (word.back() == '"' || word.back() == '\''))
        word.remove_suffix(1);
    return word;
}

// A word that only joins words: after a colon it starts a sentence
// (`Unauthorized: the daemon refused ...`), not a value.
bool is_joining_word(std::string_view lower) {
    for (const auto joining : {"the", "a", "an", "this", "that", "it", "is", "was", "not", "no",
                               "to", "of", "for", "and", "or", "in", "on", "at", "by", "with"})
        if (lower == joining)
            return true;
    return false;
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
    if (is_joining_word(lower))
        return false;
    if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c == '*'; }))
        return false;
    return !text::is_blank(word);
}

// Marks that part one key and value from the next: white space, and the commas, braces,
// brackets and separators of JSON, YAML flow forms, URL queries and shell lines, so
// `{"a":1,"apiKey":"x"}` and `?access_token=x&b=1` show each key to the test.
bool parts_words(char c) {
    // Asked of every byte of a text, so answered from a table.
    static const auto table = [] {
        std::array<bool, 256> out{};
        for (const char mark : std::string_view(" \t\n\f\r\v,;&?{}[]()<>|`"))
            out[static_cast<unsigned char>(mark)] = true;
        return out;
    }();
    return table[static_cast<unsigned char>(c)];
}

// Scratch space a test reuses on its thread, so that screening many small texts costs no
// allocation each; one kept past a large text is let go.
template <class T>
struct Scratch {
    T& value;

    explicit Scratch(T& held)
        : value(held) {
        value.clear();
    }

    ~Scratch() {
        if (value.capacity() > (std::size_t{1} << 16))
            T().swap(value);
    }

    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

void words_of(std::string_view text, std::vector<std::string_view>& words) {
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
}

// The key that ends right before the separator at `sep`: the run of key characters before
// it, past the quotes that close a JSON or YAML key, when it starts the word or follows a
// quote or another separator, so a key inside a word counts
// (`//registry.example.com/:_authToken=...`, `"apiKey":"..."`) and the last name of a path
// does not (`/run/token: denied`).
std::string_view key_before(std::string_view word, std::size_t sep) {
    auto end = sep;
    while (end > 0 && (word[end - 1] == '"' || word[end - 1] == '\''))
        --end;
    auto start = end;
    while (start > 0 && (is_key_char(word[start - 1]) || word[start - 1] == '$'))
        --start;
    if (start > 0 && std::string_view("\"':=").find(word[start - 1]) == std::string_view::npos)
        return {};
    return word.substr(start, end - start);
}

// The words of a netrc entry: `machine HOST`, `default`, then pairs of keyword and value.
constexpr std::array<std::string_view, 3> k_netrc_pair_words{"login", "account", "port"};

// `password VALUE` as a netrc entry writes it: after `machine HOST`, `default` or at least
// one `login USER` pair, so that prose (`reset the password now`) is no entry.
bool is_netrc_password(const std::vector<std::string_view>& words, std::size_t i) {
    if ((words[i] != "password" && words[i] != "passwd") || i + 1 >= words.size())
        return false;
    const auto value = words[i + 1];
    if (!is_given_value(value) || listed(k_netrc_pair_words, value) || value == "machine")
        return false;
    std::size_t at = i;
    while (at >= 2) {
        const auto keyword = words[at - 2];
        if (keyword == "machine")
            return true;
        if (!listed(k_netrc_pair_words, keyword))
            break;
        at -= 2;
    }
    return at < i || (at >= 1 && words[at - 1] == "default");
}

// The value a key is given in the word at `at`: a joining word starts a sentence unless the
// word after it holds a digit (`password: a hunter2`).
bool value_at(const std::vector<std::string_view>& words, std::size_t at) {
    if (is_given_value(words[at]))
        return true;
    return at + 1 < words.size() && is_joining_word(text::ascii_lower(words[at]))
           && std::any_of(words[at + 1].begin(), words[at + 1].end(), [](char c) {
                  return c >= '0' && c <= '9';
              });
}

// The value of a word once its quotes and the punctuation that closes a member are gone.
std::string_view bare_value(std::string_view word) {
    // C#'s verbatim `@"..."` and the byte and raw strings of Python and Rust.
    if (word.size() > 1 && std::string_view("@brR").find(word.front()) != std::string_view::npos
        && (word[1] == '"' || word[1] == '\''))
        word.remove_prefix(1);
    while (!word.empty() && (word.front() == '"' || word.front() == '\''))
        word.remove_prefix(1);
    while (!word.empty()
           && std::string_view("\"',;}])").find(word.back()) != std::string_view::npos)
        word.remove_suffix(1);
    return word;
}

// A user name or a path: a whole short name's value that is no password (`PWD=/home/dev`).
bool is_place_value(std::string_view value) {
    return value.starts_with('/') || value.starts_with('~') || value.starts_with('.')
           || value.starts_with('$') || (value.size() > 2 && value[1] == ':' && value[2] == '\\');
}

// A key whose last part is `key` (`MASTER_KEY`, `encryptionKey`, `app.key`).
bool ends_in_key_part(std::string_view key) {
    if (key.size() < 4)
        return false;
    const auto last = key.substr(key.size() - 3);
    const char before = key[key.size() - 4];
    if (equals_folded(last, "key") && (before == '_' || before == '-' || before == '.'))
        return true;
    return last == "Key" && before >= 'a' && before <= 'z';
}

// A key whose name says `secret` (`SECRET_KEY_BASE`, `client_secret`).
bool names_secret_word(std::string_view key) {
    return text::ascii_lower(key).find("secret") != std::string::npos;
}

// A password as people write one: letters with a digit or a sign (`Tr0ub4dor&3`,
// `hunter2`), not a name, a type or a word of code (`Bool`, `os.getcwd`, `None`).
bool password_like(std::string_view value) {
    // An escape of a string literal (`pass:sample\"`) is code's, not a password's.
    if (value.size() < 4 || value.find('\\') != std::string_view::npos)
        return false;
    // A qualified name (`self.pwd`, `os.getcwd`).
    if (value.find('.') != std::string_view::npos
        && std::all_of(value.begin(), value.end(), [](char c) {
               return is_ascii_alnum(c) || c == '_' || c == '.';
           }))
        return false;
    const bool letter = std::any_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    const bool other = std::any_of(value.begin(), value.end(), [](char c) {
        return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    });
    // A name of code (`re_syntax`) is letters and underscores; a password has a digit or a sign.
    const bool sign_or_digit = std::any_of(value.begin(), value.end(), [](char c) {
        return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_');
    });
    return letter && other && sign_or_digit;
}

// A value with its percent-encoded bytes decoded (`sig=...%3D`), when it holds any.
std::string percent_decoded(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t at = 0; at < value.size(); ++at) {
        if (value[at] == '%' && at + 2 < value.size() && is_hex_digit(value[at + 1])
            && is_hex_digit(value[at + 2])) {
            const auto nibble = [](char c) {
                return c <= '9' ? c - '0' : fold_ascii(c) - 'a' + 10;
            };
            out += static_cast<char>(nibble(value[at + 1]) * 16 + nibble(value[at + 2]));
            at += 2;
        } else {
            out += value[at];
        }
    }
    return out;
}

// A value assigned to a key of any name that is a secret by its form: random-looking, a
// long run of hex under a key's name (`MASTER_KEY`, `SECRET_KEY_BASE`), or a connection
// string's bare `Pwd=`/`Pass=` holding a password. A key that names a public value (an id,
// a digest, a pin) holds none, nor does a path or the rest of a URL (its userinfo is the
// URL test's).
// `joined` when the value stands right after its separator (`Pwd=...`), as a connection
// string or a query writes it; code spaces an expression out (`pwd = os.getcwd()`).
bool assigned_secret(std::string_view key, std::string_view word, bool joined) {
    const auto value = bare_value(word);
    const bool quoted = word.starts_with('"') || word.starts_with('\'');
    if ((equals_folded(key, "pwd") || equals_folded(key, "pass")) && (joined || quoted)
        && is_given_value(value) && !is_place_value(value) && password_like(value))
        return true;
    if (value.size() < k_random_min_length || value.starts_with('/')
        || detail::names_public_value(key))
        return false;
    // `h1:...`, `sha256:...`: the key is a digest's label.
    if (std::any_of(k_digest_labels.begin(), k_digest_labels.end(), [&](auto label) {
            return equals_folded(key, label);
        }))
        return false;
    if (looks_random(value))
        return true;
    if (value.find('%') != std::string_view::npos && looks_random(percent_decoded(value)))
        return true;
    // Hex under a key's or a secret's name; a signature's hex is a build's digest as often.
    return value.size() >= 32 && (ends_in_key_part(key) || names_secret_word(key))
           && std::all_of(value.begin(), value.end(), is_hex_digit);
}

// Whether a key's name alone makes its value a secret, or only the value's form does (a
// file's content, where source and documents name passwords and tokens all the time).
enum class By { name_and_form, form };

// A value given to a key or option whose name is a secret's: `KEY=VALUE`, `key: value`,
// `key = value`, `"key": "value"`, `--key VALUE`, netrc's `password VALUE`; and a value of
// a secret's form given to any key.
bool has_encoded_secret(std::string_view text);

// With `decode`, a long word is also judged by what its base64 or hex decodes to; that
// judgement runs while this text's words are in use, so it keeps its own.
// Words that join a key to its value when written apart: `key = value`, Go's `key := value`,
// PHP's `'key' => value`, and prose's `the password is value`.
bool is_spaced_separator(std::string_view word) {
    return word == ":" || word == "=" || word == ":=" || word == "=>";
}

bool is_prose_separator(std::string_view word) {
    return word == "is" || word == "was" || word == "are";
}

// A string literal's word (`'K'`, `"K"`), quoted on both ends.
bool is_quoted_word(std::string_view word) {
    while (!word.empty() && std::string_view(",;)").find(word.back()) != std::string_view::npos)
        word.remove_suffix(1);
    return word.size() >= 2 && (word.front() == '"' || word.front() == '\'')
           && word.back() == word.front();
}

// Whether only white space and one comma stand between two words of `text` (the arguments
// of one call: `define('DB_PASSWORD', 'value')`).
bool next_argument(std::string_view text, std::string_view first, std::string_view second) {
    const auto from = static_cast<std::size_t>(first.data() + first.size() - text.data());
    const auto to = static_cast<std::size_t>(second.data() - text.data());
    if (to < from)
        return false;
    const auto between = text.substr(from, to - from);
    return std::count(between.begin(), between.end(), ',') == 1
           && std::all_of(between.begin(), between.end(), [](char c) {
                  return c == ',' || c == ' ' || c == '\t';
              });
}

// Programs whose short option gives a password: `mysql -pVALUE`, `sshpass -p VALUE`,
// `redis-cli -a VALUE`.
struct PasswordOption {
    std::string_view program;
    char option;
    bool attached;
};

constexpr std::array<PasswordOption, 7> k_password_options{{
    {"mysql", 'p', true},
    {"mysqldump", 'p', true},
    {"mysqladmin", 'p', true},
    {"mariadb", 'p', true},
    {"mariadb-dump", 'p', true},
    {"sshpass", 'p', false},
    {"redis-cli", 'a', false},
}};

// The password a command line gives at word `i`: its program among the words before it.
std::optional<std::string_view> password_option_value(const std::vector<std::string_view>& words,
                                                      std::size_t i) {
    const auto word = words[i];
    if (word.size() < 2 || word[0] != '-' || word[1] == '-')
        return std::nullopt;
    for (const auto& entry : k_password_options) {
        if (word[1] != entry.option)
            continue;
        const bool named = std::any_of(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i),
                                       [&](std::string_view w) {
                                           return w == entry.program || w.ends_with("/" + std::string(entry.program));
                                       });
        if (!named)
            continue;
        if (entry.attached && word.size() > 2)
            return word.substr(2);
        if (!entry.attached && word.size() == 2 && i + 1 < words.size())
            return words[i + 1];
    }
    return std::nullopt;
}

// Whether `word` (a view into `text`) stands between backticks, its colon right after them.
bool quoted_as_code(std::string_view text, std::string_view word) {
    const auto at = static_cast<std::size_t>(word.data() - text.data());
    const auto end = at + word.size();
    return at > 0 && text[at - 1] == '`' && end + 1 < text.size() && text[end] == '`'
           && text[end + 1] == ':';
}

bool has_secret_assignment(std::string_view text, By by = By::name_and_form, bool decode = false) {
    thread_local std::array<std::vector<std::string_view>, 2> held;
    const Scratch scratch(held[decode ? 0 : 1]);
    const auto& words = scratch.value;
    words_of(text, scratch.value);
    const bool names = by == By::name_and_form;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto word = words[i];
        if (names && is_netrc_password(words, i))
            return true;
        if (decode && word.size() >= 16 && has_encoded_secret(word))
            return true;
        if (const auto password = password_option_value(words, i)) {
            const auto value = bare_value(*password);
            if (is_given_value(value) && (names ? password_like(value) : password_like(value) || looks_random(value)))
                return true;
        }
        // `#define NAME "value"`.
        if (word == "#define" && i + 2 < words.size()) {
            const auto key = words[i + 1];
            if ((names && secret_key_name(key) && value_at(words, i + 2))
                || assigned_secret(key, words[i + 2], false))
                return true;
        }
        // A call's two string arguments, a name and its value (`ENV.fetch('K', '...')`).
        if (i + 1 < words.size() && is_quoted_word(word) && is_quoted_word(words[i + 1])
            && next_argument(text, word, words[i + 1])) {
            const auto key = bare_value(word);
            if ((names && secret_key_name(key) && is_given_value(bare_value(words[i + 1])))
                || assigned_secret(key, words[i + 1], false))
                return true;
        }
        bool separated = false;
        // The separators are found by the library's search: a long word holds few.
        std::size_t next_equals = word.find('=');
        std::size_t next_colon = word.find(':');
        for (std::size_t sep = std::min(next_equals, next_colon); sep < word.size();
             sep = std::min(next_equals, next_colon)) {
            if (sep == next_equals)
                next_equals = word.find('=', sep + 1);
            if (sep == next_colon)
                next_colon = word.find(':', sep + 1);
            separated = true;
            const auto key = key_before(word, sep);
            // `key:=value` and `'key'=>'value'` joined.
            std::size_t value_at_sep = sep + 1;
            if (value_at_sep < word.size()
                && ((word[sep] == ':' && word[value_at_sep] == '=')
                    || (word[sep] == '=' && word[value_at_sep] == '>')))
                ++value_at_sep;
            const auto given = word.substr(value_at_sep);
            // `key:` with its value in the next word; `key=` alone stays blank.
            const bool value_next =
                word[sep] == ':' && value_at_sep == word.size() && i + 1 < words.size();
            if (!names || !secret_key_name(key)) {
                if (!key.empty()
                    && (assigned_secret(key, given, true)
                        || (value_next && assigned_secret(key, words[i + 1], false))))
                    return true;
                // The `=` of `:=` and of `=>` is part of this separator.
                if (value_at_sep > sep + 1 && next_equals == sep + 1)
                    next_equals = word.find('=', sep + 2);
                continue;
            }
            if (is_given_value(given))
                return true;
            if (value_next && value_at(words, i + 1))
                return true;
        }
        if (separated || i + 1 >= words.size())
            continue;
        auto next = i + 1;
        const bool option = word.starts_with('-');
        const bool prose = is_prose_separator(words[next]);
        if (is_spaced_separator(words[next]) || prose) {
            ++next;
        } else if (!option) {
            continue;
        }
        if (next >= words.size())
            continue;
        const auto key = unwrapped_key(word);
        // Prose names a password and gives it (`the admin password is ...`): a value of a
        // password's form, not a word (`the password is wrong`).
        if (prose) {
            const auto value = bare_value(words[next]);
            if (secret_key_name(key) && (names ? password_like(value) : looks_random(value)))
                return true;
            continue;
        }
        // A name quoted as code before a sentence's colon (`request_secret_lease`: ...) is a
        // message naming it; no config or shell form puts a backtick before its separator, so
        // only the value's own form can make it a secret.
        if (names && !words[next].starts_with('-') && secret_key_name(key) && value_at(words, next)
            && !(words[i + 1] == ":" && quoted_as_code(text, word)))
            return true;
        // `key = value` spaced, or an option's value, whatever the key is called.
        if (assigned_secret(key, words[next], false))
            return true;
    }
    return false;
}

// A webhook URL whose path is the credential, with a body after the hook's path. Every such
// path holds `.com/`, so only the places that hold it are compared.
bool has_webhook_url(std::string_view lower) {
    constexpr std::string_view mark = ".com/";
    for (auto at = find_anchored(lower, mark, 2); at != std::string_view::npos;
         at = find_anchored(lower, mark, 2, at + 1)) {
        for (const auto path : k_webhook_paths) {
            const auto offset = path.find(mark);
            if (at >= offset && lower.compare(at - offset, path.size(), path) == 0
                && has_tail(lower, at - offset + path.size(), 8))
                return true;
        }
    }
    return false;
}

// Base64 of `-----BEGIN`, the start of an encoded armour block (a kubeconfig's
// `client-key-data`, a CI variable holding a key file).
constexpr std::string_view k_encoded_armour = "LS0tLS1CRUdJTi";

// An encoded armour block whose first line names a private key; a certificate's is public.
bool has_encoded_private_key(std::string_view text) {
    // Its `C` is rare in text and its place fixed.
    for (auto pos = find_anchored(text, k_encoded_armour, 7); pos != std::string_view::npos;
         pos = find_anchored(text, k_encoded_armour, 7, pos + 1)) {
        std::string decoded;
        base64::Decoder decoder;
        for (auto at = pos; at < text.size() && decoded.size() < 48; ++at) {
            const int digit = base64::digit(text[at], base64::Alphabet::either);
            if (digit < 0)
                break;
            if (const auto b = decoder.push(digit))
                decoded += static_cast<char>(*b);
        }
        if (contains(decoded, "PRIVATE KEY"))
            return true;
    }
    return false;
}

bool secret_in(std::string_view text, bool decode);

// A private key's armour block with its body: the `-----BEGIN ... PRIVATE KEY-----` line,
// any `Name: value` headers, then a run of base64 (its lines broken by real or escaped line
// ends, as a string constant writes them). The armour line alone is a name code uses
// (`ssl.py`'s `PEM_HEADER`), not a key.
bool has_private_key_block(std::string_view lower) {
    constexpr std::string_view begin = "-----begin";
    for (auto pos = find_anchored(lower, begin, 0); pos != std::string_view::npos;
         pos = find_anchored(lower, begin, 0, pos + 1)) {
        const auto close = lower.find("-----", pos + begin.size());
        if (close == std::string_view::npos || close - pos > 80)
            continue;
        if (lower.substr(pos, close - pos).find("private key") == std::string_view::npos)
            continue;
        std::size_t at = close + 5;
        std::size_t body = 0;
        while (at < lower.size() && body < 64) {
            const char c = lower[at];
            if (c == '\\' && at + 1 < lower.size()
                && (lower[at + 1] == 'n' || lower[at + 1] == 'r')) {
                at += 2;
                continue;
            }
            if (c == '\n' || c == '\r' || c == '\t' || c == '"' || c == '\'') {
                ++at;
                continue;
            }
            // A header line (`Proc-Type: 4,ENCRYPTED`) is passed over whole.
            const auto line_end = lower.find_first_of("\n\\", at);
            const auto line = lower.substr(at, line_end == std::string_view::npos ? lower.npos : line_end - at);
            if (body == 0 && line.find(':') != std::string_view::npos && !line.starts_with("-----")) {
                at += line.size();
                continue;
            }
            // The body is standard base64 in lines; a space, a dash or another word ends it.
            if (base64::digit(c, base64::Alphabet::standard) < 0 && c != '=')
                break;
            ++body;
            ++at;
        }
        if (body >= 64)
            return true;
    }
    return false;
}

// Base64 or hex whose decoded text holds a secret (a token encoded for a header or a
// config file). Each run of base64 characters is decoded once, and only one level deep.
bool has_encoded_secret(std::string_view text) {
    // Bit 1: a base64 character; bit 2: an upper-case letter or a digit (hex of text always
    // holds a digit, base64 of it an upper-case letter or a digit in practice); bit 4: a
    // first character an encoding of text may have (as `decoded_text` says).
    static constexpr auto k_bytes = [] {
        std::array<std::uint8_t, 256> out{};
        for (int c = 0; c < 256; ++c) {
            const bool upper = c >= 'A' && c <= 'Z';
            const bool digit = c >= '0' && c <= '9';
            const bool lower = c >= 'a' && c <= 'z';
            const bool base64 =
                upper || digit || lower || c == '+' || c == '/' || c == '-' || c == '_';
            const bool starts = c == '0' || (c >= '2' && c <= '7') || c == 'C' || c == 'D'
                                || (c >= 'I' && c <= 'Z') || (c >= 'a' && c <= 'f');
            out[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(
                (base64 ? 1 : 0) | (upper || digit ? 2 : 0) | (starts ? 4 : 0));
        }
        return out;
    }();
    const auto bits = [&](std::size_t at) { return k_bytes[static_cast<unsigned char>(text[at])]; };
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if ((bits(pos) & 1) == 0)
            continue;
        const bool starts = (bits(pos) & 4) != 0;
        std::uint8_t seen = 0;
        auto end = pos;
        for (; end < text.size() && (bits(end) & 1) != 0; ++end)
            seen |= bits(end);
        while (end < text.size() && end - pos < k_decoded_bound && text[end] == '=')
            ++end;
        if (starts && (seen & 2) != 0 && end - pos >= 16) {
            const auto decoded = decoded_text(text.substr(pos, end - pos));
            if (decoded && secret_in(*decoded, false))
                return true;
        }
        pos = end - 1;
    }
    return false;
}

bool secret_in(std::string_view text, bool decode) {
    // One word without a separator, a slash or a colon can hold only a token: the common
    // case of ids, names and digests costs one pass.
    if (std::none_of(text.begin(), text.end(), [](char c) {
            return parts_words(c) || c == ':' || c == '=' || c == '/';
        }))
        return has_token_prefix(text) || has_jwt(text) || has_encoded_private_key(text)
               || has_token_shape(text) || (decode && has_encoded_secret(text));
    thread_local std::string held;
    std::string own;
    // The decoded text of an encoding is judged while the outer text's scratch is in use.
    std::string& lowered = decode ? held : own;
    const Scratch scratch(lowered);
    scratch.value.assign(text);
    for (char& c : scratch.value)
        c = fold_ascii(c);
    const std::string_view lower = scratch.value;
    if (find_anchored(lower, "-----begin", 0) != std::string::npos
        && find_anchored(lower, "private key", 8) != std::string::npos)
        return true;
    // A PuTTY key file's private part (found through its `v`, rare in text).
    if (find_anchored(lower, "private-lines:", 3) != std::string_view::npos
        || find_anchored(lower, "private-mac:", 3) != std::string_view::npos)
        return true;
    if (has_token_prefix(text) || has_jwt(text) || has_token_shape(text))
        return true;
    if (has_secret_url(text, lower) || has_bearer_credential(lower)
        || has_authorization_header(lower))
        return true;
    if (has_webhook_url(lower) || has_encoded_private_key(text))
        return true;
    return has_secret_assignment(text, By::name_and_form, decode);
}
} // namespace

bool looks_like_secret(std::string_view text) {
    return secret_in(text, true);
}

bool looks_like_secret_any_case(std::string_view text) {
    // Any armour block (a reply has no business carrying a key or a certificate).
    return contains(text::ascii_lower(text), "-----begin") || has_token_prefix_any_case(text)
           || looks_like_secret(text);
}

namespace {

// A URL whose userinfo holds a password of a password's form (`postgres://app:<random>@db`),
// as a file writes one: documents and dev configs write `user:password@` and
// `postgres:postgres@` all the time.
bool has_url_password(std::string_view text) {
    for (auto pos = text.find("://"); pos != std::string_view::npos;
         pos = text.find("://", pos + 1)) {
        const auto found = url_userinfo(text, pos, Quotes::end);
        if (!found)
            continue;
        const auto userinfo = *found;
        const auto colon = userinfo.find(':');
        if (colon == std::string_view::npos)
            continue;
        const auto password = percent_decoded(userinfo.substr(colon + 1));
        if (password.starts_with('$') || password.starts_with('<') || password.starts_with('{')
            || password.starts_with('%'))
            continue;
        if (looks_random(password)
            || (password.size() >= 8 && password_like(password) && !detail::plainly_code(password)
                && std::any_of(password.begin(), password.end(), [](char c) { return c >= '0' && c <= '9'; })
                && std::any_of(password.begin(), password.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                   })))
            return true;
    }
    return false;
}

// A Kubernetes Secret manifest whose `data:` or `stringData:` holds a value: the values are
// the secret whatever they look like (base64 of `hunter2` is no random text). `kind` may
// follow the data (`kubectl get -o yaml` sorts the members).
bool has_kubernetes_secret(std::string_view text) {
    bool secret_kind = false;
    bool in_data = false;
    bool data_value = false;
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (line == "---") {
            secret_kind = in_data = data_value = false;
            continue;
        }
        if (line.empty())
            continue;
        if (line.front() != ' ' && line.front() != '\t') {
            secret_kind = secret_kind || line == "kind: Secret";
            in_data = line == "data:" || line == "stringData:";
        } else if (in_data) {
            const auto colon = line.find(':');
            if (colon != std::string_view::npos && is_given_value(text::trim(line.substr(colon + 1))))
                data_value = true;
        }
        if (secret_kind && data_value)
            return true;
    }
    return false;
}

} // namespace

namespace detail {

ContentSecret judge_text(std::string_view content, bool whole, bool binary) {
    std::string lower(content.size(), '\0');
    std::transform(content.begin(), content.end(), lower.begin(), fold_ascii);
    return judge_text(content, lower, whole, binary);
}

ContentSecret judge_text(std::string_view content, std::string_view lower, bool whole, bool binary) {
    if (has_private_key_block(lower) || contains(lower, "putty-user-key-file-")
        || contains(lower, "private-lines:") || contains(content, "b3BlbnNzaC1rZXktdjE")
        || has_encoded_private_key(content))
        return ContentSecret::private_key;
    // Every resource attribute of a Terraform state is stored in plain text.
    if (whole && contains(content, "\"terraform_version\"") && contains(content, "\"lineage\""))
        return ContentSecret::terraform_state;
    if (whole && contains(content, "kind: Secret") && has_kubernetes_secret(content))
        return ContentSecret::kubernetes_secret;
    if (binary)
        return detail::has_token_prefix_in_content(content) || has_jwt(content)
                       || has_webhook_url(lower)
                   ? ContentSecret::token
                   : ContentSecret::none;
    if (detail::has_token_prefix_in_content(content) || has_jwt(content)
        || has_token_shape(content) || has_webhook_url(lower) || has_encoded_secret(content))
        return ContentSecret::token;
    if (has_url_password(content) || has_secret_assignment(content, By::form))
        return ContentSecret::assigned_value;
    return ContentSecret::none;
}

} // namespace detail

} // namespace zorvel::secrets
