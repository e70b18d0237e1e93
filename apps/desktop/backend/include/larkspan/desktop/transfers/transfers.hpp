// Direct transfers between devices, relayed by the local daemon: the inbox, requests and the
// owner's decisions, provider runs at once or as daemon jobs, those jobs (get, list, cancel,
// retry) and the replay of interrupted ones. Every step that changes anything is refused
// unless the input says `confirmed`; replies are rebuilt key by key (metadata only) and
// refused whole when they admit to carrying a capability, presigned URL, header, credential,
// upload id, response body, file contents or secret-looking text. Results are written
// straight to their ordered JSON form, in the key order the page reads.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <larkspan/desktop/daemon_jobs/job_row.hpp>

namespace larkspan::desktop::transfers {

struct DesktopDirectTransferCreateInput {
    std::optional<bool> confirmed{};
    std::string endpoint{};
    std::string org_id{};
    std::string workspace_id{};
    std::optional<std::string> requested_by_device_id{};
    std::optional<std::string> target_device_id{};
    std::optional<std::string> device_id{}; // used only when `target_device_id` is absent
    std::optional<std::string> project{};
    std::string provider{};
    std::string bucket{};
    std::optional<std::string> key{};
    std::optional<std::string> object_key{}; // used only when `key` is absent
    std::string operation{};
    std::optional<std::string> upload_id{};
    std::optional<std::uint32_t> part_number{};
    std::optional<std::uint64_t> requested_expires_seconds{};
    std::optional<std::string> reason{};
    std::optional<std::int64_t> expires_at{};
    std::optional<std::string> token_env{};

    bool operator==(const DesktopDirectTransferCreateInput&) const = default;
};

struct DesktopDirectTransferInboxInput {
    std::string endpoint{};
    std::string org_id{};
    std::optional<std::string> workspace_id{};
    std::optional<std::string> target_device_id{};
    std::optional<std::string> device_id{};
    std::optional<std::string> status{};
    std::optional<std::string> operation{};
    std::optional<std::uint64_t> limit{};
    std::optional<std::int64_t> after_created_at{};
    std::optional<std::string> after_transfer_id{};
    std::optional<std::string> token_env{};

    bool operator==(const DesktopDirectTransferInboxInput&) const = default;
};

struct DesktopDirectTransferDecisionInput {
    std::optional<bool> confirmed{};
    std::string endpoint{};
    std::string org_id{};
    std::string transfer_id{};
    std::string decision{};
    std::optional<std::string> reason{};
    std::optional<std::string> token_env{};

    bool operator==(const DesktopDirectTransferDecisionInput&) const = default;
};

// Used by run and by queue; it names token variables, never holds a token.
struct DesktopDirectTransferProviderRunInput {
    std::optional<bool> confirmed{};
    std::string endpoint{};
    std::string org_id{};
    std::string transfer_id{};
    std::optional<std::string> device_id{};
    std::optional<std::string> capability_token_env{};
    std::optional<std::string> report_token_env{};
    std::optional<std::uint64_t> requested_ttl_seconds{};
    std::optional<std::string> upload_id{};
    std::optional<std::string> source_path{};
    std::optional<std::string> target_path{};
    std::optional<bool> dry_run{};

    bool operator==(const DesktopDirectTransferProviderRunInput&) const = default;
};

// The validated run request (no JSON form): texts trimmed, blank optional ones absent.
struct DesktopDirectTransferProviderRunRequest {
    std::string endpoint{};
    std::string org_id{};
    std::string transfer_id{};
    std::optional<std::string> device_id{};
    std::optional<std::string> capability_token_env{};
    std::optional<std::string> report_token_env{};
    std::optional<std::uint64_t> requested_ttl_seconds{};
    std::optional<std::string> upload_id{};
    std::optional<std::string> source_path{};
    std::optional<std::string> target_path{};
    bool dry_run = false;

    bool operator==(const DesktopDirectTransferProviderRunRequest&) const = default;
};

// Input readers: an object, or an array of one value per field in declaration order.
[[nodiscard]] zorvel::Result<DesktopDirectTransferCreateInput>
read_direct_transfer_create_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopDirectTransferInboxInput>
read_direct_transfer_inbox_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopDirectTransferDecisionInput>
read_direct_transfer_decision_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopDirectTransferProviderRunInput>
read_direct_transfer_provider_run_input(const zorvel::json::Json& value);

// Views of the daemon's transfer and action records (27 and 12 keys): the two reasons become
// `*_provided`; an action that issues a capability, runs local commands or admits file
// contents or secrets is refused.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_direct_transfer_metadata(const zorvel::json::Json& transfer);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_direct_transfer_operation(const zorvel::json::Json& operation);

// GET /cloud/direct-transfers/inbox: `DesktopDirectTransferInboxResult`.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
list_direct_transfer_inbox_for_root(const std::filesystem::path& root,
                                    const DesktopDirectTransferInboxInput& input);

// Confirmed creation: `DesktopDirectTransferCreateResult`.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
create_direct_transfer_request_for_root(const std::filesystem::path& root,
                                        const DesktopDirectTransferCreateInput& input);

// Confirmed approve, deny or cancel: `DesktopDirectTransferDecisionResult`.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
decide_direct_transfer_request_for_root(const std::filesystem::path& root,
                                        const DesktopDirectTransferDecisionInput& input);

// Confirmation first, then the endpoint (one `root` saved or a loopback one), the ids, the
// token names (for that endpoint) and the screened names and paths.
[[nodiscard]] zorvel::Result<DesktopDirectTransferProviderRunRequest>
desktop_direct_transfer_provider_run_request(const std::filesystem::path& root,
                                             DesktopDirectTransferProviderRunInput input);

// Appends `endpoint`, `org_id`, the present optional values and last `dry_run`.
[[nodiscard]] std::string append_desktop_direct_transfer_provider_run_query(
    std::string url, const DesktopDirectTransferProviderRunRequest& request);

// Confirmed run at once: `DesktopDirectTransferProviderRunResult` (34 keys).
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
run_direct_transfer_provider_request_for_root(const std::filesystem::path& root,
                                              const DesktopDirectTransferProviderRunInput& input);

// Confirmed queueing as a daemon job: the queued job's row.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
queue_direct_transfer_provider_request_for_root(const std::filesystem::path& root,
                                                const DesktopDirectTransferProviderRunInput& input);

// The transfer id of a subject "direct-transfer:{id}" or "direct_transfer:{id}".
[[nodiscard]] std::optional<std::string>
desktop_direct_transfer_provider_job_transfer_id(const std::optional<std::string>& subject);

// The 27-key row of kind "cloud.direct_transfer.provider_run"; other kinds and unsafe rows
// are refused.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_direct_transfer_provider_run_job_result(const std::filesystem::path& root,
                                                daemon_jobs::DaemonNativeWorkerJobResponse row,
                                                bool daemon_auth_used);

[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
get_direct_transfer_provider_run_job_for_root(const std::filesystem::path& root,
                                              std::uint64_t job_id);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
list_direct_transfer_provider_run_jobs_for_root(const std::filesystem::path& root,
                                                const std::optional<std::uint64_t>& limit);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
cancel_direct_transfer_provider_run_job_for_root(const std::filesystem::path& root,
                                                 std::uint64_t job_id,
                                                 bool confirmed);
// Refused unless confirmed; reads the job and refuses another kind before POST /jobs/{id}/retry.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
retry_direct_transfer_provider_run_job_for_root(const std::filesystem::path& root,
                                                std::uint64_t job_id,
                                                bool confirmed);

// A preview or, confirmed, an applied replay of interrupted provider-run jobs (limit 25, 1..50).
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
replay_direct_transfer_provider_run_jobs_for_root(const std::filesystem::path& root,
                                                  bool apply,
                                                  bool confirmed,
                                                  const std::optional<std::uint64_t>& limit);

} // namespace larkspan::desktop::transfers
