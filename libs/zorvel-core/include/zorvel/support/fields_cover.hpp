// Whether a field list (see fields.hpp) names every member of its record, asked beside the
// list so a member added to the record and forgotten in the list does not build:
//
//   static_assert(fields::covers<Plan>(k_plan_fields));
//   static_assert(fields::covers<Plan>(k_plan_fields, fields::leaves_out(&Plan::scratch)));
//
// A member counts as named when a part reads it (`field`, `nested`, a member of it through
// `field(name, &R::m, ...)`); constants and computed parts name none. The record must be an
// aggregate: its members are counted by brace-initialising it.
#pragma once

#include <zorvel/support/fields.hpp>

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zorvel::fields {

// Members a list leaves out on purpose (kept in memory only, or a reply that shows part of
// the record).
template <class... M>
struct LeftOut {
    std::tuple<M...> members;
};

template <class R, class... M>
[[nodiscard]] constexpr LeftOut<M R::*...> leaves_out(M R::*... members) {
    return {{members...}};
}

namespace detail {

// Converts to any member type; only ever named in an unevaluated brace-initialisation.
struct AnyMember {
    template <class T>
    operator T() const; // NOLINT(google-explicit-constructor)
};

template <class R, class... Seen>
[[nodiscard]] consteval std::size_t aggregate_member_count() {
    if constexpr (requires { R{Seen{}..., AnyMember{}}; })
        return aggregate_member_count<R, Seen..., AnyMember>();
    else
        return sizeof...(Seen);
}

template <class R, class P>
struct is_member_of : std::false_type {};

template <class R, class M>
struct is_member_of<R, M R::*> : std::true_type {};

// A member of `R` as itself; a member of another record (a spliced list's) names none.
template <class R, class P>
[[nodiscard]] constexpr auto own_member(P pointer) {
    if constexpr (is_member_of<R, P>::value)
        return std::tuple{pointer};
    else
        return std::tuple{};
}

// The wrapping parts name what they wrap, so each overload sees the others.
template <class R, class Part>
[[nodiscard]] constexpr auto named_members(const Defaulted<Part>& part);

template <class R, class Part, class Reader>
[[nodiscard]] constexpr auto named_members(const ReadBy<Part, Reader>& part);

template <class R, class... Parts>
[[nodiscard]] constexpr auto named_members(const std::tuple<Parts...>& list);

template <class R, class V>
[[nodiscard]] constexpr auto named_members(const Constant<V>&) {
    return std::tuple{};
}

template <class R, class F>
[[nodiscard]] constexpr auto named_members(const Computed<F>&) {
    return std::tuple{};
}

template <class R, class C, class M>
[[nodiscard]] constexpr auto named_members(const Member<C, M>& part) {
    return own_member<R>(part.member);
}

template <class R, class C, class M, class Then>
[[nodiscard]] constexpr auto named_members(const Via<C, M, Then>& part) {
    return own_member<R>(part.member);
}

template <class R, class C, class M, class List>
[[nodiscard]] constexpr auto named_members(const Nested<C, M, List>& part) {
    return own_member<R>(part.member);
}

template <class R, class Part>
[[nodiscard]] constexpr auto named_members(const Defaulted<Part>& part) {
    return named_members<R>(part.part);
}

template <class R, class Part, class Reader>
[[nodiscard]] constexpr auto named_members(const ReadBy<Part, Reader>& part) {
    return named_members<R>(part.part);
}

template <class R, class... Parts>
[[nodiscard]] constexpr auto named_members(const std::tuple<Parts...>& list) {
    return std::apply(
        [](const auto&... part) { return std::tuple_cat(named_members<R>(part)...); }, list);
}

template <class R, class... M>
[[nodiscard]] constexpr auto named_members(const LeftOut<M...>& left) {
    return std::apply(
        [](const auto&... member) { return std::tuple_cat(own_member<R>(member)...); },
        left.members);
}

template <class A, class B>
[[nodiscard]] constexpr bool same_member(A a, B b) {
    if constexpr (std::is_same_v<A, B>)
        return a == b;
    else
        return false;
}

template <std::size_t I, class T, std::size_t... Before>
[[nodiscard]] constexpr bool first_naming(const T& members, std::index_sequence<Before...>) {
    return !(same_member(std::get<Before>(members), std::get<I>(members)) || ...);
}

template <class T, std::size_t... I>
[[nodiscard]] constexpr std::size_t distinct_members(const T& members,
                                                     std::index_sequence<I...>) {
    return (std::size_t{0} + ... + (first_naming<I>(members, std::make_index_sequence<I>{}) ? 1 : 0));
}

} // namespace detail

// True when the list, with the members `left` declares, names every member of `R`.
template <class R, class... Parts, class... M>
[[nodiscard]] consteval bool covers(const std::tuple<Parts...>& list, const LeftOut<M...>& left) {
    static_assert(std::is_aggregate_v<R>, "a list's cover is counted for an aggregate record");
    const auto members = std::tuple_cat(detail::named_members<R>(list), detail::named_members<R>(left));
    constexpr std::size_t named = std::tuple_size_v<std::remove_const_t<decltype(members)>>;
    return detail::distinct_members(members, std::make_index_sequence<named>{})
           == detail::aggregate_member_count<R>();
}

template <class R, class... Parts>
[[nodiscard]] consteval bool covers(const std::tuple<Parts...>& list) {
    return covers<R>(list, LeftOut<>{});
}

} // namespace zorvel::fields
