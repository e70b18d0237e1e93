#include <zorvel/state/migrations.hpp>
#include <zorvel/state/schema.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/transaction.hpp>

#include <string>

namespace zorvel::state {

Result<void> add_column_if_missing(Database& db,
                                   std::string_view table,
                                   std::string_view column,
                                   std::string_view alter_statement) {
    ZORVEL_TRY_ASSIGN(auto info,
                      Statement::prepare(db, "PRAGMA table_info(" + std::string(table) + ")"));
    for (;;) {
        ZORVEL_TRY_ASSIGN(const bool row, info.step());
        if (!row)
            break;
        ZORVEL_TRY_ASSIGN(const auto name, info.column_text(1));
        if (name == column)
            return {};
    }
    return db.exec(alter_statement);
}

// Indexes added without a version step (the version stays as it was): a current database
// that lacks one gets it once; the check is a plain read.
static Result<void> add_index_if_missing(Database& db) {
    for (const auto& index : schema::late_indexes()) {
        ZORVEL_TRY_ASSIGN(auto query,
                          Statement::prepare(db,
                                             "SELECT 1 FROM sqlite_master WHERE "
                                             "type = 'index' AND name = ?1"));
        ZORVEL_TRY(query.bind_text(1, index.name));
        ZORVEL_TRY_ASSIGN(const bool present, query.step());
        if (!present)
            ZORVEL_TRY(db.exec(index.statement));
    }
    return {};
}

Result<std::int64_t> user_version(Database& db) {
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db, "PRAGMA user_version"));
    ZORVEL_TRY_ASSIGN(const bool row, query.step());
    if (!row)
        return fail(ZorvelError::sqlite("PRAGMA user_version returned no row"));
    return query.column_int64(0);
}

Result<void> migrate(Database& db, const std::function<Result<void>(Database&)>& on_new) {
    // A database at our version or newer needs nothing: checked by a plain read first, so
    // opening the state never queues for the write lock (every change opens afresh, and
    // a needless write per open crowded real writers past their busy timeout).
    {
        ZORVEL_TRY_ASSIGN(const auto current, user_version(db));
        if (current > schema::k_user_version)
            return {};
        if (current == schema::k_user_version)
            return add_index_if_missing(db);
    }
    ZORVEL_TRY_ASSIGN(auto tx, Transaction::begin(db, TransactionKind::Immediate));
    // Read under the write lock: a newer build's database is opened as it is, and
    // its version is never lowered.
    ZORVEL_TRY_ASSIGN(const auto version, user_version(db));
    if (version > schema::k_user_version)
        return {};
    bool was_empty = false;
    {
        ZORVEL_TRY_ASSIGN(auto objects,
                          Statement::prepare(db, "SELECT count(*) FROM sqlite_schema"));
        ZORVEL_TRY_ASSIGN(const bool row, objects.step());
        was_empty = row && objects.column_int64(0).value_or(1) == 0;
    }
    ZORVEL_TRY(db.exec(schema::script()));
    for (const auto& step : schema::column_steps())
        ZORVEL_TRY(add_column_if_missing(db, step.table, step.column, step.statement));
    for (const auto& index : schema::late_indexes())
        ZORVEL_TRY(db.exec(index.statement));
    ZORVEL_TRY(db.exec("PRAGMA user_version = " + std::to_string(schema::k_user_version)));
    if (was_empty && on_new)
        ZORVEL_TRY(on_new(db));
    return tx.commit();
}

} // namespace zorvel::state
