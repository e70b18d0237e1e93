// Field readers for the stored setup records. A record is an object (looked up by key) or
// an array of its field values (looked up by position).
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup::detail {

struct Field {
    std::string_view key;
    std::size_t index;
};

// The value of a field, or null when the record lacks it.
[[nodiscard]] const json::Json* find_field(const json::Json& record, Field field);

[[nodiscard]] Result<void>
expect_record(const json::Json& value, std::string_view name, bool allow_array);

[[nodiscard]] Result<std::string> read_string(const json::Json& record, Field field);
[[nodiscard]] Result<bool> read_bool(const json::Json& record, Field field);
[[nodiscard]] Result<std::uint64_t> read_u64(const json::Json& record, Field field);
// Missing or null read as absent.
[[nodiscard]] Result<std::optional<std::string>> read_optional_string(const json::Json& record,
                                                                      Field field);
[[nodiscard]] Result<std::optional<std::int64_t>> read_optional_i64(const json::Json& record,
                                                                    Field field);
[[nodiscard]] Result<std::vector<std::string>> read_string_list(const json::Json& record,
                                                                Field field);
// The array of a required field.
[[nodiscard]] Result<const json::Json*> read_array(const json::Json& record, Field field);

} // namespace zorvel::setup::detail
