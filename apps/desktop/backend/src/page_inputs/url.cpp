/*
 * Parses URLs with libcurl's URL API and encodes or decodes their parts. `parse_absolute_url`
 * reports what a URL contains and leaves it to callers to decide what is allowed. Path segments
 * and form data have separate encoders because they treat a space, `~` and `*` differently, and
 * `form_decode_pairs` reads the form style back.
 */
#include <zorvel/support/text.hpp>

#include <curl/curl.h>

#include <memory>

#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/page_inputs/url.hpp>

namespace larkspan::desktop::cloud {

namespace {

using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Returns an empty string for a part the URL lacks, so absent and empty look alike here. libcurl
// allocates the value, so it is copied and then released with `curl_free`, which accepts null.
std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(url, which, &value, flags) == CURLUE_OK && value != nullptr)
        out = value;
    curl_free(value);
    return out;
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
           || c == '.' || c == '_' || c == '~';
}

} // namespace

std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text) {
    Handle url(curl_url(), &curl_url_cleanup);
    if (!url)
        return std::unexpected(std::string("out of memory"));
    const std::string owned(text);
    // The flag admits schemes libcurl cannot transfer, so callers must test `scheme` themselves.
    // No default scheme is requested, so text without one fails, which is what makes the result
    // absolute.
    const CURLUcode code =
        curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(code)));
    ParsedUrl parsed;
    parsed.scheme = part(url.get(), CURLUPART_SCHEME);
    parsed.user = part(url.get(), CURLUPART_USER);
    char* password = nullptr;
    // Read without `part` because the return code tells whether a password is present at all.
    parsed.has_password = curl_url_get(url.get(), CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
    if (password != nullptr)
        parsed.password = password;
    curl_free(password);
    parsed.host = part(url.get(), CURLUPART_HOST);
    parsed.path = part(url.get(), CURLUPART_PATH);
    // Query and fragment are located in the raw text, so a bare trailing `?` or `#` counts as
    // present. The query search stops at the `#`, since a `?` after it belongs to the fragment.
    const auto hash = owned.find('#');
    parsed.has_fragment = hash != std::string::npos;
    const auto question = owned.substr(0, hash).find('?');
    parsed.has_query = question != std::string::npos;
    // In `a?x=1#f` the `?` is at 1 and the `#` at 5, so 3 characters are taken: `x=1`.
    if (parsed.has_query)
        parsed.query = owned.substr(
            question + 1, hash == std::string::npos ? std::string::npos : hash - question - 1);
    return parsed;
}

// Takes one segment at a time: a `/` inside it becomes `%2F` and cannot split the path. A space
// becomes `%20`.
std::string encode_path_segment(std::string_view segment) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : segment) {
        // The unsigned type matters: a negative `char` shifted right would give a negative index
        // into `k_hex`.
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(k_hex[byte >> 4]);
            out.push_back(k_hex[byte & 0x0F]);
        }
    }
    return out;
}

// Follows the form rules: a space becomes `+`, `*` stays and `~` is escaped, so `a b~*` becomes
// `a+b%7E*`.
std::string form_encode(std::string_view text) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ' ') {
            out.push_back('+');
        } else if (unreserved(byte) && c != '~') {
            out.push_back(c);
        } else if (c == '*') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(k_hex[byte >> 4]);
            out.push_back(k_hex[byte & 0x0F]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_decode_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // The last piece ends at `size()`, which sets `start` one past it and ends the loop. An empty
    // query runs once and adds nothing.
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            // Splitting comes before decoding, so an escaped `&` or `=` stays inside its name or
            // value. Only the first `=` splits: `k=a=b` gives the value `a=b`, and `k` alone gives
            // an empty one. Repeated names are kept in order.
            const auto eq = piece.find('=');
            pairs.emplace_back(
                zorvel::text::percent_decode(piece.substr(0, eq), zorvel::text::PlusSign::space),
                eq == std::string_view::npos
                    ? std::string()
                    : zorvel::text::percent_decode(piece.substr(eq + 1),
                                                   zorvel::text::PlusSign::space));
        }
        start = end + 1;
    }
    return pairs;
}

bool is_loopback_http(std::string_view url) {
    return daemon_transport::is_loopback_http_url(url);
}

} // namespace larkspan::desktop::cloud
