#include "database_vouch.hpp"

#include <zorvel/paths/paths.hpp>
#include <zorvel/state/failure_text.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/migrations.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/schema_guard.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/machine_key.hpp>

#include <sqlite3.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

// An I/O failure on the way to the file (a folder this user may not enter or create, a
// read-only or full file system) in the same plain words as SQLite's own failures. The kind
// stays `Io`; the cause is what the file system says of the file now.
ZorvelError path_failure(const std::filesystem::path& path, const ZorvelError& error) {
    if (error.kind() != ErrorKind::Io)
        return error;

    struct stat st {};

    int err = ::stat(path.c_str(), &st) == 0 ? 0 : errno;
    if (err == 0 || err == ENOENT) {
        // The file is there, or its folder could not be made: ask the nearest folder.
        auto folder = path.parent_path();
        while (!folder.empty() && ::access(folder.c_str(), F_OK) != 0
               && folder != folder.root_path())
            folder = folder.parent_path();
        err = folder.empty() || ::access(folder.c_str(), W_OK | X_OK) == 0 ? err : errno;
    }
    if (err == 0)
        return error;
    return ZorvelError::io(describe_sqlite_failure({.code = SQLITE_CANTOPEN,
                                                    .system_errno = err,
                                                    .words = std::strerror(err),
                                                    .subject = database_label(path),
                                                    .folder = path.parent_path().native(),
                                                    .read_only_handle = false}));
}

// Whether the database file is there: only a missing file means "no state"; a path that
// cannot be examined is an error, not an empty workspace.
Result<bool> state_file_there(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (ec)
        return fail(path_failure(path, ZorvelError::io(path, ec)));
    return true;
}

// A SQLite URI that opens `path` as a file nobody changes while it is read.
std::string immutable_uri(const std::filesystem::path& path) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path.native()) {
        const bool plain = std::isalnum(c) != 0 || c == '/' || c == '.' || c == '-' || c == '_';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += k_hex[c >> 4];
            uri += k_hex[c & 15];
        }
    }
    return uri + "?immutable=1";
}

bool writable_here(const std::filesystem::path& path) {
    return ::access(path.parent_path().c_str(), W_OK) == 0 && ::access(path.c_str(), W_OK) == 0;
}

bool on_read_only_file_system(const std::filesystem::path& path) {
    struct statvfs info {};

    return ::statvfs(path.parent_path().c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

bool non_empty(const std::string& file) {
    struct stat st {};

    return ::stat(file.c_str(), &st) == 0 && st.st_size > 0;
}

bool has_pending_log(const std::filesystem::path& path) {
    return non_empty(path.native() + "-wal");
}

// The connection failed for want of space: nothing a read needs.
bool out_of_space(const Database& db) {
    const int code = sqlite3_extended_errcode(db.handle());
    const int err = sqlite3_system_errno(db.handle());
    return (code & 0xff) == SQLITE_FULL || err == ENOSPC || err == EDQUOT;
}

// SQLite's shared lock range of a database file: every connection to a WAL database holds a
// read lock on it while open, and a closing one checkpoints into the file only once it gets
// a write lock on it.
constexpr off_t k_shared_first = 0x40000000 + 2;
constexpr off_t k_shared_size = 510;

struct flock shared_range(short type) {
    struct flock lock {};

    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = k_shared_first;
    lock.l_len = k_shared_size;
    return lock;
}

// A read lock of ours on that range (an open-file-description lock, which no other
// descriptor's close lets go), and whether any connection but ours has the file open.
struct SharedLock {
    int fd = -1;
    bool others_connected = false;
};

Result<SharedLock> take_shared_lock(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fail(path_failure(
            path, ZorvelError::io(path, std::error_code(errno, std::generic_category()))));
    auto lock = shared_range(F_RDLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        // A writer's exclusive lock: it is checkpointing as it closes.
        ::close(fd);
        return SharedLock{};
    }
    auto probe = shared_range(F_WRLCK);
    const bool others = ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
    return SharedLock{.fd = fd, .others_connected = others};
}

// The file read as immutable while `lock_fd`, a shared lock of ours, stays held by the
// connection (closed here when the open fails).
Result<Database> open_immutable_holding(const std::filesystem::path& path, int lock_fd) {
    auto db = Database::open(
        immutable_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, path);
    if (!db) {
        ::close(lock_fd);
        return db;
    }
    db->hold_until_closed(lock_fd);
    return db;
}

// Worth another try within the wait: the files beside the database changed under the open
// (a writer closing, or just opening).
bool changing_under_us(const Database& db) {
    const int primary = sqlite3_extended_errcode(db.handle()) & 0xff;
    return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_BUSY;
}

// A file another program held through a whole wait of ours (SQLite's exclusive locking
// mode, which keeps every reader out): the next reader of this process within a wait of
// that finding looks once and says so at once, so a report that opens the file for each of
// its sections waits once, not once a section. Each look still reads the file the moment the
// holder lets go.
class HeldFiles {
public:
    bool recently_held(const std::filesystem::path& path) {
        const auto id = identity(path);
        const std::lock_guard guard(mutex_);
        return id && held_ && held_->first == *id
               && std::chrono::steady_clock::now() - held_->second
                      < std::chrono::milliseconds(k_busy_timeout_ms);
    }

    void note(const std::filesystem::path& path, bool held) {
        const auto id = identity(path);
        const std::lock_guard guard(mutex_);
        if (held && id)
            held_.emplace(*id, std::chrono::steady_clock::now());
        else if (!held && held_ && id && held_->first == *id)
            held_.reset();
    }

private:
    // The name with the file it names: a new file that takes a freed inode is another.
    using Identity = std::tuple<std::string, dev_t, ino_t>;

    static std::optional<Identity> identity(const std::filesystem::path& path) {
        struct stat st {};

        if (::stat(path.c_str(), &st) != 0)
            return std::nullopt;
        return Identity{path.native(), st.st_dev, st.st_ino};
    }

    std::mutex mutex_;
    std::optional<std::pair<Identity, std::chrono::steady_clock::time_point>> held_;
};

HeldFiles& held_files() {
    static HeldFiles files;
    return files;
}

// The first statement of a read, waiting `wait_ms` at most for another program's lock; the
// connection keeps the usual wait afterwards.
Result<void> probe(Database& db, int wait_ms) {
    ZORVEL_TRY(db.set_busy_timeout(wait_ms));
    auto ready = db.exec("SELECT count(*) FROM sqlite_schema");
    if (!ready)
        return ready;
    return db.set_busy_timeout(k_busy_timeout_ms);
}

// Where nothing can be written here (another user's folder, a full disk, a read-only file
// system) the connection is read-only with normal locking, through the wal-index of the
// connections that have the file open. With none open, the main file and its log are the
// whole database: without a log the file is read as immutable, while a shared lock of ours
// keeps any writer that opens it meanwhile from checkpointing into it on its close. Only on
// a read-only file system, where no writer can come, is it read as immutable without one.
// Another program's lock is waited on for `wait_ms` at most, all tries together.
Result<Database> open_without_writing(const std::filesystem::path& path, int wait_ms) {
    constexpr int k_read_only = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    if (on_read_only_file_system(path)) {
        if (has_pending_log(path))
            return Database::open(path, k_read_only);
        return Database::open(immutable_uri(path), k_read_only | SQLITE_OPEN_URI, path);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const bool last_try = std::chrono::steady_clock::now() >= deadline;
        ZORVEL_TRY_ASSIGN(const auto lock, take_shared_lock(path));
        if (lock.fd >= 0 && !lock.others_connected && !has_pending_log(path))
            return open_immutable_holding(path, lock.fd);
        if (lock.fd >= 0 || last_try) {
            // The lock stays held while the connection reads, so no closing writer removes
            // the log under it.
            auto db = Database::open(path, k_read_only);
            if (!db) {
                if (lock.fd >= 0)
                    ::close(lock.fd);
                return db;
            }
            if (lock.fd >= 0)
                db->hold_until_closed(lock.fd);
            // The wait for the lock is spent by the last try: its look does not wait again.
            auto ready = probe(*db, lock.fd >= 0 ? wait_ms : 0);
            if (ready)
                return db;
            if (last_try || !changing_under_us(*db))
                return fail(ready.error());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A look at a database that may not be ours, which changes nothing of it: nothing beside the
// file is made when nobody has it open (read as immutable under a shared lock of ours, which
// keeps a writer that opens it meanwhile from checkpointing into it), and where another
// connection has it open, or a log waits in it, the connection is read-only with normal
// locking: it never checkpoints into the file, and never removes or rewrites its log. No
// descriptor of ours is opened on a file a connection of this process has open, since its
// close would let go that connection's locks.
Result<Database> open_untouched(const std::filesystem::path& path, int wait_ms) {
    if (!writable_here(path) || on_read_only_file_system(path))
        return open_without_writing(path, wait_ms);
    constexpr int k_read_only = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    if (!Database::open_in_this_process(path)) {
        ZORVEL_TRY_ASSIGN(const auto lock, take_shared_lock(path));
        if (lock.fd >= 0 && !lock.others_connected && !has_pending_log(path))
            return open_immutable_holding(path, lock.fd);
        if (lock.fd >= 0)
            ::close(lock.fd);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        ZORVEL_TRY_ASSIGN(auto db, Database::open(path, k_read_only));
        const bool last_try = std::chrono::steady_clock::now() >= deadline;
        auto ready = probe(db, last_try ? 0 : wait_ms);
        if (ready)
            return db;
        if (last_try || !changing_under_us(db))
            return fail(ready.error());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A read of this machine's own database that leaves nothing beside the file. Where the
// folder is writable the connection may write but is made query-only: closing the last
// connection then checkpoints and removes the `-wal` and `-shm` files, as a writer's close
// does (a read-only connection would leave both behind), and a read held open sees what
// writers commit meanwhile. Where nothing can be written here, see `open_without_writing`.
Result<Database> open_for_reading(const std::filesystem::path& path, int wait_ms) {
    if (writable_here(path) && !on_read_only_file_system(path)) {
        ZORVEL_TRY_ASSIGN(auto db,
                          Database::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
        auto ready = db.make_query_only();
        if (ready)
            ready = probe(db, wait_ms);
        if (ready)
            return db;
        if (!out_of_space(db))
            return fail(ready.error());
    }
    return open_without_writing(path, wait_ms);
}

// Found held a moment ago: one look, no second wait. Only a final answer is remembered.
template <Result<Database> (*Open)(const std::filesystem::path&, int)>
Result<Database> open_remembering_held(const std::filesystem::path& path) {
    auto& held = held_files();
    auto db = Open(path, held.recently_held(path) ? 0 : k_busy_timeout_ms);
    held.note(path, !db && db.error().reason() == FailureReason::state_busy);
    return db;
}

Result<Database> open_for_reading(const std::filesystem::path& path) {
    return open_remembering_held<open_for_reading>(path);
}

Result<Database> open_untouched(const std::filesystem::path& path) {
    return open_remembering_held<open_untouched>(path);
}

// Temporaries of ours in the folders this system writes on its own: a writer killed there
// may leave one behind in a folder nothing writes again (a finished plan's upload folder,
// the state folder), so they are swept whenever the state is opened for a change.
void sweep_own_temporaries(const std::filesystem::path& root) {
    const auto zorvel = root / ".zorvel";
    for (const char* folder : {"", "state", "local", "objects/tmp"})
        files::sweep_temporaries(zorvel / folder);
    const auto buckets = zorvel / "providers" / "localfs";
    DIR* listing = ::opendir(buckets.c_str());
    if (listing == nullptr)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        struct stat st {};

        const std::string_view name = entry->d_name;
        if (name == "." || name == ".."
            || ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISDIR(st.st_mode))
            continue;
        files::sweep_temporaries(buckets / entry->d_name / "tmp");
    }
    ::closedir(listing);
}

// The one test of a database holding our schema: this key vouches for it in this workspace
// (or did in the earlier form), and git does not track the file. A read that failed (the file
// held or being recovered by another connection) or a key problem is an error, never an
// answer.
Result<bool> database_vouched(Database& db, const std::filesystem::path& path) {
    ZORVEL_TRY_ASSIGN(const auto standing, vouching::standing(db, path));
    return standing != vouching::Standing::none;
}

ZorvelError foreign_database(const std::filesystem::path& path) {
    return ZorvelError::invalid_command(
        database_label(path) + " " + std::string(k_foreign_reason)
        + "; nothing was written. To start afresh, the person asks for it in full mode "
          "(`start_afresh`), which keeps the file aside as `larkspan.sqlite.came-with-folder`");
}

// Another user's database (or state folder) is theirs: never moved or written from here.
std::optional<ZorvelError> another_users(const std::filesystem::path& path) {
    const auto root = workspace_of(path);
    if (!root)
        return std::nullopt;
    if (auto other = another_users_state(*root))
        return ZorvelError::invalid_command(*other
                                            + ": it is never moved or written from this account, "
                                              "and nothing was written");
    return std::nullopt;
}

// The state folder is this user's alone, and the database too.
void keep_private(const std::filesystem::path& path) {
    struct stat st {};

    const auto folder = path.parent_path();
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) != 0)
        ::chmod(path.c_str(), 0600);
}

} // namespace

Result<DatabaseOrigin> state_database_origin(const std::filesystem::path& root) {
    if (another_users_state(root))
        return DatabaseOrigin::another_user;
    ZORVEL_TRY_ASSIGN(auto state, LocalState::open_read_only(root, ForeignState::include));
    if (!state)
        return DatabaseOrigin::missing;
    ZORVEL_TRY_ASSIGN(const bool ours,
                      database_vouched(state->db(), maintenance::default_state_path(root)));
    return ours ? DatabaseOrigin::ours : DatabaseOrigin::foreign;
}

namespace maintenance {

std::filesystem::path default_state_path(const std::filesystem::path& root) {
    return root / ".zorvel" / "state" / "larkspan.sqlite";
}

Result<void> stamp_as_ours(Database& db) {
    return vouching::stamp(db, db.file());
}

} // namespace maintenance

Result<std::int64_t> sqlite_i64(std::uint64_t value, std::string_view label) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail(ZorvelError::invalid_command(std::string(label)
                                                 + " is too large for local SQLite state"));
    return static_cast<std::int64_t>(value);
}

Result<LocalState> LocalState::open(const std::filesystem::path& root) {
    return open_at(maintenance::default_state_path(root), process_voice());
}

Result<LocalState> LocalState::open(const std::filesystem::path& root, Voice voice) {
    return open_at(maintenance::default_state_path(root), voice);
}

Result<LocalState> LocalState::open_at(const std::filesystem::path& path) {
    return open_at(path, process_voice());
}

Result<LocalState> LocalState::open_at(const std::filesystem::path& path, Voice voice) {
    ZORVEL_TRY_ASSIGN(auto opened, open_writable(path, voice, false));
    return std::move(*opened);
}

Result<std::optional<LocalState>> LocalState::open_existing(const std::filesystem::path& root,
                                                            Voice voice) {
    return open_writable(maintenance::default_state_path(root), voice, true);
}

Result<std::optional<LocalState>>
LocalState::open_writable(const std::filesystem::path& path, Voice voice, bool only_ours_there) {
    // A request its client cancelled writes nothing more: what it committed before stays.
    if (budget::cancelled())
        return fail(ZorvelError::io(budget::spent_reason() + "; nothing more was written"));
    const auto parent = path.parent_path();
    const auto root = workspace_of(path);
    // Another user's state is theirs: refused before anything is made or looked into.
    if (auto other = another_users(path)) {
        if (only_ours_there)
            return std::optional<LocalState>{};
        return fail(std::move(*other));
    }
    if (root) {
        // A workspace's database is created only under a root that exists, and never
        // through a linked `.zorvel` or `state` folder or at a linked file.
        if (auto checked =
                paths::resolve_under_root(*root, k_state_relative, paths::PathUse::record);
            !checked) {
            if (only_ours_there && checked.error().kind() == ErrorKind::WorkspaceNotFound)
                return std::optional<LocalState>{};
            return fail(path_failure(path, checked.error()));
        }
        if (only_ours_there) {
            // Nothing is made where no database is there.
            ZORVEL_TRY_ASSIGN(const bool there, state_file_there(path));
            if (!there)
                return std::optional<LocalState>{};
        } else if (auto made = files::create_directories_without_links(*root, ".zorvel/state");
                   !made) {
            return fail(path_failure(path, made.error()));
        }
    } else if (only_ours_there) {
        return std::optional<LocalState>{};
    } else if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return fail(path_failure(path, ZorvelError::io(parent, ec)));
    }
    // A tracked database is the repository's: never the person's, whoever writes.
    if (root && tracked_by_git(*root, k_state_relative)) {
        if (only_ours_there)
            return std::optional<LocalState>{};
        return fail(ZorvelError::invalid_command(
            database_label(path) + " " + std::string(k_foreign_reason)
            + "; git tracks it, so it is the repository's and never this machine's"));
    }
    constexpr int k_flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    auto standing = vouching::Standing::ours;
    {
        // Judged by a read-only look first: a database that is not ours is never opened for
        // writing, so nothing of it is checkpointed or removed.
        std::error_code ec;
        if (std::filesystem::symlink_status(path, ec).type()
            != std::filesystem::file_type::not_found) {
            ZORVEL_TRY_ASSIGN(auto look, open_untouched(path));
            ZORVEL_TRY_ASSIGN(const auto content, inspect_schema(look));
            // A file without our schema holds no state yet, as a read-only open finds.
            if (content == SchemaContent::empty && only_ours_there)
                return std::optional<LocalState>{};
            if (content != SchemaContent::empty) {
                ZORVEL_TRY_ASSIGN(standing, vouching::standing(look, path));
            }
        }
    }
    if (standing == vouching::Standing::none) {
        if (only_ours_there)
            return std::optional<LocalState>{};
        return fail(foreign_database(path));
    }
    ZORVEL_TRY_ASSIGN(auto db, Database::open(path, k_flags));
    keep_private(path);
    // Someone else's schema is refused before anything of ours writes to the file.
    ZORVEL_TRY(inspect_schema(db));
    LocalState state(std::move(db));
    ZORVEL_TRY(state.configure());
    ZORVEL_TRY(migrate(state.db_, [&](Database& fresh) { return vouching::stamp(fresh, path); }));
    ZORVEL_TRY_ASSIGN(standing, vouching::standing(state.db_, path));
    if (standing == vouching::Standing::none)
        return fail(foreign_database(path));
    // What the key vouched for in the earlier form is vouched in this one by the person's
    // first write.
    if (standing == vouching::Standing::earlier_form && voice == Voice::person)
        ZORVEL_TRY(vouching::bring_forward(state.db_, path));
    if (root)
        sweep_own_temporaries(*root);
    return std::optional<LocalState>(std::move(state));
}

Result<std::optional<LocalState>> LocalState::open_read_only(const std::filesystem::path& root,
                                                             ForeignState foreign) {
    const auto path = maintenance::default_state_path(root);
    // Another user's state is theirs: none of this user's (their folder may not even be
    // searchable from here).
    if (foreign == ForeignState::absent && another_users_state(root))
        return std::optional<LocalState>{};
    // A link anywhere on the way is refused, never read through; with no root there is
    // no state either, and nothing is created.
    if (auto checked = paths::resolve_under_root(root, k_state_relative, paths::PathUse::record);
        !checked) {
        if (checked.error().kind() == ErrorKind::WorkspaceNotFound)
            return std::optional<LocalState>{};
        return fail(path_failure(path, checked.error()));
    }
    ZORVEL_TRY_ASSIGN(const bool there, state_file_there(path));
    if (!there)
        return std::optional<LocalState>{};
    // A file git tracks is the repository's: read as it stands (immutable), so nothing beside
    // it is made, checkpointed or removed, and judged a stranger's.
    const bool tracked = tracked_by_git(root, k_state_relative);
    if (tracked && foreign == ForeignState::absent)
        return std::optional<LocalState>{};
    ZORVEL_TRY_ASSIGN(
        auto db,
        tracked ? Database::open(
            immutable_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, path)
                : open_untouched(path));
    // A file without our schema (empty, or made by a first start killed before its
    // migration committed) holds no state, as a missing one does.
    ZORVEL_TRY_ASSIGN(const auto content, inspect_schema(db));
    if (content == SchemaContent::empty)
        return std::optional<LocalState>{};
    ZORVEL_TRY_ASSIGN(const bool vouched, database_vouched(db, path));
    // What this machine's key does not vouch for holds no state of the person's; the doctor
    // that names it reads it through the look that changes nothing.
    if (!vouched && foreign == ForeignState::absent)
        return std::optional<LocalState>{};
    if (vouched) {
        // This machine's own: read as its own reads are, seeing what writers commit.
        { [[maybe_unused]] auto looked = std::move(db); }
        ZORVEL_TRY_ASSIGN(db, open_for_reading(path));
        ZORVEL_TRY(inspect_schema(db));
    }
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
