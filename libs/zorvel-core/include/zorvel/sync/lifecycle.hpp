// The life cycle of sync operations: reading a plan, claiming an operation under a lease,
// transitions (completion in particular), returning expired claims to the queue and
// recomputing the plan's status after every change, each with its event in one
// transaction.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/transaction.hpp>
#include <zorvel/sync/records.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::sync {

inline constexpr std::int64_t k_min_lease_seconds = 30;
inline constexpr std::int64_t k_max_lease_seconds = 3600;

// Lease lengths of every work queue: 30..3600 seconds.
[[nodiscard]] std::int64_t clamp_lease_seconds(std::int64_t seconds);

// Trimmed, control characters replaced by spaces, "[redacted]" when secret-looking,
// "sync operation failed" when blank; at most 4096 characters (not bytes).
[[nodiscard]] std::string sanitize_sync_error(std::string_view text);

// The event kind of a transition to `new_status`.
[[nodiscard]] std::string_view sync_transition_event(std::string_view new_status);

struct SyncPlanWithOperations {
    StateSyncPlan plan{};
    std::vector<StateSyncOperation> operations{}; // ascending id
    bool operator==(const SyncPlanWithOperations&) const = default;
};

// The plan and its operations; absent when no plan has the id.
[[nodiscard]] Result<std::optional<SyncPlanWithOperations>> get_sync_plan(state::LocalState& state,
                                                                          std::int64_t plan_id);

// One operation by id, outside any transaction; absent when there is none.
[[nodiscard]] Result<std::optional<StateSyncOperation>> get_sync_operation(state::Database& db,
                                                                           std::int64_t id);

// The claim token of one run: the normalised worker name, a dot and a nonce of 12 hex
// digits drawn for this call. Claims made with it (and with it plus ".parts" for parts)
// are given back to this run only, or taken by another once their lease has expired, so
// two runs started with the same worker name never hold the same operation. A name too
// long to carry the nonce and the ".parts" suffix is refused as an invalid worker id.
[[nodiscard]] Result<std::string> run_claim_token(std::string_view worker);

// Whether the run that holds a claim is provably gone: the token (with or without ".parts")
// was made by `run_claim_token` in a process of this machine, boot and pid namespace that no
// longer exists, or whose pid now belongs to a process that started at another time. Any
// other worker id, or the process still alive, is never taken as gone.
[[nodiscard]] bool claim_holder_gone(std::string_view worker_id);

// The one rule by which a claim may be taken from its holder, the holder asked first: a
// claim made by a live process of this machine is never taken, expired or not; one whose
// holder is provably gone (`claim_holder_gone`) is taken at once; any other (an agent's
// name, another machine's run) once its lease is no longer live by the claim clock rule
// (`state::claim_deadline_is_live` with `k_max_lease_seconds`): its end has passed, or lies
// further ahead than a lease may last.
[[nodiscard]] bool claim_is_stale(std::optional<std::int64_t> lease_expires_at,
                                  const std::optional<std::string>& worker_id,
                                  std::int64_t now);

// The event reason with which a recovery gives a claim back: `forced` for every claim when
// forced, else `holder_gone` or `lease_expired` as `claim_is_stale` finds; absent for a
// claim that is still live.
[[nodiscard]] std::optional<std::string_view>
stale_claim_reason(std::optional<std::int64_t> lease_expires_at,
                   const std::optional<std::string>& worker_id,
                   std::int64_t now,
                   bool force);

// The `last_error` a recovered claim is left with, for the event reasons `forced`,
// `lease_expired` and `holder_gone`.
[[nodiscard]] std::string_view recovery_error(std::string_view reason);

// Claims a pending, due operation for the worker (or returns the worker's own claim
// unchanged) after returning the plan's expired claims to the queue. Refusals roll back
// everything, the recovery included. Absent when no operation has the id.
[[nodiscard]] Result<std::optional<StateSyncOperation>>
claim_sync_operation_by_id(state::LocalState& state,
                           std::int64_t operation_id,
                           std::string_view worker,
                           std::int64_t lease_seconds);

// Moves an operation from `expected_status` to `new_status`; absent for an unknown id.
// `last_error` is stored as passed.
[[nodiscard]] Result<std::optional<StateSyncOperation>>
transition_sync_operation(state::LocalState& state,
                          std::int64_t operation_id,
                          std::string_view expected_status,
                          std::string_view new_status,
                          std::optional<std::string> last_error,
                          std::optional<std::int64_t> next_attempt_at);

// `in_progress` to `completed`.
[[nodiscard]] Result<std::optional<StateSyncOperation>>
complete_sync_operation(state::LocalState& state, std::int64_t operation_id);

// Completion that first re-reads the claim in the same transaction: an operation whose
// lease another worker took over is refused ("... is leased by another worker").
[[nodiscard]] Result<std::optional<StateSyncOperation>> complete_sync_operation_for_worker(
    state::LocalState& state, std::int64_t operation_id, std::string_view worker);

// Moves the end of the claims a run still holds to now plus the clamped lease: the
// operation held by `worker` and its parts in progress under `parts_worker`, in one change.
// False when the operation is no longer `in_progress` under `worker` (nothing is renewed).
[[nodiscard]] Result<bool> renew_sync_run_claims(state::LocalState& state,
                                                 std::int64_t operation_id,
                                                 std::string_view worker,
                                                 std::string_view parts_worker,
                                                 std::int64_t lease_seconds);

// Gives a claim back: an `in_progress` operation still held by `worker` returns to
// `pending` with the sanitised error as its last error, and its parts in progress under
// `worker` + ".parts" return to `pending` with it. Anything else is left alone (absent
// result, no error).
[[nodiscard]] Result<std::optional<StateSyncOperation>>
release_sync_operation_claim(state::LocalState& state,
                             std::int64_t operation_id,
                             std::string_view worker,
                             std::string_view error);

[[nodiscard]] Result<std::optional<StateSyncOperation>>
get_sync_operation_tx(state::Transaction& tx, std::int64_t operation_id);

// Returns expired (or, forced, all) claims of a plan or of every plan to `pending`, and the
// claims whose holder is provably gone (`claim_holder_gone`) at once;
// the operations as they are afterwards, ascending id.
[[nodiscard]] Result<std::vector<StateSyncOperation>> recover_stale_sync_operations_tx(
    state::Transaction& tx, std::optional<std::int64_t> plan_id, std::int64_t now, bool force);

// Recomputes the plan's status and operation count from its operations.
[[nodiscard]] Result<void>
refresh_sync_plan_status_tx(state::Transaction& tx, std::int64_t plan_id, std::int64_t now);

} // namespace zorvel::sync
