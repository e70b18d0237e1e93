// Strict reading of reply records that the desktop mostly passes on field by field: a table
// of keys and types instead of a struct per record. The result is a JSON object with every
// declared key, absent optionals as null and absent defaulted lists and flags filled in;
// keys the table does not name are dropped.
#pragma once

#include "record_view.hpp"

#include <span>
#include <string_view>

namespace larkspan::desktop::zorvelfs::detail {

enum class Shape {
    Bool,
    DefBool, // absent reads false
    U64,
    U32,
    I64,
    OptU64,
    Str,
    OptStr,
    StrList, // absent reads empty
    AnyList, // absent reads empty; elements kept as they are
    Record,  // nested, by `nested`
    OptRecord,
    RecordList, // absent reads empty
};

struct ShapeField {
    std::string_view key;
    Shape shape;
    std::span<const ShapeField> nested{};
    std::string_view nested_name{};
};

// Reads `value` (an object, or an array of the values in declaration order) by `fields`.
[[nodiscard]] Result<Json>
read_shape(const Json& value, std::string_view name, std::span<const ShapeField> fields);

} // namespace larkspan::desktop::zorvelfs::detail
