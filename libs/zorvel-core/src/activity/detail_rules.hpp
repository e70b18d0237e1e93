// Type-checked readers of single members of an event's detail: a member that is missing
// or of another JSON type gives the reader's fallback, never an error.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::activity::detail {

// The parsed detail; text that is not JSON counts as an empty object.
[[nodiscard]] json::Json parse_detail(std::string_view detail_json);

// The member of an object, or null when absent or `value` is no object.
[[nodiscard]] const json::Json* member(const json::Json& value, std::string_view key);

[[nodiscard]] std::optional<std::string> text(const json::Json& value, std::string_view key);
// A string of exactly 64 hexadecimal digits, letter case kept.
[[nodiscard]] std::optional<std::string> sha256_hex(const json::Json& value, std::string_view key);
[[nodiscard]] std::optional<std::uint64_t> count(const json::Json& value, std::string_view key);
[[nodiscard]] std::optional<bool> optional_flag(const json::Json& value, std::string_view key);
[[nodiscard]] bool flag(const json::Json& value, std::string_view key);
[[nodiscard]] std::optional<std::int64_t> signed_id(const json::Json* value);
[[nodiscard]] std::vector<std::string> text_list(const json::Json& value, std::string_view key);
[[nodiscard]] std::vector<std::int64_t> integer_list(const json::Json& value, std::string_view key);

// Runs one audit selection (`sql` selects `state::k_event_columns`) with the given text
// parameters bound first and the limit last.
[[nodiscard]] Result<std::vector<state::StateEvent>>
select_events(state::LocalState& state,
              std::string_view sql,
              const std::vector<std::string_view>& texts,
              std::uint64_t limit);

} // namespace zorvel::activity::detail
