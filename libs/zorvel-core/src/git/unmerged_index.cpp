#include "git/repo_files_detail.hpp"
#include "git/unmerged_detail.hpp"

#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

namespace zorvel::git::detail {

namespace {

std::uint32_t be32(std::string_view bytes, std::size_t at) {
    std::uint32_t out = 0;
    for (std::size_t i = 0; i < 4; ++i)
        out = (out << 8) | static_cast<unsigned char>(bytes[at + i]);
    return out;
}

std::uint16_t be16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8)
                                      | static_cast<unsigned char>(bytes[at + 1]));
}

// Git's offset varint: seven bits a byte, each continuation adding one before the shift.
std::optional<std::uint64_t> varint(std::string_view bytes, std::size_t& at) {
    if (at >= bytes.size())
        return std::nullopt;
    unsigned char c = static_cast<unsigned char>(bytes[at++]);
    std::uint64_t value = c & 127;
    while (c & 128) {
        if (at >= bytes.size() || value > (std::uint64_t{1} << 50))
            return std::nullopt;
        c = static_cast<unsigned char>(bytes[at++]);
        value = ((value + 1) << 7) | (c & 127);
    }
    return value;
}

std::optional<UnmergedPaths>
parse(std::string_view bytes, std::uint32_t version, std::size_t hash_size, std::size_t keep) {
    constexpr std::size_t k_stat_size = 40;
    const std::uint32_t entries = be32(bytes, 8);
    UnmergedPaths out;
    std::string path;
    std::string last_unmerged;
    bool any_unmerged = false;
    std::size_t at = 12;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t start = at;
        if (at + k_stat_size + hash_size + 2 > bytes.size())
            return std::nullopt;
        at += k_stat_size + hash_size;
        const std::uint16_t flags = be16(bytes, at);
        at += 2;
        if (flags & 0x4000) {
            if (version < 3)
                return std::nullopt;
            at += 2;
        }
        if (version == 4) {
            const auto strip = varint(bytes, at);
            if (!strip || *strip > path.size())
                return std::nullopt;
            path.resize(path.size() - *strip);
        } else {
            path.clear();
        }
        const std::size_t end = bytes.find('\0', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        path.append(bytes.substr(at, end - at));
        at = end + 1;
        // The name length the flags carry must agree, unless it is too long to carry.
        const std::size_t named = flags & 0x0fff;
        if (named < 0x0fff && named != path.size())
            return std::nullopt;
        if (version != 4)
            at = start + ((at - start + 7) & ~std::size_t{7});
        if (at > bytes.size())
            return std::nullopt;
        if (((flags >> 12) & 3) == 0 || (any_unmerged && path == last_unmerged))
            continue;
        any_unmerged = true;
        last_unmerged = path;
        ++out.count;
        if (out.first.size() < keep)
            out.first.push_back(path);
    }
    return out;
}

} // namespace

std::optional<UnmergedPaths> unmerged_paths_of_index(std::string_view bytes, std::size_t keep) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "DIRC")
        return std::nullopt;
    const std::uint32_t version = be32(bytes, 4);
    if (version < 2 || version > 4)
        return std::nullopt;
    // The object format is not in the index: a SHA-256 repository's entries read as
    // nonsense with SHA-1's length, so the other length is tried.
    if (auto out = parse(bytes, version, 20, keep))
        return out;
    return parse(bytes, version, 32, keep);
}

void name_unmerged_paths(GitOperation& operation, const std::filesystem::path& git_dir) {
    constexpr std::size_t k_named = 5;
    constexpr std::uint64_t k_index_limit = 256 * 1024 * 1024;
    if (operation.state == "bisect")
        return;
    const auto bytes = read_small(git_dir / "index", k_index_limit);
    const auto found = bytes ? unmerged_paths_of_index(*bytes, k_named) : std::nullopt;
    if (!found)
        return;
    operation.unmerged_count = found->count;
    for (const std::string& path : found->first)
        operation.unmerged_paths.push_back(secrets::shown_text(text::lossy_utf8(path)));
    if (found->count == 0)
        return;
    // Each path as a shell word: a stranger's file name (spaces, quotes, `$(...)`) pasted
    // from the advice names that one file and runs nothing.
    std::string named;
    for (const std::string& path : operation.unmerged_paths)
        named += (named.empty() ? "`" : ", `") + text::quote_command_arg(path) + "`";
    if (found->count > operation.unmerged_paths.size())
        named += " and " + std::to_string(found->count - operation.unmerged_paths.size()) + " more";
    // Git refuses to go on while a path is unmerged; a stash or clean would lose the work.
    operation.next_step = "resolve the " + std::to_string(found->count) + " unmerged path(s) ("
                          + named + ") and `git add` each, then " + operation.next_step;
}

} // namespace zorvel::git::detail
