// Deciding and fulfilling what an agent asked for through the local daemon: the decision
// POST, the fulfilment POST, and the screening of the daemon's reports before the page
// sees them.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/hosted_vault/policy.hpp>
#include <zorvel/readiness/approval_decisions.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <larkspan/desktop/support/command_context.hpp>

namespace larkspan::desktop::agent_inbox {

struct DaemonAgentVaultPullFulfillmentReport {
    std::int64_t request_event_id = 0;
    std::int64_t fulfilled_event_id = 0;
    std::optional<std::int64_t> pull_event_id{};
    std::string project{};
    std::string key{};
    std::string status{};
    std::optional<std::string> workspace_id{};
    std::optional<std::string> device_id{};
    bool force = false;
    std::optional<std::string> encryption{};
    std::optional<std::uint64_t> ciphertext_size{};
    std::optional<std::string> ciphertext_sha256{};
    std::optional<std::uint64_t> recipient_count{};
    bool recipient_fingerprints_returned = false;
    bool hosted_recipient_decrypted_locally = false;
    bool local_vault_reencrypted = false;
    bool written = false;
    bool already_present = false;
    bool overwritten = false;
    bool pull_performed = false;
    bool remote_returned = false;
    bool target_returned = false;
    bool ciphertext_returned = false;
    bool ciphertext_hex_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool secret_values_written = false;
};

struct DaemonAgentApprovalFulfillmentReport {
    std::string request_type{};
    std::int64_t request_event_id = 0;
    std::int64_t fulfilled_event_id = 0;
    std::optional<std::string> project{};
    std::optional<std::string> key{};
    std::string status{};
    bool hydration_performed = false;
    bool pull_performed = false;
    std::optional<DaemonAgentVaultPullFulfillmentReport> vault_pull{};
    bool project_path_returned = false;
    bool remote_returned = false;
    bool target_returned = false;
    bool ciphertext_returned = false;
    bool ciphertext_hex_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool secret_values_written = false;
};

// The fulfilment input of a vault pull; absent for a project hydration.
struct DesktopAgentFulfillmentInput {
    std::optional<bool> confirmed{};
    std::optional<std::string> cloud_endpoint{};
    std::optional<std::string> cloud_org_id{};
    std::optional<std::string> cloud_workspace_id{};
    std::optional<std::string> cloud_device_id{};
    std::optional<std::string> cloud_token{};
    std::optional<std::string> access_profile_id{};
    std::optional<std::string> hosted_key_passphrase{};
    std::optional<std::string> vault_passphrase{};
    std::optional<bool> force{};
};

[[nodiscard]] zorvel::Result<std::optional<DesktopAgentFulfillmentInput>>
decode_desktop_agent_fulfillment_input(const zorvel::json::Json& value);

// The body sent to the daemon: `cloud_org_id` and `access_profile_id` are never written.
[[nodiscard]] zorvel::json::Json fulfillment_body(const DesktopAgentFulfillmentInput& input);

[[nodiscard]] zorvel::Result<DaemonAgentApprovalFulfillmentReport>
read_daemon_fulfillment_report(const zorvel::json::Json& value);

// The screened results, as the compact JSON objects the page receives.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_approval_decision_result(const zorvel::readiness::AgentApprovalDecisionReport& report,
                                 bool daemon_auth_used);
[[nodiscard]] zorvel::Result<zorvel::readiness::AgentApprovalDecisionReport>
read_daemon_decision_report(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_vault_pull_fulfillment_result(const DaemonAgentVaultPullFulfillmentReport& report);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_approval_fulfillment_result(const DaemonAgentApprovalFulfillmentReport& report,
                                    bool daemon_auth_used);

[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
submit_agent_approval_for_root(const std::filesystem::path& root,
                               std::int64_t event_id,
                               const std::string& decision,
                               const std::optional<std::string>& reason);

[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
submit_agent_fulfillment_for_root(CommandContext& context,
                                  std::int64_t event_id,
                                  const std::optional<DesktopAgentFulfillmentInput>& input);

} // namespace larkspan::desktop::agent_inbox

namespace larkspan::desktop::agent_inbox {

struct DesktopVaultFulfillmentPolicyCheckInput {
    std::int64_t event_id = 0;
    std::optional<std::string> command{};
    std::optional<std::string> session{};
    std::optional<std::string> device_id{};
};

[[nodiscard]] zorvel::Result<DesktopVaultFulfillmentPolicyCheckInput>
decode_desktop_vault_fulfillment_policy_check_input(const zorvel::json::Json& value);

// The local runtime policy's answer for one pending vault pull, evaluated under the
// request's project directory; reads local files only.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
check_vault_fulfillment_policy_for_root(CommandContext& context,
                                        const DesktopVaultFulfillmentPolicyCheckInput& input);

// The page's record of one policy decision; refuses a decision that claims to disclose
// file contents or secret values. A reason is shown only when it passes the text screen.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_vault_fulfillment_policy_check_result(
    const std::filesystem::path& root,
    std::int64_t event_id,
    const std::string& project,
    const std::string& key,
    const std::string& request_status,
    const zorvel::hosted_vault::HostedVaultPolicyCheck& check);

} // namespace larkspan::desktop::agent_inbox
