// The words a state-database failure is shown in. A failure of the storage under the
// database (a full disk, a read-only file system, a folder or file this user may not use, a
// damaged or foreign file) names the file, says the cause plainly and what to do; any other
// failure (a busy lock, a constraint, a statement) keeps SQLite's own words.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zorvel::state {

struct SqliteFailure {
    int code = 0;                  // extended result code
    int system_errno = 0;          // the errno behind an I/O or open failure, 0 when none
    std::string_view words;        // SQLite's own message
    std::string_view subject;      // the file as `database_label` names it
    std::string_view folder;       // its folder, asked when the codes leave the cause open
    bool read_only_handle = false; // opened read-only by us: a write refusal is our own rule
};

// How a database file is named in messages: "state database `.zorvel/state/larkspan.sqlite`"
// for a workspace's state database, else "database `{file name}`" (never a path outside a
// workspace).
[[nodiscard]] std::string database_label(const std::filesystem::path& path);

// The message of one failure: plain words for the storage failures above, else `words`.
[[nodiscard]] std::string describe_sqlite_failure(const SqliteFailure& failure);

} // namespace zorvel::state
