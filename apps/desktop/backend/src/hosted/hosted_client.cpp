
/*
 * Builds addresses for the hosted service, sends requests to it through libcurl and finds the
 * bearer token for a call. The token is either the one the caller gives or the one a saved profile
 * points to in the keychain. Input the caller can correct is refused as an invalid command, while
 * a failure of the service, the transport or the keychain read becomes a peer error. Replies are
 * limited in size, and text from outside is screened before it enters an error message.
 */
#include <zorvel/daemon/client.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/visible_text.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include <larkspan/desktop/hosted/access_profiles.hpp>
#include <larkspan/desktop/hosted/hosted_client.hpp>
#include <larkspan/desktop/hosted/hosted_forms.hpp>
#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/page_inputs/url.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/text_format.hpp>
#include <larkspan/desktop/support/transport_text.hpp>

namespace larkspan::desktop::cloud {

using detail::format_text;
using zorvel::ZorvelError;

namespace {

std::unexpected<ZorvelError> hosted_client_refuse(std::string text) {
    return zorvel::fail(ZorvelError::invalid_command(std::move(text)));
}

// The hosted service could not be reached or answered with a failure, or this machine (its
// memory, its keychain) failed the call: never the caller's input.
std::unexpected<ZorvelError> peer_failure(std::string text) {
    return zorvel::fail(ZorvelError::peer(std::move(text)));
}

struct Collected {
    std::string body;
    bool too_large = false;
};

// The write callback for libcurl, which may call it many times for one reply. Returning fewer
// bytes than were offered makes libcurl abort the transfer, and too_large records that the limit
// was the cause. With a limit of 100 and 90 bytes held, a chunk of 10 is taken and one of 20 is
// refused whole.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* out = static_cast<Collected*>(user);
    if (out->body.size() + size * count > k_hosted_max_reply_bytes) {
        out->too_large = true;
        return 0;
    }
    out->body.append(data, size * count);
    return size * count;
}

// Owns the header list. libcurl keeps the pointer and does not copy the lines, so this object must
// live until the request has been performed.
struct CurlList {
    curl_slist* list = nullptr;

    ~CurlList() { curl_slist_free_all(list); }

    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

} // namespace

// Appends path segments to the endpoint. An endpoint ending in "/base/?a=1#x" with the segments
// "v1" and "orgs" gives "/base/v1/orgs", and with HostedQuery::keep "/base/v1/orgs?a=1". The
// fragment is dropped in both cases.
zorvel::Result<std::string> hosted_path_url(std::string_view endpoint,
                                            std::initializer_list<std::string_view> segments,
                                            HostedQuery query,
                                            const HostedCallTexts& texts) {
    const auto parsed = parse_absolute_url(endpoint);
    if (!parsed)
        return hosted_client_refuse(
            format_text("cloud endpoint is not a valid URL: {}", parsed.error()));
    if (parsed->host.empty() && parsed->scheme != "file")
        return hosted_client_refuse(
            format_text("cloud endpoint cannot be used as {} base URL", texts.base));
    std::string text(endpoint);
    // The fragment goes first, because a question mark after the hash belongs to the fragment and
    // must not be taken for a query.
    text = text.substr(0, text.find('#'));
    std::string kept_query;
    if (const auto q = text.find('?'); q != std::string::npos) {
        kept_query = text.substr(q);
        text.resize(q);
    }
    // Without this, an endpoint with a trailing slash would get a double slash before the first
    // segment.
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    // Segments are encoded one by one, with the slash between them added here.
    for (const auto segment : segments)
        text += "/" + encode_path_segment(segment);
    if (query == HostedQuery::keep)
        text += kept_query;
    return text;
}

// Returns the string under "error" in a JSON object, made fit to show. Nothing comes back for a
// body that does not parse, another JSON type, a missing or non-string "error", or a blank one;
// the caller then reports the status alone.
std::optional<std::string> hosted_error_said(const std::string& body) {
    // Only the service's own structured words: a raw body (an HTML page, a proxy's text) is
    // never quoted.
    const auto parsed = zorvel::json::parse(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto it = parsed->find("error");
    if (it == parsed->end() || !it->is_string())
        return std::nullopt;
    const std::string& said = it->get_ref<const std::string&>();
    if (zorvel::text::is_blank(said))
        return std::nullopt;
    // Shown as the page shows outside text, a hidden character as its code point; with every
    // hidden character taken out, a value it parted is still seen by the secret test.
    const std::string_view trimmed = zorvel::text::trim(said);
    if (zorvel::secrets::looks_like_secret(zorvel::text::printable_only(trimmed)))
        return std::string("[redacted]");
    return zorvel::secrets::shown_text(zorvel::text::visible_text(trimmed));
}

// A reply that cannot be read is the service's failure and not the caller's, hence a peer error.
zorvel::ZorvelError hosted_parse_error(const HostedCallTexts& texts, const ZorvelError& cause) {
    return ZorvelError::peer(
        format_text("{} response was not valid metadata JSON: {}", texts.what, cause.text()));
}

// Sends one request and returns the body of a 2xx reply. Any other outcome is an error, so a
// caller can go straight to parsing.
zorvel::Result<std::string> hosted_request(const HostedCallTexts& texts,
                                           HostedMethod method,
                                           const std::string& url,
                                           const std::optional<std::string>& bearer,
                                           const std::optional<std::string>& json_body) {
    // Comes before anything else, so a URL with a refused transport gets no connection and no
    // bearer.
    ZORVEL_TRY(require_hosted_transport(url));
    // A line break in the bearer would end the header line and let the rest be sent as a header of
    // its own.
    if (bearer && zorvel::text::has_control_character(*bearer))
        return hosted_client_refuse("cloud bearer must not hold control characters");

    static std::once_flag init;
    // libcurl's global setup has to be done before handles are used. call_once also makes a second
    // thread wait until the first has finished it.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return peer_failure(format_text(
            "desktop {} HTTP client could not be created: out of memory", texts.client));
    CURL* h = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Collected reply;
    CurlList headers;
    headers.add("Accept: application/json");
    if (bearer)
        headers.add("Authorization: Bearer " + *bearer);
    if (method == HostedMethod::post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // Without a JSON body the POST still sends an explicit length of zero and no content type.
        const std::string& body = json_body ? *json_body : std::string();
        if (json_body)
            headers.add("Content-Type: application/json");
        // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once. The
        // copy is needed because body ends with this block, before the request is performed.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Set after the last header has been added, since the list pointer is null until the first
    // one.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed, so the bearer is not carried to another address. A 3xx reply
    // fails the status check below.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // The star matches every host, so a request to this machine bypasses a proxy set in the
    // environment.
    if (is_loopback_http(url))
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Keeps libcurl from using signals for its timeouts, which is needed when requests run on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(k_hosted_request_limit.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A 2xx reply cut off by the size limit also ends with a libcurl error. It is let through here
    // so that the check further down can name the limit instead of a write failure.
    if (code != CURLE_OK && !(reply.too_large && status >= 200 && status <= 299)) {
        const std::string description = transport_failure_text("the hosted service", url, code, h);
        const std::string sending = texts.transport.empty()
                                        ? format_text("{} request failed", texts.what)
                                        : std::string(texts.transport);
        return peer_failure(format_text("{}: {}", sending, redact_error_text(description)));
    }
    if (status < 200 || status > 299) {
        const auto reason = zorvel::daemon::http_reason_phrase(status);
        std::string text =
            format_text("{} failed with status {} {}",
                        texts.what,
                        status,
                        reason.empty() ? std::string_view("<unknown status code>") : reason);
        // The service's own words say more than the status ("invite revoked").
        if (const auto said = hosted_error_said(reply.body))
            text += format_text(": the hosted service said \"{}\"", *said);
        return peer_failure(std::move(text));
    }
    if (reply.too_large)
        return peer_failure(
            format_text("{} response was not valid metadata JSON: reply is larger than {} bytes",
                        texts.what,
                        k_hosted_max_reply_bytes));
    return std::move(reply.body);
}

// A token given directly wins, so with both present the answer is false. Blank values count as
// absent, as they do in resolve_desktop_cloud_access_token.
bool desktop_cloud_access_is_profile_backed(const std::optional<std::string>& access_token,
                                            const std::optional<std::string>& access_profile_id) {
    return !non_empty_owned(access_token) && non_empty_owned(access_profile_id).has_value();
}

zorvel::Result<std::string>
resolve_desktop_cloud_access_token(const std::filesystem::path& root,
                                   const std::string& endpoint,
                                   const std::optional<std::string>& org_id,
                                   const std::optional<std::string>& access_token,
                                   const std::optional<std::string>& access_profile_id,
                                   std::string_view operation) {
    // With a token given directly, neither the store nor the keychain is read, even if a profile
    // id came along.
    if (const auto token = non_empty_owned(access_token))
        return validate_desktop_cloud_access_token(*token, operation);
    const auto profile_id = non_empty_owned(access_profile_id);
    if (!profile_id)
        return hosted_client_refuse(
            format_text("cloud access or saved access profile is required to {}", operation));
    ZORVEL_TRY_ASSIGN(const auto store, load_desktop_cloud_access_profile_store(root));
    const auto it = std::find_if(store.profiles.begin(), store.profiles.end(), [&](const auto& p) {
        return p.profile_id == *profile_id;
    });
    if (it == store.profiles.end())
        return hosted_client_refuse("saved cloud access profile was not found");
    // Compared as exact text, so the endpoint must be in the form it was saved in. This keeps a
    // saved token from going to a service it was not saved for.
    if (it->endpoint != endpoint)
        return hosted_client_refuse("saved cloud access profile belongs to a different endpoint");
    // Orgs are compared only when both sides name one; a profile or a call without an org passes.
    if (it->org_id && org_id && *it->org_id != *org_id)
        return hosted_client_refuse("saved cloud access profile belongs to a different org");
    // The expiry is checked before the keychain is opened, so an expired profile does not cause
    // its token to be read.
    ZORVEL_TRY(validate_desktop_cloud_access_profile_is_active(it->expires_at));
    ZORVEL_TRY_ASSIGN(const auto entry, desktop_cloud_access_keychain_entry(*profile_id));
    const auto secret = entry.get_password();
    if (!secret)
        return peer_failure("desktop keychain could not read saved cloud access");
    // The stored token passes the same validation as one given directly, because the keychain
    // entry may have changed since it was saved.
    return validate_desktop_cloud_access_token(*secret, operation);
}

} // namespace larkspan::desktop::cloud
