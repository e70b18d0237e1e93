#include <zorvel/support/base64.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/visible_text.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorvel::secrets {

namespace {

constexpr std::array<TokenPrefix, 109> k_token_prefixes{{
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
    // From here on each prefix needs the body of a real token after it: short prefixes
    // start ordinary names (`hf_hub`, `cio`), sentences (`SG. Ltd`) and hosts (`dp.st.`).
    // Stripe webhook signing secrets and restricted test keys.
    {"whsec_", 24},
    {"rk_test_", 16},
    // SendGrid keys.
    {"SG.", 20},
    // Shopify admin, custom-app, partner and shared-secret tokens.
    {"shpat_", 24},
    {"shpca_", 24},
    {"shppa_", 24},
    {"shpss_", 24},
    // DigitalOcean personal, OAuth and refresh tokens.
    {"dop_v1_", 32},
    {"doo_v1_", 32},
    {"dor_v1_", 32},
    // Hugging Face tokens.
    {"hf_", 30},
    // GitLab deploy, runner, pipeline-trigger, feed and OAuth-application tokens.
    {"gldt-", 16},
    {"glrt-", 16},
    {"glptt-", 16},
    {"glft-", 16},
    {"gloas-", 16},
    // Docker Hub personal and organisation access tokens.
    {"dckr_pat_", 20},
    {"dckr_oat_", 20},
    // RubyGems, NuGet, Clojars and crates.io publish keys.
    {"rubygems_", 40},
    {"oy2", 40},
    {"CLOJARS_", 40},
    {"cio", 30},
    // HashiCorp Vault service, batch and recovery tokens.
    {"hvs.", 20},
    {"hvb.", 20},
    {"hvr.", 20},
    // Doppler service (`dp.st.<config>.<key>`), personal, service-account and CLI tokens.
    {"dp.st.", 2},
    {"dp.pt.", 30},
    {"dp.sa.", 30},
    {"dp.ct.", 30},
    // age secret keys, the vault's own key form.
    {"AGE-SECRET-KEY-1", 50},
    // Google OAuth client secrets and access tokens.
    {"GOCSPX-", 20},
    {"ya29.", 20},
    // Sentry organisation and user tokens; Grafana service-account and cloud tokens.
    {"sntrys_", 20},
    {"sntryu_", 40},
    {"glsa_", 30},
    {"glc_", 30},
    // Postman, Linear, New Relic, Tailscale, PlanetScale, Square, Heroku, Pulumi,
    // Databricks, Atlassian and Bitbucket keys.
    {"PMAK-", 40},
    {"lin_api_", 32},
    {"NRAK-", 20},
    {"tskey-", 20},
    {"pscale_tkn_", 32},
    {"pscale_pw_", 32},
    {"sq0atp-", 20},
    {"sq0csp-", 20},
    {"HRKU-", 30},
    {"pul-", 40},
    {"dapi", 32},
    {"ATATT", 40},
    {"ATBB", 28},
    // Groq, xAI, Perplexity and Replicate keys.
    {"gsk_", 40},
    {"xai-", 40},
    {"pplx-", 40},
    {"r8_", 30},
    // Supabase, Netlify, Figma, Sourcegraph, Buildkite, CircleCI and 1Password service
    // account tokens; Alibaba and Tencent Cloud access key ids.
    {"sbp_", 32},
    {"sb_secret_", 20},
    {"nfp_", 30},
    {"figd_", 30},
    {"sgp_", 32},
    {"bkua_", 32},
    {"CCIPAT_", 20},
    {"ops_", 40},
    {"LTAI", 12},
    {"AKID", 30},
    // Mailgun keys, Twilio API key and account ids: a prefix and a 32-character body.
    {"key-", 32, TokenBody::alnum},
    {"SK", 32, TokenBody::hex},
    {"AC", 32, TokenBody::hex},
    // Facebook access tokens.
    {"EAACEdEose0cBA", 20},
    {"EAA", 80},
    // An OpenSSH private key's body (base64 of `openssh-key-v1`) and a PuTTY key file.
    {"b3BlbnNzaC1rZXktdjE", 8},
    {"PuTTY-User-Key-File-", 1},
}};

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

constexpr char fold_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

enum class Fold { exact, ascii };

// The table's prefixes by their first byte (folded for `Fold::ascii`), in table order, so a
// scan compares at each token start only the few prefixes that can begin there: one pass
// over the text whatever the table's length. Made at compile time, so a first scan builds
// nothing: bucket `b` is `order[start[b]]` to `order[start[b + 1]]`.
struct PrefixBuckets {
    std::array<std::uint8_t, 257> start{};
    std::array<std::uint8_t, k_token_prefixes.size()> order{};

    [[nodiscard]] std::span<const std::uint8_t> of(char first) const {
        const auto b = static_cast<unsigned char>(first);
        return std::span<const std::uint8_t>(order).subspan(start[b], start[b + 1] - start[b]);
    }
};

constexpr PrefixBuckets make_prefix_buckets(Fold fold) {
    static_assert(k_token_prefixes.size() < 256);
    PrefixBuckets out{};
    const auto first_of = [fold](std::size_t i) {
        const char first = k_token_prefixes[i].prefix.front();
        return static_cast<unsigned char>(fold == Fold::ascii ? fold_ascii(first) : first);
    };
    std::array<std::uint8_t, 256> count{};
    for (std::size_t i = 0; i < k_token_prefixes.size(); ++i)
        ++count[first_of(i)];
    for (std::size_t b = 0; b < 256; ++b)
        out.start[b + 1] = static_cast<std::uint8_t>(out.start[b] + count[b]);
    std::array<std::uint8_t, 256> next{};
    for (std::size_t i = 0; i < k_token_prefixes.size(); ++i) {
        const auto b = first_of(i);
        out.order[out.start[b] + next[b]++] = static_cast<std::uint8_t>(i);
    }
    return out;
}

constexpr PrefixBuckets k_exact_buckets = make_prefix_buckets(Fold::exact);
constexpr PrefixBuckets k_folded_buckets = make_prefix_buckets(Fold::ascii);

const PrefixBuckets& prefix_buckets(Fold fold) {
    static_assert(std::all_of(k_token_prefixes.begin(), k_token_prefixes.end(), [](const auto& e) {
        return e.prefix.size() >= 2;
    }));
    return fold == Fold::ascii ? k_folded_buckets : k_exact_buckets;
}

// Base64url of `{"`, the start of every JSON Web Token.
constexpr std::string_view k_jwt_prefix = "eyJ";

constexpr auto k_alnum_bytes = [] {
    std::array<bool, 256> out{};
    for (int b = 0; b < 256; ++b)
        out[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    return out;
}();

bool is_ascii_alnum(char c) {
    return k_alnum_bytes[static_cast<unsigned char>(c)];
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

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool has_tail(std::string_view text,
              std::size_t from,
              std::size_t need,
              TokenBody body = TokenBody::token) {
    const auto in_body = body == TokenBody::hex     ? is_hex_digit
                         : body == TokenBody::alnum ? is_ascii_alnum
                                                    : is_token_char;
    std::size_t count = 0;
    while (count < need && from + count < text.size() && in_body(text[from + count]))
        ++count;
    return count >= need;
}

bool prefix_at(std::string_view text, std::size_t pos, const TokenPrefix& entry, Fold fold) {
    const auto prefix = entry.prefix;
    if (text.size() - pos < prefix.size())
        return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        const char c = text[pos + k];
        if (fold == Fold::ascii ? fold_ascii(c) != fold_ascii(prefix[k]) : c != prefix[k])
            return false;
    }
    return has_tail(text, pos + prefix.size(), entry.min_tail, entry.body);
}

bool scan_token_prefixes(std::string_view text, Fold fold) {
    const PrefixBuckets& buckets = prefix_buckets(fold);
    // Only the first byte of each run of letters and digits starts a token, so the rest of
    // a run is passed over in one tight loop.
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (pos > 0 && is_ascii_alnum(text[pos - 1])) {
            while (pos < text.size() && is_ascii_alnum(text[pos]))
                ++pos;
            continue;
        }
        const char first = fold == Fold::ascii ? fold_ascii(text[pos]) : text[pos];
        const auto bucket = buckets.of(first);
        if (bucket.empty() || pos + 1 >= text.size())
            continue;
        // Every prefix is at least two bytes long: the second one rules out most of them.
        const char second = fold == Fold::ascii ? fold_ascii(text[pos + 1]) : text[pos + 1];
        for (const std::uint8_t i : bucket) {
            const char want = k_token_prefixes[i].prefix[1];
            if ((fold == Fold::ascii ? fold_ascii(want) : want) == second
                && prefix_at(text, pos, k_token_prefixes[i], fold))
                return true;
        }
    }
    return false;
}

bool is_jwt_char(char c) {
    return is_token_char(c) || c == '.';
}

// The first place at or after `from` where `needle` occurs, found through its byte at
// `anchor`: a byte that is rare in text keeps the search from stopping at every other one.
std::size_t find_anchored(std::string_view text,
                          std::string_view needle,
                          std::size_t anchor,
                          std::size_t from = 0) {
    for (auto at = text.find(needle[anchor], from + anchor); at != std::string_view::npos;
         at = text.find(needle[anchor], at + 1)) {
        if (text.compare(at - anchor, needle.size(), needle) == 0)
            return at - anchor;
    }
    return std::string_view::npos;
}

bool has_jwt(std::string_view text) {
    if (text.starts_with(k_jwt_prefix) && std::count(text.begin(), text.end(), '.') >= 2)
        return true;
    // Inside a text, the token itself must hold the two full stops; each token is read once.
    for (auto pos = find_anchored(text, k_jwt_prefix, 2, 1); pos != std::string_view::npos;) {
        if (!at_token_start(text, pos)) {
            pos = find_anchored(text, k_jwt_prefix, 2, pos + 1);
            continue;
        }
        auto end = pos;
        std::size_t dots = 0;
        while (end < text.size() && is_jwt_char(text[end]))
            dots += text[end++] == '.' ? 1 : 0;
        if (dots >= 2)
            return true;
        pos = find_anchored(text, k_jwt_prefix, 2, std::max(end, pos + 1));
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

// Labels that start a digest's text: lock files and checksums write them before the hash
// (`sha512-...`, `sha256:...`, go.sum's `h1:...`).
constexpr std::array<std::string_view, 12> k_digest_labels{
    "sha1",
    "sha224",
    "sha256",
    "sha384",
    "sha512",
    "md5",
    "blake2b",
    "blake2s",
    "blake3",
    "h1",
    "xxh64",
    "crc32",
};

bool equals_folded(std::string_view text, std::string_view lower_word) {
    return text.size() == lower_word.size()
           && std::equal(text.begin(), text.end(), lower_word.begin(), [](char a, char b) {
                  return fold_ascii(a) == b;
              });
}

bool starts_with_digest_label(std::string_view value) {
    const auto end = value.find_first_of("-:");
    return end != std::string_view::npos
           && std::any_of(k_digest_labels.begin(), k_digest_labels.end(), [&](auto label) {
                  return equals_folded(value.substr(0, end), label);
              });
}

bool is_base64_char(char c) {
    return base64::digit(c, base64::Alphabet::either) >= 0;
}

bool is_text_byte(unsigned char b) {
    return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r';
}

// How much of an encoded value is decoded to judge it.
constexpr std::size_t k_decoded_bound = 3072;

// The plain text an encoded value holds: hex of an even length, else base64 (standard or
// URL-safe, padded or not). None when it is too short, not an encoding, or decodes to
// bytes that are not text (random bytes; a decoding stops at the first such byte).
std::optional<std::string> decoded_text(std::string_view value) {
    while (value.ends_with('='))
        value.remove_suffix(1);
    if (value.size() < 16)
        return std::nullopt;
    value = value.substr(0, std::min(value.size(), k_decoded_bound));
    // A text byte (tab to `~`) starts hex with `0` or `2` to `7`, and base64 with `C`, `D`,
    // `I` to `Z` or `a` to `f`: any other first character (most digests and random data)
    // encodes no text, known before anything is decoded.
    const char first = value.front();
    const bool hex_start = first == '0' || (first >= '2' && first <= '7');
    const bool base64_start = first == 'C' || first == 'D' || (first >= 'I' && first <= 'Z')
                              || (first >= 'a' && first <= 'f');
    if (!hex_start && !base64_start)
        return std::nullopt;
    std::string out;
    if (hex_start && std::all_of(value.begin(), value.end(), is_hex_digit)) {
        if (value.size() % 2 != 0)
            return std::nullopt;
        for (std::size_t at = 0; at < value.size(); at += 2) {
            const auto nibble = [](char c) {
                return c <= '9' ? c - '0' : fold_ascii(c) - 'a' + 10;
            };
            const auto b =
                static_cast<unsigned char>(nibble(value[at]) * 16 + nibble(value[at + 1]));
            if (!is_text_byte(b))
                return std::nullopt;
            out += static_cast<char>(b);
        }
        return out;
    }
    if (!base64_start || value.size() % 4 == 1
        || !std::all_of(value.begin(), value.end(), is_base64_char))
        return std::nullopt;
    base64::Decoder decoder;
    for (const char c : value) {
        if (const auto b = decoder.push(base64::digit(c, base64::Alphabet::either))) {
            if (!is_text_byte(*b))
                return std::nullopt;
            out += static_cast<char>(*b);
        }
    }
    return out;
}

enum class CharClass { upper, lower, digit, other };

CharClass class_of(char c) {
    if (c >= 'A' && c <= 'Z')
        return CharClass::upper;
    if (c >= 'a' && c <= 'z')
        return CharClass::lower;
    if (c >= '0' && c <= '9')
        return CharClass::digit;
    return CharClass::other;
}

// The bounds of the random-looking form, tuned by the shared table.
constexpr std::size_t k_random_min_length = 20;
constexpr std::size_t k_random_max_length = 4096;
constexpr std::size_t k_random_min_segment = 12;
constexpr double k_random_max_mean_run = 2.5;
constexpr double k_random_min_entropy = 3.5;

// The value of a word once its quotes and the punctuation that closes a member are gone.
std::string_view bare_value(std::string_view word) {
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

// A value assigned to a key of any name that is a secret by its form: random-looking, a
// long run of hex under a key's name (`MASTER_KEY`), or a connection string's bare
// `Pwd=`/`Pass=` holding anything but a place.
bool assigned_secret(std::string_view key, std::string_view word) {
    const auto value = bare_value(word);
    if ((equals_folded(key, "pwd") || equals_folded(key, "pass")) && is_given_value(value)
        && !is_place_value(value))
        return true;
    if (value.size() < k_random_min_length)
        return false;
    // `h1:...`, `sha256:...`: the key is a digest's label.
    if (std::any_of(k_digest_labels.begin(), k_digest_labels.end(), [&](auto label) {
            return equals_folded(key, label);
        }))
        return false;
    if (looks_random(value))
        return true;
    return value.size() >= 32 && ends_in_key_part(key)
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
        bool separated = false;
        for (std::size_t sep = 0; sep < word.size(); ++sep) {
            if (word[sep] != '=' && word[sep] != ':')
                continue;
            separated = true;
            const auto key = key_before(word, sep);
            // `key:` with its value in the next word; `key=` alone stays blank.
            const bool value_next =
                word[sep] == ':' && sep + 1 == word.size() && i + 1 < words.size();
            if (!names || !secret_key_name(key)) {
                if (!key.empty()
                    && (assigned_secret(key, word.substr(sep + 1))
                        || (value_next && assigned_secret(key, words[i + 1]))))
                    return true;
                continue;
            }
            if (is_given_value(word.substr(sep + 1)))
                return true;
            if (value_next && value_at(words, i + 1))
                return true;
        }
        if (separated || i + 1 >= words.size())
            continue;
        auto next = i + 1;
        const bool option = word.starts_with('-');
        if (words[next] == ":" || words[next] == "=") {
            ++next;
        } else if (!option) {
            continue;
        }
        if (names && next < words.size() && !words[next].starts_with('-')
            && secret_key_name(unwrapped_key(word)) && value_at(words, next))
            return true;
        // `key = value` spaced, whatever the key is called.
        if (next == i + 2 && next < words.size()
            && assigned_secret(unwrapped_key(word), words[next]))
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

bool is_azure_char(char c) {
    return is_ascii_alnum(c) || c == '_' || c == '~' || c == '.';
}

// An Azure client secret: three characters, a digit, `Q~`, then 31 to 34 more.
bool has_azure_client_secret(std::string_view text) {
    for (auto pos = text.find("Q~"); pos != std::string_view::npos;
         pos = text.find("Q~", pos + 1)) {
        if (pos < 4 || !(text[pos - 1] >= '0' && text[pos - 1] <= '9'))
            continue;
        const auto start = pos - 4;
        if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start),
                         text.begin() + static_cast<std::ptrdiff_t>(pos - 1),
                         is_azure_char)
            || (start > 0 && (is_azure_char(text[start - 1]) || text[start - 1] == '-')))
            continue;
        std::size_t tail = 0;
        for (auto at = pos + 2; at < text.size() && (is_azure_char(text[at]) || text[at] == '-');
             ++at)
            ++tail;
        if (tail >= 31 && tail <= 34)
            return true;
    }
    return false;
}

std::size_t token_run(std::string_view text, std::size_t from) {
    auto end = from;
    while (end < text.size() && is_token_char(text[end]))
        ++end;
    return end - from;
}

// A Discord bot token: the bot's id in base64 (so `M`, `N` or `O` first), a dot, six or
// seven characters, a dot, and 27 or more. Found from its first dot, which is rare in text.
bool has_discord_token(std::string_view text) {
    for (auto dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
        auto start = dot;
        while (start > 0 && dot - start <= 28 && is_token_char(text[start - 1]))
            --start;
        const auto first = dot - start;
        if (first < 23 || first > 28 || (start > 0 && (is_token_char(text[start - 1]) || text[start - 1] == '.'))
            || (text[start] != 'M' && text[start] != 'N' && text[start] != 'O'))
            continue;
        const auto second = token_run(text, dot + 1);
        const auto next = dot + 1 + second;
        if ((second == 6 || second == 7) && next < text.size() && text[next] == '.'
            && token_run(text, next + 1) >= 27)
            return true;
    }
    return false;
}

// A Telegram bot token: the bot's id (8 to 10 digits), a colon and 35 characters.
bool has_telegram_token(std::string_view text) {
    for (auto colon = text.find(':'); colon != std::string_view::npos;
         colon = text.find(':', colon + 1)) {
        auto start = colon;
        while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
            --start;
        const auto digits = colon - start;
        if (digits < 8 || digits > 10 || (start > 0 && is_ascii_alnum(text[start - 1])))
            continue;
        if (token_run(text, colon + 1) == 35)
            return true;
    }
    return false;
}

// Token shapes that no prefix marks.
bool has_token_shape(std::string_view text) {
    return has_azure_client_secret(text) || has_discord_token(text) || has_telegram_token(text);
}

bool secret_in(std::string_view text, bool decode);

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

std::span<const TokenPrefix> token_prefixes() {
    return k_token_prefixes;
}

bool is_secret_key_name(std::string_view key) {
    return secret_key_name(key);
}

bool has_token_prefix(std::string_view text) {
    return scan_token_prefixes(text, Fold::exact);
}

bool has_token_prefix_any_case(std::string_view text) {
    return scan_token_prefixes(text, Fold::ascii);
}

bool starts_with_token_prefix(std::string_view text) {
    return std::any_of(k_token_prefixes.begin(), k_token_prefixes.end(), [&](const auto& entry) {
        return text.starts_with(entry.prefix)
               && has_tail(text, entry.prefix.size(), entry.min_tail, entry.body);
    });
}

bool looks_like_secret(std::string_view text) {
    return secret_in(text, true);
}

bool looks_random(std::string_view value) {
    if (value.size() < k_random_min_length || value.size() > k_random_max_length
        || starts_with_digest_label(value))
        return false;
    if (!std::all_of(value.begin(), value.end(), [](char c) {
            return is_base64_char(c) || c == '=' || c == '.' || c == '~';
        }))
        return false;
    // Digests, commit ids and UUIDs are hex; base64 of plain text is judged by its text.
    if (std::all_of(value.begin(), value.end(), [](char c) { return is_hex_digit(c) || c == '-'; })
        || decoded_text(value))
        return false;
    std::array<std::size_t, 256> counts{};
    std::array<bool, 3> seen{};
    std::size_t letters_and_digits = 0;
    std::size_t runs = 0;
    std::size_t segment = 0;
    std::size_t longest = 0;
    auto previous = CharClass::other;
    for (const char c : value) {
        ++counts[static_cast<unsigned char>(c)];
        const auto kind = class_of(c);
        if (kind == CharClass::other) {
            previous = kind;
            segment = 0;
            continue;
        }
        seen[static_cast<std::size_t>(kind)] = true;
        ++letters_and_digits;
        longest = std::max(longest, ++segment);
        runs += kind != previous ? 1 : 0;
        previous = kind;
    }
    // Every class, and a long unbroken stretch: paths and dotted names break into short parts.
    if (!seen[0] || !seen[1] || !seen[2] || longest < k_random_min_segment)
        return false;
    // Words make long runs of one class (`MainActivity2Fragment`); random text switches often.
    if (static_cast<double>(letters_and_digits) > k_random_max_mean_run * static_cast<double>(runs))
        return false;
    double entropy = 0;
    const auto size = static_cast<double>(value.size());
    for (const auto count : counts)
        if (count > 0) {
            const double p = static_cast<double>(count) / size;
            entropy -= p * std::log2(p);
        }
    return entropy >= k_random_min_entropy;
}

bool looks_like_secret_any_case(std::string_view text) {
    // Any armour block (a reply has no business carrying a key or a certificate).
    return contains(text::ascii_lower(text), "-----begin") || has_token_prefix_any_case(text)
           || looks_like_secret(text);
}

ContentSecret content_secret(std::string_view content) {
    // A binary file holds no text to judge.
    if (content.find('\0') != std::string_view::npos)
        return ContentSecret::none;
    const std::string lower = text::ascii_lower(content);
    if ((contains(lower, "-----begin") && contains(lower, "private key"))
        || contains(lower, "putty-user-key-file-") || contains(lower, "private-lines:")
        || contains(content, "b3BlbnNzaC1rZXktdjE") || has_encoded_private_key(content))
        return ContentSecret::private_key;
    // Every resource attribute of a Terraform state is stored in plain text.
    if (contains(content, "\"terraform_version\"") && contains(content, "\"lineage\""))
        return ContentSecret::terraform_state;
    if (has_token_prefix(content) || has_jwt(content) || has_token_shape(content)
        || has_webhook_url(lower) || has_encoded_secret(content))
        return ContentSecret::token;
    if (has_secret_assignment(content, By::form))
        return ContentSecret::assigned_value;
    return ContentSecret::none;
}

std::string_view content_secret_reason(ContentSecret found) {
    switch (found) {
    case ContentSecret::private_key:
        return "content holds a private key";
    case ContentSecret::token:
        return "content holds a token";
    case ContentSecret::assigned_value:
        return "content holds a random-looking value assigned to a key";
    case ContentSecret::terraform_state:
        return "content is a Terraform state";
    case ContentSecret::none:
        break;
    }
    return {};
}

std::string shown_text(std::string_view text, const text::PathScreen& paths) {
    std::size_t end = 0;
    // A character is at most four bytes: a run of stray continuation bytes is no longer one.
    for (std::size_t n = 0; end < text.size() && n < k_shown_characters; ++n) {
        const std::size_t start = end++;
        while (end < text.size() && end - start < 4
               && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    const std::string_view cut = text.substr(0, end);
    // A hidden character inside a token must not part it from the test.
    if (looks_like_secret(cut) || looks_like_secret(text::printable_only(cut))
        || (end < text.size() && looks_like_secret(text)))
        return "[redacted]";
    // What is shown is judged too: a control character can hide an assignment that its `?`
    // makes plain. A bidi or format control would reorder or hide what the message says, so it
    // reads as its code point.
    std::string shown = text::visible_text(
        text::screen_local_paths(text::replace_control_characters(cut, "?"), paths));
    if (looks_like_secret(shown))
        return "[redacted]";
    return shown;
}

} // namespace zorvel::secrets
