#include "rules/rule_tables_detail.hpp"
#include "rules/rules_detail.hpp"

#include <zorvel/paths/names.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/secret_text.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <span>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const fs::path on_disk = root / relative;
    RuleExplanation out = explain_outgoing(relative, context, AT_FDCWD, on_disk.c_str());
    // The path as given may hold a secret (a URL's password) that folding `//` hid from the
    // screens that later see the explanation: it is judged as given, and not echoed.
    if (secrets::looks_like_secret(path.native()))
        out.path = secrets::shown_text(path.native());
    return out;
}

bool is_safety_folder_match(const RuleExplanation& folder) {
    if (folder.decision != RuleDecision::Blocked || folder.matches.empty())
        return false;
    const RuleMatch& match = folder.matches.front();
    return match.source == RuleSource::Safety && match.pattern.ends_with('/')
           && std::find(k_safety_table.begin(), k_safety_table.end(), match.pattern)
                  != k_safety_table.end();
}

secrets::ContentSecret
content_secret_at(int folder, const char* name, const secrets::CredentialName& credential_names) {
    // No link is followed and nothing but a regular file is read (a FIFO never waits).
    const int fd =
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return secrets::ContentSecret::none;

    struct stat info {};

    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return secrets::ContentSecret::none;
    }
    secrets::ContentScreen screen(credential_names);
    thread_local std::vector<char> block(std::size_t{256} << 10);
    bool whole = true;
    while (!screen.decided()) {
        // A file longer than the request's time is not read past it, and is not called clean.
        if (budget::spent()) {
            whole = false;
            break;
        }
        const auto got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            whole = false;
        if (got <= 0)
            break;
        screen.push(std::string_view(block.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
    const auto found = screen.finish();
    // A read that failed midway left the rest unjudged.
    return found == secrets::ContentSecret::none && !whole ? secrets::ContentSecret::not_checked
                                                           : found;
}

secrets::CredentialName credential_name_test(const ZorvelRules& rules) {
    return [&rules](std::string_view member) { return rules.is_credential_file(member); };
}

RuleExplanation judged_by_content(RuleExplanation explanation, secrets::ContentSecret found) {
    // A file the user's own include rule names is theirs to send; one synced by default is
    // judged by what it holds.
    if (explanation.decision != RuleDecision::Synced || found == secrets::ContentSecret::none)
        return explanation;
    explanation.decision = RuleDecision::Blocked;
    explanation.matches = {RuleMatch{.pattern = std::string(k_content_pattern),
                                     .source = RuleSource::Safety,
                                     .decision = RuleDecision::Blocked,
                                     .reason = std::string(secrets::content_secret_reason(found))}};
    explanation.warnings = {std::string(k_blocked_warning)};
    return explanation;
}

RuleExplanation ZorvelRules::explain_outgoing(std::string_view path,
                                              const RuleContext& context,
                                              int folder,
                                              const char* name) const {
    RuleExplanation out = explain_relative(path, context);
    if (out.decision != RuleDecision::Synced)
        return out;
    return judged_by_content(std::move(out),
                             content_secret_at(folder, name, credential_name_test(*this)));
}

namespace {

// The patterns that name env files by their name; templates are exempt from these alone.
bool is_env_name_pattern(std::string_view pattern) {
    return pattern.starts_with(".env") || pattern == "*.env";
}

// Whether a companion credential's companion lies beside the path.
bool companion_present(const fs::path& root, std::string_view path, std::string_view beside) {
    const auto slash = path.rfind('/');
    const fs::path folder =
        slash == std::string_view::npos ? root : root / std::string(path.substr(0, slash));

    struct stat info {};

    return ::lstat((folder / std::string(beside)).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

// The first match of one list for a path: through the list's tables, or rule by rule for a
// template (whose env-name patterns do not count); a companion credential's name counts only
// with its companion beside it.
std::optional<RuleMatch> ZorvelRules::match_in(std::size_t list,
                                               std::string_view path,
                                               std::string_view folded,
                                               const RuleContext& context,
                                               bool env_template,
                                               bool folded_template) const {
    const std::array<const std::vector<CompiledRule>*, 6> lists = {
        &safety, &local, &include, &credentials, &ignore, &builtin};
    const auto& rules = *lists[list];
    const bool credential_list = &rules == &safety || &rules == &credentials;
    std::optional<RuleMatch> match;
    if ((env_template || folded_template) && credential_list) {
        // Each spelling of the path is exempt on its own.
        for (const CompiledRule& rule : rules) {
            const bool env_name = is_env_name_pattern(rule.pattern);
            if (!rule.conditions_hold(context)
                || !((!(env_name && env_template) && rule.matches_written(path))
                     || (!(env_name && folded_template) && rule.matches_folded(folded))))
                continue;
            match = first_match(std::span(&rule, 1), path, context);
            break;
        }
    } else {
        const ListTables* list_tables = tables ? &tables->lists[list] : nullptr;
        match = detail::first_match_in(rules, list_tables, path, folded, context);
    }
    // A safety folder (`secrets/`) holds secrets as data, not the code that handles them
    // (`internal/secrets/store.go`): a source file below it is judged by what it holds.
    if (match && &rules == &safety && match->pattern.ends_with('/') && detail::is_source_file(path))
        return std::nullopt;
    if (match && &rules == &credentials) {
        // Companion names stand last in the list, so no other credential rule matched.
        for (const auto& companion : k_companion_credentials)
            if (match->pattern == companion.name
                && !companion_present(root, path, companion.beside))
                return std::nullopt;
    }
    return match;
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
    // Env templates are exempt from the env-name patterns of the safety and credential
    // tables only: a folder rule such as `secrets/`, a user's own `block:` rule and the
    // ignore tables still decide them.
    const bool example = detail::is_env_template(out.path);
    const bool folded_example = plain ? example : detail::is_env_template(folded);
    // A copy of a credential file (`.env~`, `id_rsa.bak`, `.npmrc copy`) is one.
    const auto copies = detail::undecorated_paths(out.path);
    for (std::size_t k = 0; k < 6; ++k) {
        auto match = match_in(k, out.path, folded, context, example, folded_example);
        if (!match && (k == 0 || k == 3))
            match = copy_match(k, copies, context);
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

bool ZorvelRules::is_credential_file(std::string_view path) const {
    const RuleContext context = RuleContext::default_context();
    const std::string folded = paths::fold_path(path);
    const bool example = detail::is_env_template(path);
    const bool folded_example = detail::is_env_template(folded);
    const auto copies = detail::undecorated_paths(path);
    // The safety list is the first list, the credential list the fourth.
    return match_in(0, path, folded, context, example, folded_example).has_value()
           || match_in(3, path, folded, context, example, folded_example).has_value()
           || copy_match(0, copies, context).has_value()
           || copy_match(3, copies, context).has_value();
}

std::optional<RuleMatch> ZorvelRules::copy_match(std::size_t list,
                                                 const std::vector<std::string>& copies,
                                                 const RuleContext& context) const {
    for (const std::string& original : copies) {
        const std::string folded = paths::fold_path(original);
        auto match = match_in(list,
                              original,
                              folded,
                              context,
                              detail::is_env_template(original),
                              detail::is_env_template(folded));
        if (match) {
            match->reason += " (a copy of `" + original.substr(original.rfind('/') + 1) + "`)";
            return match;
        }
    }
    return std::nullopt;
}

} // namespace zorvel::rules
