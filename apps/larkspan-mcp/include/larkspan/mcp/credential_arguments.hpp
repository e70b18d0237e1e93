// The credential variable names and endpoints a tool call passes, checked at the top of
// the handler, before anything is read or sent: credentials go where a person said.
#pragma once

#include <zorvel/support/json.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace larkspan::mcp {

// Who sends the credentials: this server itself, or the daemon the request is for; or no
// one, the call reading no value (a dry run), when only the names are judged.
enum class CredentialRoute { direct, daemon_bound, none_sent };

// Every credential name argument present (`access_key_env`, `secret_key_env`,
// `session_token_env`, `capability_token_env`, `report_token_env`, `token_env`; the daemon
// client holds `daemon_token_env` to its own `*DAEMON_TOKEN` rule) must be one the workspace's
// settings saved for that field or of the field's shape, and never one of the system's own,
// judged for every endpoint argument of its kind that is given. The endpoints credentials go to
// (`endpoint` or `cloud_endpoint`, `provider_endpoint`) must be https or loopback and, for a
// daemon-bound request, one a person saved for that kind (`endpoint` and `cloud_endpoint` the
// hosted service's, `provider_endpoint` the object store's) or a loopback one. The first
// refusal is the error text.
[[nodiscard]] std::expected<void, std::string> check_credential_arguments(
    const std::filesystem::path& root, const zorvel::json::Json& arguments, CredentialRoute route);

} // namespace larkspan::mcp
