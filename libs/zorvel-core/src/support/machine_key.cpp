#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/machine_key.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::machine_key {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_key_size = 32;
constexpr std::string_view k_key_name = "machine.key";

using Key = std::array<unsigned char, k_key_size>;

ZorvelError key_error(const fs::path& path, std::string_view why) {
    return ZorvelError::io("this machine's key `" + path.string() + "` " + std::string(why));
}

std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What a key file must be, in words that say how to make it so.
std::optional<ZorvelError> unsound_key(const fs::path& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode))
        return key_error(path,
                         "is a folder, not a key file: move that folder away and put the key "
                         "file back from a backup (nothing was changed)");
    if (!S_ISREG(st.st_mode))
        return key_error(path, "is not a regular file: put the key file back from a backup");
    if (st.st_uid != ::geteuid())
        return key_error(path,
                         "belongs to user id " + std::to_string(st.st_uid)
                             + ", not to this user: give it back with `chown "
                             + std::to_string(::geteuid()) + " " + path.string()
                             + "` and `chmod 600` (nothing was changed)");
    if ((st.st_mode & 0600) != 0600)
        return key_error(path,
                         "cannot be read and written by this user (mode " + octal_mode(st.st_mode)
                             + "): give it back with `chmod 600 " + path.string()
                             + "` (nothing was changed)");
    if ((st.st_mode & 077) != 0)
        return key_error(path,
                         "may be read by others (mode " + octal_mode(st.st_mode)
                             + "): make it this user's alone with `chmod 600 " + path.string()
                             + "` (nothing was changed)");
    if (st.st_size != static_cast<off_t>(k_key_size))
        return key_error(path,
                         "is not a key (" + std::to_string(st.st_size)
                             + " bytes, a key has 32): put the key file back from a backup");
    return std::nullopt;
}

// The key file as it stands: a regular file of this user, nobody else's to read, of
// exactly the key's size. Absent when missing; every other fault is an error.
Result<std::optional<Key>> read_key(const fs::path& path) {
    struct stat st {};

    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<Key>{};
        return fail(key_error(path, std::string("cannot be examined: ") + std::strerror(errno)));
    }
    if (S_ISLNK(st.st_mode))
        return fail(key_error(path,
                              "is a link: put the key file itself there (mode 0600) from a "
                              "backup (nothing was changed)"));
    if (auto problem = unsound_key(path, st))
        return fail(std::move(*problem));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return fail(key_error(path,
                              std::string("cannot be read: ") + std::strerror(errno)
                                  + ": make it readable by this user with `chmod 600 "
                                  + path.string() + "` (nothing was changed)"));

    struct stat opened {};

    Key key{};
    const bool same =
        ::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev;
    const bool read_whole =
        same && ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    if (!same)
        return fail(key_error(path, "changed while it was read: try again"));
    if (auto problem = unsound_key(path, opened))
        return fail(std::move(*problem));
    if (!read_whole)
        return fail(
            key_error(path, "could not be read whole: put the key file back from a backup"));
    return std::optional<Key>(key);
}

Result<void> make_folder(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec)
        return fail(key_error(path, "has no folder: " + ec.message()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(key_error(path, std::string("has no folder: ") + std::strerror(errno)));

    struct stat st {};

    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail(key_error(path, "lies in a folder that is not this user's own"));
    return {};
}

// `key` linked into place only when none is there yet: two processes making it at once
// agree on the first one.
Result<void> place_key(const fs::path& folder, const fs::path& path, Key key) {
    ZORVEL_TRY(make_folder(folder, path));
    const fs::path temporary = folder / files::temporary_name();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        OPENSSL_cleanse(key.data(), key.size());
        return fail(key_error(path, std::string("could not be made: ") + std::strerror(errno)));
    }
    const bool written =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    OPENSSL_cleanse(key.data(), key.size());
    const bool linked =
        written && (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(temporary.c_str());
    if (!linked)
        return fail(key_error(path, "could not be written"));
    return {};
}

Result<void> make_key(const fs::path& folder, const fs::path& path) {
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return fail(key_error(path, "could not be made: no random bytes"));
    return place_key(folder, path, key);
}

std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return fs::path(home);
    // No HOME (a service, a stripped environment): the passwd entry says where it is.
    std::vector<char> buffer(16384);

    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0
        && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

// Where a launch of an earlier build kept its key: the state folder its environment named.
std::optional<fs::path> earlier_key_path(const fs::path& current) {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state == nullptr || state[0] != '/')
        return std::nullopt;
    const fs::path earlier = fs::path(state) / "larkspan" / k_key_name;
    if (earlier.lexically_normal() == current.lexically_normal())
        return std::nullopt;
    return earlier;
}

struct Cached {
    Key key{};
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    off_t size = 0;

    struct timespec changed {};
};

std::mutex g_mutex;
std::map<fs::path, Cached> g_keys; // by file, so a test's other HOME finds its own key

// The key at `path`, read again whenever the file is not the one read before (replaced,
// its mode or owner changed), so a fault made after the first read is seen.
Result<std::optional<Key>> key_at(const fs::path& path) {
    struct stat st {};

    const bool present = ::lstat(path.c_str(), &st) == 0;
    std::lock_guard lock(g_mutex);
    if (const auto known = g_keys.find(path); known != g_keys.end()) {
        const auto& c = known->second;
        if (present && c.dev == st.st_dev && c.ino == st.st_ino && c.mode == st.st_mode
            && c.uid == st.st_uid && c.size == st.st_size && c.changed.tv_sec == st.st_ctim.tv_sec
            && c.changed.tv_nsec == st.st_ctim.tv_nsec)
            return std::optional<Key>(c.key);
        g_keys.erase(known);
    }
    ZORVEL_TRY_ASSIGN(auto found, read_key(path));
    if (found && ::lstat(path.c_str(), &st) == 0)
        g_keys[path] = Cached{.key = *found,
                              .dev = st.st_dev,
                              .ino = st.st_ino,
                              .mode = st.st_mode,
                              .uid = st.st_uid,
                              .size = st.st_size,
                              .changed = st.st_ctim};
    return found;
}

Result<fs::path> current_key_path() {
    auto path = key_path();
    if (!path)
        return fail(ZorvelError::io("this machine's key has no folder: neither `HOME` nor this "
                                    "user's passwd entry names an absolute folder"));
    return std::move(*path);
}

Result<std::optional<Key>> key(bool make) {
    ZORVEL_TRY_ASSIGN(const fs::path path, current_key_path());
    ZORVEL_TRY_ASSIGN(auto found, key_at(path));
    if (found || !make)
        return found;
    // A key an earlier launch made in its own state folder becomes the one key, so what it
    // vouched for stays vouched in every launch.
    std::optional<Key> earlier;
    if (const auto old = earlier_key_path(path)) {
        ZORVEL_TRY_ASSIGN(earlier, key_at(*old));
    }
    if (earlier)
        ZORVEL_TRY(place_key(path.parent_path(), path, *earlier));
    else
        ZORVEL_TRY(make_key(path.parent_path(), path));
    return key_at(path);
}

std::string hmac(const Key& k, std::string_view purpose, std::string_view message) {
    // The purpose and a NUL lead the message, so no message of one purpose is another's.
    std::string input(purpose);
    input.push_back('\0');
    input.append(message);
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    HMAC(EVP_sha256(),
         k.data(),
         static_cast<int>(k.size()),
         reinterpret_cast<const unsigned char*>(input.data()),
         input.size(),
         out.data(),
         &size);
    return hex_encode(std::span<const std::uint8_t>(out.data(), size));
}

} // namespace

std::optional<fs::path> user_state_folder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return fs::path(state) / "larkspan";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return fs::path(home) / ".local" / "state" / "larkspan";
    return std::nullopt;
}

std::optional<fs::path> key_path() {
    const auto home = home_folder();
    if (!home)
        return std::nullopt;
    return *home / ".local" / "state" / "larkspan" / k_key_name;
}

Result<std::string> mac(std::string_view purpose, std::string_view message) {
    ZORVEL_TRY_ASSIGN(const auto k, key(true));
    if (!k)
        return fail(ZorvelError::io("this machine's key could not be made"));
    return hmac(*k, purpose, message);
}

Result<bool> key_exists() {
    ZORVEL_TRY_ASSIGN(const fs::path path, current_key_path());
    ZORVEL_TRY_ASSIGN(const auto found, key_at(path));
    if (found)
        return true;
    if (const auto old = earlier_key_path(path)) {
        ZORVEL_TRY_ASSIGN(const auto earlier, key_at(*old));
        return earlier.has_value();
    }
    return false;
}

namespace {

bool same_mac(const Key& k,
              std::string_view purpose,
              std::string_view message,
              std::string_view mac_hex) {
    const std::string expected = hmac(k, purpose, message);
    return expected.size() == mac_hex.size()
           && CRYPTO_memcmp(expected.data(), mac_hex.data(), expected.size()) == 0;
}

} // namespace

Result<bool> check(std::string_view purpose, std::string_view message, std::string_view mac_hex) {
    ZORVEL_TRY_ASSIGN(const fs::path path, current_key_path());
    ZORVEL_TRY_ASSIGN(const auto found, key_at(path));
    if (found && same_mac(*found, purpose, message, mac_hex))
        return true;
    if (const auto old = earlier_key_path(path)) {
        ZORVEL_TRY_ASSIGN(const auto earlier, key_at(*old));
        if (earlier && same_mac(*earlier, purpose, message, mac_hex))
            return true;
    }
    return false;
}

std::uint64_t siphash24(std::span<const std::uint8_t, 16> key, std::string_view bytes) {
    const auto word = [](const unsigned char* p, std::size_t n) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i)
            w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        return w;
    };
    const auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    const std::uint64_t k0 = word(key.data(), 8);
    const std::uint64_t k1 = word(key.data() + 8, 8);
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    const auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    const auto absorb = [&](std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8)
        absorb(word(p + at, 8));
    absorb(word(p + whole, bytes.size() - whole)
           | (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56));
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

namespace {

// Two SipHash-2-4 tags, one under each half of the key, of the purpose, a NUL and the message.
std::string quick_tag(const Key& k, std::string_view purpose, std::string_view message) {
    std::string input(purpose);
    input.push_back('\0');
    input.append(message);
    std::array<std::uint8_t, 16> halves[2]{};
    std::memcpy(halves[0].data(), k.data(), 16);
    std::memcpy(halves[1].data(), k.data() + 16, 16);
    std::array<std::uint8_t, 16> tag{};
    for (int h = 0; h < 2; ++h) {
        const std::uint64_t t = siphash24(halves[h], input);
        for (int i = 0; i < 8; ++i)
            tag[static_cast<std::size_t>(8 * h + i)] = static_cast<std::uint8_t>(t >> (8 * i));
    }
    return hex_encode(std::span<const std::uint8_t>(tag));
}

// Compares in time that does not depend on where the texts differ.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

Result<std::string> quick_mac(std::string_view purpose, std::string_view message) {
    ZORVEL_TRY_ASSIGN(const auto k, key(true));
    if (!k)
        return fail(ZorvelError::io("this machine's key could not be made"));
    return quick_tag(*k, purpose, message);
}

bool quick_verify(std::string_view purpose, std::string_view message, std::string_view mac_hex) {
    const auto path = current_key_path();
    if (!path)
        return false;
    const auto found = key_at(*path);
    if (found && *found && same_text(quick_tag(**found, purpose, message), mac_hex))
        return true;
    if (const auto old = earlier_key_path(*path)) {
        const auto earlier = key_at(*old);
        if (earlier && *earlier && same_text(quick_tag(**earlier, purpose, message), mac_hex))
            return true;
    }
    return false;
}

bool verify(std::string_view purpose, std::string_view message, std::string_view mac_hex) {
    return check(purpose, message, mac_hex).value_or(false);
}

} // namespace zorvel::machine_key
