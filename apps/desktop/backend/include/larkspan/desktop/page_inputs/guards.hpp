// The checks every desktop feature runs on what the page sent before it acts: trimming and
// requiring fields, refusing credential-looking text, relative paths, env names, provider
// endpoints, git remotes, clone modes and query pairs; the project a command works on and
// the env values typed for the vault are checked by `workspace_project.hpp`, included here.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/object_providers/credentials.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <larkspan/desktop/page_inputs/input_checks.hpp>
#include <larkspan/desktop/page_inputs/workspace_project.hpp>

namespace larkspan::desktop::cloud {

// The one check of each of these, shared with the page's other inputs.
using larkspan::desktop::desktop_optional_public_metadata;
using larkspan::desktop::desktop_required_public_metadata;
using larkspan::desktop::desktop_validate_public_metadata;
using larkspan::desktop::non_empty_str;
using larkspan::desktop::validate_desktop_relative_path;

[[nodiscard]] std::optional<std::string> non_empty_owned(std::optional<std::string> text);

[[nodiscard]] zorvel::Result<std::optional<std::string>>
desktop_optional_relative_public_path(const std::optional<std::string>& text,
                                      std::string_view label);

inline constexpr std::size_t k_max_env_name_bytes = 128;

// The one check of a field that names an environment variable (`token_env`, every
// `*_token_env` and `*_key_env`): none when blank; else the trimmed name, an ASCII letter or
// '_' followed by letters, digits or '_', at most 128 bytes, and not secret-looking.
// "{label} must be an environment variable name" or the secret refusal.
[[nodiscard]] zorvel::Result<std::optional<std::string>>
desktop_optional_env_name(const std::optional<std::string>& value, std::string_view label);

// None when blank; else an http(s) origin (a path allowed) without credentials, query or
// fragment, returned as typed without its trailing '/'s.
[[nodiscard]] zorvel::Result<std::optional<std::string>>
desktop_optional_provider_endpoint(const std::optional<std::string>& value, std::string_view label);

// A credential variable name a command passes on, by the workspace's one rule
// (`object_providers::check_credential_variable`: saved in its settings for that field or of
// the field's shape, never the system's own) after `desktop_optional_env_name`, and only
// for the endpoint its value goes to (`destination`, the checked endpoint; none: the
// provider's default); none when blank. `label` begins the refusal.
[[nodiscard]] zorvel::Result<std::optional<std::string>>
desktop_optional_credential_env(const std::filesystem::path& root,
                                const std::optional<std::string>& value,
                                zorvel::object_providers::CredentialField field,
                                const std::optional<std::string>& destination,
                                std::string_view label);

// `desktop_optional_credential_env` for a command whose run reads no value and sends
// nothing (a dry run): the name alone is judged (`object_providers::check_credential_name`).
[[nodiscard]] zorvel::Result<std::optional<std::string>>
desktop_optional_credential_name(const std::filesystem::path& root,
                                 const std::optional<std::string>& value,
                                 zorvel::object_providers::CredentialField field,
                                 std::string_view label);

// The object store endpoint a daemon-bound command sends storage credentials to:
// `desktop_optional_provider_endpoint`, then the one a person saved as the sync provider's
// storage endpoint (never a hosted service endpoint) or a loopback one, https unless loopback.
[[nodiscard]] zorvel::Result<std::optional<std::string>>
desktop_optional_credential_endpoint(const std::filesystem::path& root,
                                     const std::optional<std::string>& value,
                                     std::string_view label);

// Appends `key=value` (form-encoded, value trimmed) when the value is not blank.
void append_optional_query_pair(std::string& url,
                                std::string_view key,
                                const std::optional<std::string>& value);

// An http(s) (no user name), ssh, git or file URL, or an scp-style user@host:path remote.
[[nodiscard]] zorvel::Result<std::string> desktop_required_git_remote(std::string_view value,
                                                                      std::string_view label);

enum class CloneMode { blobless, full };
[[nodiscard]] zorvel::Result<CloneMode> desktop_clone_mode(const std::optional<std::string>& value);

// True when the reply holds the credential, or a free text of at least 16 characters.
[[nodiscard]] bool
desktop_response_echoes_sensitive_text(std::string_view reply,
                                       std::string_view credential,
                                       const std::optional<std::string>& free_text);

} // namespace larkspan::desktop::cloud
