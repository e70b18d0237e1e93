/*
 * Reads JSON against a declared schema and builds a new record holding just the declared fields,
 * with accessors for using the result. Record and value readers call each other for nested data
 * and share one counter of undeclared members. Plain reads discard that count, while reply reads
 * add it to the top-level record when it is not zero. The accessors answer a missing or wrongly
 * typed member with a default, not an error.
 */
#include <zorvel/daemon/reply_members.hpp>

#include <limits>

#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/hosted/record_schema.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::cloud::schema {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

// Declared ahead because values and records read each other recursively.
zorvel::Result<OrderedJson>
read_counted(const Json& value, const Schema& schema, std::uint64_t& dropped);

// The counter is passed by reference through the recursion, so nested records add to the same
// total as the outer one.
zorvel::Result<OrderedJson>
read_value(const Json& value, const Field& field, std::uint64_t& dropped) {
    switch (field.kind) {
    case Kind::string: {
        ZORVEL_TRY_ASSIGN(std::string s, larkspan::desktop::detail::read_string(value));
        return OrderedJson(std::move(s));
    }
    case Kind::boolean: {
        ZORVEL_TRY_ASSIGN(const bool b, larkspan::desktop::detail::read_bool(value));
        return OrderedJson(b);
    }
    case Kind::i64: {
        ZORVEL_TRY_ASSIGN(const std::int64_t n, larkspan::desktop::detail::read_signed(value));
        return OrderedJson(n);
    }
    case Kind::u64: {
        ZORVEL_TRY_ASSIGN(const std::uint64_t n,
                          larkspan::desktop::detail::read_unsigned(
                              value, std::numeric_limits<std::uint64_t>::max(), "u64"));
        return OrderedJson(n);
    }
    case Kind::strings: {
        if (!value.is_array())
            return zorvel::fail(ZorvelError::json(invalid_type_text(value, "a sequence")));
        OrderedJson list = OrderedJson::array();
        // The first element that is not a string fails the whole list; no partial list is
        // returned. The record list below works the same way.
        for (const auto& item : value) {
            ZORVEL_TRY_ASSIGN(std::string s, larkspan::desktop::detail::read_string(item));
            list.push_back(std::move(s));
        }
        return list;
    }
    // A field of kind record or records must have its nested schema set, since it is dereferenced
    // without a test.
    case Kind::record:
        return read_counted(value, *field.nested, dropped);
    case Kind::records: {
        if (!value.is_array())
            return zorvel::fail(ZorvelError::json(invalid_type_text(value, "a sequence")));
        OrderedJson list = OrderedJson::array();
        for (const auto& item : value) {
            ZORVEL_TRY_ASSIGN(OrderedJson one, read_counted(item, *field.nested, dropped));
            list.push_back(std::move(one));
        }
        return list;
    }
    }
    // Reached just for a kind outside the cases above; the result is JSON null.
    return OrderedJson();
}

// Gives null for a non-object as well as for a missing key. The pointer reaches into the record,
// so it must not outlive or survive changes to it.
const OrderedJson* member(const OrderedJson& record, std::string_view key) {
    if (!record.is_object())
        return nullptr;
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

bool declares(const Schema& schema, std::string_view key) {
    for (const Field& field : schema.fields)
        if (field.key == key)
            return true;
    return false;
}

zorvel::Result<OrderedJson>
read_counted(const Json& value, const Schema& schema, std::uint64_t& dropped) {
    if (!value.is_object())
        return zorvel::fail(ZorvelError::json(invalid_type_text(
            value, larkspan::desktop::detail::format_text("struct {}", schema.name))));
    OrderedJson record = OrderedJson::object();
    for (const Field& field : schema.fields) {
        const auto it = value.find(field.key);
        const bool absent = it == value.end();
        // Null counts as absent except for required and default_false fields, where it goes on to
        // the typed reader. An absent optional_null field is written as null and an absent
        // default_false field as false; the remaining presence kinds leave the key out.
        if (absent
            || (it->is_null() && field.presence != Presence::required
                && field.presence != Presence::default_false)) {
            if (field.presence == Presence::required)
                return zorvel::fail(ZorvelError::json(
                    larkspan::desktop::detail::format_text("missing field `{}`", field.key)));
            if (field.presence == Presence::optional_null)
                record[std::string(field.key)] = nullptr;
            else if (field.presence == Presence::default_false)
                record[std::string(field.key)] = false;
            continue;
        }
        ZORVEL_TRY_ASSIGN(OrderedJson read_one, read_value(*it, field, dropped));
        record[std::string(field.key)] = std::move(read_one);
    }
    // Counts undeclared keys at this level and does not look inside them. With fields a and b
    // declared, an object holding a, c and d adds 2.
    for (const auto& item : value.items())
        if (!declares(schema, item.key()))
            ++dropped;
    return record;
}

} // namespace

zorvel::Result<OrderedJson> read(const Json& value, const Schema& schema) {
    std::uint64_t dropped = 0;
    return read_counted(value, schema, dropped);
}

zorvel::Result<OrderedJson> read_reply(const Json& value, const Schema& schema) {
    std::uint64_t dropped = 0;
    ZORVEL_TRY_ASSIGN(OrderedJson record, read_counted(value, schema, dropped));
    // The key appears only when something was dropped, so its absence means zero. The number
    // covers nested records too.
    if (dropped > 0)
        record[std::string(zorvel::daemon::k_undeclared_members_dropped)] = dropped;
    return record;
}

std::optional<std::uint64_t> undeclared_count(const OrderedJson& reply) {
    const OrderedJson* count = member(reply, zorvel::daemon::k_undeclared_members_dropped);
    // The count is written as an unsigned number, so a member of another type is treated as no
    // count.
    if (count == nullptr || !count->is_number_unsigned())
        return std::nullopt;
    return count->get<std::uint64_t>();
}

zorvel::Result<OrderedJson> read_text(std::string_view text, const Schema& schema) {
    ZORVEL_TRY_ASSIGN(const Json parsed, zorvel::json::parse(text));
    return read_reply(parsed, schema);
}

// True needs an actual JSON true; a missing key, null or the text "true" gives false.
bool flag(const OrderedJson& record, std::string_view key) {
    const auto* value = member(record, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Null counts as not there, unlike `present` below, which returns it.
bool has(const OrderedJson& record, std::string_view key) {
    const auto* value = member(record, key);
    return value != nullptr && !value->is_null();
}

std::string text(const OrderedJson& record, std::string_view key) {
    const auto* value = member(record, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A fractional number gives 0, the same as a missing key, so 0 alone does not show that the member
// exists.
std::int64_t i64(const OrderedJson& record, std::string_view key) {
    const auto* value = member(record, key);
    return value != nullptr && value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

bool any_flag(const OrderedJson& record, std::initializer_list<std::string_view> keys) {
    for (const auto key : keys)
        if (flag(record, key))
            return true;
    return false;
}

// A missing key and a stored null both come back as null; use `present` to tell them apart.
OrderedJson value(const OrderedJson& record, std::string_view key) {
    const auto* found = member(record, key);
    return found != nullptr ? *found : OrderedJson();
}

std::optional<OrderedJson> present(const OrderedJson& record, std::string_view key) {
    if (const auto* found = member(record, key))
        return *found;
    return std::nullopt;
}

} // namespace larkspan::desktop::cloud::schema
