#include <zorvel/object_providers/credentials.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/sync_config/saved_credentials.hpp>

#include <array>
#include <optional>
#include <string_view>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/credential_arguments.hpp>
#include <larkspan/mcp/daemon_screening.hpp>

namespace larkspan::mcp {

namespace {

namespace op = zorvel::object_providers;

struct NameArgument {
    std::string_view key;
    op::CredentialField field;
    // The arguments naming where its value goes, first given first; none: the default.
    std::array<std::string_view, 2> destinations;
};

constexpr std::array<std::string_view, 2> k_storage = {"provider_endpoint", "endpoint"};
constexpr std::array<std::string_view, 2> k_hosted = {"endpoint", "cloud_endpoint"};

constexpr NameArgument k_name_arguments[] = {
    {"access_key_env", op::CredentialField::access_key, k_storage},
    {"secret_key_env", op::CredentialField::secret_key, k_storage},
    {"session_token_env", op::CredentialField::session_token, k_storage},
    {"capability_token_env", op::CredentialField::capability_token, k_hosted},
    {"report_token_env", op::CredentialField::report_token, k_hosted},
    {"token_env", op::CredentialField::cloud_token, k_hosted},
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
        std::optional<std::string> destination;
        for (const std::string_view key : argument.destinations)
            if (!destination)
                destination = given(arguments, key);
        if (auto checked = op::check_credential_variable(
                label, *name, argument.field, &saved_routes(), destination);
            !checked)
            return std::unexpected(checked.error().text());
    }
    for (const std::string_view key : {"endpoint", "cloud_endpoint", "provider_endpoint"}) {
        const auto endpoint = given(arguments, key);
        if (!endpoint)
            continue;
        if (auto screened = daemon::mcp_validate_public_metadata(*endpoint, key); !screened)
            return screened;
        // The hosted endpoint is named `endpoint` in every refusal, whichever key gave it.
        const std::string label = key == "provider_endpoint" ? "provider_endpoint" : "endpoint";
        auto checked = route == CredentialRoute::daemon_bound
                           ? op::check_daemon_bound_endpoint(label, *endpoint, saved_routes())
                           : op::check_credential_endpoint(label, *endpoint);
        if (!checked)
            return std::unexpected(checked.error().text());
    }
    return {};
}

} // namespace larkspan::mcp
