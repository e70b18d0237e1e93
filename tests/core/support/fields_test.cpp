/*
 * Checks field lists: tuples that tie JSON keys to struct members and drive both writing and
 * reading. The writing tests compare whole texts, so key order and the choice between null and a
 * missing key are pinned. The reading tests first take back what a list wrote, then feed JSON of
 * the wrong shape and compare the exact message. Part and its list are shared by the three larger
 * records, and Task has a second list for reading that omits its enum.
 */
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

// The id is inherited, so &Report::id is a pointer to a member of Base. The list has to accept it
// beside pointers to Report's own members.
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

// The order here is the order of the keys in the ordered output. Starting with zeta and then id
// matches neither the alphabet nor the struct, so output that followed either would fail the
// comparison.
constexpr auto k_report_fields =
    std::tuple{field("zeta", &Report::zeta),
               field("id", &Report::id),
               field("note", &Report::note),
               field_or_absent("hint", &Report::hint),
               computed("part_count", [](const Report& r) { return r.parts.size(); }),
               computed_or_absent("first_name",
                                  [](const Report& r) {
                                      // An unset first gives nullopt here and the first_name key
                                      // disappears, while the `nested` entry for the same member
                                      // writes null.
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

// plan is not a key in either of the lists below: they reach through it and put count and label at
// the top level of the task.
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
    // note, hint, first and last are all unset here. note and first appear as null, while hint,
    // last and first_name are missing. Part b has no size, so that key is missing too.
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
    // The list has this key next to last, so finding it first shows that list order plays no part
    // in the sorted flavour.
    EXPECT_EQ(sorted.begin().key(), "file_contents_returned");
    EXPECT_EQ(json::dump_compact(write_each(std::vector<Part>{{.name = "x"}}, k_part_fields)),
              R"([{"name":"x"}])");
}

TEST(Fields, write_constants_member_records_enum_names_and_leave_out_empty_lists) {
    Task t;
    t.plan = {.count = 3, .label = "p"};
    // tags and steps are empty and their keys are gone, not written as [].
    EXPECT_EQ(json::dump_compact(write(t, k_task_fields)),
              R"({"count":3,"label":"p","kind":"plain","file_contents_returned":false})");
    t.kind = Kind::linked;
    t.tags = {"a"};
    t.steps = {{.name = "s"}};
    EXPECT_EQ(json::dump_compact(write<json::Json>(t, k_task_fields)),
              R"({"count":3,"file_contents_returned":false,"kind":"linked","label":"p",)"
              R"("steps":[{"name":"s"}],"tags":["a"]})");
}

// Reads skip the computed parts, the constants and the enum written by a function.
constexpr auto k_task_read_fields =
    std::tuple{field("count", &Task::plan, &Plan::count),
               field_or_absent("label", &Task::plan, &Plan::label),
               field_unless_empty("tags", &Task::tags),
               nested_unless_empty("steps", &Task::steps, k_part_fields),
               constant("file_contents_returned", false)};

struct Stored {
    std::string name{};
    bool flag = false;
    std::map<std::string, std::int64_t> sizes{};
    std::vector<Part> parts{};
};

// A record with its own writer and reader, as a list names it by `field` and `read_by`.
json::OrderedJson to_json(const Part& part) {
    // This overload lets a plain `field` write a vector of Part. It uses the same list as
    // read_part, so a change to k_part_fields reaches both directions.
    return write(part, k_part_fields);
}

Result<Part> read_part(const json::Json& value) {
    // The last argument is the name used when the value is no object: the number 1 gives "expected
    // struct Part". Without a name the message says "expected an object".
    return read<Part>(value, k_part_fields, "struct Part");
}

// name and sizes must be present. flag and parts may be missing and then keep the struct's initial
// value, but a present value of the wrong type still fails. The order of the entries decides which
// fault is reported.
constexpr auto k_stored_fields =
    std::tuple{field("name", &Stored::name),
               or_default(field("flag", &Stored::flag)),
               field("sizes", &Stored::sizes),
               or_default(read_by(field("parts", &Stored::parts), read_part))};

bool same(const Part& a, const Part& b) {
    // Comparing the optionals keeps an unset size apart from a size of 0.
    return a.name == b.name && a.size == b.size;
}

TEST(Fields, read_back_what_write_wrote_in_either_flavour) {
    Report r;
    r.id = -7;
    r.zeta = "z";
    r.hint = "h";
    r.parts = {{.name = "a", .size = 3}, {.name = "b"}};
    // A size of 0 has to come back as 0 and not as unset, which same() would notice.
    r.last = Part{.name = "l", .size = 0};
    // Set to true so that the check below proves the flag is read from the JSON and not just left
    // at its default of false.
    r.secret_values_returned = true;
    // The text also holds part_count, which has no member to fill, so the same list can read it
    // only because computed entries are passed over.
    const auto back = read<Report>(write(r, k_report_fields), k_report_fields);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->id, -7);
    EXPECT_EQ(back->zeta, "z");
    // An unset note was written as null, and null must read as unset again.
    EXPECT_EQ(back->note, std::nullopt);
    EXPECT_EQ(back->hint, "h");
    ASSERT_EQ(back->parts.size(), 2u);
    EXPECT_TRUE(same(back->parts[0], r.parts[0]) && same(back->parts[1], r.parts[1]));
    EXPECT_FALSE(back->first.has_value());
    ASSERT_TRUE(back->last.has_value());
    EXPECT_TRUE(same(*back->last, *r.last));
    EXPECT_TRUE(back->secret_values_returned);

    Task t;
    t.plan = {.count = 4, .label = "p"};
    t.steps = {{.name = "s", .size = 2}};
    const auto task = read<Task>(write<json::Json>(t, k_task_read_fields), k_task_read_fields);
    ASSERT_TRUE(task.has_value()) << task.error().message();
    EXPECT_EQ(task->plan.count, 4u);
    EXPECT_EQ(task->plan.label, "p");
    // The empty tags left no key behind, so the reader has to take a missing key as an empty list.
    EXPECT_TRUE(task->tags.empty());
    ASSERT_EQ(task->steps.size(), 1u);
    EXPECT_TRUE(same(task->steps[0], t.steps[0]));

    Stored s{.name = "n", .flag = true, .sizes = {{"a", -1}}, .parts = {{.name = "p"}}};
    const auto stored = read<Stored>(write(s, k_stored_fields), k_stored_fields);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    EXPECT_TRUE(stored->flag);
    EXPECT_EQ(stored->sizes, s.sizes);
    ASSERT_EQ(stored->parts.size(), 1u);
    EXPECT_EQ(stored->parts[0].name, "p");
}

struct ReadCase {
    std::string_view label;
    std::string_view text;
    std::string_view message; // empty: the record reads
};

TEST(Fields, read_fails_with_the_first_faulty_field_in_list_order) {
    // In missing_after_a_wrong_type the text holds only a bad flag, yet the message names `name`,
    // because that entry comes first in the list. In optional_element_type the size may be
    // missing, but 1.5 is present and is no i64, so it fails. A fault inside an element is
    // reported without its index.
    const ReadCase cases[] = {
        {"defaults_and_unknown_keys", R"({"name":"n","sizes":{},"extra":1})", ""},
        {"not_an_object", R"(["n"])", "invalid type: array, expected struct Stored"},
        {"missing", R"({"sizes":{}})", "missing field `name`"},
        {"missing_after_a_wrong_type", R"({"flag":1})", "missing field `name`"},
        {"wrong_type",
         R"({"name":"n","flag":1,"sizes":{}})",
         "invalid type: number, expected a boolean"},
        {"null_for_a_required_field",
         R"({"name":null,"sizes":{}})",
         "invalid type: null, expected a string"},
        {"map_value", R"({"name":"n","sizes":{"a":"1"}})", "invalid type: string, expected i64"},
        {"not_a_sequence",
         R"({"name":"n","sizes":{},"parts":{}})",
         "invalid type: object, expected a sequence"},
        {"element_by_its_reader",
         R"({"name":"n","sizes":{},"parts":[1]})",
         "invalid type: number, expected struct Part"},
        {"element_field",
         R"({"name":"n","sizes":{},"parts":[{"size":1}]})",
         "missing field `name`"},
        {"optional_element_type",
         R"({"name":"n","sizes":{},"parts":[{"name":"p","size":1.5}]})",
         "invalid type: number, expected i64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto parsed = json::parse_ordered(c.text);
        // Each text is well-formed JSON, so the failures expected below come from the field list
        // and not from the parser.
        ASSERT_TRUE(parsed.has_value());
        const auto got = read<Stored>(*parsed, k_stored_fields, "struct Stored");
        // message() puts "JSON error: " in front, so the table holds only the part after it.
        if (c.message.empty())
            EXPECT_TRUE(got.has_value()) << got.error().message();
        else
            EXPECT_EQ(got ? "" : got.error().message(), "JSON error: " + std::string(c.message));
    }

    // Integers out of the member's range, and a nested record that is no object.
    const auto negative = read<Task>(json::parse(R"({"count":-1})").value(), k_task_read_fields);
    ASSERT_FALSE(negative.has_value());
    EXPECT_EQ(negative.error().message(), "JSON error: invalid type: number, expected u32");
    // 4294967296 is one more than the largest u32. It must be refused, since narrowing it would
    // give 0, just as -1 above would turn into 4294967295.
    const auto big = read<Task>(json::parse(R"({"count":4294967296})").value(), k_task_read_fields);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().message(), "JSON error: invalid type: number, expected u32");
    // The text has no file_contents_returned key, and the failure is still about the step: a
    // constant is not asked for when reading.
    const auto step = read<Task>(json::parse(R"({"count":1,"label":"","steps":["s"]})").value(),
                                 k_task_read_fields);
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error().message(), "JSON error: invalid type: string, expected an object");
}

} // namespace
} // namespace zorvel::fields
