// Readers for the JSON records the page and the desktop's own files send in: the JSON
// reader's own error texts, and input records given as an object or as an array of their
// field values in declaration order.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace larkspan::desktop {

// "invalid type: {value}, expected {expected}": the reason for a wrong JSON type, the same in
// the bridge's argument decoding and in every input record reader.
[[nodiscard]] std::string invalid_type_text(const zorvel::json::Json& value,
                                            std::string_view expected);
// "invalid value: {value}, expected {expected}": a value of the right type out of range.
[[nodiscard]] std::string invalid_value_text(const zorvel::json::Json& value,
                                             std::string_view expected);

} // namespace larkspan::desktop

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

// How a plain `bool` member is read: false when absent, or required.
enum class FlagRead { defaulted, required };

// Reads one member of an input record by its type: `std::string` and `std::uint64_t` are
// required, a `std::int64_t` is missing when absent or null, the optional types may be absent
// or null, a plain `bool` as `flag` says.
template <class T>
[[nodiscard]] zorvel::Result<void>
read_record_member(const InputRecord& record, std::string_view key, FlagRead flag, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        ZORVEL_TRY_ASSIGN(out, record.required_string(key));
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        ZORVEL_TRY_ASSIGN(out, record.required_u64(key));
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        ZORVEL_TRY_ASSIGN(const auto number, record.optional_i64(key));
        if (!number)
            return zorvel::fail(
                zorvel::ZorvelError::json("missing field `" + std::string(key) + "`"));
        out = *number;
    } else if constexpr (std::is_same_v<T, bool>) {
        ZORVEL_TRY_ASSIGN(out,
                          flag == FlagRead::required ? record.required_bool(key)
                                                     : record.defaulted_bool(key));
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        ZORVEL_TRY_ASSIGN(out, record.optional_string(key));
    } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
        ZORVEL_TRY_ASSIGN(out, record.optional_u64(key));
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
        ZORVEL_TRY_ASSIGN(out, record.optional_i64(key));
    } else {
        static_assert(std::is_same_v<T, std::optional<bool>>, "no reader for this member type");
        ZORVEL_TRY_ASSIGN(out, record.optional_bool(key));
    }
    return {};
}

// One field of an input record: its key and the member it fills.
template <class Input>
struct RecordField {
    std::string_view key;
    std::variant<std::string Input::*,
                 std::uint64_t Input::*,
                 std::int64_t Input::*,
                 bool Input::*,
                 std::optional<std::string> Input::*,
                 std::optional<std::uint64_t> Input::*,
                 std::optional<std::int64_t> Input::*,
                 std::optional<bool> Input::*>
        member;
    FlagRead flag = FlagRead::defaulted;
};

// Reads each of `fields` of an opened record into `out`, in order; the first failure is
// returned.
template <class Input>
[[nodiscard]] zorvel::Result<void> read_record_members(const InputRecord& record,
                                                       std::span<const RecordField<Input>> fields,
                                                       Input& out) {
    for (const RecordField<Input>& field : fields)
        ZORVEL_TRY(std::visit(
            [&](auto member) {
                return read_record_member(record, field.key, field.flag, out.*member);
            },
            field.member));
    return {};
}

// The input record `name` whose fields, in declaration order, are `fields` (the first
// `required_count` required in the array form), each member read in that order; the first
// failure is returned.
template <class Input, std::size_t N>
[[nodiscard]] zorvel::Result<Input>
read_record_fields(const zorvel::json::Json& value,
                   std::string_view name,
                   const std::array<RecordField<Input>, N>& fields,
                   std::size_t required_count) {
    std::array<std::string_view, N> keys{};
    for (std::size_t i = 0; i < N; ++i)
        keys[i] = fields[i].key;
    ZORVEL_TRY_ASSIGN(const InputRecord record,
                      InputRecord::open(value, name, keys, required_count));
    Input out{};
    ZORVEL_TRY(read_record_members(record, std::span<const RecordField<Input>>(fields), out));
    return out;
}

} // namespace larkspan::desktop::detail
