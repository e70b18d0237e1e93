// The shape of the workspace state database: the table and index script and the
// columns that older databases gain on upgrade.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zorvel::state::schema {

inline constexpr std::int64_t k_user_version = 26;

// 21 CREATE TABLE IF NOT EXISTS and 3 CREATE INDEX IF NOT EXISTS statements.
[[nodiscard]] std::string_view script();

struct ColumnStep {
    std::string_view table;
    std::string_view column;
    std::string_view statement;
};

inline constexpr std::size_t k_column_step_count = 29;

// The columns added to tables made by earlier versions, in the order they run.
[[nodiscard]] const std::array<ColumnStep, k_column_step_count>& column_steps();

// Indexes that current databases get on open when missing (also part of the script).
struct LateIndex {
    std::string_view name;
    std::string_view statement;
};

inline constexpr std::size_t k_late_index_count = 2;

[[nodiscard]] const std::array<LateIndex, k_late_index_count>& late_indexes();

// Tables of ours that another module creates when it first needs one, outside the script.
inline constexpr std::array<std::string_view, 1> k_on_demand_tables{"snapshot_file_stamps"};

} // namespace zorvel::state::schema
