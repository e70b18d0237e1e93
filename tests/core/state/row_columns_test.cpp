/*
 * Reads one-row SQLite tables through a column list and compares the outcome with an expected
 * struct or an expected error text. The list pairs SQL names with members of Item; it both builds
 * the SELECT text and drives read_rows, so the index in an error is a position in that list. Each
 * case makes its own table, inserts its literal values and reads them back.
 */
#include "state_fixture.hpp"

#include <zorvel/state/row_columns.hpp>

#include <gtest/gtest.h>

namespace zorvel::state {
namespace {

struct Item {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> note;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> total;
    bool flag = false;
    std::uint64_t level = 0;
    // Compares all members, so a field added here also takes part in the row comparison below.
    bool operator==(const Item&) const = default;
};

// A reader of its own: a negative level refuses the row instead of reading as 0.
Result<std::uint64_t> read_level(const Statement& row, int index) {
    ZORVEL_TRY_ASSIGN(const auto value, row.column_int64(index));
    // Must come before the cast, which would turn -1 into 18446744073709551615.
    if (value < 0)
        return fail(conversion_error(row, index, "Integer", "out of range"));
    return static_cast<std::uint64_t>(value);
}

// Order matters: the expected errors name `name` as index 1, `size` as 3 and `level` as 6.
// checked_first lets the last column fail ahead of earlier ones: with a NULL name and level -1,
// the error is about index 6, not 1.
constexpr auto k_item_columns =
    std::tuple{column("id", &Item::id),
               column("name", &Item::name),
               column("note", &Item::note),
               column("size", &Item::size),
               column("total", &Item::total),
               column("flag", &Item::flag),
               checked_first(column("level", &Item::level, read_level))};

struct RowColumnsCase {
    std::string name;
    std::string values; // the SQL values of one row, in column order
    std::optional<Item> item;
    std::string error; // when no item: the failure's whole text
};

class RowColumns : public test::StateTest, public ::testing::WithParamInterface<RowColumnsCase> {};

TEST_P(RowColumns, read_the_row_by_the_list) {
    const auto& c = GetParam();
    // No column has a constraint, so a NULL name can be stored, and 'x' stays text in the INTEGER
    // column `size`.
    exec("CREATE TABLE items(id INTEGER, name TEXT, note TEXT, size INTEGER, total INTEGER, "
         "flag INTEGER, level INTEGER)");
    exec("INSERT INTO items VALUES(" + c.values + ")");
    auto query = Statement::prepare(
        local().db(), "SELECT " + column_names<k_item_columns>() + " FROM items ORDER BY id");
    ASSERT_TRUE(query.has_value()) << query.error().message();
    const auto rows = read_rows<Item>(*query, k_item_columns);
    // A case with an item never looks at its error text.
    if (c.item) {
        ASSERT_TRUE(rows.has_value()) << rows.error().message();
        EXPECT_EQ(*rows, std::vector<Item>{*c.item});
    } else {
        ASSERT_FALSE(rows.has_value());
        EXPECT_EQ(rows.error().kind(), ErrorKind::Sqlite);
        EXPECT_EQ(rows.error().text(), c.error);
    }
}

// In the second case size -5 reads as 0, total -9 as a present 0 rather than nullopt, and flag 2
// as true.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    RowColumns,
    ::testing::Values(
        RowColumnsCase{
            "as_stored",
            "7, 'a', 'n', 5, 9, 1, 3",
            Item{
                .id = 7, .name = "a", .note = "n", .size = 5, .total = 9, .flag = true, .level = 3},
            ""},
        RowColumnsCase{"nulls_negatives_and_flags",
             "7, 'a', NULL, -5, -9, 2, 0",
             Item{.id = 7, .name = "a", .note = std::nullopt, .size = 0, .total = 0, .flag = true},
             ""},
        RowColumnsCase{"null_required_text",
             "7, NULL, NULL, 0, NULL, 0, 0",
             std::nullopt,
             "invalid column type null for column `name` (index 1), expected text"},
        RowColumnsCase{"text_in_count",
             "7, 'a', NULL, 'x', NULL, 0, 0",
             std::nullopt,
             "invalid column type text for column `size` (index 3), expected integer"},
        RowColumnsCase{"own_reader_refuses",
             "7, 'a', NULL, 0, NULL, 0, -1",
             std::nullopt,
             "conversion error from type Integer at index: 6 (column `level`), out of range"},
        RowColumnsCase{"checked_column_fails_first",
             "7, NULL, NULL, 0, NULL, 0, -1",
             std::nullopt,
             "conversion error from type Integer at index: 6 (column `level`), out of range"}),
    [](const auto& c) { return c.param.name; });

TEST(RowColumnNames, join_the_list_in_order) {
    EXPECT_EQ(column_names<k_item_columns>(), "id, name, note, size, total, flag, level");
}

} // namespace
} // namespace zorvel::state
