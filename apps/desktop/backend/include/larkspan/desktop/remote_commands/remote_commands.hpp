// Hosted remote commands relayed by the local daemon: the inbox and the owner's decisions,
// execution at once or as a background job, the execution jobs and the reported results.
// Every step that changes anything is refused unless the input says `confirmed`; replies are
// rebuilt key by key (metadata only) and refused whole when they admit to carrying command
// payloads, output, lease ids, reasons or secret-looking text. Results are written straight
// to their ordered JSON form, in the key order the page reads.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <larkspan/desktop/daemon_jobs/job_row.hpp>

namespace larkspan::desktop::remote_commands {

struct DesktopRemoteCommandInboxInput {
    std::string endpoint{};
    std::string org_id{};
    std::optional<std::string> workspace_id{};
    std::optional<std::string> target_device_id{};
    std::optional<std::string> device_id{};
    std::optional<std::string> status{};
    std::optional<std::uint64_t> limit{};
    std::optional<std::string> token_env{};

    bool operator==(const DesktopRemoteCommandInboxInput&) const = default;
};

struct DesktopRemoteCommandDecisionInput {
    bool confirmed = false;
    std::string endpoint{};
    std::string org_id{};
    std::string command_id{};
    std::string decision{};
    std::optional<std::string> reason{};
    std::optional<std::string> token_env{};

    bool operator==(const DesktopRemoteCommandDecisionInput&) const = default;
};

// Used by execute and by queue.
struct DesktopRemoteCommandExecuteInput {
    bool confirmed = false;
    std::string endpoint{};
    std::string org_id{};
    std::string command_id{};
    std::optional<std::string> workspace_id{};
    std::optional<std::string> target_device_id{};
    std::optional<std::string> device_id{};
    std::optional<std::uint64_t> limit{};
    std::optional<std::string> token_env{};

    bool operator==(const DesktopRemoteCommandExecuteInput&) const = default;
};

struct DesktopRemoteCommandResultListInput {
    std::string endpoint{};
    std::string org_id{};
    std::optional<std::string> command_id{};
    std::optional<std::string> workspace_id{};
    std::optional<std::string> device_id{};
    std::optional<std::string> target_device_id{};
    std::optional<std::string> command_kind{};
    std::optional<std::string> execution_kind{};
    std::optional<std::string> execution_status{};
    std::optional<std::uint64_t> limit{};
    std::optional<std::int64_t> after_reported_at{};
    std::optional<std::string> after_result_id{};
    std::optional<std::string> token_env{};

    bool operator==(const DesktopRemoteCommandResultListInput&) const = default;
};

// Input readers: an object, or an array of one value per field in declaration order.
[[nodiscard]] zorvel::Result<DesktopRemoteCommandInboxInput>
read_remote_command_inbox_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopRemoteCommandDecisionInput>
read_remote_command_decision_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopRemoteCommandExecuteInput>
read_remote_command_execute_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopRemoteCommandResultListInput>
read_remote_command_result_list_input(const zorvel::json::Json& value);

// Views of the daemon's command and action records (26 and 12 keys): free texts become
// `*_provided`, key names a count, the command line and daemon path are dropped.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_remote_command_metadata(const zorvel::json::Json& command);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_remote_command_operation(const zorvel::json::Json& operation);

// GET /cloud/remote-commands/inbox: `DesktopRemoteCommandInboxResult`.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
list_remote_command_inbox_for_root(const std::filesystem::path& root,
                                   const DesktopRemoteCommandInboxInput& input);

// Confirmed approve, deny or cancel: `DesktopRemoteCommandDecisionResult`.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
decide_remote_command_for_root(const std::filesystem::path& root,
                               const DesktopRemoteCommandDecisionInput& input);

// Confirmed execution at once: `DesktopRemoteCommandExecutionResult` (96 keys).
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
execute_remote_command_for_root(const std::filesystem::path& root,
                                const DesktopRemoteCommandExecuteInput& input);

// Confirmed queueing as a daemon job: the queued job's row.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
queue_remote_command_execution_for_root(const std::filesystem::path& root,
                                        const DesktopRemoteCommandExecuteInput& input);

// The reported results, filtered and paged: `DesktopRemoteCommandResultListResult`.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
list_remote_command_results_for_root(const std::filesystem::path& root,
                                     const DesktopRemoteCommandResultListInput& input);

// Screens a job's `result` or `progress_detail` by the one rule of every job's free-form
// members (`daemon_jobs::direct_transfer_provider_job_value_unsafe`): a secret-looking
// string or key, or a true disclosure flag by the core's set or its form, at any depth.
[[nodiscard]] bool remote_command_execution_job_value_unsafe(const zorvel::json::Json& value);

// The command id of a subject "remote-command:{id}" or "remote_command:{id}".
[[nodiscard]] std::optional<std::string>
desktop_remote_command_execution_job_command_id(const std::optional<std::string>& subject);

// The 23-key job row of kind "cloud.remote_command.execute"; other kinds and unsafe rows
// are refused.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_remote_command_execution_job_result(const std::filesystem::path& root,
                                            daemon_jobs::DaemonNativeWorkerJobResponse row,
                                            bool daemon_auth_used);

[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
get_remote_command_execution_job_for_root(const std::filesystem::path& root, std::uint64_t job_id);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
list_remote_command_execution_jobs_for_root(const std::filesystem::path& root,
                                            const std::optional<std::uint64_t>& limit);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
cancel_remote_command_execution_job_for_root(const std::filesystem::path& root,
                                             std::uint64_t job_id,
                                             bool confirmed);

} // namespace larkspan::desktop::remote_commands
