/*
 * Recognises Git LFS pointer text and turns a listing entry for such a file into a pointer entry.
 * The marking functions first screen the entry by its listed state and size, then read a bounded
 * number of bytes, then hand the text to the parser, whose result becomes the entry's new size.
 * The path-based functions forward to the folder-relative ones with AT_FDCWD, so both share one
 * way of opening and reading.
 */
#include "vfs/lfs_pointer_detail.hpp"

#include <cerrno>
#include <limits>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace zorvel::vfs::detail {

namespace {

// Nineteen digits at most keeps std::stoull from throwing: 9999999999999999999 still fits an
// unsigned 64-bit value, while twenty digits may not.
bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 19
           && text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

std::optional<std::uint64_t> lfs_pointer_size(std::string_view text) {
    constexpr std::string_view k_version = "version https://git-lfs.github.com/spec/v1\n";
    if (text.size() > k_lfs_pointer_limit || !text.starts_with(k_version))
        return std::nullopt;
    bool oid = false;
    std::optional<std::uint64_t> size;
    std::size_t at = k_version.size();
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            return std::nullopt; // every line ends in a newline
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("oid sha256:")) {
            const std::string_view hex = line.substr(11);
            // Assigned rather than or-ed in, so with several oid lines the last one decides.
            oid = hex.size() == 64
                  && hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
        } else if (line.starts_with("size ") && all_digits(line.substr(5))) {
            size = std::stoull(std::string(line.substr(5)));
            // Sizes are signed 64-bit where pointers are read and where they are stored.
            if (*size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
        }
    }
    // A valid oid without a size line still gives none, since `size` is then empty.
    return oid ? size : std::nullopt;
}

namespace {

std::optional<std::string> read_lfs_pointer_candidate_from(int fd);

} // namespace

std::optional<std::string> read_lfs_pointer_candidate(const std::filesystem::path& file) {
    return read_lfs_pointer_candidate_at(AT_FDCWD, file.c_str());
}

std::optional<std::string> read_lfs_pointer_candidate_at(int dir, const char* name) {
    return read_lfs_pointer_candidate_from(
        ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
}

namespace {

std::optional<std::string> read_lfs_pointer_candidate_from(int fd) {
    if (fd < 0)
        return std::nullopt;
    // One byte beyond the limit tells a file of exactly 1024 bytes from a longer one without
    // reading the rest: 1025 bytes held means too large.
    char buffer[k_lfs_pointer_limit + 1];
    std::size_t have = 0;
    while (have < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (have > k_lfs_pointer_limit)
        return std::nullopt;
    return std::string(buffer, have);
}

} // namespace

void mark_lfs_pointer(VfsEntry& entry, const std::filesystem::path& file) {
    mark_lfs_pointer_at(entry, AT_FDCWD, file.c_str());
}

void mark_lfs_pointer_at(VfsEntry& entry, int dir, const char* name) {
    // The listed size rules out most content without opening it, and an empty file cannot hold the
    // version line.
    if (entry.is_dir || entry.state != HydrationState::hydrated || !entry.size
        || *entry.size > k_lfs_pointer_limit || *entry.size == 0)
        return;
    const auto bytes = read_lfs_pointer_candidate_at(dir, name);
    if (!bytes)
        return;
    if (const auto size = lfs_pointer_size(*bytes)) {
        entry.state = HydrationState::pointer;
        entry.size = *size;
    }
}

} // namespace zorvel::vfs::detail
