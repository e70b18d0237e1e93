// Vault-pull requests filed by an agent and their decisions: the request is checked
// against the project's env contract, a person approves or denies it, and a trusted local
// surface outside this program performs the pull. Nothing here reads a vault value.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::vault {

enum class CloudVaultPullDecision { approved, denied };

[[nodiscard]] std::string_view decision_name(CloudVaultPullDecision decision);

struct CloudVaultPullRequestReport {
    std::string project{};
    std::string key{};
    bool allowed_by_env_contract = true;
    std::string env_variable{};
    std::string env_source_kind{};
    std::optional<std::string> requested_by{};
    std::optional<std::string> session{};
    std::optional<std::string> reason{};
    std::optional<std::int64_t> event_id{};
    bool operator==(const CloudVaultPullRequestReport&) const = default;
};

struct CloudVaultPullDecisionReport {
    std::int64_t request_event_id = 0;
    std::int64_t decision_event_id = 0;
    std::string project{};
    std::string key{};
    CloudVaultPullDecision decision = CloudVaultPullDecision::approved;
    std::optional<std::string> reason{};
    std::string previous_status{};
    std::string status{};
    bool operator==(const CloudVaultPullDecisionReport&) const = default;
};

// The env variable a key matched and its source kind (`zorvel_vault` or `local_encrypted`).
struct CloudVaultPullContractMatch {
    std::string env_variable{};
    std::string env_source_kind{};
};

[[nodiscard]] json::OrderedJson to_json(const CloudVaultPullRequestReport& report);
[[nodiscard]] json::OrderedJson to_json(const CloudVaultPullDecisionReport& report);

// Trimmed; `InvalidCommand` naming `field` when blank, over 256 bytes, holding a control
// character or secret-looking anywhere in the text. Absent stays absent.
[[nodiscard]] Result<std::optional<std::string>>
normalize_cloud_vault_pull_request_metadata(std::string_view field,
                                            const std::optional<std::string>& value);

// The first contract variable named like the key (or whose vault source uses it) must be a
// secret linked to a Zorvel or local encrypted vault; `InvalidCommand` otherwise.
[[nodiscard]] Result<CloudVaultPullContractMatch> validate_cloud_vault_pull_request_contract(
    const std::filesystem::path& root, std::string_view project, std::string_view key);

// Checks the project (inside the root, may be missing), the key, the contract and the
// metadata; writes nothing. `project` is "." for the root itself.
[[nodiscard]] Result<CloudVaultPullRequestReport>
cloud_vault_pull_request_report(const std::filesystem::path& root,
                                std::string_view project,
                                std::string_view key,
                                const std::optional<std::string>& requested_by,
                                const std::optional<std::string>& session,
                                const std::optional<std::string>& reason);

[[nodiscard]] json::Json
cloud_vault_pull_request_audit_detail(std::string_view surface,
                                      const CloudVaultPullRequestReport& report);

[[nodiscard]] json::Json
cloud_vault_pull_decision_audit_detail(std::string_view surface,
                                       std::int64_t request_event_id,
                                       CloudVaultPullDecision decision,
                                       const std::optional<std::string>& reason,
                                       std::string_view previous_status);

} // namespace zorvel::vault
