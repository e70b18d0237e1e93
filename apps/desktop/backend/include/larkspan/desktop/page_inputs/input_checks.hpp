// The desktop's checks of texts typed on the page before they reach a manifest, a query or
// the daemon: public metadata, workspace-relative paths, git remotes and clone modes. Every
// refusal is an invalid-command error naming the field by its label, never the secret.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <optional>
#include <string>
#include <string_view>

#include <larkspan/desktop/page_inputs/workspace_project.hpp>

namespace larkspan::desktop {

// The trimmed text, or none when it is blank.
[[nodiscard]] std::optional<std::string> non_empty_str(std::string_view text);

// "{label} appears to contain a secret value" when the text looks secret.
[[nodiscard]] zorvel::Result<void> desktop_validate_public_metadata(std::string_view text,
                                                                    std::string_view label);

// The trimmed text; "{label} is required" when blank, or the secret refusal.
[[nodiscard]] zorvel::Result<std::string> desktop_required_public_metadata(std::string_view text,
                                                                           std::string_view label);

// None when absent or blank, else as `desktop_required_public_metadata`.
[[nodiscard]] zorvel::Result<std::optional<std::string>>
desktop_optional_public_metadata(const std::optional<std::string>& text, std::string_view label);

// The trimmed remote: ssh, git or file URLs, http(s) without user, scp-style `user@host:path`;
// no white space, control characters, credentials, query, fragment or leading `-`.
[[nodiscard]] zorvel::Result<std::string> desktop_required_git_remote(std::string_view text,
                                                                      std::string_view label);

// Blobless when absent or blank; else "full" or "blobless" in any ASCII case.
[[nodiscard]] zorvel::Result<zorvel::workspace::CloneMode>
desktop_clone_mode(const std::optional<std::string>& text);

// Trimmed relative path with the path and secret checks under one label; used for the
// project filters of the daemon views.
[[nodiscard]] zorvel::Result<std::optional<std::string>>
desktop_project_filter(const std::optional<std::string>& text, std::string_view label);

} // namespace larkspan::desktop
