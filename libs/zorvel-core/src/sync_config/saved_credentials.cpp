/*
 * Gathers, for one root folder, the environment variable names and endpoints that saved settings
 * tie to cloud credentials. The sync provider config gives the names and a storage endpoint, and
 * the desktop's access record gives hosted endpoints. Either source may be missing, unvouched or
 * malformed; it then adds nothing, and the caller gets a shorter result rather than an error.
 */
#include <zorvel/records/record_file.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/sync_config/saved_credentials.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>

#include <string>
#include <system_error>
#include <vector>

namespace zorvel::sync_config {

namespace fs = std::filesystem;
using object_providers::CredentialField;
using object_providers::CredentialKind;

namespace {

// The endpoints of the desktop's saved cloud access: `profiles[].endpoint`.
std::vector<std::string> saved_access_endpoints(const fs::path& root) {
    const fs::path path = root / ".zorvel" / "local" / "desktop-cloud-access.json";
    std::error_code ec;
    // The status is taken without following links, so a symlink here counts as no record, just as
    // a missing file does.
    if (fs::symlink_status(path, ec).type() != fs::file_type::regular)
        return {};
    auto text = records::read_record_file(path);
    if (!text || !state::settings_vouched(root, path.filename().string(), *text))
        return {};
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object())
        return {};
    const auto profiles = parsed->find("profiles");
    if (profiles == parsed->end() || !profiles->is_array())
        return {};
    std::vector<std::string> out;
    for (const auto& profile : *profiles) {
        // One malformed profile is passed over by itself, so the endpoints of the others still
        // count.
        if (!profile.is_object())
            continue;
        const auto endpoint = profile.find("endpoint");
        if (endpoint != profile.end() && endpoint->is_string())
            out.push_back(endpoint->get<std::string>());
    }
    return out;
}

} // namespace

object_providers::SavedCredentialRoutes saved_credential_routes(const fs::path& root) {
    object_providers::SavedCredentialRoutes saved;
    // The first test drops a read or validation error, the second an empty optional, hence the
    // double dereference below.
    if (auto config = read_sync_provider_config(root); config && *config) {
        const SyncProviderConfig& c = **config;
        saved.names.push_back({CredentialField::access_key, c.access_key_env, c.endpoint});
        saved.names.push_back({CredentialField::secret_key, c.secret_key_env, c.endpoint});
        if (c.session_token_env)
            saved.names.push_back(
                {CredentialField::session_token, *c.session_token_env, c.endpoint});
        if (c.endpoint)
            saved.endpoints.push_back({CredentialKind::storage, *c.endpoint});
    }
    // Saving an access profile sends nothing, but names its endpoint as the hosted service's.
    for (auto& endpoint : saved_access_endpoints(root))
        saved.endpoints.push_back({CredentialKind::hosted, std::move(endpoint)});
    return saved;
}

} // namespace zorvel::sync_config
