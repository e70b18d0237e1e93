// Readers for the JSON records the page and the desktop's own files send in: the JSON
// reader's own error texts, and input records given as an object or as an array of their
// field values in declaration order.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace larkspan::desktop::detail {

[[nodiscard]] zorvel::Result<std::uint64_t>
read_unsigned(const zorvel::json::Json& value, std::uint64_t max, std::string_view expected);
[[nodiscard]] zorvel::Result<std::int64_t> read_signed(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<bool> read_bool(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<std::string> read_string(const zorvel::json::Json& value);

// A required key of an object; a missing one is the reader's "missing field" error.
[[nodiscard]] zorvel::Result<const zorvel::json::Json*> required(const zorvel::json::Json& object,
                                                                 std::string_view key);
// An optional key of an object: missing and null both mean absent.
[[nodiscard]] const zorvel::json::Json* optional(const zorvel::json::Json& object,
                                                 std::string_view key);
[[nodiscard]] zorvel::Result<std::optional<std::string>>
optional_string(const zorvel::json::Json& object, std::string_view key);

// One input record: an object keyed by field name, or an array of the field values in
// declaration order whose trailing optional elements may be left off.
class InputRecord {
public:
    // `fields` in declaration order; the first `required_count` must be given in the
    // array form. Anything but an object or an array fails with "struct {name}".
    [[nodiscard]] static zorvel::Result<InputRecord> open(const zorvel::json::Json& value,
                                                          std::string_view name,
                                                          std::span<const std::string_view> fields,
                                                          std::size_t required_count);

    [[nodiscard]] zorvel::Result<bool> required_bool(std::string_view key) const;
    [[nodiscard]] zorvel::Result<std::uint64_t> required_u64(std::string_view key) const;
    [[nodiscard]] zorvel::Result<std::string> required_string(std::string_view key) const;
    [[nodiscard]] zorvel::Result<std::optional<bool>> optional_bool(std::string_view key) const;
    [[nodiscard]] zorvel::Result<std::optional<std::uint64_t>>
    optional_u64(std::string_view key) const;
    [[nodiscard]] zorvel::Result<std::optional<std::string>>
    optional_string(std::string_view key) const;
    [[nodiscard]] zorvel::Result<std::optional<std::int64_t>>
    optional_i64(std::string_view key) const;
    // A boolean that is false when absent; null is refused like any other wrong type.
    [[nodiscard]] zorvel::Result<bool> defaulted_bool(std::string_view key) const;

private:
    // The value of the field, or null when it is absent (or null) in the record.
    [[nodiscard]] const zorvel::json::Json* field(std::string_view key) const;
    [[nodiscard]] zorvel::Result<const zorvel::json::Json*>
    required_field(std::string_view key) const;

    const zorvel::json::Json* value_ = nullptr;
    std::span<const std::string_view> fields_;
};

} // namespace larkspan::desktop::detail
