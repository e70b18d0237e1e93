/*
 * Turns a SQLite failure into a sentence that says what is wrong with the storage and what the
 * user can do about it. `describe_sqlite_failure` first has `cause_of` reduce the result code, the
 * saved system errno and, where those do not settle it, the state of the folder to one `Cause`,
 * then words that cause around the subject it was given. `database_label` makes the name by which
 * a message calls a database.
 */
#include <zorvel/error.hpp>
#include <zorvel/state/failure_text.hpp>
#include <zorvel/support/concat.hpp>

#include <sqlite3.h>

#include <cerrno>
#include <string>

#include <sys/statvfs.h>
#include <unistd.h>

namespace zorvel::state {

namespace {

// What went wrong with the storage, as far as the codes tell; `other` keeps SQLite's words.
enum class Cause {
    other,
    disk_full,
    read_only_file_system,
    // The folder matters apart from the file, because SQLite creates its journal or log files
    // beside the database.
    folder_not_writable,
    // The fallback for a refused write when neither the errno nor the folder gives a closer
    // reason.
    not_writable,
    permission_denied,
    damaged,
    not_a_database,
    disk_error,
    cannot_open,
    // A lock or a pending recovery, not a fault of the storage: waiting is the remedy.
    held,
};

// Only an errno that names a cause by itself decides; any other value, 0 included, leaves the
// caller's choice standing.
Cause from_errno(int err, Cause otherwise) {
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        return Cause::disk_full;
    case EROFS:
        return Cause::read_only_file_system;
    case EACCES:
    case EPERM:
        return Cause::permission_denied;
    default:
        return otherwise;
    }
}

// An open or a write refused without a telling errno (SQLite keeps the last one it met,
// often that of the `-shm` it could not create): the folder says why.
Cause ask_the_folder(std::string_view folder, Cause otherwise) {
    // A database given as a bare file name has an empty parent path, so there is no folder to ask.
    if (folder.empty())
        return otherwise;
    const std::string dir(folder);

    struct statvfs info {};

    // Asked before `access`, since a read-only mount refuses writes whatever the permissions are,
    // and advice to change them would not help.
    if (::statvfs(dir.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0)
        return Cause::read_only_file_system;
    // `errno` is read only once `access` has failed, so it is the one that call set.
    if (::access(dir.c_str(), W_OK) != 0)
        return errno == EROFS ? Cause::read_only_file_system : Cause::folder_not_writable;
    return otherwise;
}

Cause cause_of(const SqliteFailure& f) {
    // The low byte of an extended code is its primary code: `SQLITE_READONLY_DIRECTORY` is 1544,
    // and 1544 & 0xff is 8, `SQLITE_READONLY`. The full code is still needed inside that case to
    // tell its variants apart.
    switch (f.code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Cause::held;
    case SQLITE_FULL:
        return Cause::disk_full;
    case SQLITE_IOERR:
        return from_errno(f.system_errno, Cause::disk_error);
    case SQLITE_CANTOPEN:
        // The folder is examined first, as an argument, but its answer counts only when the errno
        // decides nothing. The errno is a copy taken earlier, so these system calls cannot disturb
        // it.
        return from_errno(f.system_errno, ask_the_folder(f.folder, Cause::cannot_open));
    case SQLITE_CORRUPT:
        return Cause::damaged;
    case SQLITE_NOTADB:
        return Cause::not_a_database;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return Cause::permission_denied;
    case SQLITE_READONLY:
        // A writer's log not yet rebuilt for this reader through the whole wait: the
        // writer's, not this user's folder.
        if (f.code == SQLITE_READONLY_RECOVERY)
            return Cause::held;
        if (f.code == SQLITE_READONLY_DIRECTORY)
            return Cause::folder_not_writable;
        // Our own read-only handle refusing a write is our rule, not the disk's.
        if (f.code == SQLITE_READONLY && f.read_only_handle)
            return Cause::other;
        // Reached by a plain refusal on a handle opened for writing, and by the extended read-only
        // codes not picked out above.
        return from_errno(f.system_errno, ask_the_folder(f.folder, Cause::not_writable));
    default:
        return Cause::other;
    }
}

// Shared by the two causes where the file's content is at fault, so that retrying or changing
// permissions would not help.
constexpr std::string_view k_start_afresh =
    "restore it from a copy, or move it aside so the next change starts a new one";

} // namespace

// The fixed long label needs all three of the last path parts to match, so
// `/work/app/.zorvel/state/larkspan.sqlite` gets it, while the same file name in another folder is
// called by its name alone.
std::string database_label(const std::filesystem::path& path) {
    const auto state_dir = path.parent_path();
    if (path.filename() == "larkspan.sqlite" && state_dir.filename() == "state"
        && state_dir.parent_path().filename() == ".zorvel")
        return "state database `.zorvel/state/larkspan.sqlite`";
    if (path.empty() || path == ":memory:")
        return "in-memory database";
    // Only the file name is shown; the folder is left out of the label.
    return text::concat("database `", display_path(path.filename()), "`");
}

// Each cause but `other` starts its sentence with the subject. `other` returns SQLite's words
// alone, so a message of that kind does not name the database.
std::string describe_sqlite_failure(const SqliteFailure& f) {
    const std::string_view s = f.subject;
    switch (cause_of(f)) {
    case Cause::other:
        return std::string(f.words);
    case Cause::disk_full:
        return text::concat(s,
                            " cannot be written: the disk is full; free some space and try again");
    case Cause::read_only_file_system:
        return text::concat(s,
                            " cannot be written: its file system is read-only; work in a "
                            "writable folder, or mount it read-write");
    case Cause::folder_not_writable:
        return text::concat(s,
                            " cannot be written: its folder is not writable by this user; make "
                            "the folder writable, or work in a writable folder");
    case Cause::not_writable:
        return text::concat(s,
                            " cannot be written: the file or its folder is read-only here; make "
                            "both writable by this user, or work in a writable folder");
    case Cause::permission_denied:
        return text::concat(s,
                            " cannot be used: permission denied; let this user read and write "
                            "the file and its folder");
    case Cause::damaged:
        return text::concat(s, " is damaged (", f.words, "); ", k_start_afresh);
    case Cause::not_a_database:
        return text::concat(s, " is not a SQLite database (", f.words, "); ", k_start_afresh);
    case Cause::disk_error:
        return text::concat(s,
                            " could not be read or written: the disk reported an error (",
                            f.words,
                            "); check the disk, then restore the file from a copy if the error "
                            "stays");
    case Cause::held:
        // Every change is one transaction that begins by taking the lock, so one refused
        // here wrote nothing.
        return text::concat(s,
                            " is held by another program; nothing was written, and trying "
                            "again is safe once it lets go");
    case Cause::cannot_open:
        return text::concat(s,
                            " cannot be opened (",
                            f.words,
                            "); check that its folder exists and this user may read and write "
                            "it");
    }
    // The switch has no default, which lets a compiler warn when a new `Cause` lacks its sentence;
    // this return covers a value outside the enumerators.
    return std::string(f.words);
}

} // namespace zorvel::state
