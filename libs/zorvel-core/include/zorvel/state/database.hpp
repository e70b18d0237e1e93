// One SQLite connection owned by value: opened with explicit flags, closed in the
// destructor. Every failure of the library becomes a `Sqlite` error.
#pragma once

#include <zorvel/error.hpp>

#include <cstdint>
#include <filesystem>
#include <string_view>

struct sqlite3;

namespace zorvel::state {

class Database {
public:
    // Opens `path` with the given SQLite open flags and a 5-second busy timeout, so
    // even the first statements wait for other connections' locks.
    [[nodiscard]] static Result<Database> open(const std::filesystem::path& path, int flags);

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs a script of one or more statements without parameters.
    [[nodiscard]] Result<void> exec(std::string_view sql);

    // Sets how long a statement waits for another connection's lock.
    [[nodiscard]] Result<void> set_busy_timeout(int milliseconds);

    [[nodiscard]] std::int64_t last_insert_rowid() const;

    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    [[nodiscard]] std::uint64_t changes() const;

    // The connection's latest failure as a `Sqlite` error.
    [[nodiscard]] ZorvelError last_error() const;

    [[nodiscard]] sqlite3* handle() const { return db_; }

private:
    explicit Database(sqlite3* db)
        : db_(db) {}

    sqlite3* db_ = nullptr;
};

} // namespace zorvel::state
