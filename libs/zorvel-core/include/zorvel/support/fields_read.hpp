// The reader of a field list (see fields.hpp): a stored record read back by the same list
// that writes it.
#pragma once

#include <zorvel/support/fields.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zorvel::fields {

namespace detail {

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

// A value, or each element of a list or optional of it, by `leaf`.
template <class J, class V, class Leaf>
[[nodiscard]] Result<void> read_each(const J& in, V& out, const Leaf& leaf) {
    if constexpr (is_optional<V>::value) {
        if (in.is_null()) {
            out.reset();
            return {};
        }
        typename V::value_type inner{};
        ZORVEL_TRY(read_each(in, inner, leaf));
        out = std::move(inner);
        return {};
    } else if constexpr (is_vector<V>::value) {
        if (!in.is_array())
            return fail(invalid_type(in, "a sequence"));
        V list;
        for (const auto& item : in) {
            typename V::value_type element{};
            ZORVEL_TRY(read_each(item, element, leaf));
            list.push_back(std::move(element));
        }
        out = std::move(list);
        return {};
    } else {
        return leaf(in, out);
    }
}

// A value that is neither an optional nor a list, by its type's one JSON form (the names
// serde gives them).
template <class J, class V>
[[nodiscard]] Result<void> read_plain(const J& in, V& out) {
    if constexpr (std::is_same_v<V, bool>) {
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

// A value as nlohmann holds it: optionals and lists element by element, the rest plain.
template <class J, class V>
Result<void> read_value(const J& in, V& out) {
    return read_each(in, out, [](const J& item, auto& plain) { return read_plain(item, plain); });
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
        return read_each(in, out, [&](const J& item, auto& record) -> Result<void> {
            if (!item.is_object())
                return fail(invalid_type(item, "an object"));
            return take_all(item, record, part.list);
        });
    }
};

template <class Part, class Reader>
struct Read<ReadBy<Part, Reader>> {
    template <class J, class V>
    static Result<void> value(const J& in, V& out, const ReadBy<Part, Reader>& part) {
        // The reader takes the sorted flavour; an ordered value converts to it.
        return read_each(in, out, [&](const J& item, auto& value) -> Result<void> {
            ZORVEL_TRY_ASSIGN(value, part.reader(item));
            return {};
        });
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
