#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/machine_key.hpp>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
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

// The key file as it stands: a regular file of this user, nobody else's to read, of
// exactly the key's size. Absent when missing.
Result<std::optional<Key>> read_key(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<Key>{};
        return fail(key_error(path, std::string("cannot be read: ") + std::strerror(errno)));
    }

    struct stat st {};

    Key key{};
    const bool sound = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
                       && (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(k_key_size)
                       && ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    if (!sound)
        return fail(key_error(path, "is not a 32-byte file of this user alone (mode 0600)"));
    return std::optional<Key>(key);
}

// A new key, linked into place only when none is there yet: two processes making it at
// once agree on the first one.
Result<void> make_key(const fs::path& folder, const fs::path& path) {
    if (::mkdir(folder.parent_path().c_str(), 0755) != 0 && errno != EEXIST) {
        std::error_code ec;
        fs::create_directories(folder.parent_path(), ec);
        if (ec)
            return fail(key_error(path, "has no folder: " + ec.message()));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(key_error(path, std::string("has no folder: ") + std::strerror(errno)));

    struct stat st {};

    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail(key_error(path, "lies in a folder that is not this user's own"));
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return fail(key_error(path, "could not be made: no random bytes"));
    const fs::path temporary = folder / files::temporary_name();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(key_error(path, std::string("could not be made: ") + std::strerror(errno)));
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

std::mutex g_mutex;
std::map<fs::path, Key> g_keys; // by file, so a test's other HOME finds its own key

Result<std::optional<Key>> key(bool make) {
    const auto folder = user_state_folder();
    if (!folder)
        return fail(ZorvelError::io("this machine's key has no folder: neither "
                                    "`XDG_STATE_HOME` nor `HOME` names an absolute folder"));
    const fs::path path = *folder / k_key_name;
    std::lock_guard lock(g_mutex);
    if (const auto known = g_keys.find(path); known != g_keys.end())
        return std::optional<Key>(known->second);
    ZORVEL_TRY_ASSIGN(auto found, read_key(path));
    if (!found && make) {
        ZORVEL_TRY(make_key(*folder, path));
        ZORVEL_TRY_ASSIGN(found, read_key(path));
    }
    if (found)
        g_keys.emplace(path, *found);
    return found;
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

Result<std::string> mac(std::string_view purpose, std::string_view message) {
    ZORVEL_TRY_ASSIGN(const auto k, key(true));
    if (!k)
        return fail(ZorvelError::io("this machine's key could not be made"));
    return hmac(*k, purpose, message);
}

bool verify(std::string_view purpose, std::string_view message, std::string_view mac_hex) {
    const auto k = key(false);
    if (!k || !*k)
        return false;
    const std::string expected = hmac(**k, purpose, message);
    return expected.size() == mac_hex.size()
           && CRYPTO_memcmp(expected.data(), mac_hex.data(), expected.size()) == 0;
}

} // namespace zorvel::machine_key
