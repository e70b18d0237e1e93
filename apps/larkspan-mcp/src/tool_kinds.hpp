// What each tool does to the world: which access-gate rules each restricted mode applies to
// it, what its writes do and how far it reaches. The gate and the tools/list annotations
// (made at build time) both read these tables, so they cannot tell two stories.
#pragma once

#include <zorvel/support/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::mcp::tool_kinds {

// The keys of the gate's rules each restricted mode applies to a tool.
struct GateCells {
    std::vector<std::string_view> read_only;
    std::vector<std::string_view> cloud_agent;
};

// The cells of `tool`; null when neither restricted mode refuses any call of it.
[[nodiscard]] const GateCells* gate_cells(std::string_view tool);

// What a call may do to what is there. `nothing` is exactly the tools read-only mode admits
// whatever their arguments; `adds` records something new on every call; `settles` brings
// something to a state that a repeat leaves as it is; `removes` deletes or overwrites.
enum class Writes { nothing, adds, settles, removes };

// How far a call reaches: this machine only, the local daemon (and the hosted service behind
// it), or a remote (a git remote, an object store).
enum class Reach { local, daemon, remote };

struct ToolKind {
    std::string_view name;
    Writes writes;
    Reach reach;
};

// Every catalog tool's kind, in catalog order.
[[nodiscard]] const std::vector<ToolKind>& kinds();

// The kind of `tool`; nothing for a name the table does not hold.
[[nodiscard]] std::optional<ToolKind> kind(std::string_view tool);

// What the plainest call of `tool` writes in the full mode where the read-only mode admits
// every call of it (the state database it creates, the event it adds); nothing for the rest.
[[nodiscard]] std::optional<Writes> full_mode_writes(std::string_view tool);

// The MCP annotations of `tool`, of what a call may do in the full mode: `title`,
// `readOnlyHint` (no call writes: the read-only mode admits every call and the plainest
// call writes nothing), `destructiveHint`, `idempotentHint` and `openWorldHint` (it
// reaches past this machine). Fails with the reason when the table holds no kind for the tool or
// its kind and the gate disagree on whether it writes.
[[nodiscard]] std::expected<zorvel::json::Json, std::string> annotations(std::string_view tool,
                                                                         std::string_view title);

} // namespace larkspan::mcp::tool_kinds
