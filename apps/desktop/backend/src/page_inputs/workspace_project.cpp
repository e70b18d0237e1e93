#include <zorvel/paths/paths.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>

#include <larkspan/desktop/page_inputs/workspace_project.hpp>
#include <larkspan/desktop/support/root.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop {

namespace fs = std::filesystem;
using zorvel::ZorvelError;

namespace {

ZorvelError invalid(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

} // namespace

zorvel::Result<void> validate_desktop_relative_path(std::string_view path, std::string_view label) {
    const fs::path parsed{std::string(path)};
    if (path.empty() || parsed.is_absolute() || parsed.has_root_path())
        return zorvel::fail(
            invalid(detail::format_text("{} `{}` must be a non-empty relative path", label, path)));
    // A backslash separates components for the page's users on every platform.
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    for (const auto& part : fs::path(slashed)) {
        if (part == ".." || part.has_root_name() || part.has_root_directory())
            return zorvel::fail(invalid(
                detail::format_text("{} `{}` must stay inside the workspace", label, path)));
    }
    return {};
}

zorvel::Result<DesktopWorkspaceProject> desktop_workspace_project(
    const fs::path& root, const std::optional<std::string>& project, std::string_view label) {
    const std::string typed =
        project ? expand_typed_workspace_path(root, zorvel::text::trim(*project)) : std::string();
    const std::string_view trimmed = typed;
    if (trimmed.empty())
        return DesktopWorkspaceProject{root, "."};
    ZORVEL_TRY(validate_desktop_relative_path(trimmed, label));
    std::string slashed(trimmed);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const auto missing = [&] {
        std::string_view noun = label;
        if (noun.ends_with(" path"))
            noun.remove_suffix(5);
        return zorvel::fail(invalid(detail::format_text("{} `{}` does not exist", noun, trimmed)));
    };
    // The core's one resolution of a project named from outside comes before anything looks
    // at the disk through it: control characters, a link out of the workspace (which would
    // put vault files there), `.git`, the root `.zorvel/` and git directories.
    const auto resolved = zorvel::paths::resolve_project_directory(root, slashed);
    if (!resolved) {
        if (resolved.error().code() == zorvel::RefusalCode::not_found)
            return missing();
        return zorvel::fail(resolved.error());
    }
    const fs::path directory = root / fs::path(slashed);
    // A dangling link is an entry, but no folder to work in.
    std::error_code ec;
    if (!fs::exists(directory, ec))
        return missing();
    return DesktopWorkspaceProject{directory, slashed};
}

zorvel::Result<std::map<std::string, std::string>>
desktop_env_setup_values(const std::vector<std::pair<std::string, std::string>>& values) {
    std::map<std::string, std::string> out;
    for (const auto& [raw_name, value] : values) {
        const std::string name(zorvel::text::trim(raw_name));
        if (name.empty())
            return zorvel::fail(invalid("env setup value name is required"));
        if (value.empty())
            return zorvel::fail(
                invalid(detail::format_text("env setup value for `{}` is required", name)));
        if (!out.emplace(name, value).second)
            return zorvel::fail(invalid(
                detail::format_text("env setup value for `{}` was provided more than once", name)));
    }
    return out;
}

} // namespace larkspan::desktop
