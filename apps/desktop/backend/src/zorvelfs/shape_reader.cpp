/*
 * Turns one JSON record into a JSON object by walking a table of keys and shapes. `read_shape`
 * opens the value as a `RecordView` and hands each table row to `read_field`, which reads by shape
 * and calls `read_shape` again for nested records, so the two recurse as deep as the tables nest.
 * The first failure ends the whole read; no partial object comes back.
 */
#include "shape_reader.hpp"

#include <vector>

namespace larkspan::desktop::zorvelfs::detail {

namespace {

// A shape listed here does not raise the minimum length that `read_shape` works out; a shape left
// to the default branch counts as required.
bool has_default(Shape shape) {
    switch (shape) {
    case Shape::DefBool:
    case Shape::OptU64:
    case Shape::OptStr:
    case Shape::StrList:
    case Shape::AnyList:
    case Shape::OptRecord:
    case Shape::RecordList:
        return true;
    default:
        return false;
    }
}

Result<Json> read_field(const RecordView& r, const ShapeField& f) {
    switch (f.shape) {
    case Shape::Bool: {
        ZORVEL_TRY_ASSIGN(const bool v, r.req_bool(f.key));
        return Json(v);
    }
    case Shape::DefBool: {
        ZORVEL_TRY_ASSIGN(const bool v, r.def_bool(f.key));
        return Json(v);
    }
    case Shape::U64: {
        ZORVEL_TRY_ASSIGN(const std::uint64_t v, r.req_u64(f.key));
        return Json(v);
    }
    case Shape::U32: {
        ZORVEL_TRY_ASSIGN(const std::uint64_t v, r.req_u64(f.key));
        // The largest value let through is 4294967295; 4294967296 fails instead of being cut down
        // to 0.
        if (v > 0xFFFFFFFFull)
            return zorvel::fail(zorvel::ZorvelError::json("integer out of range"));
        return Json(v);
    }
    case Shape::I64: {
        ZORVEL_TRY_ASSIGN(const std::int64_t v, r.req_i64(f.key));
        return Json(v);
    }
    case Shape::OptU64: {
        ZORVEL_TRY_ASSIGN(const auto v, r.opt_u64(f.key));
        return zorvel::json::optional_json<zorvel::json::Json>(v);
    }
    case Shape::Str: {
        ZORVEL_TRY_ASSIGN(std::string v, r.req_str(f.key));
        return Json(std::move(v));
    }
    case Shape::OptStr: {
        ZORVEL_TRY_ASSIGN(auto v, r.opt_str(f.key));
        return v ? Json(std::move(*v)) : Json(nullptr);
    }
    case Shape::StrList: {
        ZORVEL_TRY_ASSIGN(auto v, r.def_str_list(f.key));
        return Json(std::move(v));
    }
    case Shape::AnyList: {
        if (!r.given(f.key))
            return Json::array();
        ZORVEL_TRY_ASSIGN(const Json* v, r.req_value(f.key));
        if (!v->is_array())
            return zorvel::fail(zorvel::ZorvelError::json("invalid type, expected a sequence"));
        return *v;
    }
    case Shape::Record: {
        ZORVEL_TRY_ASSIGN(const Json* v, r.req_value(f.key));
        return read_shape(*v, f.nested_name, f.nested);
    }
    case Shape::OptRecord: {
        const Json* v = r.find(f.key);
        if (v == nullptr)
            return Json(nullptr);
        return read_shape(*v, f.nested_name, f.nested);
    }
    case Shape::RecordList: {
        if (!r.given(f.key))
            return Json::array();
        ZORVEL_TRY_ASSIGN(const Json* v, r.req_value(f.key));
        if (!v->is_array())
            return zorvel::fail(zorvel::ZorvelError::json("invalid type, expected a sequence"));
        Json out = Json::array();
        for (const Json& element : *v) {
            // One bad element fails the whole list; elements are not skipped.
            ZORVEL_TRY_ASSIGN(Json item, read_shape(element, f.nested_name, f.nested));
            out.push_back(std::move(item));
        }
        return out;
    }
    }
    // Each enumerator returns inside the switch, so only a value outside the enum gets here.
    return zorvel::fail(zorvel::ZorvelError::json("unknown field shape"));
}

} // namespace

Result<Json>
read_shape(const Json& value, std::string_view name, std::span<const ShapeField> fields) {
    std::vector<std::string_view> keys;
    std::size_t min_elements = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        keys.push_back(fields[i].key);
        // The minimum ends one past the last required row, so an optional row before it still
        // takes up a place. For Str, OptU64, Bool, OptStr it goes 1, 1, 3, 3.
        if (!has_default(fields[i].shape))
            min_elements = i + 1;
    }
    ZORVEL_TRY_ASSIGN(const RecordView r, RecordView::open(value, name, keys, min_elements));
    Json out = Json::object();
    for (const ShapeField& f : fields) {
        ZORVEL_TRY_ASSIGN(Json field, read_field(r, f));
        out[std::string(f.key)] = std::move(field);
    }
    return out;
}

} // namespace larkspan::desktop::zorvelfs::detail
