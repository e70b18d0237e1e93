// The handle on a workspace's state database `.zorvel/state/larkspan.sqlite`: one
// connection, opened read-write (created and migrated) or read-only (never created).
// No handle is kept between requests; dropping it closes the connection.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/daemon_jobs.hpp>
#include <zorvel/state/database.hpp>
#include <zorvel/state/devices.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/state/secret_leases.hpp>
#include <zorvel/state/transaction.hpp>
#include <zorvel/state/vfs_availability_intents.hpp>
#include <zorvel/state/vfs_hydration_leases.hpp>
#include <zorvel/state/vfs_native_operations.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/clock.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::state {

namespace maintenance {

// `root/.zorvel/state/larkspan.sqlite`, with the root as given (no canonicalisation).
[[nodiscard]] std::filesystem::path default_state_path(const std::filesystem::path& root);

} // namespace maintenance

// The one clock of stored times, named here for the state code that stamps its rows.
using clock::unix_timestamp;

// `value` as a SQLite integer; `InvalidCommand` "{label} is too large for local SQLite
// state" above 2^63 - 1.
[[nodiscard]] Result<std::int64_t> sqlite_i64(std::uint64_t value, std::string_view label);

// Whether a read-only open shows a database the key does not vouch for (only to the
// doctor that names it) or reads it as absent.
enum class ForeignState { absent, include };

class LocalState {
public:
    // Read-write open of the workspace's state database; creates `.zorvel/state` and the
    // file when missing and brings the schema up to date (an empty file is migrated like a
    // new one, and stamped with this machine's MAC for this workspace). A file holding a
    // schema object that is not ours is refused before anything is written (`inspect_schema`);
    // one the key does not vouch for (`vouch.hpp`), judged by a read-only look, is refused in
    // every voice (`InvalidCommand`, "came with the folder: not used", naming `start_afresh`),
    // and another user's is refused naming its owner; a key problem is an `Io` error. Sweeps the
    // dead temporaries of ours from the folders this system writes on its own. Fails with `Io` or
    // `Sqlite`, in plain words that name the file when the storage failed.
    // What the key vouched for in the earlier form is brought forward only in the person's
    // `voice`; without one, the process's voice (`process_voice`).
    [[nodiscard]] static Result<LocalState> open(const std::filesystem::path& root);
    [[nodiscard]] static Result<LocalState> open(const std::filesystem::path& root, Voice voice);

    // Read-write open of the database file at `path` (see `open`).
    [[nodiscard]] static Result<LocalState> open_at(const std::filesystem::path& path);
    [[nodiscard]] static Result<LocalState> open_at(const std::filesystem::path& path,
                                                    Voice voice);

    // Read-write open (as `open`) only where a read-only open would find state of ours:
    // absent, with nothing made or migrated, where `open_read_only` reads none. One open that
    // serves a request's reads and its writes alike.
    [[nodiscard]] static Result<std::optional<LocalState>>
    open_existing(const std::filesystem::path& root, Voice voice);

    // Read-only open; absent when the database file is not there, holds no schema yet, is
    // another user's, or is not vouched for by this machine's key (nothing is created or
    // migrated, and a file git tracks is read as immutable). The read leaves no
    // `-wal` or `-shm` file behind, and works on a read-only file system. Fails with `Sqlite` when
    // the file cannot be read as a database or holds a schema object that is not ours.
    [[nodiscard]] static Result<std::optional<LocalState>>
    open_read_only(const std::filesystem::path& root, ForeignState foreign = ForeignState::absent);

    LocalState(LocalState&&) noexcept = default;
    LocalState& operator=(LocalState&&) noexcept = default;
    LocalState(const LocalState&) = delete;
    LocalState& operator=(const LocalState&) = delete;
    ~LocalState() = default;

    [[nodiscard]] Database& db() { return db_; }

    // Starts a change: an IMMEDIATE transaction on this handle.
    [[nodiscard]] Result<Transaction> begin_change() { return Transaction::begin(db_); }

    // --- Event log ---

    // Appends one event stamped now as its own statement; returns the new id.
    [[nodiscard]] Result<std::int64_t>
    record_event(std::string_view kind, std::optional<std::string_view> subject, json::Json detail);

    [[nodiscard]] Result<std::optional<StateEvent>> event_by_id(std::int64_t id);

    // Events with an id above `after_id` (negative counts as 0), oldest first; limit 1..1000.
    [[nodiscard]] Result<std::vector<StateEvent>> events_after(std::int64_t after_id,
                                                               std::uint64_t limit);

    // Newest events first; limit 1..1000.
    [[nodiscard]] Result<std::vector<StateEvent>> recent_events(std::uint64_t limit);

    // Newest events of one kind first; limit 1..10000.
    [[nodiscard]] Result<std::vector<StateEvent>> events_of_kind(std::string_view kind,
                                                                 std::uint64_t limit);

    // Events of one kind, optionally of one subject and inside an id range; oldest first
    // when `after_id` is given, else newest first; limit 1..1000.
    [[nodiscard]] Result<std::vector<StateEvent>>
    request_query_events(std::string_view kind,
                         std::optional<std::string_view> subject,
                         std::optional<std::int64_t> before_id,
                         std::optional<std::int64_t> after_id,
                         std::uint64_t limit);

    // `events_after` restricted to `kinds` (an empty list means every kind).
    [[nodiscard]] Result<std::vector<StateEvent>> events_after_matching(
        std::int64_t after_id, const std::vector<std::string>& kinds, std::uint64_t limit);

    // `recent_events` restricted to `kinds` (an empty list means every kind).
    [[nodiscard]] Result<std::vector<StateEvent>>
    recent_events_matching(const std::vector<std::string>& kinds, std::uint64_t limit);

    // --- Metadata and daemon jobs (written by other programs, checked while read) ---

    // The value stored under `key`; absent when the key has no row.
    [[nodiscard]] Result<std::optional<std::string>> get_metadata(std::string_view key);

    // The newest `limit` jobs (at most 1000), oldest first. A row that breaks a rule
    // fails the whole read with `Sqlite` naming the column.
    [[nodiscard]] Result<std::vector<StateDaemonJob>> list_daemon_jobs(std::uint64_t limit);

    // The same rows for a report that counts them: a row that breaks a rule is counted as
    // unreadable and left out instead of failing the scan. A failed query still fails.
    [[nodiscard]] Result<StateDaemonJobScan> scan_daemon_jobs(std::uint64_t limit);

    // --- Devices (read side) ---

    [[nodiscard]] Result<std::optional<StateDevice>> get_device(std::string_view device_id);

    // Most recently seen first, ties by id.
    [[nodiscard]] Result<std::vector<StateDevice>> list_devices(IncludeRevoked include_revoked);

    // This machine's device id (metadata "current_device_id").
    [[nodiscard]] Result<std::optional<std::string>> current_device_id();

    // False also for an id without a row.
    [[nodiscard]] Result<bool> device_is_revoked(std::string_view device_id);

    // --- Secret leases ---

    // Validates the request, clamps the lifetime to 60..3600 seconds and inserts the
    // lease with its `secret_lease_created` event in one transaction.
    [[nodiscard]] Result<StateSecretLease> create_secret_lease(const SecretLeaseRequest& request);

    // Active (not revoked, not expired) or all leases, newest first.
    [[nodiscard]] Result<std::vector<StateSecretLease>> list_secret_leases(LeaseSelection which);

    // True when an unrevoked lease was revoked now (and its event recorded).
    [[nodiscard]] Result<bool> revoke_secret_lease(std::int64_t lease_id);

    // Revokes the unrevoked leases of a session (trimmed; of one project when given);
    // returns how many.
    [[nodiscard]] Result<std::uint64_t>
    revoke_secret_leases_for_session(std::string_view session,
                                     std::optional<std::string_view> project);

    // --- Hydration leases (row and event as separate statements) ---

    // Validates the scope texts, clamps the lifetime to 60..3600 seconds and stores the
    // plan's coordinates; the session is stored trimmed.
    [[nodiscard]] Result<StateVfsHydrationLease>
    create_vfs_hydration_lease(const VfsHydrationPlan& plan,
                               const std::optional<std::string>& requested_by,
                               const std::optional<std::string>& device_id,
                               const std::optional<std::string>& session,
                               std::int64_t ttl_seconds);

    // One lease per plan, as above, in one write transaction (all or none), so a run of
    // many files does not pay one transaction per file.
    [[nodiscard]] Result<std::vector<StateVfsHydrationLease>>
    create_vfs_hydration_leases(const std::vector<VfsHydrationPlan>& plans,
                                const std::optional<std::string>& requested_by,
                                const std::optional<std::string>& device_id,
                                const std::optional<std::string>& session,
                                std::int64_t ttl_seconds);

    // The consumed lease; nothing when no live lease has this id and path.
    [[nodiscard]] Result<std::optional<StateVfsHydrationLease>>
    consume_vfs_hydration_lease(const VfsHydrationLeaseUse& use);

    // Each use as above, in one write transaction; the results in the order of `uses`.
    [[nodiscard]] Result<std::vector<std::optional<StateVfsHydrationLease>>>
    consume_vfs_hydration_leases(const std::vector<VfsHydrationLeaseUse>& uses);

    // True when an unrevoked, unconsumed lease was revoked now.
    [[nodiscard]] Result<bool> revoke_vfs_hydration_lease(std::int64_t id);

    // Revokes the open leases of the trimmed session (of one device when given).
    [[nodiscard]] Result<std::uint64_t>
    revoke_vfs_hydration_leases_for_session(std::string_view session,
                                            const std::optional<std::string>& device_id);

    // Live leases (or every lease), newest first.
    [[nodiscard]] Result<std::vector<StateVfsHydrationLease>> list_vfs_hydration_leases(bool all);

    // The newest live lease of exactly this path within the given scope.
    [[nodiscard]] Result<std::optional<StateVfsHydrationLease>>
    active_vfs_hydration_lease_for_path_with_scope(std::string_view path,
                                                   const std::optional<std::string>& device_id,
                                                   const std::optional<std::string>& session);

    [[nodiscard]] Result<std::optional<StateVfsHydrationLease>>
    vfs_hydration_lease_by_id(std::int64_t id);

    // --- Availability intents (one row per normalized path) ---

    [[nodiscard]] Result<StateVfsAvailabilityIntent>
    set_vfs_availability_intent(std::string_view path,
                                std::string_view intent,
                                const std::optional<std::string>& requested_by,
                                const std::optional<std::string>& device_id,
                                const std::optional<std::string>& session);
    [[nodiscard]] Result<StateVfsAvailabilityIntent>
    set_vfs_pin_intent(std::string_view path,
                       const std::optional<std::string>& requested_by,
                       const std::optional<std::string>& device_id,
                       const std::optional<std::string>& session);
    [[nodiscard]] Result<StateVfsAvailabilityIntent>
    set_vfs_evict_intent(std::string_view path,
                         const std::optional<std::string>& requested_by,
                         const std::optional<std::string>& device_id,
                         const std::optional<std::string>& session);
    // True when an active intent was cleared now.
    [[nodiscard]] Result<bool> clear_vfs_availability_intent(std::string_view path);
    // Newest update first, ties by path.
    [[nodiscard]] Result<std::vector<StateVfsAvailabilityIntent>>
    list_vfs_availability_intents(bool include_cleared);
    [[nodiscard]] Result<std::optional<StateVfsAvailabilityIntent>>
    vfs_availability_intent_for_path(std::string_view path, bool include_cleared);

    // --- Native operation queue ---

    // Upserts every draft by its operation key and appends one staging event, all in one
    // transaction; the rows of the drafts' keys, ascending id.
    [[nodiscard]] Result<std::vector<StateVfsNativeOperation>>
    stage_vfs_native_operations(const std::vector<StateVfsNativeOperationDraft>& drafts);
    // Newest update first, then highest id; finished rows only with `include_finished`.
    [[nodiscard]] Result<std::vector<StateVfsNativeOperation>>
    list_vfs_native_operations(const std::optional<std::string>& adapter, bool include_finished);
    [[nodiscard]] Result<std::optional<StateVfsNativeOperation>>
    get_vfs_native_operation(std::int64_t id);
    [[nodiscard]] Result<std::optional<StateVfsNativeOperation>> claim_vfs_native_operation_by_id(
        std::int64_t id, std::string_view worker_id, std::int64_t lease_seconds);
    [[nodiscard]] Result<std::optional<StateVfsNativeOperation>>
    claim_next_vfs_native_operation_for_worker(const std::optional<std::string>& adapter,
                                               std::string_view worker_id,
                                               std::int64_t lease_seconds);
    [[nodiscard]] Result<std::optional<StateVfsNativeOperation>> refresh_vfs_native_operation_lease(
        std::int64_t id, std::string_view worker_id, std::int64_t lease_seconds);
    [[nodiscard]] Result<std::optional<StateVfsNativeOperation>>
    complete_vfs_native_operation(std::int64_t id, const std::optional<std::string>& worker_id);
    [[nodiscard]] Result<std::optional<StateVfsNativeOperation>> fail_vfs_native_operation(
        std::int64_t id, std::string_view error, const std::optional<std::string>& worker_id);
    [[nodiscard]] Result<std::optional<StateVfsNativeOperation>>
    retry_vfs_native_operation(std::int64_t id);
    [[nodiscard]] Result<std::optional<StateVfsNativeOperation>>
    cancel_vfs_native_operation(std::int64_t id, const std::optional<std::string>& worker_id);
    [[nodiscard]] Result<std::optional<StateVfsNativeOperation>>
    transition_vfs_native_operation(std::int64_t id,
                                    std::string_view expected,
                                    std::string_view status,
                                    std::optional<std::int64_t> next_attempt_at,
                                    const std::optional<std::string>& error,
                                    const std::optional<std::string>& worker_id);
    [[nodiscard]] Result<StateVfsNativeRecoveryReport>
    recover_vfs_native_operation_leases(const std::optional<std::string>& adapter, bool force);

private:
    explicit LocalState(Database db)
        : db_(std::move(db)) {}

    [[nodiscard]] Result<void> configure();
    [[nodiscard]] Result<void> configure_read_only();

    // `open_at`; with `only_ours_there`, absent where `open_existing` finds no state of ours.
    [[nodiscard]] static Result<std::optional<LocalState>>
    open_writable(const std::filesystem::path& path, Voice voice, bool only_ours_there);

    Database db_;
};

} // namespace zorvel::state
