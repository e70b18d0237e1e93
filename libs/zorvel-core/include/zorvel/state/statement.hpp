// A prepared statement with numbered parameters and typed column readers. Values are
// always bound, never spliced into the SQL text. The statement is reset and finalized
// in its destructor.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/database.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace zorvel::state {

class Statement {
public:
    // Prepares one statement; fails with `Sqlite` (syntax, unknown table or column).
    [[nodiscard]] static Result<Statement> prepare(Database& db, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1.
    [[nodiscard]] Result<void> bind_int64(int index, std::int64_t value);
    [[nodiscard]] Result<void> bind_text(int index, std::string_view value);
    [[nodiscard]] Result<void> bind_null(int index);
    [[nodiscard]] Result<void> bind_optional_text(int index,
                                                  const std::optional<std::string_view>& value);
    [[nodiscard]] Result<void> bind_optional_int64(int index,
                                                   const std::optional<std::int64_t>& value);

    // Advances to the next row: true when a row is ready, false when done.
    [[nodiscard]] Result<bool> step();

    // Steps to the end, for statements that return no rows.
    [[nodiscard]] Result<void> run();

    // Makes the statement ready to run again; bindings are kept.
    void reset();

    // Column readers for the current row, numbered from 0. A value of another SQLite
    // type fails with `Sqlite` naming the column.
    [[nodiscard]] Result<std::int64_t> column_int64(int index) const;
    [[nodiscard]] Result<std::string> column_text(int index) const;
    [[nodiscard]] Result<std::optional<std::int64_t>> column_optional_int64(int index) const;
    [[nodiscard]] Result<std::optional<std::string>> column_optional_text(int index) const;
    [[nodiscard]] bool column_is_null(int index) const;

    // The column's name as the statement gives it.
    [[nodiscard]] std::string column_name(int index) const;

private:
    Statement(Database& db, sqlite3_stmt* stmt)
        : db_(&db)
        , stmt_(stmt) {}

    [[nodiscard]] Result<void> check_bind(int rc) const;
    [[nodiscard]] ZorvelError type_error(int index, std::string_view expected) const;

    Database* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// An optional text column's value as `bind_optional_text` takes it.
[[nodiscard]] inline std::optional<std::string_view>
optional_view(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    return std::string_view(*value);
}

// Runs a prepared query to its end and maps every row.
template <class Record, class Mapper>
[[nodiscard]] Result<std::vector<Record>> collect_rows(Statement& query, Mapper mapper) {
    std::vector<Record> rows;
    for (;;) {
        ZORVEL_TRY_ASSIGN(const bool more, query.step());
        if (!more)
            return rows;
        ZORVEL_TRY_ASSIGN(auto record, mapper(query));
        rows.push_back(std::move(record));
    }
}

// Runs a prepared query and maps its first row; absent when it has none.
template <class Record, class Mapper>
[[nodiscard]] Result<std::optional<Record>> first_row(Statement& query, Mapper mapper) {
    ZORVEL_TRY_ASSIGN(const bool found, query.step());
    if (!found)
        return std::optional<Record>{};
    ZORVEL_TRY_ASSIGN(auto record, mapper(query));
    return std::optional<Record>(std::move(record));
}

} // namespace zorvel::state
