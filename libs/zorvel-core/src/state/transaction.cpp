#include <zorvel/state/transaction.hpp>

#include <sqlite3.h>

#include <utility>

namespace zorvel::state {

Result<Transaction> Transaction::begin(Database& db, TransactionKind kind) {
    ZORVEL_TRY(db.exec(kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
    Transaction tx(db);
    tx.active_ = true;
    return tx;
}

Transaction::Transaction(Transaction&& other) noexcept
    : db_(other.db_)
    , active_(std::exchange(other.active_, false)) {}

Transaction::~Transaction() {
    // A failed COMMIT can leave the transaction open; only roll back what is still open.
    if (active_ && sqlite3_get_autocommit(db_->handle()) == 0)
        (void)db_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
    ZORVEL_TRY(db_->exec("COMMIT"));
    active_ = false;
    return {};
}

} // namespace zorvel::state
