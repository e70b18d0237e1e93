#include <zorvel/object_providers/credentials.hpp>
#include <zorvel/support/text.hpp>

#include <array>

#include <larkspan/desktop/cloud_sync/sync_provider_settings.hpp>
#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/support/record_reader.hpp>

namespace larkspan::desktop {

namespace {

namespace sc = zorvel::sync_config;
using zorvel::ZorvelError;

template <class T>
T pick(const std::optional<T>& given, const std::optional<T>& stored, T fallback) {
    if (given)
        return *given;
    return stored ? *stored : std::move(fallback);
}

template <class T>
std::optional<T> pick_optional(const std::optional<T>& given, const std::optional<T>& stored) {
    return given ? given : stored;
}

} // namespace

std::expected<DesktopSyncProviderConfigInput, std::string>
decode_desktop_sync_provider_config_input(const zorvel::json::Json& value) {
    const auto decoded = [&value]() -> zorvel::Result<DesktopSyncProviderConfigInput> {
        using In = DesktopSyncProviderConfigInput;
        static constexpr std::array<detail::RecordField<In>, 15> k_fields = {{
            {"provider", &In::provider},
            {"bucket", &In::bucket},
            {"key_prefix", &In::key_prefix},
            {"endpoint", &In::endpoint},
            {"region", &In::region},
            {"access_key_env", &In::access_key_env},
            {"secret_key_env", &In::secret_key_env},
            {"session_token_env", &In::session_token_env},
            {"force_path_style", &In::force_path_style},
            {"part_size_mib", &In::part_size_mib},
            {"transfer_concurrency", &In::transfer_concurrency},
            {"workspace_id", &In::workspace_id},
            {"interval_seconds", &In::interval_seconds},
            {"debounce_seconds", &In::debounce_seconds},
            {"keep_backups", &In::keep_backups},
        }};
        return detail::read_record_fields(value, "DesktopSyncProviderConfigInput", k_fields, 0);
    }();
    if (!decoded)
        return std::unexpected(decoded.error().text());
    return *decoded;
}

zorvel::Result<sc::SyncProviderConfig>
merge_sync_provider_config(const std::optional<sc::SyncProviderConfig>& stored,
                           const DesktopSyncProviderConfigInput& in) {
    if (!in.bucket && !stored)
        return zorvel::fail(
            ZorvelError::invalid_command("a bucket is required to configure cloud sync"));
    const auto field = [&stored](auto member) {
        return stored ? std::optional((*stored).*member) : std::nullopt;
    };
    const auto stored_optional = [&stored](auto member) {
        return stored ? (*stored).*member : std::nullopt;
    };
    sc::SyncProviderConfig c;
    c.schema_version = 1;
    c.provider = pick(in.provider, field(&sc::SyncProviderConfig::provider), std::string("s3"));
    c.bucket = pick(in.bucket, field(&sc::SyncProviderConfig::bucket), std::string());
    c.key_prefix =
        pick_optional(in.key_prefix, stored_optional(&sc::SyncProviderConfig::key_prefix));
    c.endpoint = pick_optional(in.endpoint, stored_optional(&sc::SyncProviderConfig::endpoint));
    c.region = pick_optional(in.region, stored_optional(&sc::SyncProviderConfig::region));
    c.access_key_env = pick(in.access_key_env,
                            field(&sc::SyncProviderConfig::access_key_env),
                            std::string("AWS_ACCESS_KEY_ID"));
    c.secret_key_env = pick(in.secret_key_env,
                            field(&sc::SyncProviderConfig::secret_key_env),
                            std::string("AWS_SECRET_ACCESS_KEY"));
    c.session_token_env = pick_optional(
        in.session_token_env, stored_optional(&sc::SyncProviderConfig::session_token_env));
    c.force_path_style =
        pick(in.force_path_style, field(&sc::SyncProviderConfig::force_path_style), false);
    c.part_size_mib =
        pick(in.part_size_mib, field(&sc::SyncProviderConfig::part_size_mib), std::uint64_t{8});
    c.transfer_concurrency = pick(in.transfer_concurrency,
                                  field(&sc::SyncProviderConfig::transfer_concurrency),
                                  std::uint64_t{1});
    c.workspace_id =
        pick_optional(in.workspace_id, stored_optional(&sc::SyncProviderConfig::workspace_id));
    c.interval_seconds = pick_optional(in.interval_seconds,
                                       stored_optional(&sc::SyncProviderConfig::interval_seconds));
    c.debounce_seconds = pick_optional(in.debounce_seconds,
                                       stored_optional(&sc::SyncProviderConfig::debounce_seconds));
    c.keep_backups =
        pick_optional(in.keep_backups, stored_optional(&sc::SyncProviderConfig::keep_backups));
    c.secret_values_stored = false;
    return c;
}

zorvel::Result<DesktopSyncProviderConfigResult>
get_sync_provider_config_for_root(const std::filesystem::path& root) {
    ZORVEL_TRY_ASSIGN(auto config, sc::read_sync_provider_config(root));
    return DesktopSyncProviderConfigResult{.config = std::move(config),
                                           .path = sc::sync_provider_config_path(root)};
}

zorvel::Result<DesktopSyncProviderConfigResult>
save_sync_provider_config_for_root(const std::filesystem::path& root,
                                   const DesktopSyncProviderConfigInput& input) {
    for (const auto& [name, label] :
         {std::pair{&input.access_key_env, "sync provider config access_key_env"},
          std::pair{&input.secret_key_env, "sync provider config secret_key_env"},
          std::pair{&input.session_token_env, "sync provider config session_token_env"}}) {
        ZORVEL_TRY_ASSIGN(const auto checked, cloud::desktop_optional_env_name(*name, label));
        // A saved name is a credential of the person's from then on: never the system's own.
        if (checked)
            ZORVEL_TRY(zorvel::object_providers::check_credential_variable_name(label, *checked));
    }
    ZORVEL_TRY_ASSIGN(const auto stored, sc::read_sync_provider_config(root));
    ZORVEL_TRY_ASSIGN(const auto merged, merge_sync_provider_config(stored, input));
    ZORVEL_TRY(sc::write_sync_provider_config(root, merged));
    return get_sync_provider_config_for_root(root);
}

std::string to_json_text(const DesktopSyncProviderConfigResult& result) {
    return zorvel::json::dump_compact(
        sc::sync_provider_config_result_json(result.config, result.path));
}

} // namespace larkspan::desktop
