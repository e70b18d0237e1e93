// The workspace's agent tool policy (.zorvel/local/agent-tool-policy.yaml): which tools an
// agent may call. It fails closed: a file that exists but cannot be read or validated
// blocks every evaluated tool.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/request/context.hpp>
#include <zorvel/support/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::mcp::agent_policy {

inline constexpr std::string_view k_policy_path = ".zorvel/local/agent-tool-policy.yaml";
inline constexpr std::size_t k_max_entries = 512;
inline constexpr std::size_t k_max_entry_bytes = 128;

enum class AgentToolPolicyAction { allow, deny };

struct AgentToolPolicy {
    std::uint32_t schema_version = 0;
    std::optional<AgentToolPolicyAction> default_action;
    std::vector<std::string> deny;
    std::vector<std::string> allow;

    bool operator==(const AgentToolPolicy&) const = default;
};

// No policy (the file does not exist), the policy, or the failure to read, parse or
// validate it. Any metadata failure other than "does not exist" is a failure.
[[nodiscard]] zorvel::Result<std::optional<AgentToolPolicy>>
load_agent_tool_policy(const std::filesystem::path& root);

// Parses the file text; `Yaml` on a shape error, then validates.
[[nodiscard]] zorvel::Result<AgentToolPolicy> parse_agent_tool_policy(std::string_view text);

// `InvalidCommand` with the first rule the policy breaks.
[[nodiscard]] zorvel::Result<void> validate_agent_tool_policy(const AgentToolPolicy& policy);

// The kinds of request an inbox tool decides by event id.
enum class RequestKind { project_hydration, vault_pull };

// "project_hydration", "vault_pull": the request types the decision reports name.
[[nodiscard]] std::string_view request_kind_name(RequestKind kind);

// An inbox tool that, on one kind of request, makes the decision a decision tool makes:
// a policy that denies the decision tool denies the alias on that kind of request too.
struct DecisionAlias {
    std::string_view alias;
    RequestKind kind;
    std::string_view decision_tool;
};

inline constexpr std::array<DecisionAlias, 5> k_decision_aliases = {{
    {"approve_agent_request", RequestKind::project_hydration, "approve_project_hydration"},
    {"approve_agent_request", RequestKind::vault_pull, "approve_vault_pull"},
    {"deny_agent_request", RequestKind::project_hydration, "deny_project_hydration"},
    {"deny_agent_request", RequestKind::vault_pull, "deny_vault_pull"},
    {"fulfill_agent_request", RequestKind::project_hydration, "fulfill_project_hydration"},
}};

// Allowed (nothing) or the refusal's reason text. For a decision alias the arguments'
// `event_id` names the request, and the decision tool for that kind of request is judged
// as well; when the kind cannot be read, every decision the alias could make is judged.
[[nodiscard]] std::optional<std::string>
evaluate_agent_tool_policy(zorvel::request::Context& context,
                           std::string_view tool_name,
                           const zorvel::json::Json& arguments = zorvel::json::Json::object());

// The metadata-only report of the policy against the known tool names; never fails.
[[nodiscard]] zorvel::json::OrderedJson
agent_tool_policy_report(const std::filesystem::path& root,
                         const std::vector<std::string>& known_tool_names);

} // namespace larkspan::mcp::agent_policy
