// Rebuilding daemon job rows into metadata-only job results: provider hydration jobs and
// remote-command execution jobs, whose results, errors, messages and progress detail are
// screened but never handed on.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <larkspan/mcp/daemon_screening.hpp>

namespace larkspan::mcp::daemon {

enum class JobFamily { provider_hydration, remote_command };

inline constexpr std::string_view k_provider_hydration_kind = "fs.provider.tree.hydrate";
inline constexpr std::string_view k_remote_command_kind = "cloud.remote_command.execute";

// The job kind the family keeps.
[[nodiscard]] std::string_view job_kind(JobFamily family);

// "daemon {provider hydration|remote-command} job response had an unexpected job kind; ...".
[[nodiscard]] std::string unexpected_job_kind(JobFamily family);

// One job row as the tools hand it on: what the daemon's row holds, read and screened, and
// what is made from it. The family's members are left at their defaults in the other.
struct JobRow {
    JobFamily family = JobFamily::provider_hydration;
    bool auth_used = false;
    std::uint64_t job_id = 0;
    std::string kind;
    std::optional<std::string> subject;
    std::optional<std::string> derived; // `path` or `command_id`, by family
    std::string status;
    std::uint64_t progress_percent = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> finished_at;
    std::optional<std::int64_t> cancel_requested_at;
    std::uint64_t repair_action_count = 0;
    bool result_available = false;
    bool error_available = false;
    bool message_available = false;
    bool replay_available = false;                         // provider hydration
    bool retry_available = false;                          // provider hydration
    std::optional<std::uint64_t> transfer_bytes_completed; // provider hydration
    std::optional<std::uint64_t> transfer_bytes_total;     // provider hydration
    bool active = false;                                   // remote command
    std::uint64_t dropped = 0;
};

// The row as its family's field list writes it.
[[nodiscard]] zorvel::json::OrderedJson to_json(const JobRow& row);

// One job row rebuilt field by field, or the refusal text.
[[nodiscard]] Checked<JobRow>
job_row(JobFamily family, const zorvel::json::Json& row, bool auth_used);
[[nodiscard]] Checked<zorvel::json::Json>
mcp_provider_hydration_job_result(const zorvel::json::Json& row, bool auth_used);
[[nodiscard]] Checked<zorvel::json::Json>
mcp_remote_command_execution_job_result(const zorvel::json::Json& row, bool auth_used);
[[nodiscard]] Checked<zorvel::json::Json>
job_result(JobFamily family, const zorvel::json::Json& row, bool auth_used);

// The family's rows of a daemon job list, newest id first, at most `limit`.
[[nodiscard]] Checked<zorvel::json::Json> job_list_result(JobFamily family,
                                                          const zorvel::json::Json& reply,
                                                          std::uint64_t limit,
                                                          bool auth_used);

// Rebuilds a retry reply from its record in place; the count of members it lost. The new
// job row inside is counted by its own rebuild.
[[nodiscard]] std::uint64_t retry_reply_dropped(zorvel::json::Json& reply);

// The path a provider hydration subject names ("path:" or "path=" then the path).
[[nodiscard]] std::optional<std::string>
mcp_provider_hydration_job_path(const std::optional<std::string>& subject);

// The remote-command id a subject names ("remote-command:" or "remote_command:" then id).
[[nodiscard]] std::optional<std::string>
mcp_remote_command_execution_job_command_id(const std::optional<std::string>& subject);

} // namespace larkspan::mcp::daemon
