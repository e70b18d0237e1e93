// The handle on a workspace's state database `.zorvel/state/larkspan.sqlite`: one
// connection, opened read-write (created and migrated) or read-only (never created).
// No handle is kept between requests; dropping it closes the connection.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/database.hpp>
#include <zorvel/state/events.hpp>
#include <zorvel/state/transaction.hpp>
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

private:
    explicit LocalState(Database db)
        : db_(std::move(db)) {}

    [[nodiscard]] Result<void> configure();
    [[nodiscard]] Result<void> configure_read_only();

    Database db_;
};

} // namespace zorvel::state
