// A snapshot as the walk leaves it: its header in memory, its entries, skipped paths and
// file stamps in a temporary file outside the workspace (removed with the last copy of
// the value), so memory stays bounded by a page however large the workspace is.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/snapshot/snapshot.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::snapshot {

// A stamp as a source keeps it: the file's numbers (its `path` and `sha256` may be
// empty) and the digest's 32 bytes.
struct KeptStamp {
    FileStamp stamp;
    std::array<std::uint8_t, 32> digest{};
};

// The stamps of an earlier snapshot, asked for in strictly increasing path order.
class StampSource {
public:
    virtual ~StampSource() = default;

    // The stamp kept for `path`, or null; valid until the next call.
    [[nodiscard]] virtual const KeptStamp* find(std::string_view path) = 0;

    // Once the walk is over: how many kept stamps were never asked for (files gone, or no
    // longer hashed). Absent when the source cannot tell.
    [[nodiscard]] virtual std::optional<std::uint64_t> unmatched() { return std::nullopt; }
};

// Stamps given by the caller, by path.
class CacheStamps final : public StampSource {
public:
    explicit CacheStamps(const DigestCache& cache)
        : cache_(cache) {}

    [[nodiscard]] const KeptStamp* find(std::string_view path) override;

private:
    const DigestCache& cache_;
    KeptStamp found_;
};

// A hashed file's stamp: new (or changed) since the stamps the walk was given, or kept.
enum class StampChange : std::uint8_t { Put, Keep };

class SpooledSnapshot {
public:
    StateSnapshot header;
    // False only when the stamps are exactly those the walk was given.
    bool stamps_changed = true;
    // A digest of everything stored beside the header (entries and skipped paths): two
    // snapshots with equal digests store equal rows, so the later shares the earlier's.
    std::string content_sha256;
    // The first kept file the request's time budget ran out at (left out, not hashed);
    // nothing when every kept file was read to its end.
    std::optional<std::string> not_hashed_from;

    // Calls `take` with the entries in path order from `offset` on, until it returns
    // false or the entries end. `Io` when the temporary file cannot be read.
    [[nodiscard]] Result<void> read_entries(std::uint64_t offset,
                                            const std::function<bool(SnapshotEntry&&)>& take) const;

    // Every skipped path, in walk order.
    [[nodiscard]] Result<void>
    read_skipped(const std::function<Result<void>(SnapshotSkipped&&)>& take) const;

    // The stamp of every hashed file whose times had settled, in path order.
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
