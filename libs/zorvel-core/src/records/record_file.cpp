#include <zorvel/paths/paths.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/support/text.hpp>

#include <utility>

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

Result<files::BoundedFile> open_record_file(const std::filesystem::path& path,
                                            std::uint64_t max_bytes) {
    ZORVEL_TRY(paths::refuse_linked_record_path(path));
    return files::open_bounded_file(path, max_bytes);
}

} // namespace zorvel::records
