#include <zorvel/support/fields.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::fields {
namespace {

struct Part {
    std::string name{};
    std::optional<std::int64_t> size{};
};

struct Base {
    std::int64_t id = 0;
};

struct Report : Base {
    std::string zeta{};
    std::optional<std::string> note{};
    std::optional<std::string> hint{};
    std::vector<Part> parts{};
    std::optional<Part> first{};
    std::optional<Part> last{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

constexpr auto k_part_fields =
    std::tuple{field("name", &Part::name), field_or_absent("size", &Part::size)};

constexpr auto k_report_fields =
    std::tuple{field("zeta", &Report::zeta),
               field("id", &Report::id),
               field("note", &Report::note),
               field_or_absent("hint", &Report::hint),
               computed("part_count", [](const Report& r) { return r.parts.size(); }),
               computed_or_absent("first_name",
                                  [](const Report& r) {
                                      return r.first ? std::optional(r.first->name) : std::nullopt;
                                  }),
               nested("parts", &Report::parts, k_part_fields),
               nested("first", &Report::first, k_part_fields),
               nested_or_absent("last", &Report::last, k_part_fields),
               disclosure_flags<Report>()};

enum class Kind { plain, linked };

constexpr std::string_view kind_name(Kind kind) {
    return kind == Kind::plain ? "plain" : "linked";
}

struct Plan {
    std::uint32_t count = 0;
    std::string label{};
};

struct Task {
    Plan plan{};
    Kind kind = Kind::plain;
    std::vector<std::string> tags{};
    std::vector<Part> steps{};
};

// The gains: a constant, a member of a member record, an enum by its name, empty lists left out.
constexpr auto k_task_fields = std::tuple{field("count", &Task::plan, &Plan::count),
                                          field_or_absent("label", &Task::plan, &Plan::label),
                                          field("kind", &Task::kind, kind_name),
                                          field_unless_empty("tags", &Task::tags),
                                          nested_unless_empty("steps", &Task::steps, k_part_fields),
                                          constant("file_contents_returned", false)};

TEST(Fields, write_in_declared_order_with_null_or_absent_as_each_field_says) {
    Report r;
    r.id = 7;
    r.zeta = "z";
    r.parts = {{.name = "a", .size = 3}, {.name = "b"}};
    EXPECT_EQ(json::dump_compact(write(r, k_report_fields)),
              R"({"zeta":"z","id":7,"note":null,"part_count":2,)"
              R"("parts":[{"name":"a","size":3},{"name":"b"}],"first":null,)"
              R"("file_contents_returned":false,"secret_values_returned":false})");

    r.note = "n";
    r.hint = "h";
    r.first = Part{.name = "f", .size = 1};
    r.last = Part{.name = "l"};
    EXPECT_EQ(
        json::dump_compact(write(r, k_report_fields)),
        R"({"zeta":"z","id":7,"note":"n","hint":"h","part_count":2,"first_name":"f",)"
        R"("parts":[{"name":"a","size":3},{"name":"b"}],"first":{"name":"f","size":1},)"
        R"("last":{"name":"l"},"file_contents_returned":false,"secret_values_returned":false})");

    // The sorted flavour holds the same members, keys in byte order.
    const auto sorted = write<json::Json>(r, k_report_fields);
    EXPECT_EQ(sorted, json::to_sorted(write(r, k_report_fields)));
    EXPECT_EQ(sorted.begin().key(), "file_contents_returned");
    EXPECT_EQ(json::dump_compact(write_each(std::vector<Part>{{.name = "x"}}, k_part_fields)),
              R"([{"name":"x"}])");
}

TEST(Fields, write_constants_member_records_enum_names_and_leave_out_empty_lists) {
    Task t;
    t.plan = {.count = 3, .label = "p"};
    EXPECT_EQ(json::dump_compact(write(t, k_task_fields)),
              R"({"count":3,"label":"p","kind":"plain","file_contents_returned":false})");
    t.kind = Kind::linked;
    t.tags = {"a"};
    t.steps = {{.name = "s"}};
    EXPECT_EQ(json::dump_compact(write<json::Json>(t, k_task_fields)),
              R"({"count":3,"file_contents_returned":false,"kind":"linked","label":"p",)"
              R"("steps":[{"name":"s"}],"tags":["a"]})");
}

} // namespace
} // namespace zorvel::fields
