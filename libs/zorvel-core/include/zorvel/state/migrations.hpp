// Brings a state database up to the current schema. The whole upgrade runs in one
// IMMEDIATE transaction, so processes that open the same old database at once take
// turns and the later one finds the work done.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/database.hpp>

#include <cstdint>
#include <functional>
#include <string_view>

namespace zorvel::state {

// Runs `alter_statement` unless `table` already has `column` (exact, case-sensitive).
// `table` is a fixed name of the schema, never outside input. Fails with `Sqlite`.
[[nodiscard]] Result<void> add_column_if_missing(Database& db,
                                                 std::string_view table,
                                                 std::string_view column,
                                                 std::string_view alter_statement);

// The database's `user_version`; fails with `Sqlite`.
[[nodiscard]] Result<std::int64_t> user_version(Database& db);

// Creates missing tables and indexes, adds missing columns and sets `user_version` to
// 26, all or nothing. A database already at a newer version is left untouched.
// `on_new` runs inside the same transaction when the file held no object before it, so a
// new database never stands without what it adds.
[[nodiscard]] Result<void> migrate(Database& db,
                                   const std::function<Result<void>(Database&)>& on_new = {});

} // namespace zorvel::state
