// The desktop's client of the hosted service: the URL of each call, one blocking request
// with a client of its own (10-second limit, no redirects, https except loopback), and the
// choice of bearer credential between a typed token and a saved access profile.
//
// A feature calls it as:
//   ZORVEL_TRY_ASSIGN(auto url, hosted_path_url(endpoint, {"v1", "auth", "orgs", "list"},
//                                               HostedQuery::keep, texts));
//   ZORVEL_TRY_ASSIGN(auto body, hosted_request(texts, HostedMethod::post, url, token, json));
// and then reads `body` into its reply record.
#pragma once

#include <zorvel/error.hpp>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan::desktop::cloud {

enum class HostedMethod { get, post };
enum class HostedQuery { keep, remove };

// The wording of one call's failures.
struct HostedCallTexts {
    std::string_view what;   // "{what} request failed: {e}", "{what} failed with status {s}",
                             // "{what} response was not valid metadata JSON: {e}"
    std::string_view client; // "desktop {client} HTTP client could not be created: {e}"
    std::string_view base;   // "cloud endpoint cannot be used as {base} base URL"
    std::string_view transport = {}; // "{transport}: {e}" in place of "{what} request failed: {e}"
};

inline constexpr std::chrono::milliseconds k_hosted_request_limit{10000};
inline constexpr std::size_t k_hosted_max_reply_bytes = 8 * 1024 * 1024;

// The normalised endpoint with each segment appended (percent-encoded as one segment)
// after its own path; its query kept or removed, its fragment dropped.
[[nodiscard]] zorvel::Result<std::string>
hosted_path_url(std::string_view endpoint,
                std::initializer_list<std::string_view> segments,
                HostedQuery query,
                const HostedCallTexts& texts);

// Sends one request and returns the reply body of a 2xx answer. Refuses, before anything is
// sent, a URL that is not https or loopback http, and a bearer holding control characters.
[[nodiscard]] zorvel::Result<std::string>
hosted_request(const HostedCallTexts& texts,
               HostedMethod method,
               const std::string& url,
               const std::optional<std::string>& bearer,
               const std::optional<std::string>& json_body);

// The reply's parse failure in the call's words.
// What the hosted service said of a failure (the "error" text of its JSON reply), screened as a
// message may quote outside text (cut, controls, local paths,
// `[redacted]` when secret-looking); none when it said nothing usable.
[[nodiscard]] std::optional<std::string> hosted_error_said(const std::string& body);

[[nodiscard]] zorvel::ZorvelError hosted_parse_error(const HostedCallTexts& texts,
                                                     const zorvel::ZorvelError& cause);

// The bearer for one request: a non-blank `access_token` (validated), else the keychain
// token of the saved profile `access_profile_id` (same endpoint, same org when both have
// one, not expired), else "cloud access or saved access profile is required to {operation}".
[[nodiscard]] zorvel::Result<std::string>
resolve_desktop_cloud_access_token(const std::filesystem::path& root,
                                   const std::string& endpoint,
                                   const std::optional<std::string>& org_id,
                                   const std::optional<std::string>& access_token,
                                   const std::optional<std::string>& access_profile_id,
                                   std::string_view operation);

// True when a call with these two fields takes its credential from the saved profile.
[[nodiscard]] bool
desktop_cloud_access_is_profile_backed(const std::optional<std::string>& access_token,
                                       const std::optional<std::string>& access_profile_id);

} // namespace larkspan::desktop::cloud
