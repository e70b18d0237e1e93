/*
 * Gives record files one guarded way in: linked paths are refused, size is bounded, and text must
 * be UTF-8. Presence checks sort a path into present, missing, link or unreadable, and the
 * optional read builds on that so that a missing file is an empty result and not an error.
 */
#include <zorvel/paths/paths.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/support/text.hpp>

#include <utility>

namespace zorvel::records {

Result<std::string> read_record_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    ZORVEL_TRY(paths::refuse_linked_record_path(path));
    ZORVEL_TRY_ASSIGN(auto read, files::read_bounded(path, max_bytes));
    // The read can succeed as a call and still carry a refusal, so the content is used only after
    // this test.
    if (read.refusal != files::Refusal::none)
        return fail(files::refusal_error(path, read.refusal, max_bytes));
    if (!text::is_valid_utf8(read.content))
        return fail(ZorvelError::io("stream did not contain valid UTF-8"));
    return std::move(read.content);
}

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
        return {files::Presence::missing, std::nullopt};
    case files::Refusal::symlink:
        return {files::Presence::link, files::refusal_error(path, *refusal, max_bytes)};
    // Both fall through to the unreadable result below, with the refusal as the reason.
    case files::Refusal::not_regular:
    case files::Refusal::too_large:
        break;
    }
    return {files::Presence::unreadable, files::refusal_error(path, *refusal, max_bytes)};
}

// If the file disappears after the presence check, the read fails with an error and does not
// return an empty optional.
Result<std::optional<std::string>> read_record_if_present(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes) {
    auto presence = record_presence(path, max_bytes);
    if (presence.presence == files::Presence::missing)
        return std::optional<std::string>{};
    if (presence.presence != files::Presence::present && presence.why)
        return fail(std::move(*presence.why));
    ZORVEL_TRY_ASSIGN(auto text, read_record_file(path, max_bytes));
    return std::optional<std::string>{std::move(text)};
}

// Hands back the opened file without a UTF-8 check, which is left to whoever reads from it.
Result<files::BoundedFile> open_record_file(const std::filesystem::path& path,
                                            std::uint64_t max_bytes) {
    ZORVEL_TRY(paths::refuse_linked_record_path(path));
    return files::open_bounded_file(path, max_bytes);
}

} // namespace zorvel::records
