#include <zorvel/state/migrations.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/schema.hpp>
#include <zorvel/state/schema_guard.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/support/concat.hpp>
#include <zorvel/support/secret_text.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace zorvel::state {

namespace {

// SQL text in one spelling: comments and spacing dropped, words and identifiers (quoted or
// not) in lower case, string literals as written, one space between tokens. Two texts that
// normalise alike declare the same object.
std::vector<std::string> sql_tokens(std::string_view sql) {
    std::vector<std::string> tokens;
    const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
    const auto word = [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
    };
    std::size_t i = 0;
    while (i < sql.size()) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            const auto end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end;
        } else if (sql.substr(i, 2) == "/*") {
            const auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : static_cast<char>(c);
            std::string body;
            std::size_t j = i + 1;
            for (; j < sql.size(); ++j) {
                if (sql[j] == close) {
                    if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
                        body += close;
                        ++j;
                        continue;
                    }
                    break;
                }
                body += sql[j];
            }
            i = j + 1;
            if (c == '\'') {
                tokens.push_back("'" + body + "'");
            } else {
                std::transform(body.begin(), body.end(), body.begin(), lower);
                tokens.push_back("\"" + body + "\"");
            }
        } else if (word(c)) {
            std::string token;
            while (i < sql.size() && word(static_cast<unsigned char>(sql[i])))
                token += lower(static_cast<unsigned char>(sql[i++]));
            // A bare identifier and its quoted form are one name.
            tokens.push_back(
                std::isdigit(static_cast<unsigned char>(token[0])) ? token : "\"" + token + "\"");
        } else {
            tokens.emplace_back(1, static_cast<char>(c));
            ++i;
        }
    }
    return tokens;
}

std::string joined(std::span<const std::string> tokens) {
    std::string out;
    for (const auto& token : tokens) {
        if (!out.empty())
            out += ' ';
        out += token;
    }
    return out;
}

std::string normalised_sql(std::string_view sql) {
    return joined(sql_tokens(sql));
}

// A table's definition by parts: its columns by name, its table constraints and what follows
// the closing parenthesis (WITHOUT ROWID, STRICT). A column added by ALTER TABLE lands at the
// end of the stored text, so parts, not their order, are compared.
struct TableBody {
    std::map<std::string, std::string, std::less<>> columns;
    std::multiset<std::string> constraints;
    std::string tail;
    bool parsed = false;
};

bool is_constraint_word(std::string_view token) {
    return token == "\"constraint\"" || token == "\"primary\"" || token == "\"unique\""
           || token == "\"check\"" || token == "\"foreign\"";
}

TableBody table_body(std::string_view sql) {
    const auto tokens = sql_tokens(sql);
    TableBody body;
    const auto open = std::find(tokens.begin(), tokens.end(), "(");
    if (open == tokens.end())
        return body;
    int depth = 0;
    auto item = open + 1;
    for (auto it = open; it != tokens.end(); ++it) {
        if (*it == "(") {
            ++depth;
            continue;
        }
        if (*it != ")" && !(*it == "," && depth == 1))
            continue;
        if (*it == ")" && --depth > 0)
            continue;
        std::span<const std::string> part(item, it);
        if (!part.empty()) {
            if (is_constraint_word(part.front()))
                body.constraints.insert(joined(part));
            else if (!body.columns.emplace(part.front(), joined(part)).second)
                return body;
        }
        item = it + 1;
        if (depth == 0) {
            body.tail = joined(std::span<const std::string>(it + 1, tokens.end()));
            body.parsed = true;
            return body;
        }
    }
    return body;
}

struct KnownTable {
    TableBody body;
    // Columns older files gain by ALTER TABLE, with the definition that step writes.
    std::map<std::string, std::string, std::less<>> added{};
};

struct KnownObjects {
    std::map<std::string, KnownTable, std::less<>> tables;
    // Normalised SQL by name; absent SQL for an index SQLite makes for a constraint.
    std::map<std::string, std::optional<std::string>, std::less<>> indexes;
    std::set<std::string, std::less<>> on_demand;
};

// The column definition an `ALTER TABLE t ADD [COLUMN] def` statement writes.
std::optional<std::pair<std::string, std::string>> added_column(std::string_view statement) {
    const auto tokens = sql_tokens(statement);
    auto it = std::find(tokens.begin(), tokens.end(), "\"add\"");
    if (it == tokens.end())
        return std::nullopt;
    ++it;
    if (it != tokens.end() && *it == "\"column\"")
        ++it;
    if (it == tokens.end())
        return std::nullopt;
    return std::pair{*it, joined(std::span<const std::string>(it, tokens.end()))};
}

struct SchemaRow {
    std::string type;
    std::string name;
    std::string table;
    std::optional<std::string> sql;
};

constexpr auto k_schema_row_columns = std::tuple{column("type", &SchemaRow::type),
                                                 column("name", &SchemaRow::name),
                                                 column("tbl_name", &SchemaRow::table),
                                                 column("sql", &SchemaRow::sql)};

// The same rows as the migrations leave them: which table an index is on is not asked.
constexpr auto k_migrated_row_columns = std::tuple{column("type", &SchemaRow::type),
                                                   column("name", &SchemaRow::name),
                                                   column("sql", &SchemaRow::sql)};

// What the migrations create, read back from a fresh in-memory database they built, so the
// allow-list follows the schema without a second list to keep in step.
Result<KnownObjects> migrated_objects() {
    ZORVEL_TRY_ASSIGN(auto db,
                      Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    ZORVEL_TRY(migrate(db));
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT " + column_names<k_migrated_row_columns>()
                                             + " FROM sqlite_master"));
    ZORVEL_TRY_ASSIGN(auto rows, read_rows<SchemaRow>(query, k_migrated_row_columns));
    KnownObjects known;
    for (auto& row : rows) {
        if (row.type == "index")
            known.indexes.emplace(std::move(row.name),
                                  row.sql ? std::optional(normalised_sql(*row.sql)) : std::nullopt);
        else if (row.type == "table" && row.sql)
            known.tables.emplace(std::move(row.name), KnownTable{.body = table_body(*row.sql)});
    }
    for (const auto& step : schema::column_steps()) {
        const auto table = known.tables.find(step.table);
        const auto added = added_column(step.statement);
        if (table != known.tables.end() && added)
            table->second.added.insert(*added);
    }
    for (const auto table : schema::k_on_demand_tables)
        known.on_demand.emplace(table);
    return known;
}

const Result<KnownObjects>& known_objects() {
    static const Result<KnownObjects> known = migrated_objects();
    return known;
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

// SQLite's own bookkeeping tables (AUTOINCREMENT counters, ANALYZE statistics).
bool sqlite_bookkeeping(std::string_view name) {
    return name == "sqlite_sequence" || name == "sqlite_stat1" || name == "sqlite_stat4";
}

// Whether a table of ours has the body our migrations give it. A file older than ours may
// lack the columns a later step adds (the migration adds them); every other part must be
// the same.
bool same_table(const KnownTable& ours, const TableBody& theirs, bool older_file) {
    if (!theirs.parsed || theirs.tail != ours.body.tail
        || theirs.constraints != ours.body.constraints)
        return false;
    for (const auto& [name, definition] : theirs.columns) {
        const auto fresh = ours.body.columns.find(name);
        if (fresh == ours.body.columns.end())
            return false;
        const auto added = ours.added.find(name);
        if (definition != fresh->second
            && (added == ours.added.end() || definition != added->second))
            return false;
    }
    for (const auto& [name, definition] : ours.body.columns)
        if (!theirs.columns.contains(name) && !(older_file && ours.added.contains(name)))
            return false;
    return true;
}

struct Foreign {
    std::string_view what;
    std::string_view why;
};

constexpr std::string_view k_never_created = "that this system never creates";
constexpr std::string_view k_other_body =
    "with a definition other than the one this system creates";

// What the object is when it is not ours (for the refusal), or nothing when it is ours. A
// newer `user_version` changes nothing: a file is judged by what it holds.
std::optional<Foreign>
foreign_object(const KnownObjects& known, const SchemaRow& row, bool older_file) {
    if (row.type == "table") {
        if (row.sql && starts_with_words(*row.sql, "CREATE VIRTUAL"))
            return Foreign{"a virtual table", k_never_created};
        // The one on-demand table is only ever dropped, so its rows are never read.
        if (sqlite_bookkeeping(row.name) || known.on_demand.contains(row.name))
            return std::nullopt;
        const auto ours = known.tables.find(row.name);
        if (ours == known.tables.end())
            return Foreign{"a table", k_never_created};
        if (!row.sql || !same_table(ours->second, table_body(*row.sql), older_file))
            return Foreign{"a table", k_other_body};
        return std::nullopt;
    }
    if (row.type == "index") {
        const auto ours = known.indexes.find(row.name);
        if (ours == known.indexes.end())
            return Foreign{"an index", k_never_created};
        const auto theirs = row.sql ? std::optional(normalised_sql(*row.sql)) : std::nullopt;
        if (theirs != ours->second)
            return Foreign{"an index", k_other_body};
        return std::nullopt;
    }
    if (row.type == "view")
        return Foreign{"a view", k_never_created};
    return Foreign{"a trigger", k_never_created};
}

} // namespace

Result<SchemaContent> inspect_schema(Database& db) {
    const auto& known = known_objects();
    if (!known)
        return fail(known.error());
    ZORVEL_TRY_ASSIGN(const auto version, user_version(db));
    ZORVEL_TRY_ASSIGN(auto query,
                      Statement::prepare(db,
                                         "SELECT " + column_names<k_schema_row_columns>()
                                             + " FROM sqlite_master"));
    bool any = false;
    for (;;) {
        ZORVEL_TRY_ASSIGN(const bool more, query.step());
        if (!more)
            break;
        any = true;
        ZORVEL_TRY_ASSIGN(const auto row, read_row<SchemaRow>(query, k_schema_row_columns));
        if (const auto foreign = foreign_object(*known, row, version < schema::k_user_version))
            return fail(ZorvelError::sqlite(text::concat(
                db.label(),
                " holds ",
                foreign->what,
                " `",
                secrets::shown_text(row.name),
                "` ",
                foreign->why,
                "; the file may have come with the folder, so nothing in it is used: move it "
                "aside so the next change starts a new one")));
    }
    return !any && version == 0 ? SchemaContent::empty : SchemaContent::ours;
}

} // namespace zorvel::state
