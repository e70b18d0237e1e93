/*
 * Reads typed values out of JSON and turns each mismatch into an error that says what was found
 * and what was expected. The free readers check one value; `InputRecord` finds a field by key or
 * by position and hands it to them. Lookups return pointers into the caller's JSON, so that JSON
 * must outlive them and stay unchanged. Required lookups keep a null for the type reader to
 * refuse, while optional ones treat it as absent.
 */
#include <limits>

#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop {

namespace {

using zorvel::json::Json;

// The found half of an error text. Strings are written as JSON, so quotes and escapes show, while
// arrays and objects are named only by kind, which keeps large inputs out of the message.
std::string describe(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return detail::format_text("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::string:
        return detail::format_text("string {}", zorvel::json::dump_compact(value));
    case Json::value_t::number_integer:
        return detail::format_text("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return detail::format_text("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return detail::format_text("floating point `{}`", value.get<double>());
    case Json::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

} // namespace

// For a value of the wrong kind: null where text is wanted gives "invalid type: null, expected a
// string".
std::string invalid_type_text(const Json& value, std::string_view expected) {
    return detail::format_text("invalid type: {}, expected {}", describe(value), expected);
}

// For a value of the right kind whose content is refused.
std::string invalid_value_text(const Json& value, std::string_view expected) {
    return detail::format_text("invalid value: {}, expected {}", describe(value), expected);
}

} // namespace larkspan::desktop

namespace larkspan::desktop::detail {

using zorvel::ZorvelError;
using zorvel::json::Json;

zorvel::Result<std::uint64_t>
read_unsigned(const Json& value, std::uint64_t max, std::string_view expected) {
    // Unsigned is tested first because `is_number_integer` is also true for unsigned numbers.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= max)
            return n;
        return zorvel::fail(ZorvelError::json(
            format_text("invalid value: integer `{}`, expected {}", n, expected)));
    }
    // Only integers stored as signed get this far, such as -3; reading them as `int64_t` keeps the
    // minus sign in the message.
    if (value.is_number_integer())
        return zorvel::fail(ZorvelError::json(format_text(
            "invalid value: integer `{}`, expected {}", value.get<std::int64_t>(), expected)));
    return zorvel::fail(ZorvelError::json(invalid_type_text(value, expected)));
}

// Integers stored as signed are returned directly. Unsigned ones pass through `read_unsigned` with
// the largest `int64_t` as limit, so 9223372036854775807 is accepted and 9223372036854775808 is
// refused instead of turning negative in the cast. Values that are not integers get their type
// error from there too.
zorvel::Result<std::int64_t> read_signed(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    ZORVEL_TRY_ASSIGN(const std::uint64_t n,
                      read_unsigned(value, std::numeric_limits<std::int64_t>::max(), "i64"));
    return static_cast<std::int64_t>(n);
}

zorvel::Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean())
        return zorvel::fail(ZorvelError::json(invalid_type_text(value, "a boolean")));
    return value.get<bool>();
}

zorvel::Result<std::string> read_string(const Json& value) {
    if (!value.is_string())
        return zorvel::fail(ZorvelError::json(invalid_type_text(value, "a string")));
    return value.get<std::string>();
}

// Only presence is checked: a key holding null succeeds, and the type reader that follows refuses
// the null.
zorvel::Result<const Json*> required(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end())
        return zorvel::fail(ZorvelError::json(format_text("missing field `{}`", key)));
    // The address of the element inside `object`, not of a copy, so it must not be used after
    // `object` is changed or gone.
    return &*it;
}

const Json* optional(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Absence gives an empty optional, but a present value of the wrong type is still an error.
zorvel::Result<std::optional<std::string>> optional_string(const Json& object,
                                                           std::string_view key) {
    const Json* value = optional(object, key);
    if (value == nullptr)
        return std::optional<std::string>();
    ZORVEL_TRY_ASSIGN(std::string text, read_string(*value));
    return std::optional<std::string>(std::move(text));
}

// Keeps a pointer to `value` and a span over `fields` without copying either, so both must outlive
// the record; a temporary passed for either would leave it dangling.
zorvel::Result<InputRecord> InputRecord::open(const Json& value,
                                              std::string_view name,
                                              std::span<const std::string_view> fields,
                                              std::size_t required_count) {
    const std::string expected = format_text("struct {}", name);
    if (value.is_array()) {
        // With three fields and a `required_count` of 2, arrays of 2 or 3 elements pass, while 1
        // or 4 fail with "invalid length". The object form has no such check; a missing key there
        // shows up when `required_field` asks for it.
        if (value.size() < required_count || value.size() > fields.size())
            return zorvel::fail(
                ZorvelError::json(format_text("invalid length {}, expected {} with {} elements",
                                              value.size(),
                                              expected,
                                              fields.size())));
    } else if (!value.is_object()) {
        return zorvel::fail(ZorvelError::json(invalid_type_text(value, expected)));
    }
    InputRecord record;
    record.value_ = &value;
    record.fields_ = fields;
    return record;
}

// In the array form the position of `key` in `fields_` is the position of its value, so changing
// the order of the field list changes what array input means.
const Json* InputRecord::field(std::string_view key) const {
    if (value_->is_object())
        return optional(*value_, key);
    // Both sizes bound the loop because trailing elements may be left off: for two fields and a
    // one-element array, asking for the second ends the loop and returns null.
    for (std::size_t i = 0; i < fields_.size() && i < value_->size(); ++i) {
        if (fields_[i] == key)
            return (*value_)[i].is_null() ? nullptr : &(*value_)[i];
    }
    return nullptr;
}

// Unlike `field`, this hands over a null that is present, so `required_bool` reports "invalid
// type: null, expected a boolean" and not a missing field.
zorvel::Result<const Json*> InputRecord::required_field(std::string_view key) const {
    if (value_->is_object()) {
        ZORVEL_TRY_ASSIGN(const Json* found, required(*value_, key));
        return found;
    }
    for (std::size_t i = 0; i < fields_.size() && i < value_->size(); ++i) {
        if (fields_[i] == key)
            return &(*value_)[i];
    }
    // Reached when the array is too short for the field, or when `key` is not in `fields_` at all.
    return zorvel::fail(ZorvelError::json(format_text("missing field `{}`", key)));
}

zorvel::Result<bool> InputRecord::required_bool(std::string_view key) const {
    ZORVEL_TRY_ASSIGN(const Json* value, required_field(key));
    return read_bool(*value);
}

zorvel::Result<std::uint64_t> InputRecord::required_u64(std::string_view key) const {
    ZORVEL_TRY_ASSIGN(const Json* value, required_field(key));
    return read_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

zorvel::Result<std::string> InputRecord::required_string(std::string_view key) const {
    ZORVEL_TRY_ASSIGN(const Json* value, required_field(key));
    return read_string(*value);
}

zorvel::Result<std::optional<bool>> InputRecord::optional_bool(std::string_view key) const {
    const Json* value = field(key);
    if (value == nullptr)
        return std::optional<bool>();
    ZORVEL_TRY_ASSIGN(const bool flag, read_bool(*value));
    return std::optional<bool>(flag);
}

// The limit is the full 64-bit range, so only negative numbers and values that are not integers
// are refused.
zorvel::Result<std::optional<std::uint64_t>> InputRecord::optional_u64(std::string_view key) const {
    const Json* value = field(key);
    if (value == nullptr)
        return std::optional<std::uint64_t>();
    ZORVEL_TRY_ASSIGN(const std::uint64_t number,
                      read_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), "u64"));
    return std::optional<std::uint64_t>(number);
}

zorvel::Result<std::optional<std::string>>
InputRecord::optional_string(std::string_view key) const {
    const Json* value = field(key);
    if (value == nullptr)
        return std::optional<std::string>();
    ZORVEL_TRY_ASSIGN(std::string text, read_string(*value));
    return std::optional<std::string>(std::move(text));
}

// Goes through `read_signed`, so negative numbers are accepted here, unlike in `optional_u64`.
zorvel::Result<std::optional<std::int64_t>> InputRecord::optional_i64(std::string_view key) const {
    const Json* value = field(key);
    if (value == nullptr)
        return std::optional<std::int64_t>();
    ZORVEL_TRY_ASSIGN(const std::int64_t n, read_signed(*value));
    return std::optional<std::int64_t>(n);
}

// Does its own lookup because `field` would fold null into absence, and here the two must differ.
zorvel::Result<bool> InputRecord::defaulted_bool(std::string_view key) const {
    if (value_->is_object()) {
        const auto it = value_->find(key);
        if (it == value_->end())
            return false;
        return read_bool(*it);
    }
    // For two fields, `[true]` gives false for the second, while `[true, null]` is a type error.
    for (std::size_t i = 0; i < fields_.size() && i < value_->size(); ++i) {
        if (fields_[i] == key)
            return read_bool((*value_)[i]);
    }
    return false;
}

} // namespace larkspan::desktop::detail
