// A transaction on one connection that rolls back unless committed. Changes begin
// IMMEDIATE: the write lock is taken (waiting up to the busy timeout) at BEGIN, so a
// read-then-write transaction cannot fail at once because another process wrote first.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/database.hpp>

namespace zorvel::state {

enum class TransactionKind {
    Immediate, // for every change
    Deferred,  // for consistent multi-statement reads only
};

class Transaction {
public:
    // Begins a transaction; fails with `Sqlite` (locked beyond the busy timeout, nested).
    [[nodiscard]] static Result<Transaction>
    begin(Database& db, TransactionKind kind = TransactionKind::Immediate);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // Commits; after a failed commit the transaction is rolled back when dropped.
    [[nodiscard]] Result<void> commit();

    [[nodiscard]] Database& db() const { return *db_; }

private:
    explicit Transaction(Database& db)
        : db_(&db) {}

    Database* db_ = nullptr;
    bool active_ = false;
};

} // namespace zorvel::state
