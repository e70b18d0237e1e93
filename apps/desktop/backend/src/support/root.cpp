#include <zorvel/support/text.hpp>

#include <cstdlib>
#include <system_error>

#include <larkspan/desktop/support/root.hpp>

namespace larkspan::desktop {

std::string expand_typed_workspace_path(const std::filesystem::path& root, std::string_view text) {
    std::string expanded = expand_typed_path(text);
    if (expanded == text)
        return expanded;
    // A `~` path inside the root is that path relative to it; one elsewhere stays absolute,
    // for the workspace checks to refuse.
    std::error_code ec;
    for (const auto& base : {root, std::filesystem::weakly_canonical(root, ec)}) {
        if (base.empty())
            continue;
        const auto relative = std::filesystem::path(expanded).lexically_normal().lexically_relative(
            base.lexically_normal());
        if (!relative.empty() && *relative.begin() != "..")
            return relative.generic_string();
    }
    return expanded;
}

zorvel::Result<std::filesystem::path> resolve_root(const std::optional<std::string>& root) {
    if (root) {
        const std::string_view trimmed = zorvel::text::trim(*root);
        if (!trimmed.empty())
            return std::filesystem::path(expand_typed_path(trimmed));
    }
    // The variable is the person's word (a folder cannot set the program's environment); the
    // folder the program happened to start in is nobody's choice, so it is never the workspace.
    if (const char* env = std::getenv("LARKSPAN_WORKSPACE");
        env != nullptr && !zorvel::text::is_blank(env)) {
        std::filesystem::path named(expand_typed_path(zorvel::text::trim(env)));
        if (!named.is_absolute())
            return zorvel::fail(zorvel::ZorvelError::invalid_command(
                "`LARKSPAN_WORKSPACE` must name the workspace folder by its absolute path"));
        return named;
    }
    return zorvel::fail(zorvel::ZorvelError::invalid_command(
                            "workspace root is unknown: no workspace folder is chosen yet; type or pick one")
                            .with_reason(zorvel::FailureReason::root_unchosen));
}

zorvel::Result<std::filesystem::path> resolve_command_root(const std::optional<std::string>& root) {
    ZORVEL_TRY_ASSIGN(auto path, resolve_root(root));
    if (auto refusal = zorvel::paths::root_refusal(path))
        return zorvel::fail(zorvel::ZorvelError::invalid_command(std::move(*refusal))
                                .with_reason(zorvel::FailureReason::root_missing));
    return path;
}

} // namespace larkspan::desktop
