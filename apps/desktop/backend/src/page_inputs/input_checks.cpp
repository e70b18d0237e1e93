/*
 * Holds the basic input rules that other page checks build on: trimming, the secret test, Git
 * remotes, clone modes and project filters. `non_empty_str` is the common first step, and
 * `desktop_validate_public_metadata` is the common test for secrets. The required and optional
 * forms differ in how they take blank text: one refuses it, the other returns nullopt or a
 * default. Values are returned trimmed but otherwise as typed, apart from the clone mode, which
 * becomes an enum.
 */
#include <zorvel/support/text.hpp>

#include <larkspan/desktop/page_inputs/input_checks.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop {
namespace {

using zorvel::ZorvelError;

std::unexpected<ZorvelError> input_checks_refuse(std::string text) {
    return zorvel::fail(ZorvelError::invalid_command(std::move(text)));
}

bool has_space_or_control(std::string_view text) {
    return zorvel::text::has_control_character(text) || zorvel::text::contains_white_space(text);
}

// Recognises `user@host:path`. In `u@host:team/repo` the `@` is at 1 and the colon at 6, which
// leaves a host between them; `u@:repo` has its colon at 2, below the minimum of 3, and is
// refused. `u:p@host:repo` fails too, because its first colon comes before the `@`, so this form
// cannot carry a password.
bool scp_style(std::string_view remote) {
    const auto at = remote.find('@');
    const auto colon = remote.find(':');
    if (at == std::string_view::npos || at == 0 || colon == std::string_view::npos
        || colon < at + 2)
        return false;
    // The path must be non-empty, must not start with `/` and must have no backslash. A `/` before
    // the colon means the text is a local path and not a host.
    const std::string_view path = remote.substr(colon + 1);
    return !path.empty() && path.front() != '/' && path.find('\\') == std::string_view::npos
           && remote.substr(0, colon).find('/') == std::string_view::npos;
}

} // namespace

// Returns an owned copy, so the result does not depend on the lifetime of the viewed text.
std::optional<std::string> non_empty_str(std::string_view text) {
    const std::string_view trimmed = zorvel::text::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// The message names the label and never quotes the text, so a suspected secret is not repeated in
// the error.
zorvel::Result<void> desktop_validate_public_metadata(std::string_view text,
                                                      std::string_view label) {
    if (desktop_text_contains_secret_value(text))
        return input_checks_refuse(
            detail::format_text("{} appears to contain a secret value", label));
    return {};
}

zorvel::Result<std::string> desktop_required_public_metadata(std::string_view text,
                                                             std::string_view label) {
    auto trimmed = non_empty_str(text);
    if (!trimmed)
        return input_checks_refuse(detail::format_text("{} is required", label));
    ZORVEL_TRY(desktop_validate_public_metadata(*trimmed, label));
    return std::move(*trimmed);
}

zorvel::Result<std::optional<std::string>>
desktop_optional_public_metadata(const std::optional<std::string>& text, std::string_view label) {
    // Blank text must be caught here, because the required form called below would refuse it as
    // missing.
    if (!text || !non_empty_str(*text))
        return std::optional<std::string>();
    ZORVEL_TRY_ASSIGN(std::string value, desktop_required_public_metadata(*text, label));
    return std::optional<std::string>(std::move(value));
}

namespace {

// The remote's shape and credentials, before the secret test: a credentialed remote gets
// its own, more specific reason.
zorvel::Result<std::string> git_remote_shape(std::string_view text, std::string_view label) {
    auto trimmed = non_empty_str(text);
    if (!trimmed)
        return input_checks_refuse(detail::format_text("{} is required", label));
    std::string remote = std::move(*trimmed);
    // The ends are already trimmed, so this finds whitespace inside the remote, as in `u@host:my
    // repo`.
    if (has_space_or_control(remote))
        return input_checks_refuse(
            detail::format_text("{} must not contain whitespace or control characters", label));
    // Built once up front because three of the refusals below share it.
    const std::string unsupported = detail::format_text(
        "{} must be an http(s), ssh, git, file, or scp-style SSH remote", label);
    // git would read a leading `-` as an option.
    if (remote.front() == '-')
        return input_checks_refuse(unsupported);
    // Without `://` the text can only be the scp-style form. That branch returns early, so the
    // scheme and query rules below apply to URLs alone.
    const auto sep = remote.find("://");
    if (sep == std::string::npos) {
        if (!scp_style(remote))
            return input_checks_refuse(unsupported);
        return remote;
    }
    const std::string scheme = zorvel::text::ascii_lower(remote.substr(0, sep));
    const std::string_view rest = std::string_view(remote).substr(sep + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    const bool has_user = authority.find('@') != std::string_view::npos;
    // Looks for a colon only in front of the `@`, so the port in `u@host:22` is not mistaken for a
    // password.
    const bool has_password =
        has_user && authority.substr(0, authority.find('@')).find(':') != std::string_view::npos;
    if (scheme != "ssh" && scheme != "git" && scheme != "file" && scheme != "http"
        && scheme != "https")
        return input_checks_refuse(unsupported);
    if (has_password || remote.find_first_of("?#") != std::string::npos)
        return input_checks_refuse(detail::format_text(
            "{} must not include embedded credentials, query, or fragment data", label));
    // A user name alone is normal for ssh and passes, but over http(s) the user part can itself be
    // an access token.
    if (has_user && (scheme == "http" || scheme == "https"))
        return input_checks_refuse(
            detail::format_text("{} must not include embedded credentials", label));
    return remote;
}

} // namespace

zorvel::Result<std::string> desktop_required_git_remote(std::string_view text,
                                                        std::string_view label) {
    ZORVEL_TRY_ASSIGN(std::string remote, git_remote_shape(text, label));
    ZORVEL_TRY(desktop_validate_public_metadata(remote, label));
    return remote;
}

zorvel::Result<zorvel::workspace::CloneMode>
desktop_clone_mode(const std::optional<std::string>& text) {
    constexpr std::string_view k_label = "project registration clone mode";
    // Missing or blank input is not an error: it selects `blobless`.
    const auto trimmed = text ? non_empty_str(*text) : std::nullopt;
    if (!trimmed)
        return zorvel::workspace::CloneMode::blobless;
    ZORVEL_TRY(desktop_validate_public_metadata(*trimmed, k_label));
    // Case is ignored, so `Full` selects the full mode. Any other word is refused rather than
    // replaced by the default.
    const std::string lower = zorvel::text::ascii_lower(*trimmed);
    if (lower == "full")
        return zorvel::workspace::CloneMode::full;
    if (lower == "blobless")
        return zorvel::workspace::CloneMode::blobless;
    return input_checks_refuse("project registration clone mode must be blobless or full");
}

zorvel::Result<std::optional<std::string>>
desktop_project_filter(const std::optional<std::string>& text, std::string_view label) {
    auto trimmed = text ? non_empty_str(*text) : std::nullopt;
    if (!trimmed)
        return std::optional<std::string>();
    // The check converts backslashes on its own copy, so a filter typed as `a\b` is returned with
    // its backslash.
    ZORVEL_TRY(validate_desktop_relative_path(*trimmed, label));
    ZORVEL_TRY(desktop_validate_public_metadata(*trimmed, label));
    return trimmed;
}

} // namespace larkspan::desktop
