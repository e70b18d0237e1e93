#include <zorvel/paths/paths.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/support/text.hpp>

#include <cerrno>
#include <utility>

#include <sys/stat.h>

namespace zorvel::records {

Result<std::string> read_record_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    ZORVEL_TRY(paths::refuse_linked_record_path(path));
    ZORVEL_TRY_ASSIGN(auto read, files::read_bounded(path, max_bytes));
    if (read.refusal != files::Refusal::none)
        return fail(files::refusal_error(path, read.refusal, max_bytes));
    if (!text::is_valid_utf8(read.content))
        return fail(ZorvelError::io("stream did not contain valid UTF-8"));
    return std::move(read.content);
}

namespace {

// Not there, unless what stands on the way is no folder: then the file can be neither read
// nor made, and that is not known to be an absence.
files::PathPresence missing_or_blocked(const std::filesystem::path& path) {
    for (auto up = path.parent_path(); !up.empty(); up = up.parent_path()) {
        struct stat st {};

        if (::lstat(up.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
                return {files::Presence::missing, std::nullopt};
            return {files::Presence::unreadable,
                    ZorvelError::io("`" + display_path(up) + "` is not a directory")};
        }
        if (errno != ENOENT && errno != ENOTDIR)
            break;
        if (up == up.root_path())
            break;
    }
    return {files::Presence::missing, std::nullopt};
}

} // namespace

files::PathPresence record_presence(const std::filesystem::path& path, std::uint64_t max_bytes) {
    if (auto linked = paths::refuse_linked_record_path(path); !linked)
        return {files::Presence::link, linked.error()};
    auto refusal = files::bounded_refusal(path, max_bytes);
    if (!refusal)
        return {files::Presence::unreadable, refusal.error()};
    switch (*refusal) {
    case files::Refusal::none:
        return {files::Presence::present, std::nullopt};
    case files::Refusal::missing:
        return missing_or_blocked(path);
    case files::Refusal::symlink:
        return {files::Presence::link, files::refusal_error(path, *refusal, max_bytes)};
    case files::Refusal::not_regular:
    case files::Refusal::too_large:
        break;
    }
    return {files::Presence::unreadable, files::refusal_error(path, *refusal, max_bytes)};
}

Result<files::BoundedFile> open_record_file(const std::filesystem::path& path,
                                            std::uint64_t max_bytes) {
    ZORVEL_TRY(paths::refuse_linked_record_path(path));
    return files::open_bounded_file(path, max_bytes);
}

} // namespace zorvel::records
