// Counts over the daemon's persisted job rows: by status and kind, the newest ids and the
// possible repair actions. Never returns a job's message, subject, result or error.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/request/context.hpp>
#include <zorvel/state/daemon_jobs.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::activity {

inline constexpr std::uint64_t k_max_daemon_job_summary_limit = 500;

struct StateDaemonJobSummaryCount {
    std::string name{};
    std::uint64_t count = 0;
    bool operator==(const StateDaemonJobSummaryCount&) const = default;
};

struct StateDaemonJobSummary {
    bool state_exists = false;
    std::uint64_t job_limit = 0;
    std::uint64_t scanned_job_count = 0;
    bool has_more = false;
    std::uint64_t total_count = 0;
    std::uint64_t unreadable_job_count = 0; // rows read but left out of every other count
    std::uint64_t active_count = 0;
    std::uint64_t queued_count = 0;
    std::uint64_t running_count = 0;
    std::uint64_t cancel_requested_count = 0;
    std::uint64_t completed_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t canceled_count = 0;
    std::uint64_t interrupted_count = 0;
    std::optional<std::int64_t> latest_job_id{};
    std::optional<std::int64_t> latest_updated_at{};
    std::optional<std::int64_t> latest_interrupted_job_id{};
    std::uint64_t jobs_with_repair_actions_count = 0;
    std::uint64_t repair_action_count = 0;
    std::uint64_t retryable_provider_hydration_job_count = 0;
    std::optional<std::int64_t> latest_retryable_provider_hydration_job_id{};
    std::vector<StateDaemonJobSummaryCount> status_counts{};
    std::vector<StateDaemonJobSummaryCount> kind_counts{};
    std::vector<std::string> next_actions{};
};

// A failed, canceled or interrupted provider tree hydration with a saved replay request.
[[nodiscard]] bool
state_daemon_job_provider_hydration_retry_available(const state::StateDaemonJob& job);

// `unreadable` rows were scanned too but broke a rule: they count in the scan and in
// `unreadable_job_count` only.
[[nodiscard]] StateDaemonJobSummary
state_daemon_job_summary_from_jobs(bool state_exists,
                                   std::uint64_t limit,
                                   std::vector<state::StateDaemonJob> jobs,
                                   std::uint64_t unreadable = 0);

// Limit clamped to 1..500; a workspace without state gives the empty summary. A job row
// that breaks a rule is reported as unreadable, never failing the summary.
[[nodiscard]] Result<StateDaemonJobSummary> daemon_jobs_summary(request::Context& context,
                                                                std::uint64_t limit);

[[nodiscard]] json::OrderedJson to_json(const StateDaemonJobSummary& summary);

} // namespace zorvel::activity
