#include <zorvel/state/database.hpp>

#include <sqlite3.h>

#include <string>
#include <utility>

namespace zorvel::state {

namespace {

constexpr int k_busy_timeout_ms = 5000;

// Another connection holds the lock: a wait, which callers say in their own words.
FailureReason busy_reason(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? FailureReason::state_busy
                                                              : FailureReason::none;
}

} // namespace

Result<Database> Database::open(const std::filesystem::path& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Even a failed open hands back a handle (or nullptr when out of memory).
    Database db(raw);
    if (rc != SQLITE_OK) {
        if (raw == nullptr)
            return fail(ZorvelError::sqlite(sqlite3_errstr(rc)));
        return fail(db.last_error());
    }
    ZORVEL_TRY(db.set_busy_timeout(k_busy_timeout_ms));
    return db;
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        if (db_ != nullptr)
            sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Database::~Database() {
    if (db_ != nullptr)
        sqlite3_close_v2(db_);
}

Result<void> Database::exec(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string error_text = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return fail(ZorvelError::sqlite(std::move(error_text)).with_reason(busy_reason(rc)));
    }
    return {};
}

Result<void> Database::set_busy_timeout(int milliseconds) {
    if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK)
        return fail(last_error());
    return {};
}

std::int64_t Database::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

std::uint64_t Database::changes() const {
    return static_cast<std::uint64_t>(sqlite3_changes64(db_));
}

ZorvelError Database::last_error() const {
    if (db_ == nullptr)
        return ZorvelError::sqlite("no open database connection");
    return ZorvelError::sqlite(sqlite3_errmsg(db_)).with_reason(busy_reason(sqlite3_errcode(db_)));
}

} // namespace zorvel::state
