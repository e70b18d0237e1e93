// A record's fields, written once: a field list (name, member, order, how a missing value
// is written) drives the record's JSON writer in either flavour, so a reply never loses a
// field to a forgotten line. A list is a `std::tuple` of the parts below:
//
//   constexpr auto k_plan_fields = std::tuple{
//       fields::field("id", &StateSyncPlan::id),
//       fields::field("size", &StateSyncPlan::size),          // optional: null when none
//       fields::field_or_absent("note", &StateSyncPlan::note), // optional: left out when none
//       fields::computed("count", [](const StateSyncPlan& p) { return p.items.size(); }),
//       fields::nested("items", &StateSyncPlan::items, k_item_fields)};
//   json::OrderedJson to_json(const StateSyncPlan& p) { return fields::write(p, k_plan_fields); }
//
// Also: `constant` (a fixed value; `nothing_returned()` the two closing flags as false),
// `field(name, &R::plan, &Plan::n)` (a member of a member record), `field(name, &R::kind,
// kind_name)` (a member written by a function of it, e.g. an enum's name),
// `field_unless_empty` (a list left out when empty). The same list reads a
// stored record back: `fields::read<StateSyncPlan>(json, k_plan_fields)`.
//
// nlohmann's own NLOHMANN_DEFINE_TYPE_* macros were not used: they cannot leave a field out,
// know no `std::optional` in the packaged version, and define a reader that throws.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorvel::fields {

// How a field with no value (an empty optional; for `empty_absent` also an empty list) is
// written.
enum class Missing { null, absent, empty_absent };

template <class R, class M>
struct Member {
    std::string_view name;
    M R::*member;
    Missing missing;

    [[nodiscard]] constexpr const M& get(const R& record) const { return record.*member; }
};

// A member read through `then`: a member of the member record, or a function of the member
// (written only).
template <class R, class M, class Then>
struct Via {
    std::string_view name;
    M R::*member;
    Then then;
    Missing missing;

    [[nodiscard]] constexpr decltype(auto) get(const R& record) const {
        return std::invoke(then, record.*member);
    }
};

template <class V>
struct Constant {
    std::string_view name;
    V value;
};

template <class F>
struct Computed {
    std::string_view name;
    F compute;
    Missing missing;

    template <class R>
    [[nodiscard]] constexpr decltype(auto) get(const R& record) const {
        return compute(record);
    }
};

// A member that is itself a record, or a list or optional of records, written by its own
// field list.
template <class R, class M, class List>
struct Nested {
    std::string_view name;
    M R::*member;
    List list;
    Missing missing;

    [[nodiscard]] constexpr const M& get(const R& record) const { return record.*member; }
};

template <class R, class M>
[[nodiscard]] constexpr Member<R, M> field(std::string_view name, M R::*member) {
    return {name, member, Missing::null};
}

template <class R, class M>
[[nodiscard]] constexpr Member<R, M> field_or_absent(std::string_view name, M R::*member) {
    return {name, member, Missing::absent};
}

// A list (or optional) left out when it holds nothing; read back as empty when absent.
template <class R, class M>
[[nodiscard]] constexpr Member<R, M> field_unless_empty(std::string_view name, M R::*member) {
    return {name, member, Missing::empty_absent};
}

// `field("n", &R::plan, &Plan::n)`: the member `n` of the member record `plan`, read back in
// place; `field("kind", &R::kind, kind_name)`: the member as a function writes it (no reader).
template <class R, class M, class Then>
[[nodiscard]] constexpr Via<R, M, Then> field(std::string_view name, M R::*member, Then then) {
    return {name, member, then, Missing::null};
}

template <class R, class M, class Then>
[[nodiscard]] constexpr Via<R, M, Then>
field_or_absent(std::string_view name, M R::*member, Then then) {
    return {name, member, then, Missing::absent};
}

// A fixed value, e.g. a flag the record has no member for; skipped by the reader.
template <class V>
[[nodiscard]] constexpr Constant<V> constant(std::string_view name, V value) {
    return {name, value};
}

// A value made from the record (a count, a screened form); an optional result
// follows the same rule as an optional member.
template <class F>
[[nodiscard]] constexpr Computed<F> computed(std::string_view name, F compute) {
    return {name, compute, Missing::null};
}

template <class F>
[[nodiscard]] constexpr Computed<F> computed_or_absent(std::string_view name, F compute) {
    return {name, compute, Missing::absent};
}

template <class R, class M, class List>
[[nodiscard]] constexpr Nested<R, M, List> nested(std::string_view name, M R::*member, List list) {
    return {name, member, list, Missing::null};
}

template <class R, class M, class List>
[[nodiscard]] constexpr Nested<R, M, List>
nested_or_absent(std::string_view name, M R::*member, List list) {
    return {name, member, list, Missing::absent};
}

template <class R, class M, class List>
[[nodiscard]] constexpr Nested<R, M, List>
nested_unless_empty(std::string_view name, M R::*member, List list) {
    return {name, member, list, Missing::empty_absent};
}

// Reader-only marks around a part (the writer writes the part as it is):
// `or_default(part)` reads an absent field as the member's default (rows stored before the
// field existed); `read_by(part, reader)` reads the value, or each element of a list or
// optional, by the record's own reader `Result<T>(const json::Json&)`.
template <class Part>
struct Defaulted {
    Part part;
};

template <class Part, class Reader>
struct ReadBy {
    Part part;
    Reader reader;
};

template <class Part>
[[nodiscard]] constexpr Defaulted<Part> or_default(Part part) {
    return {part};
}

template <class Part, class Reader>
[[nodiscard]] constexpr ReadBy<Part, Reader> read_by(Part part, Reader reader) {
    return {part, reader};
}

// The two flags every metadata reply carries, in the order replies write them.
template <class R>
[[nodiscard]] constexpr auto disclosure_flags() {
    return std::tuple{field("file_contents_returned", &R::file_contents_returned),
                      field("secret_values_returned", &R::secret_values_returned)};
}

// The same two flags written false, for a reply that returns neither.
[[nodiscard]] constexpr auto nothing_returned() {
    return std::tuple{constant("file_contents_returned", false),
                      constant("secret_values_returned", false)};
}

namespace detail {

template <class T>
struct is_optional : std::false_type {};

template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};

template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_string_map : std::false_type {};

template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};

// A value as JSON: a record by its own one-argument `to_json` (found beside the record),
// lists and maps element by element, anything else as nlohmann converts it.
template <class J, class V>
[[nodiscard]] J value(const V& v) {
    if constexpr (is_optional<V>::value) {
        return v ? value<J>(*v) : J(nullptr);
    } else if constexpr (is_vector<V>::value) {
        J out = J::array();
        for (const auto& item : v)
            out.push_back(value<J>(item));
        return out;
    } else if constexpr (is_string_map<V>::value) {
        J out = J::object();
        for (const auto& [key, item] : v)
            out[key] = value<J>(item);
        return out;
    } else if constexpr (requires { to_json(v); } && !std::is_arithmetic_v<V>) {
        return J(to_json(v));
    } else {
        return J(v);
    }
}

template <class J, class R, class... Parts>
void put_all(J& out, const R& record, const std::tuple<Parts...>& list);

template <class J, class V, class List>
[[nodiscard]] J nested_value(const V& v, const List& list) {
    if constexpr (is_optional<V>::value) {
        return v ? nested_value<J>(*v, list) : J(nullptr);
    } else if constexpr (is_vector<V>::value) {
        J out = J::array();
        for (const auto& item : v)
            out.push_back(nested_value<J>(item, list));
        return out;
    } else {
        J out = J::object();
        put_all(out, v, list);
        return out;
    }
}

template <class V>
[[nodiscard]] constexpr bool is_missing(const V& v, Missing missing) {
    if (missing == Missing::null)
        return false;
    if constexpr (is_optional<V>::value)
        return !v.has_value();
    else if constexpr (requires { v.empty(); })
        return missing == Missing::empty_absent && v.empty();
    else
        return false;
}

template <class J, class Record, class R, class M>
void put(J& out, const Record& record, const Member<R, M>& part) {
    const M& v = part.get(record);
    if (is_missing(v, part.missing))
        return;
    out[std::string(part.name)] = value<J>(v);
}

template <class J, class Record, class R, class M, class Then>
void put(J& out, const Record& record, const Via<R, M, Then>& part) {
    decltype(auto) v = part.get(record);
    if (is_missing(v, part.missing))
        return;
    out[std::string(part.name)] = value<J>(v);
}

template <class J, class Record, class V>
void put(J& out, const Record&, const Constant<V>& part) {
    out[std::string(part.name)] = value<J>(part.value);
}

template <class J, class Record, class F>
void put(J& out, const Record& record, const Computed<F>& part) {
    decltype(auto) v = part.get(record);
    if (is_missing(v, part.missing))
        return;
    out[std::string(part.name)] = value<J>(v);
}

template <class J, class Record, class R, class M, class List>
void put(J& out, const Record& record, const Nested<R, M, List>& part) {
    const M& v = part.get(record);
    if (is_missing(v, part.missing))
        return;
    out[std::string(part.name)] = nested_value<J>(v, part.list);
}

template <class J, class Record, class Part, class Reader>
void put(J& out, const Record& record, const ReadBy<Part, Reader>& part) {
    put(out, record, part.part);
}

template <class J, class Record, class Part>
void put(J& out, const Record& record, const Defaulted<Part>& part) {
    put(out, record, part.part);
}

// A list inside a list is spliced in place (a shared part such as the disclosure flags).
template <class J, class R, class... Inner>
void put(J& out, const R& record, const std::tuple<Inner...>& part) {
    put_all(out, record, part);
}

template <class J, class R, class... Parts>
void put_all(J& out, const R& record, const std::tuple<Parts...>& list) {
    std::apply([&](const auto&... part) { (put(out, record, part), ...); }, list);
}

} // namespace detail

// The record as one JSON object, its members in the list's order.
template <class J = json::OrderedJson, class R, class... Parts>
[[nodiscard]] J write(const R& record, const std::tuple<Parts...>& list) {
    J out = J::object();
    detail::put_all(out, record, list);
    return out;
}

// Each record of a list as its object.
template <class J = json::OrderedJson, class R, class... Parts>
[[nodiscard]] J write_each(const std::vector<R>& records, const std::tuple<Parts...>& list) {
    J out = J::array();
    for (const auto& record : records)
        out.push_back(write<J>(record, list));
    return out;
}

namespace detail {

template <class>
inline constexpr bool always_false = false;

template <class J>
[[nodiscard]] ZorvelError invalid_type(const J& value, std::string_view expected) {
    return ZorvelError::json("invalid type: " + std::string(value.type_name()) + ", expected "
                             + std::string(expected));
}

[[nodiscard]] inline ZorvelError missing_field(std::string_view key) {
    return ZorvelError::json("missing field `" + std::string(key) + "`");
}

template <class V>
[[nodiscard]] constexpr std::string_view integer_name() {
    constexpr bool u = std::is_unsigned_v<V>;
    switch (sizeof(V)) {
    case 1:
        return u ? "u8" : "i8";
    case 2:
        return u ? "u16" : "i16";
    case 4:
        return u ? "u32" : "i32";
    default:
        return u ? "u64" : "i64";
    }
}

template <class J, class V>
[[nodiscard]] Result<void> read_value(const J& in, V& out);

template <class J, class R, class... Parts>
[[nodiscard]] Result<void> take_all(const J& in, R& out, const std::tuple<Parts...>& list);

template <class J, class V>
[[nodiscard]] Result<void> read_integer(const J& in, V& out) {
    using limits = std::numeric_limits<V>;
    if (in.is_number_unsigned()) {
        const auto v = in.template get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(limits::max())) {
            out = static_cast<V>(v);
            return {};
        }
    } else if (in.is_number_integer() && std::is_signed_v<V>) {
        const auto v = in.template get<std::int64_t>();
        if (v >= static_cast<std::int64_t>(limits::min())
            && v <= static_cast<std::int64_t>(limits::max())) {
            out = static_cast<V>(v);
            return {};
        }
    }
    return fail(invalid_type(in, integer_name<V>()));
}

// A value as nlohmann holds it, by its type's one JSON form (the names serde gives them).
template <class J, class V>
Result<void> read_value(const J& in, V& out) {
    if constexpr (is_optional<V>::value) {
        if (in.is_null()) {
            out.reset();
            return {};
        }
        typename V::value_type inner{};
        ZORVEL_TRY(read_value(in, inner));
        out = std::move(inner);
        return {};
    } else if constexpr (std::is_same_v<V, bool>) {
        if (!in.is_boolean())
            return fail(invalid_type(in, "a boolean"));
        out = in.template get<bool>();
        return {};
    } else if constexpr (std::is_integral_v<V>) {
        return read_integer(in, out);
    } else if constexpr (std::is_floating_point_v<V>) {
        if (!in.is_number())
            return fail(invalid_type(in, "f64"));
        out = in.template get<V>();
        return {};
    } else if constexpr (std::is_same_v<V, std::string>) {
        if (!in.is_string())
            return fail(invalid_type(in, "a string"));
        out = in.template get<std::string>();
        return {};
    } else if constexpr (is_vector<V>::value) {
        if (!in.is_array())
            return fail(invalid_type(in, "a sequence"));
        V list;
        for (const auto& item : in) {
            typename V::value_type element{};
            ZORVEL_TRY(read_value(item, element));
            list.push_back(std::move(element));
        }
        out = std::move(list);
        return {};
    } else if constexpr (is_string_map<V>::value) {
        if (!in.is_object())
            return fail(invalid_type(in, "a map"));
        V map;
        for (auto it = in.begin(); it != in.end(); ++it) {
            typename V::mapped_type element{};
            ZORVEL_TRY(read_value(*it, element));
            map.emplace(it.key(), std::move(element));
        }
        out = std::move(map);
        return {};
    } else {
        static_assert(always_false<V>, "a record member is read by `nested` or `read_by`");
    }
}

// A record, or a list or optional of records, by its field list.
template <class J, class V, class List>
[[nodiscard]] Result<void> read_nested(const J& in, V& out, const List& list) {
    if constexpr (is_optional<V>::value) {
        if (in.is_null()) {
            out.reset();
            return {};
        }
        typename V::value_type inner{};
        ZORVEL_TRY(read_nested(in, inner, list));
        out = std::move(inner);
        return {};
    } else if constexpr (is_vector<V>::value) {
        if (!in.is_array())
            return fail(invalid_type(in, "a sequence"));
        V records;
        for (const auto& item : in) {
            typename V::value_type record{};
            ZORVEL_TRY(read_nested(item, record, list));
            records.push_back(std::move(record));
        }
        out = std::move(records);
        return {};
    } else {
        if (!in.is_object())
            return fail(invalid_type(in, "an object"));
        return take_all(in, out, list);
    }
}

// A value, or each element of a list or optional, by a record's own reader.
template <class J, class V, class Reader>
[[nodiscard]] Result<void> read_with(const J& in, V& out, const Reader& reader) {
    if constexpr (is_optional<V>::value) {
        if (in.is_null()) {
            out.reset();
            return {};
        }
        typename V::value_type inner{};
        ZORVEL_TRY(read_with(in, inner, reader));
        out = std::move(inner);
        return {};
    } else if constexpr (is_vector<V>::value) {
        if (!in.is_array())
            return fail(invalid_type(in, "a sequence"));
        V list;
        for (const auto& item : in) {
            typename V::value_type element{};
            ZORVEL_TRY(read_with(item, element, reader));
            list.push_back(std::move(element));
        }
        out = std::move(list);
        return {};
    } else {
        // An ordered value converts to the sorted flavour a reader takes by nlohmann's own
        // conversion between the two.
        ZORVEL_TRY_ASSIGN(out, reader(in));
        return {};
    }
}

// How the value of a present field is read, by the part that declares it.
template <class Part>
struct Read {
    template <class J, class V>
    static Result<void> value(const J& in, V& out, const Part&) {
        return read_value(in, out);
    }
};

template <class R, class M, class List>
struct Read<Nested<R, M, List>> {
    template <class J, class V>
    static Result<void> value(const J& in, V& out, const Nested<R, M, List>& part) {
        return read_nested(in, out, part.list);
    }
};

template <class Part, class Reader>
struct Read<ReadBy<Part, Reader>> {
    template <class J, class V>
    static Result<void> value(const J& in, V& out, const ReadBy<Part, Reader>& part) {
        return read_with(in, out, part.reader);
    }
};

// The member a part fills, its name and its missing rule, looking through the reader marks.
template <class Record, class R, class M>
[[nodiscard]] M& target(Record& record, const Member<R, M>& part) {
    return record.*part.member;
}

template <class Record, class R, class M, class Then>
[[nodiscard]] auto& target(Record& record, const Via<R, M, Then>& part) {
    static_assert(std::is_member_object_pointer_v<Then>,
                  "a field written by a function has no reader");
    return (record.*part.member).*part.then;
}

template <class Record, class R, class M, class List>
[[nodiscard]] M& target(Record& record, const Nested<R, M, List>& part) {
    return record.*part.member;
}

template <class Record, class Part, class Reader>
[[nodiscard]] auto& target(Record& record, const ReadBy<Part, Reader>& part) {
    return target(record, part.part);
}

template <class Part>
[[nodiscard]] constexpr const auto& declared(const Part& part) {
    return part;
}

template <class Part, class Reader>
[[nodiscard]] constexpr const auto& declared(const ReadBy<Part, Reader>& part) {
    return part.part;
}

template <class J, class R, class Part>
[[nodiscard]] Result<void> take_field(const J& in, R& out, const Part& part, bool defaulted) {
    const auto& decl = declared(part);
    auto& member = target(out, part);
    using V = std::remove_reference_t<decltype(member)>;
    const auto it = in.find(std::string(decl.name));
    if (it == in.end()) {
        if constexpr (is_optional<V>::value) {
            member.reset();
            return {};
        } else {
            if (defaulted || decl.missing == Missing::empty_absent)
                return {};
            return fail(missing_field(decl.name));
        }
    }
    return Read<Part>::value(*it, member, part);
}

template <class J, class R, class Part>
[[nodiscard]] Result<void> take(const J& in, R& out, const Part& part) {
    return take_field(in, out, part, false);
}

template <class J, class R, class Part>
[[nodiscard]] Result<void> take(const J& in, R& out, const Defaulted<Part>& part) {
    return take_field(in, out, part.part, true);
}

// Computed and constant parts are the writer's alone: the reader skips them.
template <class J, class R, class F>
[[nodiscard]] Result<void> take(const J&, R&, const Computed<F>&) {
    return {};
}

template <class J, class R, class V>
[[nodiscard]] Result<void> take(const J&, R&, const Constant<V>&) {
    return {};
}

template <class J, class R, class... Inner>
[[nodiscard]] Result<void> take(const J& in, R& out, const std::tuple<Inner...>& part) {
    return take_all(in, out, part);
}

// Fields in the list's order, the first failure returned.
template <class J, class R, class... Parts>
Result<void> take_all(const J& in, R& out, const std::tuple<Parts...>& list) {
    Result<void> result;
    std::apply([&](const auto&... part) { ((result = take(in, out, part)) && ...); }, list);
    return result;
}

} // namespace detail

// The record read back from its object by the same list: members and nested records filled,
// an optional absent or null read as none, computed and constant parts skipped, keys the
// list does not name skipped. Failures are the JSON errors of `json::required_field`
// ("missing field `x`", "invalid type: string, expected a boolean"); a value that is no
// object fails "invalid type: ..., expected " `expected` (e.g. "struct Plan").
template <class R, class J, class... Parts>
[[nodiscard]] Result<R>
read(const J& value, const std::tuple<Parts...>& list, std::string_view expected = "an object") {
    if (!value.is_object())
        return fail(detail::invalid_type(value, expected));
    R record{};
    ZORVEL_TRY(detail::take_all(value, record, list));
    return record;
}

} // namespace zorvel::fields
