#include <zorvel/paths/paths.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/support/text.hpp>

#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/replay/replay_checks.hpp>
#include <larkspan/desktop/replay/workspace_path.hpp>
#include <larkspan/desktop/support/root.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop {

using zorvel::ZorvelError;

zorvel::Result<std::string> desktop_workspace_file_path(const std::filesystem::path& root,
                                                        std::string_view text,
                                                        std::string_view label,
                                                        WholeWorkspace whole) {
    const std::string typed = expand_typed_workspace_path(root, zorvel::text::trim(text));
    std::string_view path = typed;
    if (!path.empty())
        ZORVEL_TRY(cloud::desktop_validate_public_metadata(path, label));
    while (path.starts_with("./"))
        path.remove_prefix(2);
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    if (path.empty() || path == ".") {
        if (whole == WholeWorkspace::allowed)
            return std::string(".");
        return zorvel::fail(
            ZorvelError::invalid_command(detail::format_text("{} is required", label)));
    }
    // Shape, reserved parts and symbolic links: the checks a hosted replay's paths pass.
    ZORVEL_TRY(replay::detail::check_outside_path(root, path, label));
    // What the rules keep on this machine (state, local vaults, `.env`, keys) never moves.
    ZORVEL_TRY_ASSIGN(const auto rules, zorvel::rules::ZorvelRules::load(root));
    const auto decision =
        rules.explain_relative(path, zorvel::rules::RuleContext::default_context()).decision;
    if (decision == zorvel::rules::RuleDecision::LocalOnly
        || decision == zorvel::rules::RuleDecision::Blocked)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "{} names a path the workspace rules keep on this machine", label)));
    // Last, the core's own resolution of arriving content, so this path obeys the same
    // rule as every restore and hydration.
    ZORVEL_TRY(zorvel::paths::resolve_under_root(root, path, zorvel::paths::PathUse::incoming));
    return std::string(path);
}

} // namespace larkspan::desktop
