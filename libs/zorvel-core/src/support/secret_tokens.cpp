// The token-prefix table and its one-pass scan, and the token forms no prefix marks.
#include "secret_text_detail.hpp"

#include <zorvel/support/secret_text.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zorvel::secrets {

namespace {

using detail::at_token_start;
using detail::find_anchored;
using detail::fold_ascii;
using detail::has_tail;
using detail::is_ascii_alnum;
using detail::is_hex_digit;
using detail::is_token_char;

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
    {"npm_", 36, TokenBody::alnum},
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

// Which first two bytes start a prefix of the table (folded for `Fold::ascii`): one look-up
// passes over almost every token start of a long text.
struct PairBits {
    std::array<std::uint64_t, 1024> bits{};

    [[nodiscard]] constexpr bool has(char first, char second) const {
        const auto at = static_cast<std::size_t>(static_cast<unsigned char>(first)) * 256
                        + static_cast<unsigned char>(second);
        return ((bits[at / 64] >> (at % 64)) & 1U) != 0;
    }
};

constexpr PairBits make_pair_bits(Fold fold) {
    PairBits out{};
    for (const auto& entry : k_token_prefixes) {
        const char first = fold == Fold::ascii ? fold_ascii(entry.prefix[0]) : entry.prefix[0];
        const char second = fold == Fold::ascii ? fold_ascii(entry.prefix[1]) : entry.prefix[1];
        const auto at = static_cast<std::size_t>(static_cast<unsigned char>(first)) * 256
                        + static_cast<unsigned char>(second);
        out.bits[at / 64] |= std::uint64_t{1} << (at % 64);
    }
    return out;
}

constexpr PairBits k_exact_pairs = make_pair_bits(Fold::exact);
constexpr PairBits k_folded_pairs = make_pair_bits(Fold::ascii);

const PrefixBuckets& prefix_buckets(Fold fold) {
    static_assert(std::all_of(k_token_prefixes.begin(), k_token_prefixes.end(), [](const auto& e) {
        return e.prefix.size() >= 2;
    }));
    return fold == Fold::ascii ? k_folded_buckets : k_exact_buckets;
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

// Whether a token found in a file is plainly code rather than a key: a documented example
// (`AKIAIOSFODNN7EXAMPLE`) or a name made of words (`sk-learning-rate`).
bool code_token(std::string_view text, std::size_t pos) {
    auto end = pos;
    while (end < text.size() && (is_token_char(text[end]) || text[end] == '.'))
        ++end;
    return detail::plainly_code(text.substr(pos, end - pos));
}

bool scan_token_prefixes(std::string_view text, Fold fold, bool content = false) {
    const PrefixBuckets& buckets = prefix_buckets(fold);
    // Only the first byte of each run of letters and digits starts a token, so the rest of
    // a run is passed over in one tight loop.
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (pos > 0 && is_ascii_alnum(text[pos - 1])) {
            while (pos < text.size() && is_ascii_alnum(text[pos]))
                ++pos;
            continue;
        }
        if (pos + 1 >= text.size())
            continue;
        const char first = fold == Fold::ascii ? fold_ascii(text[pos]) : text[pos];
        // Every prefix is at least two bytes long: the first two rule out most places.
        const char second = fold == Fold::ascii ? fold_ascii(text[pos + 1]) : text[pos + 1];
        if (!(fold == Fold::ascii ? k_folded_pairs : k_exact_pairs).has(first, second))
            continue;
        const auto bucket = buckets.of(first);
        for (const std::uint8_t i : bucket) {
            const char want = k_token_prefixes[i].prefix[1];
            if ((fold == Fold::ascii ? fold_ascii(want) : want) == second
                && prefix_at(text, pos, k_token_prefixes[i], fold)
                && !(content && code_token(text, pos)))
                return true;
        }
    }
    return false;
}

bool is_jwt_char(char c) {
    return is_token_char(c) || c == '.';
}

// Base64url of `{"`, the start of every JSON Web Token.
constexpr std::string_view k_jwt_prefix = "eyJ";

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

} // namespace

namespace detail {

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

// Token shapes that no prefix marks.
bool has_token_shape(std::string_view text) {
    return has_azure_client_secret(text) || has_discord_token(text) || has_telegram_token(text);
}

} // namespace detail

std::span<const TokenPrefix> token_prefixes() {
    return k_token_prefixes;
}

bool has_token_prefix(std::string_view text) {
    return scan_token_prefixes(text, Fold::exact);
}

namespace detail {

bool has_token_prefix_in_content(std::string_view text) {
    return scan_token_prefixes(text, Fold::exact, true);
}

} // namespace detail

bool has_token_prefix_any_case(std::string_view text) {
    return scan_token_prefixes(text, Fold::ascii);
}

bool starts_with_token_prefix(std::string_view text) {
    return std::any_of(k_token_prefixes.begin(), k_token_prefixes.end(), [&](const auto& entry) {
        return text.starts_with(entry.prefix)
               && has_tail(text, entry.prefix.size(), entry.min_tail, entry.body);
    });
}

} // namespace zorvel::secrets
