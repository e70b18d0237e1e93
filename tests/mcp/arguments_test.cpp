/*
 * Checks the `args` helpers that read tool arguments out of a JSON object, without starting a
 * server. The lenient readers give an empty optional for a value of another type, while the
 * required ones turn the same situation into an error naming the argument. Further tests cover the
 * resolving of a project folder, including through links, the refusal of NUL characters at any
 * depth, and the normalising of event filters. The last test fixes the sizes and layout of the
 * event category catalog.
 */
#include <zorvel/activity/event_catalog.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/mcp/arguments.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

// Bad JSON marks the test as failed but does not stop it: the caller goes on with a null Json, so
// the helper can be used inside expressions.
Json parse(const char* text) {
    auto value = zorvel::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Json();
}

// One JSON value with the answer expected from each of three readers; an empty optional means that
// the reader must not accept it.
struct ValueCase {
    std::string name;
    std::string value; // JSON text of the member `x`
    std::optional<std::uint64_t> count;
    std::optional<std::int64_t> integer;
    std::optional<bool> flag;
};

// Test names show the case name instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ValueCase& c) {
    return out << c.name;
}

class LenientArguments : public testing::TestWithParam<ValueCase> {};

TEST_P(LenientArguments, take_only_their_own_json_type) {
    const auto& c = GetParam();
    // The value is pasted in as raw JSON, so its own quotes decide the type: `12` gives {"x": 12},
    // a number, while `"10"` with quotes gives a string.
    Json arguments = parse(("{\"x\": " + c.value + "}").c_str());
    EXPECT_EQ(args::count(arguments, "x"), c.count);
    EXPECT_EQ(args::integer(arguments, "x"), c.integer);
    EXPECT_EQ(args::flag(arguments, "x"), c.flag);
    EXPECT_EQ(args::count(arguments, "missing"), std::nullopt);
}

// A non-negative whole number satisfies both number readers, -5 just `integer`, and 2.5 neither.
// 18446744073709551615 is the largest unsigned 64-bit value: it fits `count`, but it is beyond the
// signed range, so `integer` has to return nothing instead of wrapping to -1.
INSTANTIATE_TEST_SUITE_P(
    Values,
    LenientArguments,
    testing::Values(ValueCase{"zero", "0", 0, 0, std::nullopt},
                    ValueCase{"positive", "12", 12, 12, std::nullopt},
                    ValueCase{"negative", "-5", std::nullopt, -5, std::nullopt},
                    ValueCase{"fraction", "2.5", std::nullopt, std::nullopt, std::nullopt},
                    ValueCase{"numeric_string", "\"10\"", std::nullopt, std::nullopt, std::nullopt},
                    ValueCase{"above_i64",
                              "18446744073709551615",
                              18446744073709551615ULL,
                              std::nullopt,
                              std::nullopt},
                    ValueCase{"true", "true", std::nullopt, std::nullopt, true},
                    ValueCase{"false", "false", std::nullopt, std::nullopt, false},
                    ValueCase{"string_true", "\"true\"", std::nullopt, std::nullopt, std::nullopt},
                    ValueCase{"null", "null", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& c) { return c.param.name; });

// The readers must also cope when the arguments as a whole are null, an array or a string: a
// lookup by key gives an empty optional and does not throw.
TEST(LenientArguments, non_object_arguments_give_nothing) {
    EXPECT_EQ(args::flag(Json(nullptr), "x"), std::nullopt);
    EXPECT_EQ(args::count(Json::array({1}), "x"), std::nullopt);
    EXPECT_EQ(args::string(Json("x"), "x"), std::nullopt);
}

// Without a `project` argument the result is the workspace root with an empty name. A trailing
// slash is dropped, so "app/" is named "app". The two refusals differ in kind: ".." is an existing
// folder outside the root, while "missing" lies inside it but does not exist.
TEST(ProjectArgument, resolves_inside_the_workspace_or_says_why_not) {
    zorvel::test::TempDir dir;
    dir.write("ws/app/README", "");
    const auto root = dir.path() / "ws";
    const auto whole = args::workspace_project(root, Json::object());
    // Must be an ASSERT, because the lines after it dereference the result.
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->path, root);
    EXPECT_EQ(whole->name, "");
    const auto app = args::workspace_project(root, parse(R"({"project": "app/"})"));
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->name, "app");
    EXPECT_FALSE(args::workspace_project(root, parse(R"({"project": ".."})")));
    EXPECT_FALSE(args::workspace_project(root, parse(R"({"project": "missing"})")));
}

struct ProjectCase {
    std::string name;
    std::string project;
    bool accepted;
};

class ProjectArgumentPlaces : public ::testing::TestWithParam<ProjectCase> {};

// A project never resolves into `.git` or `.zorvel`, however it is named or linked.
TEST_P(ProjectArgumentPlaces, never_land_in_git_or_state_folders) {
    const auto& c = GetParam();
    zorvel::test::TempDir dir;
    const auto root = dir.path() / "ws";
    // The forbidden folders exist and hold a `package.json` just like `web/src` does, so a refusal
    // cannot be put down to a missing or empty folder.
    dir.write("ws/web/.git/package.json", "{}");
    dir.write("ws/web/src/package.json", "{}");
    dir.write("ws/.zorvel/local/package.json", "{}");
    dir.write("ws/.gitignore", "");
    // Both links have harmless names: `gitlink` leads to `web/.git`, and `web/cfg` leads into
    // `.zorvel/local`. A check of the given text for `.git` or `.zorvel` would miss `web/cfg`, so
    // the rule has to hold for the resolved path.
    std::filesystem::create_directory_symlink(root / "web" / ".git", root / "gitlink");
    std::filesystem::create_directory_symlink(root / ".zorvel" / "local", root / "web" / "cfg");
    const auto project = args::workspace_project(root, Json{{"project", c.project}});
    EXPECT_EQ(project.has_value(), c.accepted) << (project ? project->name : project.error());
    if (!project) {
        // The searched text stops right after the dot, so one check fits the messages for both
        // `.git` and `.zorvel`. It also makes sure the refusal came from this rule and not from,
        // say, a folder that was not found.
        EXPECT_NE(project.error().find("resolves into a `."), std::string::npos) << project.error();
    }
}

// `web` and `web/src` show that having a `.git` folder inside or beside the project is no reason
// to refuse it. "web/./.git/" checks that a dot segment and a trailing slash do not disguise the
// folder.
INSTANTIATE_TEST_SUITE_P(Table,
                         ProjectArgumentPlaces,
                         ::testing::Values(ProjectCase{"project", "web", true},
                                           ProjectCase{"below_project", "web/src", true},
                                           ProjectCase{"git_folder", "web/.git", false},
                                           ProjectCase{"git_folder_dotted", "web/./.git/", false},
                                           ProjectCase{"link_to_git", "gitlink", false},
                                           ProjectCase{"state_folder", ".zorvel", false},
                                           ProjectCase{"under_state", ".zorvel/local", false},
                                           ProjectCase{"link_into_state", "web/cfg", false}),
                         [](const auto& c) { return c.param.name; });

TEST(NulArguments, are_refused_wherever_they_sit) {
    using namespace std::string_literals;
    EXPECT_EQ(args::nul_refusal(Json{{"project", "app"}, {"list", {"a", "b"}}}), std::nullopt);
    // The `s` suffix matters: it builds the string with its full length, whereas a plain literal
    // would end at the NUL and leave just "app", with nothing to refuse.
    EXPECT_EQ(args::nul_refusal(Json{{"project", "app\0/../../outside"s}}),
              "argument `project` holds a NUL character; text arguments cannot contain NUL");
    // The message gives the place of the value: array positions count from zero, so the second
    // element is `paths[1]`, and nested members are joined with a dot, as in `outer.inner`.
    EXPECT_EQ(args::nul_refusal(Json{{"paths", {"ok", "b\0"s}}}),
              "argument `paths[1]` holds a NUL character; text arguments cannot contain NUL");
    EXPECT_EQ(args::nul_refusal(Json{{"outer", {{"inner", "\0"s}}}}),
              "argument `outer.inner` holds a NUL character; text arguments cannot contain NUL");
    // Keys are checked too, even when their value is a number.
    EXPECT_TRUE(args::nul_refusal(Json{{"a\0b"s, 1}}).has_value());
}

// A value of the wrong type is reported as missing, since these helpers do not tell the two apart.
// Accepted values come back as given: " a " keeps its blanks and -3 is not refused for its sign.
TEST(RequiredArguments, name_the_missing_argument) {
    EXPECT_EQ(args::required_string(parse(R"({"path": 5})"), "path").error(),
              "missing `path` argument");
    EXPECT_EQ(args::required_string(parse(R"({"path": " a "})"), "path").value(), " a ");
    EXPECT_EQ(args::required_integer(parse(R"({"event_id": "12"})"), "event_id").error(),
              "missing `event_id` argument");
    EXPECT_EQ(args::required_integer(parse(R"({"event_id": -3})"), "event_id").value(), -3);
}

// `arguments` is the text of the whole object, unlike `ValueCase`, which holds just the value of
// one member.
struct FilterCase {
    std::string name;
    std::string arguments;
    std::vector<std::string> expected;
};

// Test names show the case name instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const FilterCase& c) {
    return out << c.name;
}

class EventFilterArgument : public testing::TestWithParam<FilterCase> {};

TEST_P(EventFilterArgument, splits_trims_sorts_and_dedupes) {
    EXPECT_EQ(args::event_filter(parse(GetParam().arguments.c_str()), "kind"), GetParam().expected);
}

// In the first row " a , b,, a " splits into a, b, an empty piece and a, which leaves a and b. In
// an array each string is split as well, so ["b", 5, "a,b"] gives b, a, b and ends as a and b. The
// 5 is skipped here, although a `get_activity` call with a number in `kind` is refused by the
// server.
INSTANTIATE_TEST_SUITE_P(
    Values,
    EventFilterArgument,
    testing::Values(FilterCase{"commas_and_blanks", R"({"kind": " a , b,, a "})", {"a", "b"}},
                    FilterCase{
                        "array_skips_non_strings", R"({"kind": ["b", 5, "a,b"]})", {"a", "b"}},
                    FilterCase{"number_is_no_filter", R"({"kind": 7})", {}},
                    FilterCase{"blank_pieces", R"({"kind": [",", " ", ",,"]})", {}}),
    [](const auto& c) { return c.param.name; });

// Builds k1000 to k1249, 250 values, of which the first 200 end at k1199. Starting at 1000 gives
// every number four digits, so byte order and numeric order agree. The last comma leaves an empty
// piece, which is dropped.
TEST(EventFilterArgument, keeps_the_first_200_in_byte_order) {
    std::string joined;
    for (int i = 0; i < 250; ++i)
        joined += "k" + std::to_string(1000 + i) + ",";
    auto values = args::event_filter(Json{{"kind", joined}}, "kind");
    ASSERT_EQ(values.size(), 200u);
    EXPECT_EQ(values.front(), "k1000");
    EXPECT_EQ(values.back(), "k1199");
}

TEST(EventCategoryCatalog, has_12_categories_and_82_kinds) {
    auto catalog = zorvel::activity::event_filter_category_catalog();
    EXPECT_EQ(catalog["category_count"], 12);
    EXPECT_EQ(catalog["event_kind_count"], 82);
    EXPECT_EQ(catalog["event_kinds"].size(), 82u);
    std::vector<std::uint64_t> counts;
    for (const auto& category : catalog["categories"]) {
        EXPECT_EQ(category["kind_count"], category["kinds"].size());
        counts.push_back(category["kind_count"].get<std::uint64_t>());
    }
    // The numbers follow the order of the categories, so moving a category fails the test as well
    // as resizing one. They add up to 105, more than the 82 kinds, so the total of this list is
    // not meant to equal `event_kind_count`.
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{10, 2, 19, 7, 2, 1, 4, 23, 15, 15, 4, 3}));
    std::vector<std::string> keys;
    for (const auto& item : catalog.items())
        keys.push_back(item.key());
    // The members are expected in this order, which is not alphabetical, so the catalog must keep
    // its keys as inserted.
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "category_count", "event_kind_count", "event_kinds", "categories"}));
}

} // namespace
} // namespace larkspan::mcp
