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
// stored record back: `fields::read<StateSyncPlan>(json, k_plan_fields)`. A member the
// writer cannot write by name (an enum without a name function, a record without a writer)
// does not compile; `fields_cover.hpp` asks, beside a list, that it name every member.
//
// nlohmann's own NLOHMANN_DEFINE_TYPE_* macros were not used: they cannot leave a field out,
// know no `std::optional` in the packaged version, and define a reader that throws.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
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

using json::detail::is_optional;

template <class>
inline constexpr bool always_false = false;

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
    } else if constexpr (std::is_enum_v<V>) {
        // nlohmann would write the enum's integer, which no reader of its name accepts.
        static_assert(json::detail::has_writer<V>,
                      "an enum member is written by its name: declare `json::OrderedJson "
                      "to_json(E)` beside the enum, or write it as `fields::field(name, "
                      "&R::member, name_function)`");
        return J(v);
    } else if constexpr (std::is_constructible_v<J, const V&>) {
        // A record converts by its writer, through the hook in json.hpp.
        return J(v);
    } else {
        static_assert(always_false<V>,
                      "this member has no writer: a record member is written by "
                      "`fields::nested(name, &R::member, its_fields)`, or declare "
                      "`json::OrderedJson to_json(const T&)` beside its type");
        return J();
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

// The record as one JSON object, its members in the list's order. A record's own writer
// returns the ordered flavour; `J = json::Json` stays for replies that are built sorted in
// place (MCP replies, event details), where writing ordered and converting would copy every
// object once more.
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

} // namespace zorvel::fields

// The reader (`fields::read`) lives apart; every user of a field list gets both.
#include <zorvel/support/fields_read.hpp>
