// The workspace's agent tool policy (.zorvel/local/agent-tool-policy.yaml): which tools an
// agent may call. It fails closed: a file that exists but cannot be read or validated
// blocks every evaluated tool.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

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

// Allowed (nothing) or the refusal's reason text.
[[nodiscard]] std::optional<std::string>
evaluate_agent_tool_policy(const std::filesystem::path& root, std::string_view tool_name);

// The metadata-only report of the policy against the known tool names; never fails.
[[nodiscard]] zorvel::json::OrderedJson
agent_tool_policy_report(const std::filesystem::path& root,
                         const std::vector<std::string>& known_tool_names);

} // namespace larkspan::mcp::agent_policy
