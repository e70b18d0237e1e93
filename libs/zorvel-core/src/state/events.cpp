/*
 * Appends events to the `events` table and reads them back by id, by kind or from a cursor. Both
 * ways of recording go through `insert_event`, one inside a caller's transaction and one directly
 * on the connection. The readers share one SELECT and one row decoding, and those that return
 * lists clamp their limit. Readers that follow a cursor forward return ascending ids, so the last
 * id of one page is the cursor for the next; the `recent` readers and `events_of_kind` return the
 * newest first.
 */
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/statement.hpp>

#include <algorithm>
#include <string>
#include <utility>

namespace zorvel::state {

namespace {

const std::string& select_events() {
    static const std::string sql = "SELECT " + column_names<k_event_columns>() + "\nFROM events\n";
    return sql;
}

constexpr std::uint64_t k_list_limit = 1000;
constexpr std::uint64_t k_kind_limit = 10000;

// A limit of 0 becomes 1 and 5000 under a maximum of 1000 becomes 1000, so a list query always
// asks for at least one row. Clamping before the cast also keeps a huge unsigned limit from
// turning negative, which SQLite would read as unlimited.
std::int64_t clamp_limit(std::uint64_t limit, std::uint64_t max) {
    return static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit, 1, max));
}

// A missing subject is handed on as an empty optional, and the time comes from the caller, so a
// transaction can give its event the same time as its other rows.
Result<void> insert_event(Database& db,
                          std::string_view kind,
                          std::optional<std::string_view> subject,
                          const json::Json& detail,
                          std::int64_t created_at) {
    ZORVEL_TRY_ASSIGN(auto insert,
                      Statement::prepare(db,
                                         "INSERT INTO events(kind, subject, detail_json, "
                                         "created_at)\nVALUES(?1, ?2, ?3, ?4)"));
    ZORVEL_TRY(insert.bind_text(1, kind));
    ZORVEL_TRY(insert.bind_optional_text(2, subject));
    ZORVEL_TRY(insert.bind_text(3, render_event_detail(detail)));
    ZORVEL_TRY(insert.bind_int64(4, created_at));
    return insert.run();
}

// "?first, ?first+1, ..." for `count` kinds.
std::string numbered_placeholders(int first, std::size_t count) {
    // Called with 2 and 3 this gives `?2, ?3, ?4`. A count of 0 gives an empty list, which its
    // callers avoid by turning away an empty `kinds` first.
    std::string list;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            list += ", ";
        list += '?';
        list += std::to_string(first + static_cast<int>(i));
    }
    return list;
}

} // namespace

std::string render_event_detail(const json::Json& detail) {
    return json::dump_compact(detail);
}

// Inserts through the transaction's own connection, so the event is kept or rolled back together
// with the caller's other changes.
Result<void> record_event_tx(Transaction& tx,
                             std::string_view kind,
                             std::optional<std::string_view> subject,
                             json::Json detail,
                             std::int64_t created_at) {
    return insert_event(tx.db(), kind, subject, detail, created_at);
}

Result<std::int64_t> LocalState::record_event(std::string_view kind,
                                              std::optional<std::string_view> subject,
                                              json::Json detail) {
    // The id is read straight after the insert because it belongs to the connection: another
    // insert on `db_` in between would replace it.
    ZORVEL_TRY(insert_event(db_, kind, subject, detail, unix_timestamp()));
    return db_.last_insert_rowid();
}

Result<std::optional<StateEvent>> LocalState::event_by_id(std::int64_t id) {
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, select_events() + "WHERE id = ?1"));
    ZORVEL_TRY(query.bind_int64(1, id));
    return read_first_row<StateEvent>(query, k_event_columns);
}

// The comparison is strict, so passing the id of the last event seen returns only later ones. A
// negative cursor counts as 0.
Result<std::vector<StateEvent>> LocalState::events_after(std::int64_t after_id,
                                                         std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(
        auto query,
        Statement::prepare(db_, select_events() + "WHERE id > ?1\nORDER BY id ASC\nLIMIT ?2"));
    ZORVEL_TRY(query.bind_int64(1, std::max<std::int64_t>(after_id, 0)));
    ZORVEL_TRY(query.bind_int64(2, clamp_limit(limit, k_list_limit)));
    return read_rows<StateEvent>(query, k_event_columns);
}

Result<std::vector<StateEvent>> LocalState::recent_events(std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db_, select_events() + "ORDER BY id DESC\nLIMIT ?1"));
    ZORVEL_TRY(query.bind_int64(1, clamp_limit(limit, k_list_limit)));
    return read_rows<StateEvent>(query, k_event_columns);
}

// Has a cap of its own, 10000 instead of the 1000 of the other lists.
Result<std::vector<StateEvent>> LocalState::events_of_kind(std::string_view kind,
                                                           std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(
        auto query,
        Statement::prepare(db_, select_events() + "WHERE kind = ?1\nORDER BY id DESC\nLIMIT ?2"));
    ZORVEL_TRY(query.bind_text(1, kind));
    ZORVEL_TRY(query.bind_int64(2, clamp_limit(limit, k_kind_limit)));
    return read_rows<StateEvent>(query, k_event_columns);
}

Result<std::vector<StateEvent>>
LocalState::request_query_events(std::string_view kind,
                                 std::optional<std::string_view> subject,
                                 std::optional<std::int64_t> before_id,
                                 std::optional<std::int64_t> after_id,
                                 std::uint64_t limit) {
    // The placeholders carry no numbers, so SQLite numbers them in the order they appear. The
    // binds below must test the same optionals in the same order as the conditions are added here.
    std::string conditions = "kind = ?";
    if (subject)
        conditions += " AND subject = ?";
    if (before_id)
        conditions += " AND id < ?";
    if (after_id)
        conditions += " AND id > ?";
    // The direction decides which rows survive the limit. With ids 1 to 10 and a limit of 2,
    // `after_id` 3 gives 4, 5, the ones next to the cursor, while `before_id` 8 gives 7, 6. When
    // both are set, `after_id` wins and the order is ascending.
    const std::string sql = select_events() + "WHERE " + conditions + "\nORDER BY id "
                            + (after_id ? "ASC" : "DESC") + "\nLIMIT ?";
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, sql));
    // With `before_id` but neither `subject` nor `after_id`, the kind takes 1, `before_id` takes 2
    // and the limit takes 3.
    int index = 1;
    ZORVEL_TRY(query.bind_text(index++, kind));
    if (subject)
        ZORVEL_TRY(query.bind_text(index++, *subject));
    if (before_id)
        ZORVEL_TRY(query.bind_int64(index++, *before_id));
    if (after_id)
        ZORVEL_TRY(query.bind_int64(index++, *after_id));
    ZORVEL_TRY(query.bind_int64(index, clamp_limit(limit, k_list_limit)));
    return read_rows<StateEvent>(query, k_event_columns);
}

Result<std::vector<StateEvent>> LocalState::events_after_matching(
    std::int64_t after_id, const std::vector<std::string>& kinds, std::uint64_t limit) {
    // No kinds means no filter, not no events; it also keeps an empty `IN ()` from being built.
    if (kinds.empty())
        return events_after(after_id, limit);
    // The cursor is `?1` and the kinds start at `?2`, so three kinds fill 2 to 4 and the limit is
    // `?5`.
    const int limit_index = static_cast<int>(kinds.size()) + 2;
    const std::string sql = select_events() + "WHERE id > ?1 AND kind IN ("
                            + numbered_placeholders(2, kinds.size()) + ")\nORDER BY id ASC\nLIMIT ?"
                            + std::to_string(limit_index);
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, sql));
    ZORVEL_TRY(query.bind_int64(1, std::max<std::int64_t>(after_id, 0)));
    for (std::size_t i = 0; i < kinds.size(); ++i)
        ZORVEL_TRY(query.bind_text(static_cast<int>(i) + 2, kinds[i]));
    ZORVEL_TRY(query.bind_int64(limit_index, clamp_limit(limit, k_list_limit)));
    return read_rows<StateEvent>(query, k_event_columns);
}

Result<std::vector<StateEvent>>
LocalState::recent_events_matching(const std::vector<std::string>& kinds, std::uint64_t limit) {
    if (kinds.empty())
        return recent_events(limit);
    // There is no cursor here, so the kinds start at `?1`: three of them fill 1 to 3 and the limit
    // is `?4`.
    const int limit_index = static_cast<int>(kinds.size()) + 1;
    const std::string sql = select_events() + "WHERE kind IN ("
                            + numbered_placeholders(1, kinds.size())
                            + ")\nORDER BY id DESC\nLIMIT ?" + std::to_string(limit_index);
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db_, sql));
    for (std::size_t i = 0; i < kinds.size(); ++i)
        ZORVEL_TRY(query.bind_text(static_cast<int>(i) + 1, kinds[i]));
    ZORVEL_TRY(query.bind_int64(limit_index, clamp_limit(limit, k_list_limit)));
    return read_rows<StateEvent>(query, k_event_columns);
}

} // namespace zorvel::state
