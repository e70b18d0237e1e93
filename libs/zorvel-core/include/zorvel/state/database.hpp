// One SQLite connection owned by value: opened with explicit flags, closed in the
// destructor. Every failure of the library becomes a `Sqlite` error, in plain words when
// the storage under the file failed (see `failure_text.hpp`).
#pragma once

#include <zorvel/error.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;

namespace zorvel::state {

class Database {
public:
    // Opens `path` (a file name, or a `file:` URI with SQLITE_OPEN_URI) with the given SQLite
    // open flags and a 5-second busy timeout, so even the first statements wait for other
    // connections' locks. The connection runs in SQLite's defensive mode: no ordinary SQL,
    // ours or stored in the file, may corrupt the file on purpose. Messages name the file
    // as `database_label(named)`, or of `path` when `named` is empty.
    [[nodiscard]] static Result<Database>
    open(const std::filesystem::path& path, int flags, const std::filesystem::path& named = {});

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs a script of one or more statements without parameters.
    [[nodiscard]] Result<void> exec(std::string_view sql);

    // From now on no statement of this connection may write (`PRAGMA query_only`); a
    // refused write keeps SQLite's words, since it is this system's own rule.
    [[nodiscard]] Result<void> make_query_only();

    // Sets how long a statement waits for another connection's lock.
    [[nodiscard]] Result<void> set_busy_timeout(int milliseconds);

    [[nodiscard]] std::int64_t last_insert_rowid() const;

    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    [[nodiscard]] std::uint64_t changes() const;

    // The connection's latest failure as a `Sqlite` error.
    [[nodiscard]] ZorvelError last_error() const;

    [[nodiscard]] sqlite3* handle() const { return db_; }

    // The file as messages name it (see `database_label`).
    [[nodiscard]] std::string label() const;

    // The database file itself (never the URI it was opened through).
    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

    // Runs `attempt` (a first step of a statement, or an `exec`), and on a connection that
    // may not write runs it again while another connection's log is being recovered: such a
    // connection cannot recover the log itself, and a read that had not begun changed
    // nothing. Waits no longer than the busy timeout. Returns SQLite's result code.
    [[nodiscard]] int read_through_recovery(const std::function<int()>& attempt) const;

    // Keeps `fd` (a lock taken on the file) open until the connection closes.
    void hold_until_closed(int fd);

    // Whether a connection of this process has the file at `path` open: a descriptor of ours
    // closed on it then would let go that connection's locks.
    [[nodiscard]] static bool open_in_this_process(const std::filesystem::path& path);

private:
    Database(sqlite3* db, std::filesystem::path file, bool read_only)
        : db_(db)
        , file_(std::move(file))
        , read_only_(read_only) {}

    sqlite3* db_ = nullptr;
    std::filesystem::path file_; // the file (not a URI), for messages
    bool read_only_ = false;     // opened without write access
    int held_fd_ = -1;           // a lock of ours on the file, released after the close
    std::optional<std::pair<unsigned long long, unsigned long long>> identity_{}; // dev, ino
};

} // namespace zorvel::state
