// The daemon's background-job rows, read and checked here; the daemon alone writes them.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::state {

inline constexpr std::uint64_t k_max_daemon_job_rows = 1000;

struct StateDaemonJob {
    std::int64_t id = 0;
    std::string kind;
    std::optional<std::string> subject;
    std::string status;
    std::uint8_t progress_percent = 0;
    std::string message;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> finished_at;
    std::optional<std::int64_t> cancel_requested_at;
    std::optional<json::Json> result_json; // a stored `null` is a present JSON null
    std::optional<std::string> error;
    std::optional<json::Json> replay_request_json;
    std::optional<json::Json> progress_json;
    std::int64_t updated_at = 0;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    std::optional<std::uint64_t> transfer_bytes_completed;
    std::optional<std::uint64_t> transfer_bytes_total;
    bool operator==(const StateDaemonJob&) const = default;
};

// The rows of one scan that passed every check, and how many did not.
struct StateDaemonJobScan {
    std::vector<StateDaemonJob> jobs;
    std::uint64_t unreadable_count = 0;
    bool operator==(const StateDaemonJobScan&) const = default;
};

} // namespace zorvel::state
