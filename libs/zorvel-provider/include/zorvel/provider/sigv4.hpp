// AWS Signature Version 4 as a pure function: canonical request, string to sign,
// signing key and Authorization header, with no clock, network or global state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvel::provider {

struct SigV4Credentials {
    std::string access_key_id{};
    std::string secret_access_key{};
    std::optional<std::string> session_token{};
};

struct SigV4Request {
    std::string method{};
    // The path exactly as sent, already percent-encoded ("/bucket/a%20b").
    std::string canonical_uri{};
    // Query parameters, not encoded; they are encoded and sorted when signing.
    std::vector<std::pair<std::string, std::string>> query{};
    // Headers to sign (must include `host`); names in any case.
    std::vector<std::pair<std::string, std::string>> headers{};
    // Lower-case hex SHA-256 of the payload, or "UNSIGNED-PAYLOAD".
    std::string payload_sha256{};
};

struct SigV4Scope {
    std::string amz_date; // YYYYMMDD'T'HHMMSS'Z'
    std::string region{};
    std::string service{};
};

struct SigV4Signature {
    std::string canonical_request{};
    std::string string_to_sign{};
    std::string signed_headers{};
    std::string signature{};
    std::string authorization{};
};

[[nodiscard]] std::array<std::uint8_t, 32> sigv4_signing_key(std::string_view secret_access_key,
                                                             std::string_view date,
                                                             std::string_view region,
                                                             std::string_view service);

[[nodiscard]] SigV4Signature
sign_v4(const SigV4Request& request, const SigV4Credentials& credentials, const SigV4Scope& scope);

// Percent-encodes every byte but A-Z a-z 0-9 - _ . ~ (and "/" unless `encode_slash`).
[[nodiscard]] std::string sigv4_uri_encode(std::string_view value, bool encode_slash);

// The amz date of a Unix time in seconds.
[[nodiscard]] std::string sigv4_amz_date(std::int64_t unix_seconds);

} // namespace zorvel::provider
