// The stamps of the last persisted snapshot, kept beside the state database as one side
// file written in path order (`.zorvel/state/snapshot-stamps.bin`): a magic line, then
// blocks of records, each block with its count, size and the SHA-256 of all three, then an empty
// block. A reader takes a block only once its digest holds, so a damaged or cut file
// gives fewer stamps (files hashed again), never a wrong digest.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/snapshot/spool.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorvel::snapshot::detail {

// The side file beside a state database file.
[[nodiscard]] std::filesystem::path stamps_file_beside(const std::filesystem::path& database);

// Writes a new side file through a temporary sibling, flushed and renamed into place on
// `commit`; stamps come in strictly increasing path order (any other is left out).
class StampsFileWriter {
public:
    [[nodiscard]] static Result<StampsFileWriter> create(const std::filesystem::path& file);

    StampsFileWriter(StampsFileWriter&& other) noexcept;
    StampsFileWriter& operator=(StampsFileWriter&&) = delete;
    StampsFileWriter(const StampsFileWriter&) = delete;
    StampsFileWriter& operator=(const StampsFileWriter&) = delete;
    // Without a commit the temporary is removed.
    ~StampsFileWriter();

    [[nodiscard]] Result<void> add(const FileStamp& stamp);
    [[nodiscard]] Result<void> commit();

private:
    StampsFileWriter() = default;
    [[nodiscard]] Result<void> flush_block();
    [[nodiscard]] Result<void> write_all(std::string_view bytes);

    std::filesystem::path file_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    std::string block_;
    std::string record_;
    std::uint32_t block_records_ = 0;
    std::string last_path_;
    bool has_last_ = false;
};

// The side file read in path order as the walk asks; a source without stamps when the file
// is missing, not a regular file, or not of this form.
[[nodiscard]] std::unique_ptr<StampSource> open_stamps_file(const std::filesystem::path& file);

// Every stamp of the side file whose block holds, in path order.
void read_stamps_file(const std::filesystem::path& file,
                      const std::function<void(FileStamp&&)>& take);

} // namespace zorvel::snapshot::detail
