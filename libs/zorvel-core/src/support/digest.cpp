/*
 * Computes SHA-256 digests of memory, open descriptors and files, and writes them as lowercase
 * hex. Sha256 wraps an OpenSSL context that takes data in pieces through update() and is closed by
 * finish(). The file functions stream through it in blocks, so memory use does not grow with file
 * size, and they consult the request budget as they go.
 */
#include <zorvel/support/budget.hpp>
#include <zorvel/support/digest.hpp>

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace zorvel {

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // High half first, two characters per byte: 0xaf becomes "af" and 0x05 becomes "05".
        out.push_back(k_digits[byte >> 4]);
        out.push_back(k_digits[byte & 0x0f]);
    }
    return out;
}

std::string hex_encode(std::string_view bytes) {
    return hex_encode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Owns the OpenSSL context, hence no copying: two owners would free it twice. The constructor
// leaves it initialised, ready for update().
struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;

    Impl()
        : ctx(EVP_MD_CTX_new()) {
        if (ctx == nullptr)
            throw std::bad_alloc();
        reset();
    }

    ~Impl() { EVP_MD_CTX_free(ctx); }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // SHA-256 is always present in OpenSSL's default provider; failure here means the
    // library itself is broken, which we do not try to survive.
    void reset() {
        if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
            throw std::bad_alloc();
    }
};

Sha256::Sha256()
    : impl_(std::make_unique<Impl>()) {}

// Defaulted here rather than in the class because destroying or replacing an Impl needs its full
// definition. A moved-from Sha256 has lost its Impl, so it may only be destroyed or assigned to.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty())
        EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty())
        EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(impl_->ctx, out.data(), &length);
    // A finalised context accepts no more data until it is initialised again; resetting here lets
    // the same object start a new, independent digest.
    impl_->reset();
    return out;
}

std::string Sha256::finish_hex() {
    const auto digest = finish();
    return hex_encode(std::span<const std::uint8_t>(digest));
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish_hex();
}

namespace {

// Takes the error number as an argument so that it is captured before the string building here can
// change errno.
ZorvelError digest_os_error(const std::filesystem::path& path, std::string_view action, int err) {
    return ZorvelError::io(std::string(action) + " `" + display_path(path) + "`: "
                           + std::strerror(err) + " (os error " + std::to_string(err) + ")");
}

} // namespace

// Hashes from the descriptor's current offset to end of file, not from the start, and leaves the
// descriptor open for the caller to close. The path serves only for error messages.
Result<std::string> sha256_fd_hex(int fd, const std::filesystem::path& shown) {
    Sha256 hasher;
    std::array<char, 65536> block{};
    for (;;) {
        // Checked before every read, including retries after EINTR, so a large file or repeated
        // signals cannot outrun the deadline unnoticed. A single read that blocks is not
        // interrupted by it.
        ZORVEL_TRY(budget::check());
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(digest_os_error(shown, "failed to read", errno));
        }
        if (n == 0)
            break;
        hasher.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    return hasher.finish_hex();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(digest_os_error(path, "failed to open", errno));
    // The result is kept rather than returned directly, so the descriptor is closed whether
    // hashing succeeded or returned an error.
    auto digest = sha256_fd_hex(fd, path);
    ::close(fd);
    return digest;
}

} // namespace zorvel
