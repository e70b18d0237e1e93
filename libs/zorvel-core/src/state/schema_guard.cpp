#include <zorvel/state/migrations.hpp>
#include <zorvel/state/schema.hpp>
#include <zorvel/state/schema_guard.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/support/concat.hpp>
#include <zorvel/support/secret_text.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace zorvel::state {

namespace {

struct KnownObjects {
    std::set<std::string, std::less<>> tables;
    std::set<std::string, std::less<>> indexes;
};

// What the migrations create, read back from a fresh in-memory database they built, so the
// allow-list follows the schema without a second list to keep in step.
Result<KnownObjects> migrated_objects() {
    ZORVEL_TRY_ASSIGN(auto db,
                      Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    ZORVEL_TRY(migrate(db));
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(db, "SELECT type, name FROM sqlite_master"));
    KnownObjects known;
    for (;;) {
        ZORVEL_TRY_ASSIGN(const bool row, query.step());
        if (!row)
            break;
        ZORVEL_TRY_ASSIGN(const auto type, query.column_text(0));
        ZORVEL_TRY_ASSIGN(auto name, query.column_text(1));
        (type == "index" ? known.indexes : known.tables).insert(std::move(name));
    }
    for (const auto table : schema::k_on_demand_tables)
        known.tables.emplace(table);
    return known;
}

const Result<KnownObjects>& known_objects() {
    static const Result<KnownObjects> known = migrated_objects();
    return known;
}

// SQLite's own bookkeeping tables (AUTOINCREMENT counters, ANALYZE statistics).
bool sqlite_bookkeeping(std::string_view name) {
    return name == "sqlite_sequence" || name == "sqlite_stat1" || name == "sqlite_stat4";
}

bool starts_with_words(std::string_view sql, std::string_view words) {
    const auto start = sql.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return false;
    sql.remove_prefix(start);
    return sql.size() >= words.size()
           && std::equal(words.begin(), words.end(), sql.begin(), [](char a, char b) {
                  return std::toupper(static_cast<unsigned char>(a))
                         == std::toupper(static_cast<unsigned char>(b));
              });
}

struct SchemaRow {
    std::string type;
    std::string name;
    std::string table;
    std::optional<std::string> sql;
};

// What the object is when it is not ours (for the refusal), or nothing when it is ours.
std::optional<std::string_view>
foreign_object(const KnownObjects& known, const SchemaRow& row, bool newer_build) {
    if (row.type == "table") {
        if (row.sql && starts_with_words(*row.sql, "CREATE VIRTUAL"))
            return "a virtual table";
        if (sqlite_bookkeeping(row.name) || known.tables.contains(row.name) || newer_build)
            return std::nullopt;
        return "a table";
    }
    if (row.type == "index") {
        // An index SQLite made for a UNIQUE or PRIMARY KEY constraint has no SQL of its own.
        const bool automatic = !row.sql && known.tables.contains(row.table);
        if (automatic || known.indexes.contains(row.name) || newer_build)
            return std::nullopt;
        return "an index";
    }
    if (row.type == "view")
        return "a view";
    return "a trigger";
}

} // namespace

Result<SchemaContent> inspect_schema(Database& db) {
    const auto& known = known_objects();
    if (!known)
        return fail(known.error());
    ZORVEL_TRY_ASSIGN(const auto version, user_version(db));
    ZORVEL_TRY_ASSIGN(
        auto query, Statement::prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_master"));
    bool any = false;
    for (;;) {
        ZORVEL_TRY_ASSIGN(const bool more, query.step());
        if (!more)
            break;
        any = true;
        SchemaRow row;
        ZORVEL_TRY_ASSIGN(row.type, query.column_text(0));
        ZORVEL_TRY_ASSIGN(row.name, query.column_text(1));
        ZORVEL_TRY_ASSIGN(row.table, query.column_text(2));
        ZORVEL_TRY_ASSIGN(row.sql, query.column_optional_text(3));
        if (const auto what = foreign_object(*known, row, version > schema::k_user_version))
            return fail(ZorvelError::sqlite(text::concat(
                db.label(),
                " holds ",
                *what,
                " `",
                secrets::shown_text(row.name),
                "` that this system never creates; the file may have come with the folder, so "
                "nothing in it is used: move it aside so the next change starts a new one")));
    }
    return !any && version == 0 ? SchemaContent::empty : SchemaContent::ours;
}

} // namespace zorvel::state
