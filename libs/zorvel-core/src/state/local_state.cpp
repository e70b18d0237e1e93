#include <zorvel/paths/paths.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/migrations.hpp>
#include <zorvel/support/files.hpp>

#include <sqlite3.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace zorvel::state {

namespace {

constexpr int k_busy_timeout_ms = 5000;

// Two connections that both read a rollback-journal database and both want the exclusive
// lock that switching to WAL takes would deadlock, so SQLite fails one of them at once
// with "database is locked" instead of calling the busy handler. Retry within the same
// five seconds the busy timeout allows.
Result<void> set_wal_journal(Database& db) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(k_busy_timeout_ms);
    for (;;) {
        auto done = db.exec("PRAGMA journal_mode = WAL");
        if (done || (sqlite3_errcode(db.handle()) & 0xff) != SQLITE_BUSY
            || std::chrono::steady_clock::now() >= deadline)
            return done;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

constexpr std::string_view k_state_relative = ".zorvel/state/larkspan.sqlite";

// The workspace root when `path` is a workspace's own state database.
std::optional<std::filesystem::path> workspace_of(const std::filesystem::path& path) {
    const auto state_dir = path.parent_path();
    const auto zorvel_dir = state_dir.parent_path();
    if (path.filename() != "larkspan.sqlite" || state_dir.filename() != "state"
        || zorvel_dir.filename() != ".zorvel")
        return std::nullopt;
    return zorvel_dir.parent_path();
}

} // namespace

namespace maintenance {

std::filesystem::path default_state_path(const std::filesystem::path& root) {
    return root / ".zorvel" / "state" / "larkspan.sqlite";
}

} // namespace maintenance

std::int64_t unix_timestamp() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

Result<std::int64_t> sqlite_i64(std::uint64_t value, std::string_view label) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail(ZorvelError::invalid_command(std::string(label)
                                                 + " is too large for local SQLite state"));
    return static_cast<std::int64_t>(value);
}

Result<LocalState> LocalState::open(const std::filesystem::path& root) {
    return open_at(maintenance::default_state_path(root));
}

Result<LocalState> LocalState::open_at(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    if (const auto root = workspace_of(path)) {
        // A workspace's database is created only under a root that exists, and never
        // through a linked `.zorvel` or `state` folder or at a linked file.
        ZORVEL_TRY(paths::resolve_under_root(*root, k_state_relative, paths::PathUse::record));
        ZORVEL_TRY(files::create_directories_without_links(*root, ".zorvel/state"));
    } else if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return fail(ZorvelError::io(ec));
    }
    ZORVEL_TRY_ASSIGN(auto db,
                      Database::open(path,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI
                                         | SQLITE_OPEN_NOMUTEX));
    LocalState state(std::move(db));
    ZORVEL_TRY(state.configure());
    ZORVEL_TRY(migrate(state.db_));
    return state;
}

Result<std::optional<LocalState>> LocalState::open_read_only(const std::filesystem::path& root) {
    const auto path = maintenance::default_state_path(root);
    // A link anywhere on the way is refused, never read through; with no root there is
    // no state either, and nothing is created.
    if (auto checked = paths::resolve_under_root(root, k_state_relative, paths::PathUse::record);
        !checked) {
        if (checked.error().kind() == ErrorKind::WorkspaceNotFound)
            return std::optional<LocalState>{};
        return fail(checked.error());
    }
    // Only a missing file means "no state"; a path that cannot be examined is an error,
    // not an empty workspace.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return std::optional<LocalState>{};
    if (ec)
        return fail(ZorvelError::io(ec));
    ZORVEL_TRY_ASSIGN(auto db, Database::open(path, SQLITE_OPEN_READONLY));
    LocalState state(std::move(db));
    ZORVEL_TRY(state.configure_read_only());
    return std::optional<LocalState>(std::move(state));
}

Result<void> LocalState::configure() {
    // WAL must be chosen outside any transaction; it stays recorded in the file.
    ZORVEL_TRY(set_wal_journal(db_));
    ZORVEL_TRY(db_.exec("PRAGMA foreign_keys = ON"));
    return db_.set_busy_timeout(k_busy_timeout_ms);
}

Result<void> LocalState::configure_read_only() {
    ZORVEL_TRY(db_.exec("PRAGMA foreign_keys = ON"));
    ZORVEL_TRY(db_.set_busy_timeout(k_busy_timeout_ms));
    return {};
}

} // namespace zorvel::state
