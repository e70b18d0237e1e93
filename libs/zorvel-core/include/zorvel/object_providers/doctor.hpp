// The provider configuration doctor: diagnoses S3-compatible provider settings without
// contacting the provider or reading a credential value, and the provider object-key rule.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::object_providers {

enum class ProviderKind { s3, r2, minio, custom };

inline constexpr std::string_view k_r2_account_host_suffix = ".r2.cloudflarestorage.com";

struct ObjectProviderSettings {
    std::string provider{};
    std::string bucket{};
    std::string access_key_env{};
    std::string secret_key_env{};
    std::optional<std::string> endpoint{};
    std::optional<std::string> region{};
    std::optional<std::string> session_token_env{};
    bool force_path_style = false;
    bool operator==(const ObjectProviderSettings&) const = default;
};

struct ObjectProviderIssue {
    std::string severity{};
    std::string code{};
    std::string message{};
    bool operator==(const ObjectProviderIssue&) const = default;
};

struct ObjectProviderCredentialEnvReport {
    std::string access_key_env{};
    bool access_key_present = false;
    std::string secret_key_env{};
    bool secret_key_present = false;
    std::optional<std::string> session_token_env{};
    std::optional<bool> session_token_present{};
    bool secret_values_returned = false;
    bool operator==(const ObjectProviderCredentialEnvReport&) const = default;
};

struct ObjectProviderDoctorReport {
    std::string provider{};
    std::string provider_kind{};
    std::string bucket{};
    std::optional<std::string> endpoint{};
    std::optional<std::string> region{};
    bool force_path_style = false;
    ObjectProviderCredentialEnvReport credential_env{};
    bool ready = false;
    std::uint64_t issue_count = 0;
    std::uint64_t warning_count = 0;
    std::vector<ObjectProviderIssue> issues{};
    std::vector<std::string> next_actions{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const ObjectProviderDoctorReport&) const = default;
};

// The endpoint as reports show it: credentials in its userinfo read `***`.
[[nodiscard]] std::optional<std::string> shown_endpoint(const std::optional<std::string>& endpoint);

[[nodiscard]] ProviderKind parse_provider_kind(std::string_view text);
[[nodiscard]] std::string_view provider_kind_name(ProviderKind kind);

[[nodiscard]] ObjectProviderIssue error(std::string code, std::string message);
[[nodiscard]] ObjectProviderIssue warning(std::string code, std::string message);

// Never fails: every finding is an issue. Reads the process environment only to tell
// whether the named credential variables are set.
[[nodiscard]] ObjectProviderDoctorReport
object_provider_doctor(const ObjectProviderSettings& settings);

[[nodiscard]] std::vector<std::string>
next_actions_for_issues(const std::vector<ObjectProviderIssue>& issues);

inline constexpr std::string_view k_bucket_name_rule =
    "bucket must be 3 to 63 lower-case letters, digits, `.` or `-`, starting and ending with a "
    "letter or digit, and not an IP address";

// Credentials are never sent in the clear.
inline constexpr std::string_view k_credential_endpoint_rule =
    "must be an https URL (http only on a loopback address)";

// The S3 bucket naming rule, so a bucket can only ever name a bucket (never a host, port,
// user or query of a URL it is put into); fails with `k_bucket_name_rule`.
[[nodiscard]] Result<void> validate_s3_bucket_name(std::string_view bucket);

// The host an `http://` or `https://` endpoint names (lower-case, IPv6 without brackets),
// parsed by its authority; absent when there is none.
[[nodiscard]] std::optional<std::string> endpoint_host(std::string_view endpoint);

// A relative key of at most 2048 bytes without ".." segments or control characters.
[[nodiscard]] Result<void> validate_provider_object_key(std::string_view key);

[[nodiscard]] json::OrderedJson to_json(const ObjectProviderIssue& issue);
[[nodiscard]] json::OrderedJson to_json(const ObjectProviderCredentialEnvReport& report);
[[nodiscard]] json::OrderedJson to_json(const ObjectProviderDoctorReport& report);

} // namespace zorvel::object_providers
