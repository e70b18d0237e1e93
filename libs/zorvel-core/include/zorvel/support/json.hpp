// The JSON adapter: the one place nlohmann/json's exceptions are caught. Records use
// `OrderedJson` (declared field order); MCP output and event details use `Json`, whose
// objects keep keys in byte order.
#pragma once

#include <zorvel/error.hpp>

#include <zorvel/support/nlohmann.hpp>

#include <concepts>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>

namespace zorvel::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr int k_max_depth = 127;

// Strict parse: one JSON value, no trailing content, no duplicate object key
// ("duplicate field `{}`"), nesting at most 127 levels. Fails with `Json`.
[[nodiscard]] Result<Json> parse(std::string_view text);
[[nodiscard]] Result<OrderedJson> parse_ordered(std::string_view text);

// The same rules as `parse` without building the value: memory grows with the keys of the
// objects still open, not with the text, so a lockfile of many megabytes is checked cheaply.
[[nodiscard]] Result<void> check(std::string_view text);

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

namespace detail {

// Stops unqualified lookup here, so a record's writer is found beside the record only.
void to_json() = delete;

template <class T>
struct is_optional : std::false_type {};

template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A record with a writer `OrderedJson to_json(const R&)`; values nlohmann converts itself
// (its own types, numbers, strings, optionals and containers) never count, even when a
// list writer sits beside their element type.
template <class R>
concept has_writer =
    (std::is_class_v<R> || std::is_enum_v<R>)&&!nlohmann::detail::is_basic_json<R>::value
    && !is_optional<R>::value && !std::ranges::range<R> && requires(const R& r) {
    { to_json(r) } -> std::same_as<OrderedJson>;
};

template <has_writer R>
[[nodiscard]] OrderedJson write(const R& record) {
    return to_json(record);
}

} // namespace detail

} // namespace zorvel::json

// A record with a writer converts implicitly in both flavours (`Json j = r;`, `j["k"] = r;`,
// lists of records; an optional goes through `optional_json`): the sorted flavour takes the
// same values and sorts its keys when dumped.
template <zorvel::json::detail::has_writer R>
struct nlohmann::adl_serializer<R, void> {
    template <class BasicJson>
    static void to_json(BasicJson& out, const R& record) {
        if constexpr (std::is_same_v<BasicJson, zorvel::json::OrderedJson>)
            out = zorvel::json::detail::write(record);
        else
            out = BasicJson(zorvel::json::detail::write(record));
    }
};
