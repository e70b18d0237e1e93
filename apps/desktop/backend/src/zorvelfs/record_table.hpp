// Records read by a table of their fields. Each entry names the key, how the value is read
// (required, optional or defaulted; scalar, list or nested record) and the member it fills,
// so one function reads every record of the same shape and the array form's length rule
// follows from the table instead of a count kept beside it.
//
//     using M = DaemonMount;
//     constexpr auto k_mount = std::to_array<Field<M>>({
//         req<&M::id>("id"), opt<&M::started_at>("started_at"), def<&M::flag>("flag")});
//     read_record<M>(value, "DaemonMount", k_mount);
//
// A member path (`req<&Outer::inner, &Inner::id>("id")`) fills a member of a member.
#pragma once

#include "record_view.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace larkspan::desktop::zorvelfs::detail {

// The keys of a table in declaration order (blocks spread out), and how many of them the
// array form must give: every field up to the last one without a default.
struct FieldLayout {
    std::vector<FieldSpec> fields;
    std::size_t min_elements = 0;
};

// How a record written by its table shows an optional member that holds nothing.
enum class Absent { Null, Omit };

template <class T>
struct Field {
    std::string_view key;
    Result<void> (*read)(const RecordView& r, std::string_view key, T& out) = nullptr;
    FieldType type = FieldType::Value;
    // The array form may end before this field.
    bool defaulted = false;
    // Set on a block: several keys read into one member from that member's own table.
    void (*block)(FieldLayout& out) = nullptr;
    // Set on scalar and text-list members; nested records and lists are the caller's to write.
    void (*write)(const T& in,
                  std::string_view key,
                  Absent absent,
                  zorvel::json::OrderedJson& out) = nullptr;
};

template <class T>
void add_layout(std::span<const Field<T>> fields, FieldLayout& out) {
    for (const Field<T>& f : fields) {
        if (f.block != nullptr) {
            f.block(out);
            continue;
        }
        out.fields.push_back({f.key, f.type});
        if (!f.defaulted)
            out.min_elements = out.fields.size();
    }
}

template <class T>
[[nodiscard]] Result<void>
read_fields(const RecordView& r, std::span<const Field<T>> fields, T& out) {
    for (const Field<T>& f : fields)
        ZORVEL_TRY(f.read(r, f.key, out));
    return {};
}

// A daemon reply record: an object, or an array of at least the fields without a default.
template <class T>
[[nodiscard]] Result<T>
read_record(const Json& value, std::string_view name, std::span<const Field<T>> fields) {
    FieldLayout layout;
    add_layout(fields, layout);
    std::vector<std::string_view> keys;
    keys.reserve(layout.fields.size());
    for (const FieldSpec& spec : layout.fields)
        keys.push_back(spec.key);
    ZORVEL_TRY_ASSIGN(const RecordView r, RecordView::open(value, name, keys, layout.min_elements));
    T out{};
    ZORVEL_TRY(read_fields(r, fields, out));
    return out;
}

// One of the page's input records, checked for types before any field is read.
template <class T>
[[nodiscard]] Result<T>
read_input_record(const Json& value, std::string_view name, std::span<const Field<T>> fields) {
    FieldLayout layout;
    add_layout(fields, layout);
    ZORVEL_TRY_ASSIGN(const RecordView r, open_input(value, name, layout.fields));
    T out{};
    ZORVEL_TRY(read_fields(r, fields, out));
    return out;
}

// The record as JSON in its table's order. A member without a writer (a nested record or
// list) is written as null in its place, for the caller to fill in.
template <class T>
[[nodiscard]] zorvel::json::OrderedJson
write_record(const T& in, std::span<const Field<T>> fields, Absent absent) {
    zorvel::json::OrderedJson out = zorvel::json::OrderedJson::object();
    for (const Field<T>& f : fields) {
        if (f.write != nullptr)
            f.write(in, f.key, absent, out);
        else if (f.block == nullptr)
            out[std::string(f.key)] = nullptr;
    }
    return out;
}

namespace field_detail {

template <auto Member>
struct member_of;

template <class C, class V, V C::*Member>
struct member_of<Member> {
    using owner = C;
};

template <auto... Path>
struct path_of;

template <auto First, auto... Rest>
struct path_of<First, Rest...> {
    using owner = typename member_of<First>::owner;
};

template <auto... Path>
using owner_t = typename path_of<Path...>::owner;

// The member a path names: `((out.*P1).*P2)...`, const when `out` is.
template <auto... Path, class Owner>
[[nodiscard]] constexpr auto& at(Owner& out) {
    return (out.*....*Path);
}

template <auto... Path>
using value_t = std::remove_reference_t<decltype(at<Path...>(std::declval<owner_t<Path...>&>()))>;

template <class>
inline constexpr bool k_unsupported = false;

// What a member holds: the value type of an optional, else the member's own type.
template <class V>
struct held {
    using type = V;
};

template <class V>
struct held<std::optional<V>> {
    using type = V;
};

template <class V>
using held_t = typename held<V>::type;

template <class V>
struct vector_of {};

template <class V>
struct vector_of<std::vector<V>> {
    using type = V;
};

template <class V>
[[nodiscard]] constexpr FieldType type_of() {
    if constexpr (std::same_as<V, bool>)
        return FieldType::Bool;
    else if constexpr (std::same_as<V, std::uint64_t>)
        return FieldType::U64;
    else if constexpr (std::same_as<V, std::int64_t>)
        return FieldType::I64;
    else if constexpr (std::same_as<V, std::string>)
        return FieldType::Str;
    else
        return FieldType::Value;
}

template <class V>
[[nodiscard]] Result<V> required(const RecordView& r, std::string_view key) {
    if constexpr (std::same_as<V, bool>)
        return r.req_bool(key);
    else if constexpr (std::same_as<V, std::uint64_t>)
        return r.req_u64(key);
    else if constexpr (std::same_as<V, std::uint8_t>)
        return r.req_u8(key);
    else if constexpr (std::same_as<V, std::int64_t>)
        return r.req_i64(key);
    else if constexpr (std::same_as<V, std::string>)
        return r.req_str(key);
    else if constexpr (std::same_as<V, std::vector<std::string>>)
        return r.req_str_list(key);
    else
        static_assert(k_unsupported<V>, "no required reader for this member type");
}

template <class V>
[[nodiscard]] Result<V> optional(const RecordView& r, std::string_view key) {
    using E = held_t<V>;
    if constexpr (std::same_as<E, bool>)
        return r.opt_bool(key);
    else if constexpr (std::same_as<E, std::uint64_t>)
        return r.opt_u64(key);
    else if constexpr (std::same_as<E, std::int64_t>)
        return r.opt_i64(key);
    else if constexpr (std::same_as<E, std::string>)
        return r.opt_str(key);
    else if constexpr (std::same_as<E, Json>) {
        // Kept as it came; only absence and null are told apart from a value.
        const Json* value = r.find(key);
        return value == nullptr ? V{} : V(*value);
    } else
        static_assert(k_unsupported<V>, "no optional reader for this member type");
}

template <class V>
[[nodiscard]] Result<V> defaulted(const RecordView& r, std::string_view key) {
    if constexpr (std::same_as<V, bool>)
        return r.def_bool(key);
    else if constexpr (std::same_as<V, std::vector<std::string>>)
        return r.def_str_list(key);
    else if constexpr (std::same_as<V, std::vector<Json>>) {
        if (!r.given(key))
            return V{};
        ZORVEL_TRY_ASSIGN(const Json* value, r.req_value(key));
        if (!value->is_array())
            return zorvel::fail(zorvel::ZorvelError::json("invalid type, expected a sequence"));
        return V(value->begin(), value->end());
    } else
        static_assert(k_unsupported<V>, "no defaulted reader for this member type");
}

// Writes the member as it stands, an optional by `absent` when it holds nothing.
template <auto... Path>
void write_member(const owner_t<Path...>& in,
                  std::string_view key,
                  Absent absent,
                  zorvel::json::OrderedJson& out) {
    const auto& value = at<Path...>(in);
    if constexpr (requires { value.has_value(); }) {
        if (value)
            out[std::string(key)] = *value;
        else if (absent == Absent::Null)
            out[std::string(key)] = nullptr;
    } else {
        out[std::string(key)] = value;
    }
}

// A writer for members JSON holds as they are; none for the rest.
template <auto... Path>
[[nodiscard]] constexpr auto writer_of() {
    using V = value_t<Path...>;
    using Held = held_t<V>;
    using Write =
        void (*)(const owner_t<Path...>&, std::string_view, Absent, zorvel::json::OrderedJson&);
    if constexpr (std::is_constructible_v<zorvel::json::OrderedJson, const Held&>)
        return Write{&write_member<Path...>};
    else
        return Write{nullptr};
}

enum class How { Required, Optional, Defaulted, Record, OptRecord, List, DefList };

template <How H, auto Read, auto... Path>
Result<void> read_member(const RecordView& r, std::string_view k, owner_t<Path...>& out) {
    using V = value_t<Path...>;
    auto& member = at<Path...>(out);
    if constexpr (H == How::Required) {
        ZORVEL_TRY_ASSIGN(member, required<V>(r, k));
    } else if constexpr (H == How::Optional) {
        ZORVEL_TRY_ASSIGN(member, optional<V>(r, k));
    } else if constexpr (H == How::Defaulted) {
        ZORVEL_TRY_ASSIGN(member, defaulted<V>(r, k));
    } else if constexpr (H == How::Record) {
        ZORVEL_TRY_ASSIGN(member, r.req_record(k, Read));
    } else if constexpr (H == How::OptRecord) {
        ZORVEL_TRY_ASSIGN(member, r.opt_record<held_t<V>>(k, Read));
    } else if constexpr (H == How::List) {
        ZORVEL_TRY_ASSIGN(member, r.req_list<typename vector_of<V>::type>(k, Read));
    } else {
        ZORVEL_TRY_ASSIGN(member, r.def_list<typename vector_of<V>::type>(k, Read));
    }
    return {};
}

template <How H, auto Read, auto... Path>
[[nodiscard]] constexpr Field<owner_t<Path...>> field(std::string_view key) {
    Field<owner_t<Path...>> f{key, &read_member<H, Read, Path...>};
    f.defaulted = H == How::Defaulted || H == How::DefList;
    if constexpr (H == How::Required || H == How::Optional || H == How::Defaulted) {
        f.type = type_of<held_t<value_t<Path...>>>();
        f.write = writer_of<Path...>();
    }
    return f;
}

} // namespace field_detail

// Must be given (null is refused).
template <auto... Path>
[[nodiscard]] constexpr auto req(std::string_view key) {
    return field_detail::field<field_detail::How::Required, nullptr, Path...>(key);
}

// An `std::optional` member: absent and null read as none.
template <auto... Path>
[[nodiscard]] constexpr auto opt(std::string_view key) {
    return field_detail::field<field_detail::How::Optional, nullptr, Path...>(key);
}

// Absent reads false or empty; null is refused.
template <auto... Path>
[[nodiscard]] constexpr auto def(std::string_view key) {
    return field_detail::field<field_detail::How::Defaulted, nullptr, Path...>(key);
}

// A nested record read by `Read`.
template <auto Read, auto... Path>
[[nodiscard]] constexpr auto req_record(std::string_view key) {
    return field_detail::field<field_detail::How::Record, Read, Path...>(key);
}

// An optional nested record: absent and null read as none.
template <auto Read, auto... Path>
[[nodiscard]] constexpr auto opt_record(std::string_view key) {
    return field_detail::field<field_detail::How::OptRecord, Read, Path...>(key);
}

// A list of records, each read by `Read`.
template <auto Read, auto... Path>
[[nodiscard]] constexpr auto req_list(std::string_view key) {
    return field_detail::field<field_detail::How::List, Read, Path...>(key);
}

// A list of records that reads empty when absent (null is refused).
template <auto Read, auto... Path>
[[nodiscard]] constexpr auto def_list(std::string_view key) {
    return field_detail::field<field_detail::How::DefList, Read, Path...>(key);
}

// The fields of `Table` (a table of the member's own type) read from this same record into
// `Member`, in their place among this table's fields.
template <auto Member, const auto& Table>
[[nodiscard]] constexpr Field<field_detail::owner_t<Member>> block() {
    using O = field_detail::owner_t<Member>;
    using V = field_detail::value_t<Member>;
    return {{},
            [](const RecordView& r, std::string_view, O& out) -> Result<void> {
                return read_fields<V>(r, Table, out.*Member);
            },
            FieldType::Value,
            false,
            [](FieldLayout& out) { add_layout<V>(Table, out); }};
}

} // namespace larkspan::desktop::zorvelfs::detail
