// The hosted endpoint as the user typed it, the product credential kinds, and which
// credentials may go to the hosted service as bearer.
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace larkspan::desktop::cloud {

inline constexpr std::string_view k_session_token_prefix = "lq_sess_";
inline constexpr std::string_view k_api_token_prefix = "lq_live_";
inline constexpr std::string_view k_invite_token_prefix = "lq_join_";

// Trimmed, without trailing '/', parsing as an absolute URL (any scheme); the typed text,
// not the parser's form. "cloud endpoint is required" / "... is not a valid URL: {e}".
[[nodiscard]] zorvel::Result<std::string> normalize_cloud_endpoint(std::string_view endpoint);

// "session", "api" or "unknown" by the credential's first eight characters (case-sensitive).
[[nodiscard]] std::string_view desktop_cloud_access_token_kind(std::string_view credential);

// The trimmed credential when it is a session or API bearer; invite credentials and other
// forms are refused, a blank one with "cloud access or saved access profile is required to
// {operation}".
[[nodiscard]] zorvel::Result<std::string>
validate_desktop_cloud_access_token(std::string_view credential, std::string_view operation);

// The part of a token that is stored and shown: its first 16 characters, but never more
// than 8 of a token shorter than 64 characters, so a prefix never holds a whole token.
[[nodiscard]] std::string desktop_cloud_token_prefix(std::string_view token);

// Hosted calls go over https; plain http only to a loopback address. Refused before any
// request: "cloud endpoint must use https unless it is a loopback address".
[[nodiscard]] zorvel::Result<void> require_hosted_transport(std::string_view normalized_endpoint);

// The hosted endpoint's form: normalised as above, then held to the transport rule. Every
// form that takes an endpoint runs it before a token is resolved or anything is written; one
// a credential goes to runs `hosted_credential_endpoint`, which begins with it.
[[nodiscard]] zorvel::Result<std::string> checked_hosted_endpoint(std::string_view endpoint);

// The endpoint a credential goes to from this desktop, whether the daemon sends it on the
// desktop's behalf (a cloud token variable, named or its default) or the desktop sends a
// token typed into the page: `checked_hosted_endpoint`, then only one a person saved for the
// hosted service (its vouched cloud access; never the sync provider's storage endpoint) or a
// loopback one, by the workspace's one rule (`object_providers::check_daemon_bound_endpoint`). A
// page or a link naming the endpoint is not the person saving it: "cloud endpoint must be an
// endpoint saved in this workspace's settings or a loopback address".
[[nodiscard]] zorvel::Result<std::string>
hosted_credential_endpoint(const std::filesystem::path& root, std::string_view endpoint);

} // namespace larkspan::desktop::cloud
