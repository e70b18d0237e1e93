// Multipart rules shared by everything that splits or stores parts: part size and count
// limits, the verified part plan of one staged file, and the copy of one part's range.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::objects {

inline constexpr std::uint32_t k_part_count_limit = 10'000;
inline constexpr std::uint64_t k_min_part_size = 5'242'880;
inline constexpr std::uint64_t k_max_part_size = 5'368'709'120;

struct ObjectPartPlan {
    std::uint32_t part_number = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string sha256{};
    bool operator==(const ObjectPartPlan&) const = default;
};

// The part size to use: between 5 MiB and 5 GiB, and large enough for 10,000 parts.
[[nodiscard]] Result<std::uint64_t> normalize_part_size(std::uint64_t object_size,
                                                        std::uint64_t requested);

[[nodiscard]] Result<void> validate_part_number(std::uint32_t part_number);

// Splits a workspace file into digested parts while checking the whole file against the
// expected size and digest; no parts at all on failure.
[[nodiscard]] Result<std::vector<ObjectPartPlan>>
plan_staged_object_parts(const std::filesystem::path& root,
                         std::string_view relative_path,
                         std::string_view expected_sha256,
                         std::uint64_t expected_size,
                         std::uint64_t requested_part_size);

// Copies `size` bytes from `offset` of the source into the existing destination, fsyncs
// it and returns the lower-case digest; fails when the source ends early.
[[nodiscard]] Result<std::string> copy_range_and_hash(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination,
                                                      std::uint64_t offset,
                                                      std::uint64_t size);

[[nodiscard]] json::OrderedJson to_json(const ObjectPartPlan& part);

} // namespace zorvel::objects
