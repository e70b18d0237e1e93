#include <zorvel/state/statement.hpp>
#include <zorvel/support/text.hpp>

#include <sqlite3.h>

#include <utility>

namespace zorvel::state {

namespace {

std::string_view type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "integer";
    case SQLITE_FLOAT:
        return "real";
    case SQLITE_TEXT:
        return "text";
    case SQLITE_BLOB:
        return "blob";
    default:
        return "null";
    }
}

} // namespace

Result<Statement> Statement::prepare(Database& db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc =
        sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        return fail(db.last_error());
    }
    if (raw == nullptr)
        return fail(ZorvelError::sqlite("empty statement"));
    return Statement(db, raw);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_)
    , stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_ != nullptr) {
            sqlite3_reset(stmt_);
            sqlite3_finalize(stmt_);
        }
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_ != nullptr) {
        // Reset first so a half-read statement releases its read lock at once.
        sqlite3_reset(stmt_);
        sqlite3_finalize(stmt_);
    }
}

Result<void> Statement::check_bind(int rc) const {
    if (rc != SQLITE_OK)
        return fail(db_->last_error());
    return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_text(int index, std::string_view value) {
    return check_bind(sqlite3_bind_text64(
        stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_null(int index) {
    return check_bind(sqlite3_bind_null(stmt_, index));
}

Result<void> Statement::bind_optional_text(int index,
                                           const std::optional<std::string_view>& value) {
    if (!value)
        return bind_null(index);
    return bind_text(index, *value);
}

Result<void> Statement::bind_optional_int64(int index, const std::optional<std::int64_t>& value) {
    if (!value)
        return bind_null(index);
    return bind_int64(index, *value);
}

Result<bool> Statement::step() {
    // Only a step that has not begun reading may be tried again (a failed step resets).
    const auto once = [&] { return sqlite3_step(stmt_); };
    const int rc = sqlite3_stmt_busy(stmt_) != 0 ? once() : db_->read_through_recovery(once);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    ZorvelError error = db_->last_error();
    sqlite3_reset(stmt_);
    return fail(std::move(error));
}

Result<void> Statement::run() {
    for (;;) {
        ZORVEL_TRY_ASSIGN(const bool row, step());
        if (!row)
            break;
    }
    return {};
}

void Statement::reset() {
    sqlite3_reset(stmt_);
}

std::string Statement::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return name != nullptr ? std::string(name) : std::string("?");
}

ZorvelError Statement::type_error(int index, std::string_view expected) const {
    return ZorvelError::sqlite("invalid column type "
                               + std::string(type_name(sqlite3_column_type(stmt_, index)))
                               + " for column `" + column_name(index) + "` (index "
                               + std::to_string(index) + "), expected " + std::string(expected));
}

bool Statement::column_is_null(int index) const {
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

Result<std::int64_t> Statement::column_int64(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER)
        return fail(type_error(index, "integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::string> Statement::column_text(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT)
        return fail(type_error(index, "text"));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
    std::string value(data != nullptr ? data : "", data != nullptr ? size : 0);
    if (!text::is_valid_utf8(value))
        return fail(ZorvelError::sqlite("invalid UTF-8 text in column `" + column_name(index)
                                        + "` (index " + std::to_string(index) + ")"));
    return value;
}

Result<std::optional<std::int64_t>> Statement::column_optional_int64(int index) const {
    if (column_is_null(index))
        return std::optional<std::int64_t>{};
    ZORVEL_TRY_ASSIGN(auto value, column_int64(index));
    return std::optional<std::int64_t>(value);
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
    if (column_is_null(index))
        return std::optional<std::string>{};
    ZORVEL_TRY_ASSIGN(auto value, column_text(index));
    return std::optional<std::string>(std::move(value));
}

} // namespace zorvel::state
