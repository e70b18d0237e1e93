// From provider options to a configured S3 client: the doctor must find the configuration
// ready, credentials come from the named environment variables, and the region is settled.
#pragma once

#include <zorvel/object_providers/doctor.hpp>
#include <zorvel/provider/error.hpp>
#include <zorvel/provider/s3_client.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::provider {

struct ProviderMultipartRunOptions {
    std::string provider{};
    std::string bucket{};
    std::string object_key{};
    std::string access_key_env{};
    std::string secret_key_env{};
    std::optional<std::string> endpoint{};
    std::optional<std::string> region{};
    std::optional<std::string> session_token_env{};
    bool force_path_style = false;
    // Run label and part window of multipart runs; a download probe sets them to
    // "provider-download-probe", 0 and 1 and nothing reads them here.
    std::string run_label{};
    std::uint64_t part_offset = 0;
    std::uint64_t part_count = 0;
    bool operator==(const ProviderMultipartRunOptions&) const = default;
};

struct ProviderClientConfig {
    object_providers::ObjectProviderDoctorReport doctor{};
    std::string region{};
    // Access key id, secret access key, then the session token when configured. Kept in
    // memory only, for the client and for redaction.
    std::vector<std::string> credential_values{};
};

inline constexpr std::string_view k_credentials_provider_name = "larkspan-env";

[[nodiscard]] object_providers::ObjectProviderDoctorReport
doctor_for_options(const ProviderMultipartRunOptions& options);

// Fails with "provider configuration is not ready: {codes}" when an error issue exists.
[[nodiscard]] ProviderResult<void>
ensure_provider_ready(const object_providers::ObjectProviderDoctorReport& report);

[[nodiscard]] ProviderResult<ProviderClientConfig>
provider_client_config(const ProviderMultipartRunOptions& options);

// Every check a real request makes before it sends anything, through the same functions:
// the settings ready, the credential variables readable, and the endpoint, bucket, region
// and key forming a request. The credential values read are dropped at once. For dry runs.
[[nodiscard]] ProviderResult<void>
provider_request_check(const ProviderMultipartRunOptions& options,
                       const S3TransferLimits& limits = {});

[[nodiscard]] ProviderResult<S3Client>
s3_client_for_options(const ProviderMultipartRunOptions& options,
                      const ProviderClientConfig& config,
                      const S3TransferLimits& limits = {});

} // namespace zorvel::provider
