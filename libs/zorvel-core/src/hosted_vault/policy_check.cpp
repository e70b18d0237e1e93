/*
 * Decides whether the local hosted vault policy lets a key be used, and separately checks the
 * endpoint and token variable that a policy's runtime section names. A request enters at
 * `check_hosted_vault_policy`, which reads the policy and hands it to
 * `evaluate_hosted_vault_policy`; that validates it and walks the rules in file order until one
 * matches on all four lists. With a policy in force, no match means denied; with none, the request
 * is allowed. A denial is a successful result with `allowed` false, while a failed result means
 * the policy could not be read or is invalid.
 */
#include <zorvel/hosted_vault/policy.hpp>
#include <zorvel/object_providers/credentials.hpp>
#include <zorvel/rules/glob.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/sync_config/saved_credentials.hpp>

#include <array>
#include <string_view>
#include <system_error>
#include <utility>

namespace zorvel::hosted_vault {
namespace {

namespace fs = std::filesystem;

ZorvelError invalid(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

// Copies only the request into the check. The caller still has to set `allowed` and `reason`, and
// `policy_exists` when there is a policy. The path is converted lossily, so it is text to show,
// not a path to open again.
HostedVaultPolicyCheck blank_check(const fs::path& policy_path,
                                   const std::string& key,
                                   const std::optional<std::string>& command,
                                   const std::optional<std::string>& session,
                                   const std::string& device_id) {
    HostedVaultPolicyCheck check;
    check.policy_path = text::lossy_utf8(policy_path.string());
    check.key = key;
    check.command = command;
    check.session = session;
    check.device_id = device_id;
    return check;
}

} // namespace

// Runs when the policy is read and again in `evaluate_hosted_vault_policy`, which may be handed a
// policy built elsewhere. An empty list is refused because it matches nothing: a deny rule holding
// one would silently never apply.
Result<void> validate_hosted_vault_policy(const HostedVaultPolicy& policy) {
    if (policy.schema_version != 1)
        return fail(invalid("hosted vault policy schema_version must be 1"));
    if (policy.rules.empty())
        return fail(invalid("hosted vault policy must contain at least one rule"));
    for (const auto& rule : policy.rules) {
        const std::array<std::pair<std::string_view, const std::vector<std::string>*>, 4> lists{
            {{"keys", &rule.keys},
             {"commands", &rule.commands},
             {"sessions", &rule.sessions},
             {"devices", &rule.devices}}};
        for (const auto& [name, patterns] : lists) {
            if (patterns->empty())
                return fail(invalid("hosted vault policy rule `" + std::string(name)
                                    + "` must contain at least one pattern"));
            // Only the error matters here, as matching compiles the pattern again. Checking all of
            // them first makes a bad pattern in a late rule fail every request, not just those
            // that get that far.
            for (const auto& pattern : *patterns)
                ZORVEL_TRY(rules::Glob::compile(pattern));
        }
    }
    return {};
}

Result<bool> matches_patterns(const std::vector<std::string>& patterns,
                              const std::optional<std::string>& value) {
    if (!value) {
        for (const auto& pattern : patterns)
            if (pattern == "<none>" || pattern == "*")
                return true;
        return false;
    }
    for (const auto& pattern : patterns) {
        ZORVEL_TRY_ASSIGN(const auto glob, rules::Glob::compile(pattern));
        if (glob.matches(*value))
            return true;
    }
    return false;
}

Result<HostedVaultPolicyCheck>
evaluate_hosted_vault_policy(const HostedVaultPolicy& policy,
                             const fs::path& policy_path,
                             const std::string& key,
                             const std::optional<std::string>& command,
                             const std::optional<std::string>& session,
                             const std::string& device_id) {
    ZORVEL_TRY(validate_hosted_vault_policy(policy));
    auto check = blank_check(policy_path, key, command, session, device_id);
    check.policy_exists = true;
    // The first matching rule decides, so order matters. With rule 0 denying keys `PROD_*` and
    // rule 1 allowing keys `*`, the other lists being `*`, `PROD_DB` stops at index 0 and is
    // denied, while `DEV_DB` falls through to index 1 and is allowed.
    for (std::size_t i = 0; i < policy.rules.size(); ++i) {
        const auto& rule = policy.rules[i];
        ZORVEL_TRY_ASSIGN(const bool key_matches, matches_patterns(rule.keys, key));
        if (!key_matches)
            continue;
        ZORVEL_TRY_ASSIGN(const bool command_matches, matches_patterns(rule.commands, command));
        if (!command_matches)
            continue;
        ZORVEL_TRY_ASSIGN(const bool session_matches, matches_patterns(rule.sessions, session));
        if (!session_matches)
            continue;
        ZORVEL_TRY_ASSIGN(const bool device_matches, matches_patterns(rule.devices, device_id));
        if (!device_matches)
            continue;
        const bool allow = rule.effect == HostedVaultPolicyEffect::allow;
        check.matched_rule_index = i;
        check.effect = rule.effect;
        check.allowed = allow;
        // Only an absent reason gets the default text; an empty one is kept as written.
        check.reason = rule.reason.value_or(allow ? "matched allow rule" : "matched deny rule");
        return check;
    }
    // No rule index or effect is set on this path, which tells this denial from one made by a deny
    // rule.
    check.allowed = false;
    check.reason = "no hosted vault runtime policy rule matched";
    return check;
}

Result<void> check_hosted_vault_runtime(const fs::path& workspace_root,
                                        const HostedVaultRuntimeConfig& runtime) {
    const auto given = [](const std::optional<std::string>& value) {
        return value && !text::is_blank(*value);
    };
    if (!given(runtime.endpoint) && !given(runtime.token_env))
        return {};
    const auto saved = sync_config::saved_credential_routes(workspace_root);
    // Stays empty when only the token variable is given; otherwise the variable is checked
    // together with the endpoint it would be used for.
    std::optional<std::string_view> destination;
    if (given(runtime.endpoint)) {
        destination = text::trim(*runtime.endpoint);
        ZORVEL_TRY(object_providers::check_daemon_bound_endpoint(
            "hosted vault policy `runtime.endpoint`",
            *destination,
            saved,
            object_providers::CredentialKind::hosted));
    }
    if (given(runtime.token_env))
        ZORVEL_TRY(object_providers::check_credential_variable(
            "hosted vault policy `runtime.token_env`",
            text::trim(*runtime.token_env),
            object_providers::CredentialField::cloud_token,
            &saved,
            destination));
    return {};
}

Result<HostedVaultPolicyCheck> check_hosted_vault_policy(const fs::path& root,
                                                         const std::string& key,
                                                         const std::optional<std::string>& command,
                                                         const std::optional<std::string>& session,
                                                         const std::string& device_id) {
    const fs::path path = hosted_vault_policy_path(root);
    ZORVEL_TRY_ASSIGN(const auto read, read_hosted_vault_policy(root));
    if (!read.policy) {
        auto check = blank_check(path, key, command, session, device_id);
        check.allowed = true;
        // Both cases allow the request; the reason tells a policy file that was found but not
        // vouched for from no file at all.
        check.reason = read.came_with_folder ? "the local hosted vault runtime policy "
                                                   + std::string(state::k_foreign_reason)
                                             : "no local hosted vault runtime policy exists";
        return check;
    }
    return evaluate_hosted_vault_policy(*read.policy, path, key, command, session, device_id);
}

} // namespace zorvel::hosted_vault
