#include <zorvel/object_providers/credentials.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/sync_config/saved_credentials.hpp>

#include <optional>
#include <span>
#include <string_view>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/credential_arguments.hpp>
#include <larkspan/mcp/daemon_screening.hpp>

namespace larkspan::mcp {

namespace {

namespace op = zorvel::object_providers;

// The credential name arguments; each field's kind says which endpoint argument names where
// its value goes.
struct NameArgument {
    std::string_view key;
    op::CredentialField field;
};

constexpr NameArgument k_name_arguments[] = {
    {"access_key_env", op::CredentialField::access_key},
    {"secret_key_env", op::CredentialField::secret_key},
    {"session_token_env", op::CredentialField::session_token},
    {"capability_token_env", op::CredentialField::capability_token},
    {"report_token_env", op::CredentialField::report_token},
    {"token_env", op::CredentialField::cloud_token},
};

// The endpoint arguments and the kind of credential each is the destination of. `endpoint` is the
// object store's for a tool that sends storage credentials itself, the hosted service's for a
// daemon-bound one.
struct EndpointArgument {
    std::string_view key;
    std::string_view label; // the hosted endpoint is `endpoint` in every refusal
    op::CredentialKind kind;
};

constexpr EndpointArgument k_direct_endpoints[] = {
    {"endpoint", "endpoint", op::CredentialKind::storage},
    {"cloud_endpoint", "endpoint", op::CredentialKind::hosted},
    {"provider_endpoint", "provider_endpoint", op::CredentialKind::storage},
};

constexpr EndpointArgument k_daemon_bound_endpoints[] = {
    {"endpoint", "endpoint", op::CredentialKind::hosted},
    {"cloud_endpoint", "endpoint", op::CredentialKind::hosted},
    {"provider_endpoint", "provider_endpoint", op::CredentialKind::storage},
};

// A string argument that is not blank, trimmed as the handlers read it.
std::optional<std::string> given(const zorvel::json::Json& arguments, std::string_view key) {
    auto value = args::string(arguments, key);
    if (!value || zorvel::text::is_blank(*value))
        return std::nullopt;
    return std::string(zorvel::text::trim(*value));
}

} // namespace

std::expected<void, std::string> check_credential_arguments(const std::filesystem::path& root,
                                                            const zorvel::json::Json& arguments,
                                                            CredentialRoute route) {
    const std::span<const EndpointArgument> endpoints =
        route == CredentialRoute::daemon_bound
            ? std::span<const EndpointArgument>(k_daemon_bound_endpoints)
            : std::span<const EndpointArgument>(k_direct_endpoints);
    // Read once, and only when a name or endpoint needs it.
    std::optional<op::SavedCredentialRoutes> saved;
    const auto saved_routes = [&]() -> const op::SavedCredentialRoutes& {
        if (!saved)
            saved = zorvel::sync_config::saved_credential_routes(root);
        return *saved;
    };
    for (const NameArgument& argument : k_name_arguments) {
        const auto name = given(arguments, argument.key);
        if (!name)
            continue;
        // A pasted secret gets its own, plainer refusal.
        if (auto screened = daemon::mcp_validate_public_metadata(*name, argument.key); !screened)
            return screened;
        const std::string label = "`" + std::string(argument.key) + "`";
        if (route == CredentialRoute::none_sent) {
            if (auto checked =
                    op::check_credential_name(label, *name, argument.field, saved_routes());
                !checked)
                return std::unexpected(checked.error().text());
            continue;
        }
        // Its value may go to any endpoint argument of its kind: each must be one it may go to.
        bool named = false;
        for (const EndpointArgument& endpoint : endpoints) {
            if (endpoint.kind != op::kind_of(argument.field))
                continue;
            const auto destination = given(arguments, endpoint.key);
            if (!destination)
                continue;
            named = true;
            if (auto checked = op::check_credential_variable(
                    label, *name, argument.field, &saved_routes(), *destination);
                !checked)
                return std::unexpected(checked.error().text());
        }
        if (!named) {
            if (auto checked = op::check_credential_variable(
                    label, *name, argument.field, &saved_routes(), std::nullopt);
                !checked)
                return std::unexpected(checked.error().text());
        }
    }
    for (const EndpointArgument& argument : endpoints) {
        const auto endpoint = given(arguments, argument.key);
        if (!endpoint)
            continue;
        if (auto screened = daemon::mcp_validate_public_metadata(*endpoint, argument.key);
            !screened)
            return screened;
        auto checked = route == CredentialRoute::daemon_bound
                           ? op::check_daemon_bound_endpoint(
                               argument.label, *endpoint, saved_routes(), argument.kind)
                           : op::check_credential_endpoint(argument.label, *endpoint);
        if (!checked)
            return std::unexpected(checked.error().text());
    }
    return {};
}

} // namespace larkspan::mcp
