/*
 * Plans how a staged object file is split into numbered parts and copies single byte ranges while
 * hashing them. Planning settles a part size that keeps the object within the part count limit,
 * then reads the file once, feeding the same bytes to a hasher for the whole object and one for
 * the current part. The plan is handed out only when the total size and whole digest match what
 * the caller expected. The range copy takes an offset and size such as a plan entry holds, and
 * returns a digest to compare with that entry.
 */
#include "file_io_detail.hpp"

#include <zorvel/objects/parts.hpp>
#include <zorvel/objects/store.hpp>
#include <zorvel/support/concat.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/fields.hpp>

#include <algorithm>

#include <sys/types.h>
#include <unistd.h>

namespace zorvel::objects {

namespace {

// Made where a message needs it, not before `main`.
std::string limit_text() {
    return std::to_string(k_part_count_limit);
}

} // namespace

// Raises the request to at least `k_min_part_size`, caps it at `k_max_part_size`, then raises it
// again if the object would still need too many parts. A request of 0 therefore works as "no
// preference".
Result<std::uint64_t> normalize_part_size(std::uint64_t object_size, std::uint64_t requested) {
    // Rounds the division up without adding to `object_size` first, which could overflow near the
    // top of the range. If the limit were 10, an object of 101 bytes would give 10 + 1 = 11 bytes
    // per part.
    const std::uint64_t minimum =
        object_size / k_part_count_limit + (object_size % k_part_count_limit != 0 ? 1 : 0);
    // Has to come before the final `std::max`, which could otherwise lift the result above
    // `k_max_part_size`.
    if (minimum > k_max_part_size)
        return fail(ZorvelError::invalid_command("object is too large for the " + limit_text()
                                                 + " part limit"));
    std::uint64_t size = requested <= k_min_part_size ? k_min_part_size : requested;
    size = std::min(size, k_max_part_size);
    return std::max(size, minimum);
}

// Numbers start at 1, as in the plan below, so 0 is refused too.
Result<void> validate_part_number(std::uint32_t part_number) {
    if (part_number < 1 || part_number > k_part_count_limit)
        return fail(
            ZorvelError::invalid_command("part number must be between 1 and " + limit_text()));
    return {};
}

Result<std::vector<ObjectPartPlan>> plan_staged_object_parts(const std::filesystem::path& root,
                                                             std::string_view relative_path,
                                                             std::string_view expected_sha256,
                                                             std::uint64_t expected_size,
                                                             std::uint64_t requested_part_size) {
    ZORVEL_TRY(validate_sha256(expected_sha256));
    ZORVEL_TRY_ASSIGN(const auto canonical, canonical_root(root));
    ZORVEL_TRY_ASSIGN(const std::uint64_t part_size,
                      normalize_part_size(expected_size, requested_part_size));
    ZORVEL_TRY_ASSIGN(const auto file, safe_workspace_path(canonical, relative_path));
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec)
        return fail(ZorvelError::io(file, ec));
    // The path has been resolved by now, so this judges the real file and not a link to it.
    if (!std::filesystem::is_regular_file(status))
        return fail(ZorvelError::invalid_command(
            text::concat("`", display_path(file), "` is not a staged object file")));
    ZORVEL_TRY_ASSIGN(const detail::UniqueFd in, detail::open_read(file));

    std::vector<ObjectPartPlan> plan;
    std::vector<char> buffer(k_chunk_size);
    Sha256 whole;
    Sha256 part;
    std::uint64_t part_start = 0;
    std::uint64_t part_count = 0;
    std::uint64_t total = 0;
    std::uint32_t next_number = 1;
    for (;;) {
        ZORVEL_TRY_ASSIGN(const std::size_t n,
                          detail::read_some(in.get(), buffer.data(), buffer.size(), file));
        if (n == 0)
            break;
        std::size_t at = 0;
        while (at < n) {
            // Cuts depend on the part size alone, not on how much a read returns. With a part size
            // of 10 and a read of 25 bytes the slices are 10, 10 and 5, and the last 5 stay in
            // `part` until the next read adds to them.
            const std::uint64_t room = part_size - part_count;
            const std::size_t slice =
                static_cast<std::size_t>(std::min<std::uint64_t>(n - at, room));
            const std::string_view bytes(buffer.data() + at, slice);
            whole.update(bytes);
            part.update(bytes);
            part_count += slice;
            total += slice;
            at += slice;
            if (part_count == part_size) {
                // The same hasher goes on to the next part, so this relies on `finish_hex` leaving
                // it ready for new input.
                plan.push_back({next_number, part_start, part_size, part.finish_hex()});
                ++next_number;
                part_start = total;
                part_count = 0;
            }
        }
    }
    // The short tail becomes the last part. An object that ends exactly on a part boundary gets no
    // empty extra part, while an empty object gets one part of size 0, so its plan is not empty.
    if (part_count > 0 || expected_size == 0)
        plan.push_back({next_number, part_start, part_count, part.finish_hex()});
    const std::string digest = whole.finish_hex();
    // The part digests were taken from the same reads as the whole digest, so this one comparison
    // covers them as well.
    if (total != expected_size || digest != expected_sha256)
        return fail(ZorvelError::invalid_command(
            "staged object `" + display_path(file) + "` changed; expected "
            + std::to_string(expected_size) + " bytes/" + std::string(expected_sha256) + ", found "
            + std::to_string(total) + " bytes/" + digest));
    if (plan.size() > k_part_count_limit)
        return fail(
            ZorvelError::invalid_command("staged object requires " + std::to_string(plan.size())
                                         + " parts, above the " + limit_text() + " part limit"));
    return plan;
}

// Only the input is moved to `offset`; the output gets no seek, so a part lands in its destination
// without a gap before it.
Result<std::string> copy_range_and_hash(const std::filesystem::path& source,
                                        const std::filesystem::path& destination,
                                        std::uint64_t offset,
                                        std::uint64_t size) {
    ZORVEL_TRY_ASSIGN(const detail::UniqueFd in, detail::open_read(source));
    // Seeking past the end of a regular file succeeds, so an offset that is too large shows up
    // only as a short count after the loop.
    if (::lseek(in.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return fail(detail::errno_error(source));
    ZORVEL_TRY_ASSIGN(const detail::UniqueFd out, detail::open_write_existing(destination));
    ZORVEL_TRY(detail::keep_source_mode(in.get(), out.get(), destination));
    std::vector<char> buffer(k_chunk_size);
    Sha256 hasher;
    std::uint64_t count = 0;
    std::uint64_t writeback = 0;
    while (count < size) {
        // Capped at what is left, so the copy does not run into the next part.
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - count));
        ZORVEL_TRY_ASSIGN(const std::size_t n,
                          detail::read_some(in.get(), buffer.data(), want, source));
        if (n == 0)
            break;
        ZORVEL_TRY(detail::write_all(out.get(), buffer.data(), n, destination));
        hasher.update(std::string_view(buffer.data(), n));
        count += n;
        detail::start_writeback(out.get(), count, writeback);
    }
    ZORVEL_TRY(detail::sync_fd(out.get(), destination));
    // A source that ends early leaves its bytes in the destination; nothing is removed here, so
    // the caller has to discard them.
    if (count != size)
        return fail(ZorvelError::invalid_command("localfs part expected " + std::to_string(size)
                                                 + " bytes but copied " + std::to_string(count)));
    return hasher.finish_hex();
}

namespace {

constexpr auto k_object_part_plan_fields =
    std::tuple{fields::field("part_number", &ObjectPartPlan::part_number),
               fields::field("offset", &ObjectPartPlan::offset),
               fields::field("size", &ObjectPartPlan::size),
               fields::field("sha256", &ObjectPartPlan::sha256)};

} // namespace

json::OrderedJson to_json(const ObjectPartPlan& part) {
    return fields::write(part, k_object_part_plan_fields);
}

} // namespace zorvel::objects
