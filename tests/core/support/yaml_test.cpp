#include <zorvel/support/yaml.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zorvel::yaml {
namespace {

struct ParseCase {
    std::string name;
    std::string text;
    bool ok = false;
    std::string message_part{};
    std::size_t max_nodes = k_max_nodes;
    // Text the message must never hold, such as the whole of a long or secret key.
    std::string never_shown{};
};

class YamlParse : public testing::TestWithParam<ParseCase> {};

std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

TEST_P(YamlParse, accepts_one_strict_document) {
    const auto& c = GetParam();
    const auto result = parse(c.text, c.max_nodes);
    ASSERT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().message());
    if (!c.ok) {
        EXPECT_EQ(result.error().kind(), ErrorKind::Yaml);
        EXPECT_NE(result.error().text().find(c.message_part), std::string::npos)
            << result.error().text();
        if (!c.never_shown.empty()) {
            EXPECT_EQ(result.error().text().find(c.never_shown), std::string::npos)
                << result.error().text();
        }
    }
}

std::string alias_bomb() {
    std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    char prev = 'a';
    for (char name = 'b'; name <= 'j'; ++name) {
        text += std::string(1, name) + ": &" + name + " [";
        for (int i = 0; i < 10; ++i)
            text += std::string(i == 0 ? "*" : ", *") + prev;
        text += "]\n";
        prev = name;
    }
    return text;
}

// Anchors that each wrap the one before in `depth` sequences: the text stays small and
// never nests past the parser's own limit, while the expanded tree nests `depth * anchors`
// levels deep.
std::string deep_alias_chain(int depth, int anchors) {
    std::string text = "- &a0 x\n";
    for (int i = 1; i <= anchors; ++i)
        text += "- &a" + std::to_string(i) + " " + std::string(depth, '[') + "*a"
                + std::to_string(i - 1) + std::string(depth, ']') + "\n";
    return text;
}

std::string flat_sequence(std::size_t items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items; ++i)
        text += "1, ";
    return text + "]";
}

std::string many_keys(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "k" + std::to_string(i) + ": v\n";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    YamlParse,
    testing::Values(
        ParseCase{.name = "mapping", .text = "a: 1\nb: [x, y]\n", .ok = true},
        ParseCase{.name = "empty", .text = "", .ok = true},
        ParseCase{.name = "duplicate_key",
                  .text = "a: 1\nb:\n  c: 1\n  c: 2\n",
                  .message_part = "duplicate field `c` at line 4"},
        ParseCase{.name = "two_documents",
                  .text = "a: 1\n---\nb: 2\n",
                  .message_part = "single document"},
        ParseCase{.name = "syntax_error", .text = "a: [1, 2\n", .message_part = "line "},
        ParseCase{
            .name = "bad_indentation", .text = "a:\n  b: 1\n c: 2\n", .message_part = "column "},
        ParseCase{.name = "small_alias_use", .text = "a: &x [1, 2]\nb: *x\n", .ok = true},
        // A last line with no `: ` is a plain scalar to YAML, not a key with an empty value.
        ParseCase{.name = "last_line_without_colon_space",
                  .text = "a: 1\nentries:[]\n",
                  .message_part = "expected ':' after `entries:[]`"},
        ParseCase{.name = "nested_last_line_without_colon_space",
                  .text = "a:\n  b: 1\n  size:1\n",
                  .message_part = "expected ':'"},
        ParseCase{.name = "empty_values", .text = "a:\nb :\n? c\n\"d\":\n", .ok = true},
        ParseCase{.name = "alias_bomb", .text = alias_bomb(), .message_part = "10000 nodes"},
        // Texts that sent yaml-cpp's multi-document loader into an endless loop.
        ParseCase{.name = "lone_comma", .text = ",", .message_part = "single document"},
        ParseCase{.name = "commas", .text = ", , ,\n,", .message_part = "single document"},
        ParseCase{.name = "open_sequence_colon", .text = "[:", .message_part = "line 1"},
        ParseCase{.name = "open_map_colon", .text = "{:", .message_part = "line 1"},
        ParseCase{.name = "empty_documents",
                  .text = "---\n---\n---\n",
                  .message_part = "single document"},
        ParseCase{.name = "duplicate_secret_key",
                  .text = "ghp_0123456789abcdefghijklmnopqrstuvwxyzAB: 1\n"
                          "ghp_0123456789abcdefghijklmnopqrstuvwxyzAB: 2\n",
                  .message_part = "duplicate field `[redacted]`",
                  .never_shown = "ghp_"},
        ParseCase{.name = "duplicate_long_key",
                  .text = std::string(300, 'k') + ": 1\n" + std::string(300, 'k') + ": 2\n",
                  .message_part = "duplicate field `" + std::string(80, 'k') + "…`",
                  .never_shown = std::string(81, 'k')},
        ParseCase{.name = "long_escape_error",
                  .text = "%YAML 1." + std::string(200, 'z') + "\n--- a\n",
                  .never_shown = std::string(81, 'z')},
        ParseCase{.name = "alias_cycle_sequence", .text = "&a [*a]", .message_part = "alias cycle"},
        ParseCase{
            .name = "alias_cycle_under_key", .text = "a: &x [*x]\n", .message_part = "alias cycle"},
        ParseCase{.name = "alias_cycle_map", .text = "&a {k: *a}", .message_part = "alias cycle"},
        ParseCase{
            .name = "alias_cycle_through_nesting",
            .text = "top: &t\n  list:\n    - {inner: [1, *t]}\n",
            .message_part = "alias cycle: an alias refers to a node that contains it at line 3"},
        ParseCase{.name = "alias_cycle_in_key",
                  .text = "? &k [*k]\n: v\n",
                  .message_part = "alias cycle"},
        ParseCase{.name = "alias_cycle_big_budget",
                  .text = "&a [*a, *a]",
                  .message_part = "alias cycle",
                  .max_nodes = 4'000'000},
        ParseCase{.name = "alias_after_anchor_closed",
                  .text = "a: &x [1]\nb: [*x, *x]\nc: &x [2]\nd: [*x]\n",
                  .ok = true},
        ParseCase{.name = "nesting_past_parser_depth",
                  .text = std::string(20000, '['),
                  .message_part = "nests deeper than"},
        ParseCase{.name = "deep_alias_nesting",
                  .text = deep_alias_chain(100, 110),
                  .ok = true,
                  .max_nodes = 2'000'000},
        // A long document without aliases is as big as its text, never refused for that.
        ParseCase{.name = "flat_past_the_least_budget",
                  .text = flat_sequence(k_max_nodes + 1),
                  .ok = true},
        ParseCase{
            .name = "block_mapping_past_the_least_budget", .text = many_keys(6000), .ok = true},
        // Padding grows the budget with the text, never enough for what aliases expand to.
        ParseCase{.name = "alias_bomb_in_a_long_text",
                  .text = alias_bomb() + "# " + std::string(200'000, 'p') + "\n",
                  .message_part = "nodes"},
        ParseCase{.name = "alias_bomb_among_many_keys",
                  .text = many_keys(6000) + alias_bomb(),
                  .message_part = "nodes"},
        // Nesting is refused on the parser's events, before any tree is built.
        ParseCase{.name = "flow_nesting_at_our_depth",
                  .text = std::string(k_max_depth, '[') + std::string(k_max_depth, ']'),
                  .ok = true},
        ParseCase{.name = "flow_nesting_past_our_depth",
                  .text = std::string(k_max_depth + 1, '{') + std::string(k_max_depth + 1, '}'),
                  .message_part = "nests deeper than 127 levels"},
        ParseCase{.name = "block_nesting_past_our_depth",
                  .text = repeated("- ", k_max_depth + 1) + "x\n",
                  .message_part = "nests deeper than 127 levels"},
        // What the parser must look ahead over before it can hand over a node is bounded,
        // and with it what it holds: a token per byte of `[` once took 240 bytes each.
        ParseCase{.name = "openers_past_the_lookahead",
                  .text = std::string(4'000'000, '['),
                  .message_part = "runs on for more than 256 KiB"},
        ParseCase{.name = "flow_sequence_past_the_lookahead",
                  .text = "[" + repeated("a,", 200'000) + "]\n",
                  .message_part = "runs on for more than 256 KiB"},
        ParseCase{.name = "anchors_on_one_line_past_the_lookahead",
                  .text = repeated("&a ", 100'000) + "x\n",
                  .message_part = "runs on for more than 256 KiB"},
        // What the parser's tree may hold is bounded too, at about 600 bytes a node.
        ParseCase{.name = "nodes_past_the_tree_bound",
                  .text = "k:\n" + repeated("- a\n", k_max_tree_nodes),
                  .message_part = "more than 200000 nodes"},
        ParseCase{.name = "nodes_within_the_tree_bound",
                  .text = "k:\n" + repeated("- a\n", k_max_tree_nodes - 3),
                  .ok = true},
        ParseCase{.name = "long_scalar_within_the_lookahead",
                  .text = "k: " + std::string(200'000, 'v') + "\nl: [" + repeated("a,", 50'000)
                          + "]\n",
                  .ok = true}),
    [](const auto& c) { return c.param.name; });

// A workspace of 2,000 projects is a few hundred KB of plain YAML; every manifest reader
// reads it through the same parser.
TEST(YamlBudget, reads_a_workspace_of_two_thousand_projects) {
    workspace::WorkspaceManifest manifest{.name = "big", .root = "/w"};
    for (int i = 0; i < 2000; ++i)
        manifest.projects.push_back({.path = "group/project-" + std::to_string(i),
                                     .remote = "https://example.com/o/p" + std::to_string(i),
                                     .branch = "main",
                                     .dirty = false});
    const auto text = workspace::render_workspace_yaml(manifest);
    ASSERT_TRUE(text) << text.error().message();
    const auto read = workspace::parse_workspace(*text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, manifest);
}

TEST(YamlScalar, escapes_read_as_utf8) {
    const auto doc = parse("a: \"x\\_y\\Nz\"\n\"k\\_\": 1\n");
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ((*doc)["a"].Scalar(), "x\u00a0y\u0085z");
    EXPECT_EQ((*doc)["k\u00a0"].as<int>(), 1);
    EXPECT_FALSE(is_plain_scalar((*doc)["a"]));
}

TEST(YamlScalar, tells_plain_from_quoted) {
    const auto doc = parse("plain: yes\nsingle: 'yes'\ndouble: \"1\"\ntagged: !!str 1\n");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(is_plain_scalar((*doc)["plain"]));
    EXPECT_FALSE(is_plain_scalar((*doc)["single"]));
    EXPECT_FALSE(is_plain_scalar((*doc)["double"]));
    EXPECT_FALSE(is_plain_scalar((*doc)["tagged"]));
    EXPECT_FALSE(is_plain_scalar((*doc)["missing"]));
}

class YamlEmitString : public testing::TestWithParam<std::string> {};

TEST_P(YamlEmitString, reads_back_as_the_same_string) {
    const std::string& value = GetParam();
    YAML::Emitter out;
    out << YAML::BeginMap << YAML::Key << "k" << YAML::Value;
    emit_string(out, value);
    out << YAML::Key << "list" << YAML::Value << YAML::Flow << YAML::BeginSeq;
    emit_string(out, value);
    out << YAML::EndSeq << YAML::EndMap;
    const auto text = emitted(out);
    ASSERT_TRUE(text);
    const auto doc = parse(*text);
    ASSERT_TRUE(doc) << *text;
    EXPECT_EQ((*doc)["k"].Scalar(), value) << *text;
    EXPECT_EQ((*doc)["list"][0].Scalar(), value) << *text;
    // A string that a reader could type as something else must not come back plain.
    const bool plain = is_plain_scalar((*doc)["k"]);
    if (plain) {
        EXPECT_FALSE(YAML::Node(value).IsNull());
        EXPECT_TRUE(value.find_first_of("0123456789") != 0) << *text;
    }
}

INSTANTIATE_TEST_SUITE_P(Strings,
                         YamlEmitString,
                         testing::Values("plain",
                                         "with space",
                                         "",
                                         "true",
                                         "False",
                                         "yes",
                                         "No",
                                         "on",
                                         "null",
                                         "~",
                                         "NULL",
                                         "1",
                                         "-1",
                                         "1.5",
                                         "0x1F",
                                         "1e3",
                                         ".inf",
                                         "-.Inf",
                                         ".nan",
                                         "1:30",
                                         "2024-01-01",
                                         " lead",
                                         "trail ",
                                         "a: b",
                                         "a #b",
                                         "#c",
                                         "-",
                                         "- x",
                                         "? x",
                                         ":x",
                                         "x:",
                                         "[x]",
                                         "{x}",
                                         "a,b",
                                         "*ref",
                                         "&anchor",
                                         "!tag",
                                         "|",
                                         ">",
                                         "'q'",
                                         "\"dq\"",
                                         "%x",
                                         "@x",
                                         "`x",
                                         "line\nbreak",
                                         "tab\there",
                                         "bell\a",
                                         "caf\xC3\xA9",
                                         "\xE2\x80\xA8",
                                         "nel\xC2\x85x",
                                         "c1\xC2\x86",
                                         "back\\slash",
                                         "<<"),
                         [](const auto& c) {
                             std::string name = "s" + std::to_string(c.index);
                             return name;
                         });

TEST(YamlEmitted, reports_emitter_errors) {
    YAML::Emitter out;
    out << YAML::Anchor("not an anchor") << "x";
    const auto text = emitted(out);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind(), ErrorKind::Yaml);
}

} // namespace
} // namespace zorvel::yaml
