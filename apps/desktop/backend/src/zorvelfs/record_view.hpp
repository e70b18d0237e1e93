// One record read from JSON in either of its two forms: an object matched by key, or an
// array of its values in declaration order. Readers of daemon replies and of the page's
// input records share it.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::desktop::zorvelfs::detail {

using zorvel::Result;
using zorvel::json::Json;

// `Value`: any JSON value; its reader checks it when the field is read.
enum class FieldType { Bool, U64, I64, Str, Value };

struct FieldSpec {
    std::string_view key;
    FieldType type;
};

class RecordView {
public:
    // `fields` in declaration order; an array needs at least `min_elements` values and at
    // most one per field. Anything but an object or an array fails with "struct {name}".
    [[nodiscard]] static Result<RecordView> open(const Json& value,
                                                 std::string_view name,
                                                 std::span<const std::string_view> fields,
                                                 std::size_t min_elements);

    // The field's value, or null when it is absent or null.
    [[nodiscard]] const Json* find(std::string_view key) const;
    // Whether the field was given at all (null included).
    [[nodiscard]] bool given(std::string_view key) const;

    [[nodiscard]] Result<bool> req_bool(std::string_view key) const;
    [[nodiscard]] Result<std::uint64_t> req_u64(std::string_view key) const;
    [[nodiscard]] Result<std::uint8_t> req_u8(std::string_view key) const;
    [[nodiscard]] Result<std::int64_t> req_i64(std::string_view key) const;
    [[nodiscard]] Result<std::string> req_str(std::string_view key) const;
    [[nodiscard]] Result<std::vector<std::string>> req_str_list(std::string_view key) const;
    [[nodiscard]] Result<const Json*> req_value(std::string_view key) const;

    [[nodiscard]] Result<std::optional<bool>> opt_bool(std::string_view key) const;
    [[nodiscard]] Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
    [[nodiscard]] Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
    [[nodiscard]] Result<std::optional<std::string>> opt_str(std::string_view key) const;

    // A defaulted field: absent gives the default, null is refused.
    [[nodiscard]] Result<bool> def_bool(std::string_view key) const;
    [[nodiscard]] Result<std::vector<std::string>> def_str_list(std::string_view key) const;

    // A defaulted list of records: absent is empty, null is refused.
    template <class T, class Read>
    [[nodiscard]] Result<std::vector<T>> def_list(std::string_view key, Read read) const {
        if (!given(key))
            return std::vector<T>{};
        ZORVEL_TRY_ASSIGN(const Json* value, req_value(key));
        return list_of<T>(*value, read);
    }

    template <class T, class Read>
    [[nodiscard]] Result<std::vector<T>> req_list(std::string_view key, Read read) const {
        ZORVEL_TRY_ASSIGN(const Json* value, req_value(key));
        return list_of<T>(*value, read);
    }

    template <class Read>
    [[nodiscard]] auto req_record(std::string_view key, Read read) const
        -> decltype(read(std::declval<const Json&>())) {
        ZORVEL_TRY_ASSIGN(const Json* value, req_value(key));
        return read(*value);
    }

    template <class T, class Read>
    [[nodiscard]] Result<std::optional<T>> opt_record(std::string_view key, Read read) const {
        const Json* value = find(key);
        if (value == nullptr)
            return std::optional<T>{};
        ZORVEL_TRY_ASSIGN(T record, read(*value));
        return std::optional<T>(std::move(record));
    }

    template <class T, class Read>
    [[nodiscard]] static Result<std::vector<T>> list_of(const Json& value, Read read) {
        if (!value.is_array())
            return zorvel::fail(zorvel::ZorvelError::json("invalid type, expected a sequence"));
        std::vector<T> out;
        out.reserve(value.size());
        for (const Json& element : value) {
            ZORVEL_TRY_ASSIGN(T record, read(element));
            out.push_back(std::move(record));
        }
        return out;
    }

private:
    const Json* value_ = nullptr;
    std::vector<std::string_view> fields_;
};

// The page's input records: of an object's members, the first (in ascending key order)
// whose value has the wrong type is reported, before any missing field.
[[nodiscard]] Result<void> check_input_types(const Json& value, std::span<const FieldSpec> fields);

// Opens an input record whose every field is listed in `fields` (declaration order); the
// array form must hold exactly one value per field.
[[nodiscard]] Result<RecordView>
open_input(const Json& value, std::string_view name, std::span<const FieldSpec> fields);

} // namespace larkspan::desktop::zorvelfs::detail
