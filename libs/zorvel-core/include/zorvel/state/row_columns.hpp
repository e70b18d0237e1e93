// A row record's columns, written once: one list (the column as the SELECT spells it, the
// member, how the value converts) gives both the SELECT's column names and the row reader,
// so the two cannot drift. A list is a `std::tuple` of `column` parts in SELECT order:
//
//   inline constexpr auto k_plan_columns = std::tuple{
//       state::column("id", &Plan::id),                    // by the member's type
//       state::column("size", &Plan::size, read_size),     // by a reader of its own
//       state::checked_first(state::column("progress", &Plan::progress, read_progress))};
//   "SELECT " + state::column_names<k_plan_columns>() + " FROM plans WHERE id = ?1"
//   state::read_rows<Plan>(query, k_plan_columns)
//
// By type: `std::int64_t` and `std::string` as SQLite holds them (optional ones NULL as
// none), `std::uint64_t` with a negative value read as 0, `bool` as an integer not 0.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/statement.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorvel::state {

// A count or size column: stored signed, a negative value reads as 0.
[[nodiscard]] inline Result<std::uint64_t> column_u64(const Statement& row, int index) {
    ZORVEL_TRY_ASSIGN(const auto value, row.column_int64(index));
    return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
}

[[nodiscard]] inline Result<std::optional<std::uint64_t>> column_optional_u64(const Statement& row,
                                                                              int index) {
    ZORVEL_TRY_ASSIGN(const auto value, row.column_optional_int64(index));
    if (!value)
        return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>(
        static_cast<std::uint64_t>(std::max<std::int64_t>(*value, 0)));
}

// A flag column: any integer but 0 is true.
[[nodiscard]] inline Result<bool> column_bool(const Statement& row, int index) {
    ZORVEL_TRY_ASSIGN(const auto value, row.column_int64(index));
    return value != 0;
}

// The failure of a column whose stored value does not convert to its member: "conversion
// error from type <storage> at index: <i> (column `<name>`), <cause>".
[[nodiscard]] inline ZorvelError conversion_error(const Statement& row,
                                                  int index,
                                                  std::string_view storage,
                                                  std::string_view cause) {
    return ZorvelError::sqlite("conversion error from type " + std::string(storage)
                               + " at index: " + std::to_string(index) + " (column `"
                               + row.column_name(index) + "`), " + std::string(cause));
}

// The member's value by its type, as the header's note says.
template <class M>
[[nodiscard]] Result<M> read_column(const Statement& row, int index) {
    if constexpr (std::is_same_v<M, std::int64_t>)
        return row.column_int64(index);
    else if constexpr (std::is_same_v<M, std::string>)
        return row.column_text(index);
    else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>)
        return row.column_optional_int64(index);
    else if constexpr (std::is_same_v<M, std::optional<std::string>>)
        return row.column_optional_text(index);
    else if constexpr (std::is_same_v<M, std::uint64_t>)
        return column_u64(row, index);
    else if constexpr (std::is_same_v<M, std::optional<std::uint64_t>>)
        return column_optional_u64(row, index);
    else if constexpr (std::is_same_v<M, bool>)
        return column_bool(row, index);
    else
        static_assert(sizeof(M) == 0, "a member of this type is read by a reader of its own");
}

// One column: its SELECT spelling, the member it fills and its reader
// `Result<M>(const Statement&, int index)`.
template <class R, class M, class Read>
struct Column {
    std::string_view name;
    M R::*member;
    Read read;
};

// A column read before the others, so its failure is the one the row reports.
template <class Part>
struct CheckedFirst {
    Part part;
};

template <class R, class M>
[[nodiscard]] constexpr auto column(std::string_view name, M R::*member) {
    return Column<R, M, Result<M> (*)(const Statement&, int)>{name, member, &read_column<M>};
}

template <class R, class M, class Read>
[[nodiscard]] constexpr Column<R, M, Read> column(std::string_view name, M R::*member, Read read) {
    return {name, member, read};
}

template <class Part>
[[nodiscard]] constexpr CheckedFirst<Part> checked_first(Part part) {
    return {part};
}

namespace detail {

template <class Part>
[[nodiscard]] constexpr std::string_view column_name_of(const Part& part) {
    return part.name;
}

template <class Part>
[[nodiscard]] constexpr std::string_view column_name_of(const CheckedFirst<Part>& part) {
    return part.part.name;
}

template <class... Parts>
[[nodiscard]] std::string join_column_names(const std::tuple<Parts...>& list) {
    std::string out;
    std::apply(
        [&](const auto&... part) {
            ((out += (out.empty() ? "" : ", "), out += column_name_of(part)), ...);
        },
        list);
    return out;
}

template <class Record, class R, class M, class Read>
[[nodiscard]] Result<void>
take(const Statement& row, Record& out, const Column<R, M, Read>& part, int index) {
    ZORVEL_TRY_ASSIGN(out.*part.member, part.read(row, index));
    return {};
}

// The first pass reads the `checked_first` columns, the second the rest.
template <bool First, class Record, class Part>
[[nodiscard]] Result<void>
take_in_pass(const Statement& row, Record& out, const Part& part, int index) {
    if constexpr (First)
        return {};
    else
        return take(row, out, part, index);
}

template <bool First, class Record, class Part>
[[nodiscard]] Result<void>
take_in_pass(const Statement& row, Record& out, const CheckedFirst<Part>& part, int index) {
    if constexpr (First)
        return take(row, out, part.part, index);
    else
        return {};
}

template <bool First, class R, class... Parts, std::size_t... I>
[[nodiscard]] Result<void> take_pass(const Statement& row,
                                     R& out,
                                     const std::tuple<Parts...>& list,
                                     std::index_sequence<I...>) {
    Result<void> result;
    ((result = take_in_pass<First>(row, out, std::get<I>(list), static_cast<int>(I))) && ...);
    return result;
}

} // namespace detail

// The list's column names, "a, b, c" in its order, made once per list.
template <const auto& List>
[[nodiscard]] const std::string& column_names() {
    static const std::string names = detail::join_column_names(List);
    return names;
}

// The number of columns the list reads: the index of a column selected after them.
template <class... Parts>
[[nodiscard]] constexpr int column_count(const std::tuple<Parts...>&) {
    return static_cast<int>(sizeof...(Parts));
}

// The current row as a record: the list's i-th part read from column i, the
// `checked_first` parts before the others. The first column that does not read fails the
// row with its reader's error (`Sqlite`: "invalid column type null for column `x` (index
// 2), expected text", or a `conversion_error`). Members the list does not name keep their
// defaults.
template <class R, class... Parts>
[[nodiscard]] Result<R> read_row(const Statement& row, const std::tuple<Parts...>& list) {
    R record{};
    const auto order = std::index_sequence_for<Parts...>{};
    ZORVEL_TRY(detail::take_pass<true>(row, record, list, order));
    ZORVEL_TRY(detail::take_pass<false>(row, record, list, order));
    return record;
}

// Every row of a prepared query, read by the list.
template <class R, class... Parts>
[[nodiscard]] Result<std::vector<R>> read_rows(Statement& query, const std::tuple<Parts...>& list) {
    return collect_rows<R>(query, [&list](const Statement& row) { return read_row<R>(row, list); });
}

// The first row of a prepared query, read by the list; absent when it has none.
template <class R, class... Parts>
[[nodiscard]] Result<std::optional<R>> read_first_row(Statement& query,
                                                      const std::tuple<Parts...>& list) {
    return first_row<R>(query, [&list](const Statement& row) { return read_row<R>(row, list); });
}

} // namespace zorvel::state
