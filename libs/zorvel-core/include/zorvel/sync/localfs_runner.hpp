// The local-directory runner: carries sync operations end to end into the `localfs`
// provider tree (claim, stage, parts, upload session, assembly, completion), previews a
// plan, and drives single parts and sessions by hand. It keeps no state of its own; every
// step commits on its own, so an interrupted run resumes where it stopped.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/sync/records.hpp>
#include <zorvel/sync/upload_sessions.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::sync {

inline constexpr std::int64_t k_runner_lease_seconds = 300;

struct LocalfsOperationRunOptions {
    std::string worker{};
    std::string bucket{};
    std::string object_key{};
    std::string upload_id{};
    std::uint64_t part_size = 0;
};

struct LocalfsPlanRunOptions {
    std::string worker{};
    std::string bucket{};
    std::uint64_t part_size = 0;
};

struct StateLocalfsPartUploadReport {
    StateUploadSession session{};
    StateStagedObjectPart part{};
    std::string part_path{};
    bool operator==(const StateLocalfsPartUploadReport&) const = default;
};

struct StateLocalfsUploadCompletionReport {
    StateUploadCompletionReport completion{};
    std::string object_path{};
    std::string sha256{};
    std::uint64_t size = 0;
    bool operator==(const StateLocalfsUploadCompletionReport&) const = default;
};

struct StateLocalfsOperationRunReport {
    StateSyncOperation operation{};
    StateStagedObject staged{};
    std::vector<StateStagedObjectPart> uploaded_parts{};
    StateLocalfsUploadCompletionReport completion{};
    StateSyncOperation final_operation{};
    bool operator==(const StateLocalfsOperationRunReport&) const = default;
};

struct StateLocalfsDeleteReport {
    StateSyncOperation operation{};
    std::string object_path{};
    bool existed = false;
    StateSyncOperation final_operation{};
    bool operator==(const StateLocalfsDeleteReport&) const = default;
};

struct StateLocalfsSkippedOperation {
    StateSyncOperation operation{};
    std::string reason{};
    bool operator==(const StateLocalfsSkippedOperation&) const = default;
};

struct StateLocalfsPlanRunReport {
    StateSyncPlan plan{};
    std::vector<StateLocalfsOperationRunReport> uploads{};
    std::vector<StateLocalfsDeleteReport> deletes{};
    std::vector<StateLocalfsSkippedOperation> skipped{};
    bool operator==(const StateLocalfsPlanRunReport&) const = default;
};

struct StateLocalfsPlanPreviewEntry {
    StateSyncOperation operation{};
    std::string action{};
    std::string object_path{};
    bool provider_exists = false;
    std::optional<std::string> provider_sha256{};
    std::optional<std::uint64_t> provider_size{};
    std::optional<bool> provider_matches_expected{};
    std::optional<std::string> expected_sha256{};
    std::optional<std::uint64_t> expected_size{};
    bool would_change = false;
    std::string message{};
    bool operator==(const StateLocalfsPlanPreviewEntry&) const = default;
};

struct StateLocalfsPlanPreviewReport {
    StateSyncPlan plan{};
    std::string bucket{};
    std::vector<StateLocalfsPlanPreviewEntry> entries{};
    std::uint64_t would_change_count = 0;
    std::uint64_t skip_count = 0;
    bool operator==(const StateLocalfsPlanPreviewReport&) const = default;
};

// Runs every operation of the plan in id order; the first error ends the run. Absent
// when no plan has the id.
[[nodiscard]] Result<std::optional<StateLocalfsPlanRunReport>>
run_localfs_sync_plan(state::LocalState& state,
                      const std::filesystem::path& root,
                      std::int64_t plan_id,
                      const LocalfsPlanRunOptions& options);

// What a run would do to the provider; changes nothing.
[[nodiscard]] Result<std::optional<StateLocalfsPlanPreviewReport>>
preview_localfs_sync_plan(state::LocalState& state,
                          const std::filesystem::path& root,
                          std::int64_t plan_id,
                          std::string_view bucket);

// Runs one upload or update end to end. A failure after the claim gives the claim back
// (the operation returns to pending with the error as its last error).
[[nodiscard]] Result<StateLocalfsOperationRunReport>
run_localfs_sync_operation(state::LocalState& state,
                           const std::filesystem::path& root,
                           std::int64_t operation_id,
                           const LocalfsOperationRunOptions& options);

// Copies one claimed part into the operation's active localfs upload and completes it.
// Absent when the operation has no staged object or the part does not exist.
[[nodiscard]] Result<std::optional<StateLocalfsPartUploadReport>>
upload_localfs_staged_object_part(state::LocalState& state,
                                  const std::filesystem::path& root,
                                  std::int64_t operation_id,
                                  std::uint64_t part_number,
                                  std::optional<std::string_view> worker);

// Assembles an active localfs session's parts into the provider object and completes the
// session. Absent when no session has the id.
[[nodiscard]] Result<std::optional<StateLocalfsUploadCompletionReport>>
complete_localfs_upload_session(state::LocalState& state,
                                const std::filesystem::path& root,
                                std::int64_t session_id);

[[nodiscard]] json::OrderedJson to_json(const StateLocalfsPartUploadReport& report);
[[nodiscard]] json::OrderedJson to_json(const StateLocalfsUploadCompletionReport& report);
[[nodiscard]] json::OrderedJson to_json(const StateLocalfsOperationRunReport& report);
[[nodiscard]] json::OrderedJson to_json(const StateLocalfsDeleteReport& report);
[[nodiscard]] json::OrderedJson to_json(const StateLocalfsSkippedOperation& skipped);
[[nodiscard]] json::OrderedJson to_json(const StateLocalfsPlanRunReport& report);
[[nodiscard]] json::OrderedJson to_json(const StateLocalfsPlanPreviewEntry& entry);
[[nodiscard]] json::OrderedJson to_json(const StateLocalfsPlanPreviewReport& report);

} // namespace zorvel::sync
