#include <zorvel/provider/sigv4.hpp>
#include <zorvel/support/digest.hpp>

#include <algorithm>
#include <ctime>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace zorvel::provider {

namespace {

std::array<std::uint8_t, 32> hmac(std::span<const std::uint8_t> key, std::string_view data) {
    std::array<std::uint8_t, 32> out{};
    unsigned int length = 0;
    HMAC(EVP_sha256(),
         key.data(),
         static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()),
         data.size(),
         out.data(),
         &length);
    return out;
}

std::string lower(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Trims and collapses runs of spaces, as canonical header values require.
std::string canonical_header_value(std::string_view value) {
    std::string out;
    bool space = false;
    for (const char c : value) {
        if (c == ' ' || c == '\t') {
            space = true;
            continue;
        }
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

} // namespace

std::string sigv4_uri_encode(std::string_view value, bool encode_slash) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                                || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'
                                || c == '~';
        if (unreserved || (c == '/' && !encode_slash)) {
            out += ch;
        } else {
            out += '%';
            out += k_hex[c >> 4];
            out += k_hex[c & 0x0F];
        }
    }
    return out;
}

std::string sigv4_amz_date(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
    return buffer;
}

std::array<std::uint8_t, 32> sigv4_signing_key(std::string_view secret_access_key,
                                               std::string_view date,
                                               std::string_view region,
                                               std::string_view service) {
    const std::string initial = "AWS4" + std::string(secret_access_key);
    const auto k_date =
        hmac({reinterpret_cast<const std::uint8_t*>(initial.data()), initial.size()}, date);
    const auto k_region = hmac(k_date, region);
    const auto k_service = hmac(k_region, service);
    return hmac(k_service, "aws4_request");
}

SigV4Signature
sign_v4(const SigV4Request& request, const SigV4Credentials& credentials, const SigV4Scope& scope) {
    std::vector<std::pair<std::string, std::string>> query;
    for (const auto& [key, value] : request.query)
        query.emplace_back(sigv4_uri_encode(key, true), sigv4_uri_encode(value, true));
    std::sort(query.begin(), query.end());
    std::string canonical_query;
    for (const auto& [key, value] : query) {
        if (!canonical_query.empty())
            canonical_query += '&';
        canonical_query += key + "=" + value;
    }

    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : request.headers)
        headers.emplace_back(lower(name), canonical_header_value(value));
    std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) {
        return a.first < b.first;
    });
    std::string canonical_headers;
    std::string signed_headers;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // Repeated names join their values with commas.
        if (i > 0 && headers[i].first == headers[i - 1].first) {
            canonical_headers.pop_back();
            canonical_headers += "," + headers[i].second + "\n";
            continue;
        }
        canonical_headers += headers[i].first + ":" + headers[i].second + "\n";
        if (!signed_headers.empty())
            signed_headers += ';';
        signed_headers += headers[i].first;
    }

    SigV4Signature out;
    out.signed_headers = signed_headers;
    out.canonical_request = request.method + "\n" + request.canonical_uri + "\n" + canonical_query
                            + "\n" + canonical_headers + "\n" + signed_headers + "\n"
                            + request.payload_sha256;
    const std::string date = scope.amz_date.substr(0, 8);
    const std::string credential_scope =
        date + "/" + scope.region + "/" + scope.service + "/aws4_request";
    out.string_to_sign = "AWS4-HMAC-SHA256\n" + scope.amz_date + "\n" + credential_scope + "\n"
                         + sha256_hex(out.canonical_request);
    const auto key =
        sigv4_signing_key(credentials.secret_access_key, date, scope.region, scope.service);
    out.signature = hex_encode(hmac(key, out.string_to_sign));
    out.authorization = "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/"
                        + credential_scope + ", SignedHeaders=" + signed_headers
                        + ", Signature=" + out.signature;
    return out;
}

} // namespace zorvel::provider
