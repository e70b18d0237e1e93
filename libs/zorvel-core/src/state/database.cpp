#include <zorvel/state/database.hpp>
#include <zorvel/state/failure_text.hpp>

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::state {

namespace {

constexpr int k_open_busy_timeout_ms = 5000;

// Ordinary SQL may not corrupt the file on purpose (writable schema, journal off, page
// writes). What a file from elsewhere could run of its own, its triggers and views, is
// refused by `inspect_schema` before any statement of ours. SQLite's trusted-schema switch
// is left on: in SQLite 3.40 the JSON functions are not marked safe for an untrusted schema,
// so with it off the schema of our own request-link index does not even load, and it would
// not have stopped a planted trigger, whose INSERT needs no function.
Result<void> defend_the_file(Database& db) {
    int applied = 0;
    if (sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, &applied) != SQLITE_OK
        || applied != 1)
        return fail(db.last_error());
    return {};
}

// Another connection holds the lock: a wait, which callers say in their own words.
FailureReason busy_reason(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || code == SQLITE_READONLY_RECOVERY
               ? FailureReason::state_busy
               : FailureReason::none;
}

// Another connection has yet to rebuild the log's index (a writer that just opened the file,
// or a header read while a writer rewrote it): it is there a moment later.
bool recovering_elsewhere(int code) {
    return code == SQLITE_READONLY_RECOVERY || code == SQLITE_BUSY_RECOVERY;
}

// The files this process's connections have open, by identity, with how many each.
using FileIdentity = std::pair<unsigned long long, unsigned long long>;

std::mutex g_open_mutex;
std::map<FileIdentity, int> g_open_files;

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    struct stat st {};

    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

void note_open(const std::optional<FileIdentity>& id, int delta) {
    if (!id)
        return;
    const std::lock_guard lock(g_open_mutex);
    if ((g_open_files[*id] += delta) <= 0)
        g_open_files.erase(*id);
}

} // namespace

bool Database::open_in_this_process(const std::filesystem::path& path) {
    const auto id = identity_of(path);
    const std::lock_guard lock(g_open_mutex);
    return id && g_open_files.contains(*id);
}

Result<Database>
Database::open(const std::filesystem::path& path, int flags, const std::filesystem::path& named) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Even a failed open hands back a handle (or nullptr when out of memory).
    Database db(raw, named.empty() ? path : named, (flags & SQLITE_OPEN_READWRITE) == 0);
    if (rc != SQLITE_OK) {
        if (raw == nullptr)
            return fail(ZorvelError::sqlite(sqlite3_errstr(rc)));
        return fail(db.last_error());
    }
    ZORVEL_TRY(defend_the_file(db));
    ZORVEL_TRY(db.set_busy_timeout(k_open_busy_timeout_ms));
    db.identity_ = identity_of(db.file_);
    note_open(db.identity_, 1);
    return db;
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr))
    , file_(std::move(other.file_))
    , read_only_(other.read_only_)
    , held_fd_(std::exchange(other.held_fd_, -1))
    , identity_(std::exchange(other.identity_, std::nullopt)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        if (db_ != nullptr)
            sqlite3_close_v2(db_);
        if (held_fd_ >= 0)
            ::close(held_fd_);
        note_open(identity_, -1);
        db_ = std::exchange(other.db_, nullptr);
        file_ = std::move(other.file_);
        read_only_ = other.read_only_;
        held_fd_ = std::exchange(other.held_fd_, -1);
        identity_ = std::exchange(other.identity_, std::nullopt);
    }
    return *this;
}

Database::~Database() {
    if (db_ != nullptr)
        sqlite3_close_v2(db_);
    if (held_fd_ >= 0)
        ::close(held_fd_);
    note_open(identity_, -1);
}

void Database::hold_until_closed(int fd) {
    if (held_fd_ >= 0)
        ::close(held_fd_);
    held_fd_ = fd;
}

int Database::read_through_recovery(const std::function<int()>& attempt) const {
    const auto waiting = [&](int rc) {
        return rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE
               && recovering_elsewhere(sqlite3_extended_errcode(db_));
    };
    int rc = attempt();
    if (!read_only_ || !waiting(rc))
        return rc;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(k_open_busy_timeout_ms);
    while (waiting(rc) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        rc = attempt();
    }
    return rc;
}

Result<void> Database::exec(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    const int rc = read_through_recovery([&] {
        sqlite3_free(message);
        message = nullptr;
        return sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    });
    if (rc != SQLITE_OK) {
        const std::string words = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return fail(
            ZorvelError::sqlite(describe_sqlite_failure({.code = sqlite3_extended_errcode(db_),
                                                         .system_errno = sqlite3_system_errno(db_),
                                                         .words = words,
                                                         .subject = label(),
                                                         .folder = file_.parent_path().native(),
                                                         .read_only_handle = read_only_}))
                .with_reason(busy_reason(sqlite3_extended_errcode(db_))));
    }
    return {};
}

Result<void> Database::make_query_only() {
    ZORVEL_TRY(exec("PRAGMA query_only = ON"));
    read_only_ = true;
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

std::string Database::label() const {
    return database_label(file_);
}

ZorvelError Database::last_error() const {
    if (db_ == nullptr)
        return ZorvelError::sqlite("no open database connection");
    return ZorvelError::sqlite(describe_sqlite_failure({.code = sqlite3_extended_errcode(db_),
                                                        .system_errno = sqlite3_system_errno(db_),
                                                        .words = sqlite3_errmsg(db_),
                                                        .subject = label(),
                                                        .folder = file_.parent_path().native(),
                                                        .read_only_handle = read_only_}))
        .with_reason(busy_reason(sqlite3_extended_errcode(db_)));
}

} // namespace zorvel::state
