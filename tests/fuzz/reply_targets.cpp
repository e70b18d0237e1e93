// Replies of peers the programs read: the local daemon's job rows as the MCP server
// rebuilds them, the error body of an S3-compatible server, and any reply or text the last
// screen walks on its way out.
#include "daemon_jobs.hpp"
#include "fuzz_targets.hpp"

#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/provider/s3_client.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/reply_screen.hpp>
#include <zorvel/support/secret_text.hpp>

#include <string>
#include <string_view>
#include <vector>

#include <larkspan/mcp/daemon_client.hpp>
#include <larkspan/mcp/daemon_screening.hpp>

namespace larkspan::fuzz {

using zorvel::json::Json;

int daemon_reply(const std::uint8_t* data, std::size_t size) {
    using namespace mcp::daemon;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)reply_text_looks_secret(text);
    (void)reply_text_is_sensitive(text);
    // The one reply screen reads every text and name of whatever the daemon sent, as the
    // server screens it (paths outside the root) and as the desktop does (paths kept).
    const zorvel::daemon::ReplyScreen agent{.root = "/ws", .controls = ReplyControls::drop};
    (void)zorvel::daemon::screen_reply_text(text, agent);
    auto reply = zorvel::json::parse(text);
    if (!reply)
        return 0;
    for (const auto& screen : {agent, zorvel::daemon::ReplyScreen{}}) {
        Json screened = *reply;
        const auto findings = zorvel::daemon::screen_daemon_reply(screened, screen);
        // A screened reply never grows past the bound of what could be read.
        if (findings
            && zorvel::json::dump_compact(screened).size()
                   > 2 * zorvel::daemon::k_max_daemon_reply_bytes)
            property_broken("a screened daemon reply grew past its bound");
    }
    for (const JobFamily family : {JobFamily::provider_hydration, JobFamily::remote_command}) {
        for (const bool auth_used : {false, true}) {
            (void)job_result(family, *reply, auth_used);
            (void)job_list_result(family, *reply, 50, auth_used);
        }
    }
    return 0;
}

namespace {

// The model the screen is held to, of this target's own and far smaller than the screen's
// secret test: forms that are a credential wherever they stand. Each finding is the
// credential's text, which must not be shown after the screen.
bool token_char(char c, std::string_view extra) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || extra.find(c) != std::string_view::npos;
}

std::vector<std::string> model_secrets(std::string_view text) {
    struct Prefix {
        std::string_view prefix;
        std::size_t at_least; // characters of the body
        std::string_view extra;
        bool upper_digits_only = false;
    };
    static constexpr Prefix k_prefixes[] = {
        {"ghp_", 30, ""},           {"gho_", 30, ""},      {"ghs_", 30, ""},
        {"github_pat_", 30, "_"},   {"glpat-", 20, "_-"},  {"sk_live_", 20, ""},
        {"AKIA", 16, "", true},     {"xoxb-", 20, "-"},    {"xoxp-", 20, "-"},
    };
    std::vector<std::string> found;
    for (const auto& p : k_prefixes) {
        for (auto at = text.find(p.prefix); at != std::string_view::npos;
             at = text.find(p.prefix, at + 1)) {
            // A prefix inside a longer word is not one.
            if (at > 0 && token_char(text[at - 1], "_-"))
                continue;
            std::size_t end = at + p.prefix.size();
            while (end < text.size() && token_char(text[end], p.extra)
                   && (!p.upper_digits_only || (text[end] < 'a' || text[end] > 'z')))
                ++end;
            if (end - at - p.prefix.size() >= p.at_least)
                found.emplace_back(text.substr(at, end - at));
        }
    }
    for (auto at = text.find("-----BEGIN "); at != std::string_view::npos;
         at = text.find("-----BEGIN ", at + 1)) {
        const auto close = text.find("-----", at + 11);
        if (close != std::string_view::npos
            && text.substr(at, close - at).ends_with("PRIVATE KEY"))
            found.emplace_back(text.substr(at, close + 5 - at));
    }
    return found;
}

void check_not_shown(std::string_view raw, std::string_view shown, const char* what) {
    for (const auto& secret : model_secrets(raw))
        if (shown.find(secret) != std::string_view::npos)
            property_broken(what);
}

// Member names that hold a secret's value in any reply (the model's, spelled in any case,
// `-` and `_` ignored); after the screen none keeps a string other than `[redacted]`.
bool model_secret_name(std::string_view key) {
    std::string folded;
    for (const char c : key)
        if (c != '-' && c != '_')
            folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const std::string_view name :
         {"password", "passwd", "passphrase", "secret", "clientsecret", "accesstoken",
          "refreshtoken", "apikey", "privatekey"})
        if (folded == name)
            return true;
    return false;
}

template <class J>
void check_screened(const J& value) {
    if (value.is_array()) {
        for (const auto& item : value)
            check_screened(item);
        return;
    }
    if (value.is_string()) {
        const auto& text = value.template get_ref<const std::string&>();
        if (!model_secrets(text).empty())
            property_broken("a reply string kept a credential");
        return;
    }
    if (!value.is_object())
        return;
    for (const auto& item : value.items()) {
        const auto& member = item.value();
        if (model_secret_name(item.key()) && member.is_string()
            && !member.template get_ref<const std::string&>().empty()
            && member.template get_ref<const std::string&>() != zorvel::secrets::k_redacted)
            property_broken("a secret member kept its value");
        check_screened(member);
    }
}

} // namespace

int reply_screen(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto paths = zorvel::secrets::workspace_reply_paths("/ws");
    (void)zorvel::secrets::looks_like_secret(text);
    (void)zorvel::secrets::looks_like_secret_any_case(text);
    check_not_shown(text, zorvel::secrets::shown_text(text, paths), "a credential was shown");
    check_not_shown(text, zorvel::secrets::screened_text(text, paths),
                    "a credential passed the text screen");
    if (auto reply = zorvel::json::parse(text)) {
        (void)zorvel::secrets::screen_reply_value(*reply, paths);
        check_screened(*reply);
    }
    if (auto ordered = zorvel::json::parse_ordered(text)) {
        (void)zorvel::secrets::screen_reply_value(*ordered, nullptr);
        check_screened(*ordered);
    }
    return 0;
}

// The first two bytes give the HTTP status, the rest is the body.
int s3_error_reply(const std::uint8_t* data, std::size_t size) {
    const long status = size >= 2 ? (data[0] << 8 | data[1]) % 1000 : 500;
    const std::string_view body =
        size >= 2 ? std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2)
                  : std::string_view{};
    (void)zorvel::provider::describe_s3_error_reply(status, body);
    return 0;
}

} // namespace larkspan::fuzz
