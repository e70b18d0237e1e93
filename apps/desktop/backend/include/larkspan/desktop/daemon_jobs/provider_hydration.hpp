// Provider-hydration jobs (kind "fs.provider.tree.hydrate") as the page sees them: the
// metadata-only row, list and get, the confirmed retry, and the replay of interrupted jobs.
// No row ever carries a job's result, error text, progress detail or repair actions.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <larkspan/desktop/daemon_jobs/job_row.hpp>

namespace larkspan::desktop::daemon_jobs {

// One job row for the page; the always-false disclosure flags are written by the writer.
struct DesktopProviderHydrationJobResult {
    std::string root{};
    bool daemon_auth_used = false;
    std::uint64_t job_id = 0;
    std::string kind{};
    std::optional<std::string> subject{};
    std::optional<std::string> path{};
    std::string status{};
    std::uint8_t progress_percent = 0;
    std::optional<std::uint64_t> transfer_bytes_completed{};
    std::optional<std::uint64_t> transfer_bytes_total{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> started_at{};
    std::optional<std::int64_t> finished_at{};
    std::optional<std::int64_t> cancel_requested_at{};
    std::uint64_t repair_action_count = 0;
    bool replay_available = false;
    bool retry_available = false;
    bool result_available = false;
    bool error_available = false;

    bool operator==(const DesktopProviderHydrationJobResult&) const = default;
};

using DesktopProviderHydrationJobListResult = DaemonJobListing<DesktopProviderHydrationJobResult>;

struct DesktopProviderHydrationJobRetryResult {
    std::string root{};
    bool daemon_auth_used = false;
    std::uint64_t source_job_id = 0;
    bool retried = false;
    DesktopProviderHydrationJobResult job{};
};

struct DesktopProviderHydrationReplayEntryResult {
    std::uint64_t source_job_id = 0;
    std::string source_status{};
    std::string action{};
    bool replayable = false;
    bool error_available = false;
    std::optional<DesktopProviderHydrationJobResult> job{};
};

struct DesktopProviderHydrationReplayResult {
    std::string root{};
    bool daemon_auth_used = false;
    bool dry_run = false;
    bool apply = false;
    bool confirm = false;
    std::uint64_t requested_limit = 0;
    std::uint64_t effective_limit = 0;
    std::uint64_t candidate_count = 0;
    std::uint64_t replayable_count = 0;
    std::uint64_t replayed_count = 0;
    std::uint64_t blocked_count = 0;
    bool truncated = false;
    std::vector<DesktopProviderHydrationReplayEntryResult> entries{};
};

// The job path named by a subject "path:{path}": trimmed, none when blank or secret-looking,
// cut to 160 characters.
[[nodiscard]] std::optional<std::string>
desktop_provider_hydration_job_path(const std::optional<std::string>& subject);

// The row mapper every provider-hydration row passes: refuses another kind ("... had an
// unexpected job kind") and rows with a disclosure flag, an unsafe `result` or a
// secret-looking subject, status or error ("... included unsafe fields; ...").
[[nodiscard]] zorvel::Result<DesktopProviderHydrationJobResult>
desktop_provider_hydration_job_result(const std::filesystem::path& root,
                                      DaemonNativeWorkerJobResponse row,
                                      bool daemon_auth_used);

// GET /jobs/{id}, mapped.
[[nodiscard]] zorvel::Result<DesktopProviderHydrationJobResult>
get_provider_hydration_job_for_root(const std::filesystem::path& root, std::uint64_t job_id);

// GET /jobs, provider-hydration rows only, newest first, limit 10 (1..50).
[[nodiscard]] zorvel::Result<DesktopProviderHydrationJobListResult>
list_provider_hydration_jobs_for_root(const std::filesystem::path& root,
                                      const std::optional<std::uint64_t>& limit);

// Refused unless confirmed; then reads the job and refuses one of another kind before
// POST /jobs/{id}/retry; the reply must name the same job and admit no disclosure.
[[nodiscard]] zorvel::Result<DesktopProviderHydrationJobRetryResult>
retry_provider_hydration_job_for_root(const std::filesystem::path& root,
                                      std::uint64_t job_id,
                                      bool confirmed);

// A preview (apply false) or, confirmed, an applied replay of interrupted jobs; the reply
// must answer the question asked and carry no unsafe field.
[[nodiscard]] zorvel::Result<DesktopProviderHydrationReplayResult>
replay_provider_hydration_jobs_for_root(const std::filesystem::path& root,
                                        bool apply,
                                        bool confirmed,
                                        const std::optional<std::uint64_t>& limit);

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopProviderHydrationJobResult& job);
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopProviderHydrationJobListResult& list);
[[nodiscard]] zorvel::json::OrderedJson
to_json(const DesktopProviderHydrationJobRetryResult& retry);
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopProviderHydrationReplayResult& replay);

} // namespace larkspan::desktop::daemon_jobs
