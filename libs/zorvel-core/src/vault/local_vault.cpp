/*
 * Keeps each secret as one encrypted .age file in .zorvel/vault-local under a project root. open
 * creates the directory where needed, while open_existing only looks for it. Both pass on just the
 * root, so later operations rebuild their paths and look at the disk again. put checks the key,
 * the directory and any existing entry before it encrypts and writes; scan reads names through an
 * open directory, and remove deletes by key. Symbolic links at .zorvel, the vault directory or an
 * existing entry are refused when writing.
 */
#include <zorvel/support/files.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vault/local_vault.hpp>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::vault {

namespace fs = std::filesystem;

namespace {

constexpr unsigned k_file_mode = 0600;
constexpr mode_t k_directory_mode = 0700;

// Compares ASCII ranges directly, so the result does not depend on the locale as isalpha would.
bool is_key_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_key_char(char c) {
    return is_key_start(c) || (c >= '0' && c <= '9');
}

// Call this right after the failing call, since a later library call may overwrite errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

ZorvelError not_a_directory(const fs::path& dir) {
    return ZorvelError::vault("local vault path `" + display_path(dir) + "` is not a directory");
}

ZorvelError symlinked_directory(const fs::path& dir) {
    return ZorvelError::vault("local vault path `" + display_path(dir) + "` is a symbolic link");
}

// The vault directory's own metadata, links not followed; absent when it does not exist.
Result<std::optional<struct stat>> lstat_path(const fs::path& path) {
    struct stat st {};

    if (::lstat(path.c_str(), &st) == 0)
        return st;
    // Only ENOENT means absence. Other failures, such as a directory that may not be searched, are
    // errors and must not pass for a missing vault.
    if (errno == ENOENT)
        return std::optional<struct stat>{};
    return fail(ZorvelError::io(path, last_error()));
}

// `.zorvel` between the project and its vault: a link there would carry every vault
// write out of the project.
Result<void> check_parent(const fs::path& dir) {
    // A missing parent passes: open creates it next, and open_existing then finds no vault.
    ZORVEL_TRY_ASSIGN(const auto st, lstat_path(dir.parent_path()));
    if (st && S_ISLNK(st->st_mode))
        return fail(symlinked_directory(dir.parent_path()));
    if (st && !S_ISDIR(st->st_mode))
        return fail(not_a_directory(dir.parent_path()));
    return {};
}

// The vault directory, checked link by link from the project down, and tightened to
// 0700 when an earlier tool left it wider: values are only stored in a private folder.
Result<void> check_directory(const fs::path& dir) {
    // The parent comes first because lstat does not follow a link in the last component but does
    // follow one in the middle of the path.
    ZORVEL_TRY(check_parent(dir));
    ZORVEL_TRY_ASSIGN(const auto st, lstat_path(dir));
    if (!st)
        return fail(
            ZorvelError::io(dir, std::make_error_code(std::errc::no_such_file_or_directory)));
    if (S_ISLNK(st->st_mode))
        return fail(symlinked_directory(dir));
    if (!S_ISDIR(st->st_mode))
        return fail(not_a_directory(dir));
    // Any difference in the nine permission bits is corrected, so both 0755 and 0500 become 0700.
    if ((st->st_mode & 0777) != k_directory_mode) {
        // The mode is changed through a descriptor opened without following links, so a link put
        // here after the lstat cannot redirect the change to its target.
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return fail(ZorvelError::io(dir, last_error()));
        const int rc = ::fchmod(fd, k_directory_mode);
        // Saved before close, which may overwrite errno. It has meaning only when rc is not zero.
        const std::error_code ec = last_error();
        ::close(fd);
        if (rc != 0)
            return fail(ZorvelError::io(dir, ec));
    }
    return {};
}

// Lets a unique_ptr close the stream on every way out of scan; closedir also closes the descriptor
// beneath it.
struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

// DB_URL and _x pass; an empty key, 1A, A-B and ../x do not. With no dot or slash allowed, a valid
// key cannot lead out of the vault directory when entry_path turns it into a file name.
Result<void> validate_key(std::string_view key) {
    const bool valid = !key.empty() && is_key_start(key.front())
                       && std::all_of(key.begin() + 1, key.end(), is_key_char);
    if (!valid)
        return fail(ZorvelError::vault("invalid vault key `" + secrets::shown_text(key)
                                       + "`; use an env-style name"));
    return {};
}

Result<void> validate_vault_key(std::string_view key) {
    return validate_key(key);
}

fs::path vault_directory(const fs::path& root) {
    return root / ".zorvel" / "vault-local";
}

Result<LocalVault> LocalVault::open(const fs::path& root) {
    const fs::path dir = vault_directory(root);
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec)
        return fail(ZorvelError::io(root, ec));
    // Checked before anything is created below .zorvel, so a link there is refused while its
    // target is still untouched.
    ZORVEL_TRY(check_parent(dir));
    ZORVEL_TRY(files::create_directories_without_links(root, ".zorvel"));
    // Creating first and looking afterwards leaves no gap between a check and the creation, and
    // lets two processes open the same new vault at once.
    if (::mkdir(dir.c_str(), k_directory_mode) != 0) {
        const std::error_code mkdir_error = last_error();
        if (mkdir_error != std::errc::file_exists)
            return fail(ZorvelError::io(dir, mkdir_error));
        // mkdir reports an existing name for a file or a link too, so only a real directory may
        // continue.
        ZORVEL_TRY_ASSIGN(const auto st, lstat_path(dir));
        if (st && S_ISLNK(st->st_mode))
            return fail(symlinked_directory(dir));
        if (!st || !S_ISDIR(st->st_mode))
            return fail(ZorvelError::io(dir, mkdir_error));
    }
    // Brings a directory that was already there, or one narrowed by the umask, to the required
    // mode.
    ZORVEL_TRY(check_directory(dir));
    return LocalVault(root);
}

// Unlike open, this creates nothing and leaves the directory's mode alone. An absent vault is an
// empty optional, not an error.
Result<std::optional<LocalVault>> LocalVault::open_existing(const fs::path& root) {
    const fs::path dir = vault_directory(root);
    ZORVEL_TRY(check_parent(dir));
    ZORVEL_TRY_ASSIGN(const auto st, lstat_path(dir));
    if (!st)
        return std::optional<LocalVault>{};
    if (S_ISLNK(st->st_mode))
        return fail(symlinked_directory(dir));
    if (!S_ISDIR(st->st_mode))
        return fail(not_a_directory(dir));
    return std::optional<LocalVault>(LocalVault(root));
}

fs::path LocalVault::directory() const {
    return vault_directory(root_);
}

fs::path LocalVault::entry_path(std::string_view key) const {
    return directory() / (std::string(key) + ".age");
}

// The key is validated before it becomes part of a path. An entry that does not exist yet passes,
// since put may create it; a missing vault directory fails. The directory check may also tighten
// its mode.
Result<void> LocalVault::check_entry(std::string_view key) const {
    ZORVEL_TRY(validate_key(key));
    const fs::path path = entry_path(key);
    ZORVEL_TRY(check_directory(directory()));
    ZORVEL_TRY_ASSIGN(const auto st, lstat_path(path));
    if (st && S_ISLNK(st->st_mode))
        return fail(ZorvelError::vault("local vault entry `" + display_path(path)
                                       + "` is a symbolic link"));
    if (st && !S_ISREG(st->st_mode))
        return fail(ZorvelError::vault("local vault entry `" + display_path(path)
                                       + "` is not a regular file"));
    return {};
}

// Replaces any earlier value of the key. The returned entry names the key and the path, not the
// value.
Result<VaultEntry> LocalVault::put(std::string_view key,
                                   std::string_view value,
                                   std::string_view passphrase,
                                   const EncryptOptions& options) const {
    ZORVEL_TRY(check_entry(key));
    const fs::path path = entry_path(key);
    ZORVEL_TRY_ASSIGN(const std::string encrypted, encrypt_value(value, passphrase, options));
    // The rename replaces whatever name is there; it never writes through a link.
    ZORVEL_TRY(files::write_file_atomic(path, encrypted, k_file_mode));
    return VaultEntry{std::string(key), display_path(path)};
}

Result<VaultListing> LocalVault::scan() const {
    const fs::path dir = directory();
    // Opened without following a link, so a directory swapped for one is not listed.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept before lstat_path can change errno. The second look only serves to name a symbolic
        // link in the message; any other cause reports the original error.
        const std::error_code open_error = last_error();
        const auto st = lstat_path(dir);
        if (st && *st && S_ISLNK((*st)->st_mode))
            return fail(symlinked_directory(dir));
        return fail(ZorvelError::io(dir, open_error));
    }
    // On success the stream owns the descriptor. On failure nothing does, so it is closed by hand
    // below.
    std::unique_ptr<DIR, DirClose> handle(::fdopendir(fd));
    if (!handle) {
        const std::error_code ec = last_error();
        ::close(fd);
        return fail(ZorvelError::io(dir, ec));
    }
    VaultListing listing;
    while (true) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each round because calls in the loop body may have set it.
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (entry == nullptr) {
            if (errno != 0)
                return fail(ZorvelError::io(dir, last_error()));
            break;
        }
        const fs::path name(entry->d_name);
        // A file named just ".age" has no extension for std::filesystem and is skipped. "A.b.age"
        // is listed as "A.b" although that is no valid key; the scan does not check key rules.
        if (name == "." || name == ".." || name.extension() != ".age")
            continue;
        const std::string stem = name.stem().string();
        if (!text::is_valid_utf8(stem))
            continue;
        // Only a regular file is a vault entry: a folder or link that merely carries the
        // name can be neither read nor pruned as one, so it is named apart.
        struct stat st {};
        // Looks the name up in the directory already open, so the answer belongs to the listing
        // being read. ENOENT means the file was deleted since readdir returned it, and it is
        // treated as never listed.
        if (::fstatat(::dirfd(handle.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return fail(ZorvelError::io(dir / name, last_error()));
        }
        if (!S_ISREG(st.st_mode)) {
            listing.non_file_names.push_back(name.string());
            continue;
        }
        listing.entries.push_back(VaultEntry{stem, display_path(dir / name)});
    }
    // readdir gives no order, so both lists are sorted to make results repeatable.
    std::stable_sort(listing.entries.begin(),
                     listing.entries.end(),
                     [](const VaultEntry& a, const VaultEntry& b) { return a.key < b.key; });
    std::sort(listing.non_file_names.begin(), listing.non_file_names.end());
    return listing;
}

Result<std::vector<VaultEntry>> LocalVault::list() const {
    ZORVEL_TRY_ASSIGN(VaultListing listing, scan());
    return std::move(listing.entries);
}

// An absent file gives false, so removing a key twice is not an error.
Result<bool> LocalVault::remove(std::string_view key) const {
    ZORVEL_TRY(validate_key(key));
    // unlink removes a link itself, never what it points to.
    if (::unlink(entry_path(key).c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    return fail(ZorvelError::io(entry_path(key), last_error()));
}

std::set<std::string> vault_key_set(const std::vector<VaultEntry>& entries) {
    std::set<std::string> keys;
    for (const VaultEntry& entry : entries)
        keys.insert(entry.key);
    return keys;
}

} // namespace zorvel::vault
