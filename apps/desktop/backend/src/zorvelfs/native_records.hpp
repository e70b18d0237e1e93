// The daemon's native operation queue as the desktop reads it: queued operations, the
// list, recovery and staging replies, the background-job row, and the page's row of one
// operation.
#pragma once

#include "record_view.hpp"

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::desktop::zorvelfs::detail {

using zorvel::json::OrderedJson;

// One row of the queue. The optional members separate "not given" from a real zero or empty text,
// for instance a file of size 0 from an entry without a size.
struct DaemonNativeOperationResponse {
    std::int64_t id = 0;
    std::string adapter;
    std::string path;
    std::string action;
    std::string status;
    bool is_dir = false;
    std::string source;
    std::optional<std::string> provider;
    std::optional<std::uint64_t> size;
    bool requires_download_lease = false;
    std::optional<std::string> availability_intent;
    std::uint64_t attempts = 0;
    // The page learns only whether this, `next_attempt_at` and `last_error` are set; their values
    // stay in the backend.
    std::optional<std::int64_t> lease_expires_at;
    std::optional<std::int64_t> next_attempt_at;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> finished_at;
    std::optional<std::string> last_error;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    // Compares every member, including timestamps and disclosure flags, so two reads of one
    // operation differ once `updated_at` moves.
    bool operator==(const DaemonNativeOperationResponse&) const = default;
};

// `operation_count` is the daemon's own figure and is stored beside the rows without being checked
// against `operations.size()`.
struct DaemonNativeOpsResponse {
    std::optional<std::string> adapter;
    bool include_inactive = false;
    std::uint64_t operation_count = 0;
    std::vector<DaemonNativeOperationResponse> operations;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// An empty `adapter` means the reply names none, which differs from an adapter named by an empty
// string.
struct DaemonNativeRecoverResponse {
    std::optional<std::string> adapter;
    bool force = false;
    std::uint64_t recovered_count = 0;
    std::vector<DaemonNativeOperationResponse> recovered;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Only the flags are kept, so a draft can be checked for disclosure but not displayed.
struct DaemonNativeOperationDraftResponse {
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Describes what was planned, whereas the staged rows of the enclosing reply describe what was
// queued. Its flags cover the plan alone and have to be tested besides those of the reply.
struct DaemonNativeOperationPlanBrief {
    std::uint64_t placeholder_operation_count = 0;
    std::uint64_t availability_operation_count = 0;
    std::uint64_t operation_count = 0;
    bool truncated = false;
    std::vector<DaemonNativeOperationDraftResponse> operations;
    bool mutates_filesystem = false;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DaemonNativeStageResponse {
    std::string path;
    std::string adapter;
    bool dry_run = false;
    DaemonNativeOperationPlanBrief plan;
    // Read together with `dry_run`: a count above 0 means changed queue state only when `dry_run`
    // is false.
    std::uint64_t staged_count = 0;
    std::vector<DaemonNativeOperationResponse> staged_operations;
    bool mutates_filesystem = false;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// The daemon's background-job row.
struct DaemonNativeWorkerJobResponse {
    std::uint64_t id = 0;
    std::string kind;
    // Holds the adapter behind a "native-adapter:" prefix when the job names one, and the worker
    // page takes the name from there.
    std::optional<std::string> subject;
    std::string status;
    std::uint8_t progress_percent = 0;
    bool replay_available = false;
    bool replay_request_returned = false;
    std::optional<std::uint64_t> transfer_bytes_completed;
    std::optional<std::uint64_t> transfer_bytes_total;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> updated_at;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> finished_at;
    std::optional<std::int64_t> cancel_requested_at;
    // Kept as raw JSON because only the number of entries is used for the page.
    std::vector<Json> repair_actions;
    std::optional<bool> result_available;
    std::optional<bool> error_available;
    std::optional<bool> result_returned;
    std::optional<bool> error_returned;
    // The presence of this or of `error` makes the worker function refuse the whole job.
    std::optional<Json> result;
    std::optional<Json> progress_detail;
    std::optional<std::string> error;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// A pending flag of two disclosure booleans.
[[nodiscard]] inline bool discloses(bool file_contents, bool secret_values) {
    // One set flag is enough. Both arguments are plain booleans, so a flag that may be absent
    // needs a default before it gets here.
    return file_contents || secret_values;
}

// Covers the rows only; callers combine it with `discloses` on the reply's own flags.
[[nodiscard]] bool any_discloses(const std::vector<DaemonNativeOperationResponse>& operations);

// Fails when a required key is missing, so a returned record has had both its disclosure flags
// read from the JSON.
[[nodiscard]] Result<DaemonNativeOperationResponse> read_native_operation(const Json& value);
// A drafted operation of a plan: only its two disclosure flags are read.
[[nodiscard]] Result<DaemonNativeOperationDraftResponse> read_native_draft(const Json& value);
// A record of only the two disclosure flags, each absent read as false; `name` is the
// record's in a failure.
[[nodiscard]] Result<DaemonNativeOperationDraftResponse>
read_native_disclosure(const Json& value, std::string_view name);
// This reader and the three after it only parse. A reply with a set disclosure flag is still a
// successful read, and refusing it is up to the caller.
[[nodiscard]] Result<DaemonNativeOpsResponse> read_native_ops(const Json& value);
[[nodiscard]] Result<DaemonNativeRecoverResponse> read_native_recover(const Json& value);
[[nodiscard]] Result<DaemonNativeStageResponse> read_native_stage(const Json& value);
[[nodiscard]] Result<DaemonNativeWorkerJobResponse> read_worker_job(const Json& value);

// The page's row of one operation (`DesktopZorvelFsNativeOperation`).
[[nodiscard]] OrderedJson desktop_native_operation(const DaemonNativeOperationResponse& op);
// Does not look at the disclosure flags, so the operations must have been tested before they are
// passed in.
[[nodiscard]] OrderedJson
desktop_native_operations(const std::vector<DaemonNativeOperationResponse>& operations);

} // namespace larkspan::desktop::zorvelfs::detail
