// The hosted-vault runtime policy (`.zorvel/local/hosted-vault-policy.yaml`): a hand-written,
// ordered list of allow and deny rules over a pull's key, command, session and device.
// This module reads, validates and evaluates it; it never writes the file.
#pragma once

#include <zorvel/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::hosted_vault {

enum class HostedVaultPolicyEffect { allow, deny };

// Where the hosted vault runtime is reached; nothing here is validated.
struct HostedVaultRuntimeConfig {
    std::optional<std::string> endpoint{};
    std::optional<std::string> org_id{};
    std::optional<std::string> workspace_id{};
    std::optional<std::string> device_id{};
    // The NAME of the variable holding the access token, never the token.
    std::optional<std::string> token_env{};
    bool operator==(const HostedVaultRuntimeConfig&) const = default;
};

struct HostedVaultPolicyRule {
    HostedVaultPolicyEffect effect = HostedVaultPolicyEffect::allow;
    std::vector<std::string> keys{};
    std::vector<std::string> commands{};
    std::vector<std::string> sessions{};
    std::vector<std::string> devices{};
    std::optional<std::string> reason{};
    bool operator==(const HostedVaultPolicyRule&) const = default;
};

struct HostedVaultPolicy {
    std::uint32_t schema_version = 1;
    std::optional<std::string> project{};
    HostedVaultRuntimeConfig runtime{};
    std::vector<HostedVaultPolicyRule> rules{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const HostedVaultPolicy&) const = default;
};

// The decision on one pull; never serialised by this module.
struct HostedVaultPolicyCheck {
    std::optional<std::uint64_t> matched_rule_index{};
    std::string policy_path{};
    std::string key{};
    std::optional<std::string> command{};
    std::optional<std::string> session{};
    std::string device_id{};
    std::string reason{};
    bool policy_exists = false;
    bool allowed = false;
    std::optional<HostedVaultPolicyEffect> effect{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const HostedVaultPolicyCheck&) const = default;
};

// root/.zorvel/local/hosted-vault-policy.yaml, neither canonicalised nor checked.
[[nodiscard]] std::filesystem::path hosted_vault_policy_path(const std::filesystem::path& root);

// A policy file as read: the policy only when this machine's key vouches for it as the
// person's (`state::settings_vouched`, which a file git tracks never is); one that came
// with the folder reads as no policy, and says so.
struct HostedVaultPolicyRead {
    std::optional<HostedVaultPolicy> policy{};
    bool came_with_folder = false;
};

// `load_hosted_vault_policy` with whether a file there was not used.
[[nodiscard]] Result<HostedVaultPolicyRead>
read_hosted_vault_policy(const std::filesystem::path& root);

// No policy when nothing is at the path, or when what is there came with the folder (its
// `runtime` names no device, endpoint or token of the person's); else the parsed and
// validated policy. A symlink,
// FIFO, device or directory there, or a path that cannot be looked at for another reason
// than absence, fails with `Io`; a malformed file with `Yaml`; a rule violation as
// `validate_hosted_vault_policy` reports it.
[[nodiscard]] Result<std::optional<HostedVaultPolicy>>
load_hosted_vault_policy(const std::filesystem::path& root);

// The first violation (InvalidCommand for the schema and rule shapes, Glob for a pattern).
[[nodiscard]] Result<void> validate_hosted_vault_policy(const HostedVaultPolicy& policy);

// Whether any pattern matches `value`. An absent value matches only the plain texts "*"
// and "<none>"; a present one is matched as a whole against each glob in turn. A pattern
// that does not compile fails with `Glob`.
[[nodiscard]] Result<bool> matches_patterns(const std::vector<std::string>& patterns,
                                            const std::optional<std::string>& value);

// The first rule, in file order, whose four lists all match decides; when none does, the
// pull is denied. Fails when the policy does not validate.
[[nodiscard]] Result<HostedVaultPolicyCheck>
evaluate_hosted_vault_policy(const HostedVaultPolicy& policy,
                             const std::filesystem::path& policy_path,
                             const std::string& key,
                             const std::optional<std::string>& command,
                             const std::optional<std::string>& session,
                             const std::string& device_id);

// The file is hand-written, so nothing vouches for it: one that came with a folder may
// narrow pulls (no file allows every pull) but must not choose where a token goes. The
// runtime's `endpoint` and `token_env` pass the one credential check against what a person
// saved for `workspace_root`, as an agent's argument would: the endpoint only when a person
// saved it or it is loopback, the variable only of the hosted token's shape or saved, and
// only to where that check lets it go. InvalidCommand naming the field otherwise.
[[nodiscard]] Result<void> check_hosted_vault_runtime(const std::filesystem::path& workspace_root,
                                                      const HostedVaultRuntimeConfig& runtime);

// Loads and evaluates the policy under `root`; no policy file allows the pull. Errors of
// loading and evaluating are returned and no check is made. Callers that know no device
// pass "<none>", which a `devices` pattern "<none>" matches as a literal.
[[nodiscard]] Result<HostedVaultPolicyCheck>
check_hosted_vault_policy(const std::filesystem::path& root,
                          const std::string& key,
                          const std::optional<std::string>& command,
                          const std::optional<std::string>& session,
                          const std::string& device_id);

} // namespace zorvel::hosted_vault
