// The JSON adapter: the one place nlohmann/json's exceptions are caught. Records use
// `OrderedJson` (declared field order); MCP output and event details use `Json`, whose
// objects keep keys in byte order.
#pragma once

#include <zorvel/error.hpp>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zorvel::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr int k_max_depth = 127;

// Strict parse: one JSON value, no trailing content, no duplicate object key
// ("duplicate field `{}`"), nesting at most 127 levels. Fails with `Json`.
[[nodiscard]] Result<Json> parse(std::string_view text);
[[nodiscard]] Result<OrderedJson> parse_ordered(std::string_view text);

// Compact text with sorted keys (no white space between tokens). Never throws:
// invalid UTF-8 in strings is replaced.
[[nodiscard]] std::string dump_compact(const Json& value);

// Two-space indented text with sorted keys, no trailing newline.
[[nodiscard]] std::string dump_pretty(const Json& value);

// Declared-order forms for stored records and listings.
[[nodiscard]] std::string dump_compact(const OrderedJson& value);
[[nodiscard]] std::string dump_pretty(const OrderedJson& value);

// Re-sorts every object of an ordered value (for MCP output).
[[nodiscard]] Json to_sorted(const OrderedJson& value);

// Field access for strict record readers; messages are "missing field `{}`" and
// "invalid type: ... expected ..." behind the "JSON error: " prefix.
[[nodiscard]] Result<const Json*> required_field(const Json& object, std::string_view key);

// Null when absent, else the value: how every record writes an optional field.
template <class J = OrderedJson, class T>
[[nodiscard]] J optional_json(const std::optional<T>& value) {
    return value ? J(*value) : J(nullptr);
}

} // namespace zorvel::json
