#include <zorvel/object_providers/credentials.hpp>
#include <zorvel/provider/client_config.hpp>
#include <zorvel/support/text.hpp>

#include <cstdlib>

namespace zorvel::provider {

namespace {

// The one reader of a credential variable: whoever chose the name, it is never one of the
// system's own.
ProviderResult<std::string> read_credential(const std::string& name) {
    if (auto allowed =
            object_providers::check_credential_variable_name("credential env `" + name + "`", name);
        !allowed)
        return provider_fail(provider_error(allowed.error().text()));
    const char* value = std::getenv(name.c_str());
    if (value == nullptr)
        return provider_fail(provider_error("credential env `" + name + "` is not set",
                                            {"environment variable not found"}));
    if (!text::is_valid_utf8(value))
        return provider_fail(provider_error("credential env `" + name + "` is not set",
                                            {"environment variable was not valid unicode"}));
    return std::string(value);
}

} // namespace

object_providers::ObjectProviderDoctorReport
doctor_for_options(const ProviderMultipartRunOptions& options) {
    return object_providers::object_provider_doctor({.provider = options.provider,
                                                     .bucket = options.bucket,
                                                     .access_key_env = options.access_key_env,
                                                     .secret_key_env = options.secret_key_env,
                                                     .endpoint = options.endpoint,
                                                     .region = options.region,
                                                     .session_token_env = options.session_token_env,
                                                     .force_path_style = options.force_path_style});
}

ProviderResult<void>
ensure_provider_ready(const object_providers::ObjectProviderDoctorReport& report) {
    std::vector<std::string> codes;
    for (const auto& issue : report.issues)
        if (issue.severity == "error")
            codes.push_back(issue.code);
    if (codes.empty())
        return {};
    return provider_fail(
        provider_error("provider configuration is not ready: " + text::join(codes, ", ")));
}

ProviderResult<ProviderClientConfig>
provider_client_config(const ProviderMultipartRunOptions& options) {
    if (const auto key = object_providers::validate_provider_object_key(options.object_key); !key)
        return provider_fail(from_core(key.error()));
    ProviderClientConfig config;
    config.doctor = doctor_for_options(options);
    ZORVEL_PROVIDER_TRY(ensure_provider_ready(config.doctor));
    ZORVEL_PROVIDER_TRY_ASSIGN(std::string access, read_credential(options.access_key_env));
    ZORVEL_PROVIDER_TRY_ASSIGN(std::string secret, read_credential(options.secret_key_env));
    config.credential_values.push_back(std::move(access));
    config.credential_values.push_back(std::move(secret));
    if (options.session_token_env) {
        ZORVEL_PROVIDER_TRY_ASSIGN(std::string token, read_credential(*options.session_token_env));
        config.credential_values.push_back(std::move(token));
    }
    if (options.region)
        config.region = *options.region;
    else
        config.region = config.doctor.provider_kind == "r2" ? "auto" : "us-east-1";
    return config;
}

ProviderResult<S3Client> s3_client_for_options(const ProviderMultipartRunOptions& options,
                                               const ProviderClientConfig& config,
                                               const S3TransferLimits& limits) {
    if (config.credential_values.empty())
        return provider_fail(provider_error("access key was not loaded"));
    if (config.credential_values.size() < 2)
        return provider_fail(provider_error("secret key was not loaded"));
    S3ClientSettings settings;
    settings.credentials.access_key_id = config.credential_values[0];
    settings.credentials.secret_access_key = config.credential_values[1];
    if (config.credential_values.size() > 2)
        settings.credentials.session_token = config.credential_values[2];
    settings.credentials_provider = std::string(k_credentials_provider_name);
    settings.region = config.region;
    settings.force_path_style = options.force_path_style;
    settings.limits = limits;
    if (options.endpoint)
        settings.endpoint = std::string(text::trim(*options.endpoint));
    return S3Client::create(std::move(settings));
}

ProviderResult<void> provider_request_check(const ProviderMultipartRunOptions& options,
                                            const S3TransferLimits& limits) {
    ZORVEL_PROVIDER_TRY_ASSIGN(const ProviderClientConfig config, provider_client_config(options));
    ZORVEL_PROVIDER_TRY_ASSIGN(const S3Client client,
                               s3_client_for_options(options, config, limits));
    ZORVEL_PROVIDER_TRY(client.object_target(options.bucket, options.object_key));
    return {};
}

} // namespace zorvel::provider
