/*
 * Reads fields out of a JSON record that may be an object or a positional array. Opening a view
 * checks the overall shape and keeps the declared key order, which turns a key into an array index
 * in every later lookup. The typed readers then differ in how they treat a missing or null field:
 * the required ones go through req_value, the optional ones through find, and the defaulted ones
 * ask given first. Input records also pass a type check over their members before any field is
 * read.
 */
#include "record_view.hpp"

#include <limits>

#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::zorvelfs::detail {

namespace text = larkspan::desktop::detail;
using zorvel::ZorvelError;

// Only the array form has its length checked. With five fields and min_elements of 3, arrays of 3
// to 5 values open, while 2 or 6 fail. An object opens whatever its keys are; a missing one is
// reported when a required reader asks for it.
Result<RecordView> RecordView::open(const Json& value,
                                    std::string_view name,
                                    std::span<const std::string_view> fields,
                                    std::size_t min_elements) {
    const std::string expected = text::format_text("struct {}", name);
    if (value.is_array()) {
        if (value.size() < min_elements)
            return zorvel::fail(ZorvelError::json(
                text::format_text("invalid length {}, expected {} with {} elements",
                                  value.size(),
                                  expected,
                                  fields.size())));
        if (value.size() > fields.size())
            return zorvel::fail(ZorvelError::json(text::format_text(
                "invalid length {}, expected fewer elements in array", value.size())));
    } else if (!value.is_object()) {
        return zorvel::fail(ZorvelError::json(invalid_type_text(value, expected)));
    }
    // The view keeps a pointer to the document and views of the key texts, so both must outlive
    // it. The span's elements are copied, so the caller's key list itself may go away.
    RecordView view;
    view.value_ = &value;
    view.fields_.assign(fields.begin(), fields.end());
    return view;
}

// In the array form a field is given when its position lies within the array. With fields a, b, c
// and the value [1, null], b is given and c is not.
bool RecordView::given(std::string_view key) const {
    if (value_->is_object())
        return value_->find(key) != value_->end();
    for (std::size_t i = 0; i < fields_.size() && i < value_->size(); ++i)
        if (fields_[i] == key)
            return true;
    return false;
}

// Folds absent and null into one null pointer, which is what lets the optional readers treat both
// as none. A non-null result points into the document and is not a copy.
const Json* RecordView::find(std::string_view key) const {
    if (value_->is_object()) {
        const auto it = value_->find(key);
        return it == value_->end() || it->is_null() ? nullptr : &*it;
    }
    for (std::size_t i = 0; i < fields_.size() && i < value_->size(); ++i)
        if (fields_[i] == key)
            return (*value_)[i].is_null() ? nullptr : &(*value_)[i];
    return nullptr;
}

// Unlike find, a null that is present is returned as a value. Only an absent field gives the
// missing-field error; a null is left to the typed reader to judge.
Result<const Json*> RecordView::req_value(std::string_view key) const {
    if (value_->is_object()) {
        const auto it = value_->find(key);
        if (it != value_->end())
            return &*it;
    } else {
        for (std::size_t i = 0; i < fields_.size() && i < value_->size(); ++i)
            if (fields_[i] == key)
                return &(*value_)[i];
    }
    return zorvel::fail(ZorvelError::json(text::format_text("missing field `{}`", key)));
}

Result<bool> RecordView::req_bool(std::string_view key) const {
    ZORVEL_TRY_ASSIGN(const Json* value, req_value(key));
    return text::read_bool(*value);
}

Result<std::uint64_t> RecordView::req_u64(std::string_view key) const {
    ZORVEL_TRY_ASSIGN(const Json* value, req_value(key));
    return text::read_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint8_t> RecordView::req_u8(std::string_view key) const {
    ZORVEL_TRY_ASSIGN(const Json* value, req_value(key));
    // The limit of 255 is applied while reading, so the cast below cannot drop bits.
    ZORVEL_TRY_ASSIGN(const std::uint64_t n, text::read_unsigned(*value, 255, "u8"));
    return static_cast<std::uint8_t>(n);
}

Result<std::int64_t> RecordView::req_i64(std::string_view key) const {
    ZORVEL_TRY_ASSIGN(const Json* value, req_value(key));
    return text::read_signed(*value);
}

Result<std::string> RecordView::req_str(std::string_view key) const {
    ZORVEL_TRY_ASSIGN(const Json* value, req_value(key));
    return text::read_string(*value);
}

namespace {

// One entry that is not a string fails the whole list; no partial list is returned. An empty array
// gives an empty list.
Result<std::vector<std::string>> string_list(const Json& value) {
    if (!value.is_array())
        return zorvel::fail(ZorvelError::json(invalid_type_text(value, "a sequence")));
    std::vector<std::string> out;
    for (const Json& item : value) {
        ZORVEL_TRY_ASSIGN(std::string entry, text::read_string(item));
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace

Result<std::vector<std::string>> RecordView::req_str_list(std::string_view key) const {
    ZORVEL_TRY_ASSIGN(const Json* value, req_value(key));
    return string_list(*value);
}

Result<std::vector<std::string>> RecordView::def_str_list(std::string_view key) const {
    // Asks given, not find, because find would hide a null as absent and turn it into the default.
    // Here a null goes on to the required reader.
    if (!given(key))
        return std::vector<std::string>{};
    return req_str_list(key);
}

Result<bool> RecordView::def_bool(std::string_view key) const {
    if (!given(key))
        return false;
    return req_bool(key);
}

// The optional readers share this shape: absent and null give none, but a value of the wrong type
// is still an error and never becomes none.
Result<std::optional<bool>> RecordView::opt_bool(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr)
        return std::optional<bool>{};
    ZORVEL_TRY_ASSIGN(const bool flag, text::read_bool(*value));
    return std::optional<bool>(flag);
}

Result<std::optional<std::uint64_t>> RecordView::opt_u64(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr)
        return std::optional<std::uint64_t>{};
    ZORVEL_TRY_ASSIGN(
        const std::uint64_t n,
        text::read_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), "u64"));
    return std::optional<std::uint64_t>(n);
}

Result<std::optional<std::int64_t>> RecordView::opt_i64(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr)
        return std::optional<std::int64_t>{};
    ZORVEL_TRY_ASSIGN(const std::int64_t n, text::read_signed(*value));
    return std::optional<std::int64_t>(n);
}

Result<std::optional<std::string>> RecordView::opt_str(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr)
        return std::optional<std::string>{};
    ZORVEL_TRY_ASSIGN(std::string s, text::read_string(*value));
    return std::optional<std::string>(std::move(s));
}

// Checks the members that are present and reports the first bad one. If a and b are both declared
// Bool and the input is {"b": "x", "a": 1}, the error is about a. Arrays pass unchecked, and keys
// with no matching field are ignored.
Result<void> check_input_types(const Json& value, std::span<const FieldSpec> fields) {
    if (!value.is_object())
        return {};
    // The object's members iterate in ascending byte order of their keys.
    for (const auto& [key, member] : value.items()) {
        // Whether null is allowed depends on the field's reader, which is not known here, so it is
        // left for the later read.
        if (member.is_null())
            continue;
        // The scan goes on after a match, so a key listed twice is checked against both of its
        // types.
        for (const FieldSpec& field : fields) {
            if (field.key != key)
                continue;
            Result<void> checked{};
            switch (field.type) {
            case FieldType::Bool:
                if (auto r = text::read_bool(member); !r)
                    checked = zorvel::fail(r.error());
                break;
            case FieldType::U64:
                if (auto r = text::read_unsigned(
                        member, std::numeric_limits<std::uint64_t>::max(), "u64");
                    !r)
                    checked = zorvel::fail(r.error());
                break;
            case FieldType::I64:
                if (auto r = text::read_signed(member); !r)
                    checked = zorvel::fail(r.error());
                break;
            case FieldType::Str:
                if (auto r = text::read_string(member); !r)
                    checked = zorvel::fail(r.error());
                break;
            // Nested records and lists come here; their own readers check them later.
            case FieldType::Value:
                break;
            }
            if (!checked)
                return checked;
        }
    }
    return {};
}

Result<RecordView>
open_input(const Json& value, std::string_view name, std::span<const FieldSpec> fields) {
    std::vector<std::string_view> keys;
    keys.reserve(fields.size());
    for (const FieldSpec& field : fields)
        keys.push_back(field.key);
    // Passing the full key count as the minimum makes the array length exact, so even fields with
    // a default must be given in that form. The shape is settled before the member types, so a
    // value that is neither object nor array fails here first.
    ZORVEL_TRY_ASSIGN(RecordView view, RecordView::open(value, name, keys, keys.size()));
    ZORVEL_TRY(check_input_types(value, fields));
    return view;
}

} // namespace larkspan::desktop::zorvelfs::detail
