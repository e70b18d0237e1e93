#include "rules/rule_tables_detail.hpp"
#include "rules/rules_detail.hpp"

#include <zorvel/paths/names.hpp>
#include <zorvel/rules/rules.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include <sys/stat.h>

namespace zorvel::rules {

Result<RuleExplanation> ZorvelRules::explain(const fs::path& path) const {
    const fs::path absolute = absolutize(root, path);
    ZORVEL_TRY_ASSIGN(auto parts, detail::components_below(root, absolute));
    // `..` is folded here so that a path cannot leave the root, nor reach a blocked file
    // under a spelling that no rule matches.
    std::vector<std::string> folded;
    for (std::string& part : parts) {
        if (part == "..") {
            if (folded.empty())
                return fail(ZorvelError::path_outside_root(absolute, root));
            folded.pop_back();
        } else {
            folded.push_back(std::move(part));
        }
    }
    RuleContext context = RuleContext::default_context();

    struct stat info {};

    if (::stat(absolute.c_str(), &info) == 0)
        context.file_size = static_cast<std::uint64_t>(info.st_size);
    // A path typed by a person may use `\` as a separator; names read from disk never do.
    std::string relative = detail::join_relative(folded);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return explain_relative(relative, context);
}

RuleExplanation ZorvelRules::explain_relative(std::string_view path,
                                              const RuleContext& context) const {
    RuleExplanation out;
    out.path = std::string(path);
    // The rules that keep paths local-only or blocked also judge the path as a case-folding
    // or Windows volume names it.
    const bool plain = paths::folds_to_itself(out.path);
    const std::string folded_storage = plain ? std::string() : paths::fold_path(out.path);
    const std::string_view folded = plain ? std::string_view(out.path) : folded_storage;
    // Env templates are exempt from the `.env`-name patterns of the safety table only: a
    // folder rule such as `secrets/`, a user's own `block:` rule and the ignore tables
    // still decide them. Each spelling of the path is exempt on its own.
    const bool example = detail::is_env_template(out.path);
    const bool folded_example = plain ? example : detail::is_env_template(folded);
    const std::array<const std::vector<CompiledRule>*, 5> lists = {
        &safety, &local, &include, &ignore, &builtin};
    for (std::size_t k = 0; k < lists.size(); ++k) {
        const auto* list = lists[k];
        std::optional<RuleMatch> match;
        if ((example || folded_example) && list == &safety) {
            for (const CompiledRule& rule : safety) {
                const bool env_name = rule.pattern.starts_with(".env");
                if (!rule.conditions_hold(context)
                    || !((!(env_name && example) && rule.matches_written(out.path))
                         || (!(env_name && folded_example) && rule.matches_folded(folded))))
                    continue;
                match = first_match(std::span(&rule, 1), out.path, context);
                break;
            }
        } else {
            const ListTables* list_tables = tables ? &tables->lists[k] : nullptr;
            match = detail::first_match_in(*list, list_tables, out.path, folded, context);
        }
        if (match) {
            out.decision = match->decision;
            if (out.decision == RuleDecision::Blocked)
                out.warnings.emplace_back(k_blocked_warning);
            out.matches.push_back(std::move(*match));
            break;
        }
    }
    return out;
}

} // namespace zorvel::rules
