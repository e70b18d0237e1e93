// A snapshot as the walk leaves it: its header in memory, its entries, skipped paths and
// file stamps in a temporary file outside the workspace (removed with the last copy of
// the value), so memory stays bounded by a page however large the workspace is.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/snapshot/snapshot.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace zorvel::snapshot {

// The stamps of an earlier snapshot, asked for in strictly increasing path order.
class StampSource {
public:
    virtual ~StampSource() = default;

    // The stamp kept for `path`, or null; valid until the next call.
    [[nodiscard]] virtual const FileStamp* find(std::string_view path) = 0;

    // Paths passed over since the last call: stamps of files the walk no longer hashes.
    // Only a source that reads the stored table in path order can say.
    virtual void take_passed(const std::function<void(std::string_view)>& drop) { (void)drop; }

    // The walk is over: every stamp not asked for is passed over too.
    virtual void pass_rest() {}

    // True when this source is the stored stamp table itself, so recording may write only
    // what changed (the passed-over paths included); otherwise the table is replaced.
    [[nodiscard]] virtual bool is_stored_table() const { return false; }
};

// Stamps given by the caller, by path.
class CacheStamps final : public StampSource {
public:
    explicit CacheStamps(const DigestCache& cache)
        : cache_(cache) {}

    [[nodiscard]] const FileStamp* find(std::string_view path) override;

private:
    const DigestCache& cache_;
};

// What recording does with one file's stamp.
enum class StampChange : std::uint8_t { Put, Keep, Drop };

class SpooledSnapshot {
public:
    StateSnapshot header;
    // Whether the stamps were read from the stored table (see `StampSource`).
    bool stamps_from_table = false;

    // Calls `take` with the entries in path order from `offset` on, until it returns
    // false or the entries end. `Io` when the temporary file cannot be read.
    [[nodiscard]] Result<void> read_entries(std::uint64_t offset,
                                            const std::function<bool(SnapshotEntry&&)>& take) const;

    // Every skipped path, in walk order.
    [[nodiscard]] Result<void>
    read_skipped(const std::function<Result<void>(SnapshotSkipped&&)>& take) const;

    // Every stamp change, in walk order (a path's `Drop` may precede its `Put`).
    [[nodiscard]] Result<void>
    read_stamps(const std::function<Result<void>(StampChange, FileStamp&&)>& take) const;

    struct Impl;
    std::shared_ptr<const Impl> impl;
};

// Walks the canonical root as `create_snapshot` does, taking digests from `previous` where
// a file's stamp is unchanged, and spools the result. The same failures.
[[nodiscard]] Result<SpooledSnapshot> spool_snapshot(const fs::path& root, StampSource& previous);

// The whole snapshot in memory, its lists sorted by path.
[[nodiscard]] Result<SnapshotReport> report_of(const SpooledSnapshot& spooled);

} // namespace zorvel::snapshot
