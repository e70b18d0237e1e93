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
#include <zorvel/state/worktree_sessions.hpp>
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

// Current time in whole Unix seconds; 0 when the clock reads before 1970.
[[nodiscard]] std::int64_t unix_timestamp();

// `value` as a SQLite integer; `InvalidCommand` "{label} is too large for local SQLite
// state" above 2^63 - 1.
[[nodiscard]] Result<std::int64_t> sqlite_i64(std::uint64_t value, std::string_view label);

class LocalState {
public:
    // Read-write open of the workspace's state database; creates `.zorvel/state` and the
    // file when missing and brings the schema up to date. Fails with `Io` or `Sqlite`.
    [[nodiscard]] static Result<LocalState> open(const std::filesystem::path& root);

    // Read-write open of the database file at `path` (see `open`).
    [[nodiscard]] static Result<LocalState> open_at(const std::filesystem::path& path);

    // Read-only open; absent when the database file is not there (nothing is created).
    // Fails with `Sqlite` when the file exists but cannot be read as a database.
    [[nodiscard]] static Result<std::optional<LocalState>>
    open_read_only(const std::filesystem::path& root);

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

    // --- Worktree sessions ---

    // Inserts an active session with its readiness snapshot and its
    // `worktree_session_created` event in one transaction; returns the new id.
    [[nodiscard]] Result<std::int64_t>
    record_worktree_session_with_readiness(const WorktreeSessionPlan& plan,
                                           const std::optional<StateWorktreeReadiness>& readiness);

    [[nodiscard]] Result<std::optional<StateWorktreeSession>>
    get_worktree_session_by_id(std::int64_t id);

    // The newest session recorded for exactly this target text, whatever its status.
    [[nodiscard]] Result<std::optional<StateWorktreeSession>>
    get_worktree_session_by_target(std::string_view target);

private:
    explicit LocalState(Database db)
        : db_(std::move(db)) {}

    [[nodiscard]] Result<void> configure();
    [[nodiscard]] Result<void> configure_read_only();

    Database db_;
};

} // namespace zorvel::state
