// Sync plans written the way the local daemon writes them, for tests and benchmarks: two
// snapshots, one plan and its operations inserted in one transaction.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::test {

struct SeedOperation {
    std::string kind = "upload";
    std::string path{};
    std::optional<std::int64_t> size{};
    std::optional<std::string> sha256{};
    std::string status = "pending";
};

struct SeededPlan {
    std::int64_t plan_id = 0;
    std::vector<std::int64_t> operation_ids{};
};

// An upload of the file at `root/path`, written now with `content`.
[[nodiscard]] SeedOperation
upload_file(const std::filesystem::path& root, std::string_view path, std::string_view content);

[[nodiscard]] Result<SeededPlan> seed_sync_plan(state::LocalState& state,
                                                const std::vector<SeedOperation>& operations);

} // namespace zorvel::test
