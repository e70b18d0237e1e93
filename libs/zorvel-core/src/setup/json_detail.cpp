#include "setup/json_detail.hpp"

namespace zorvel::setup::detail {

namespace {

ZorvelError missing(Field field) {
    return ZorvelError::json("missing field `" + std::string(field.key) + "`");
}

ZorvelError invalid(const json::Json& value, std::string_view expected) {
    return ZorvelError::json("invalid type: " + std::string(value.type_name()) + ", expected "
                             + std::string(expected));
}

Result<const json::Json*> required(const json::Json& record, Field field) {
    const json::Json* value = find_field(record, field);
    if (!value)
        return fail(missing(field));
    return value;
}

} // namespace

const json::Json* find_field(const json::Json& record, Field field) {
    if (record.is_array())
        return field.index < record.size() ? &record[field.index] : nullptr;
    if (!record.is_object())
        return nullptr;
    const auto it = record.find(field.key);
    return it == record.end() ? nullptr : &*it;
}

Result<void> expect_record(const json::Json& value, std::string_view name, bool allow_array) {
    if (value.is_object() || (allow_array && value.is_array()))
        return {};
    return fail(invalid(value, name));
}

Result<std::string> read_string(const json::Json& record, Field field) {
    ZORVEL_TRY_ASSIGN(const json::Json* value, required(record, field));
    if (!value->is_string())
        return fail(invalid(*value, "a string"));
    return value->get<std::string>();
}

Result<bool> read_bool(const json::Json& record, Field field) {
    ZORVEL_TRY_ASSIGN(const json::Json* value, required(record, field));
    if (!value->is_boolean())
        return fail(invalid(*value, "a boolean"));
    return value->get<bool>();
}

Result<std::uint64_t> read_u64(const json::Json& record, Field field) {
    ZORVEL_TRY_ASSIGN(const json::Json* value, required(record, field));
    if (!value->is_number_unsigned())
        return fail(invalid(*value, "u64"));
    return value->get<std::uint64_t>();
}

Result<std::optional<std::string>> read_optional_string(const json::Json& record, Field field) {
    const json::Json* value = find_field(record, field);
    if (!value || value->is_null())
        return std::optional<std::string>();
    if (!value->is_string())
        return fail(invalid(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<std::int64_t>> read_optional_i64(const json::Json& record, Field field) {
    const json::Json* value = find_field(record, field);
    if (!value || value->is_null())
        return std::optional<std::int64_t>();
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()
            && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return fail(invalid(*value, "i64"));
        return std::optional<std::int64_t>(value->get<std::int64_t>());
    }
    return fail(invalid(*value, "i64"));
}

Result<std::vector<std::string>> read_string_list(const json::Json& record, Field field) {
    ZORVEL_TRY_ASSIGN(const json::Json* value, required(record, field));
    if (!value->is_array())
        return fail(invalid(*value, "a sequence"));
    std::vector<std::string> out;
    for (const auto& item : *value) {
        if (!item.is_string())
            return fail(invalid(item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<const json::Json*> read_array(const json::Json& record, Field field) {
    ZORVEL_TRY_ASSIGN(const json::Json* value, required(record, field));
    if (!value->is_array())
        return fail(invalid(*value, "a sequence"));
    return value;
}

} // namespace zorvel::setup::detail
