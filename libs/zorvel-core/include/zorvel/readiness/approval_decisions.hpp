// Approving or denying what an agent asked for when only the request's event id is known:
// the id is routed to the project-hydration or the vault-pull decision.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/request/context.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::readiness {

enum class AgentApprovalDecision { approve, deny };

struct AgentApprovalDecisionReport {
    std::string request_type{}; // "project_hydration" or "vault_pull"
    std::int64_t request_event_id = 0;
    std::int64_t decision_event_id = 0;
    std::optional<std::string> project{};
    std::optional<std::string> key{};
    std::string decision{};
    std::optional<std::string> reason{};
    std::string previous_status{};
    std::string status{};
    bool hydration_performed = false;
    bool pull_performed = false;
    bool project_path_returned = false;
    bool remote_returned = false;
    bool target_returned = false;
    bool ciphertext_returned = false;
    bool ciphertext_hex_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const AgentApprovalDecisionReport&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const AgentApprovalDecisionReport& report);

// A project-hydration request is tried first, then a vault-pull request; the delegate
// records the one decision event. "agent approval request event #{id} was not found" when
// the id names neither.
[[nodiscard]] Result<AgentApprovalDecisionReport>
decide_agent_approval_request(request::Context& context,
                              std::int64_t request_event_id,
                              AgentApprovalDecision decision,
                              const std::optional<std::string>& reason,
                              std::string_view surface);

} // namespace zorvel::readiness
