/*
 * Checks that several ways of reading placeholder manifests agree. A quick reader takes a limited
 * set of YAML forms and declines the rest, and a table of texts holds its answers against the full
 * parser. Further tests compare a provider's results with that parser's verdict, compare the built
 * index with a plain map made from the same manifests, and follow the shared index through
 * rewrites, a broken manifest and removal. That index is kept between calls, so tests that need a
 * fresh read clear it first. The last test runs large inputs against the full reader's size bound.
 */
#include "vfs/manifest_reader_detail.hpp"

#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/manifest_index.hpp>
#include <zorvel/vfs/provider.hpp>
#include <zorvel/vfs/placeholder_manifest_writer.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

namespace zorvel::vfs {
namespace {

namespace fs = std::filesystem;

// The quick road's answer, or absent where it declines.
std::optional<CloudSnapshotPlaceholderManifest> quick_snapshot(std::string_view text) {
    CloudSnapshotPlaceholderManifest out;
    // Entries are gathered outside the manifest and moved in only on success. A reader that
    // declines halfway has already called back for earlier entries, and those are dropped with
    // this vector.
    std::vector<CloudSnapshotPlaceholderEntry> entries;
    // The callback receives views, so owned_entry turns each one into an entry that owns its data
    // before the reader goes on.
    if (!detail::quick_read_snapshot_manifest(text, out, [&](const SnapshotEntryView& e) {
            entries.push_back(detail::owned_entry(e));
        }))
        return std::nullopt;
    out.entries = std::move(entries);
    return out;
}

// The same, with the text handed over a few bytes at a time, as a large file is read: every
// line break, UTF-8 sequence and CRLF may fall across two pieces.
std::optional<CloudSnapshotPlaceholderManifest> quick_snapshot_in_pieces(std::string_view text) {
    std::size_t given = 0;
    // The source hands over at most five bytes a call, fewer if the reader has less room, and
    // returns 0 once the text is used up. The 21 bytes of a manifest with one entry, path a,
    // arrive as 5, 5, 5, 5 and 1: the word entries is cut after entri, and the last piece is the
    // line break alone.
    detail::ManifestInput input([&](char* out, std::size_t room) -> Result<std::size_t> {
        const std::size_t n = std::min({room, text.size() - given, std::size_t{5}});
        std::memcpy(out, text.data() + given, n);
        given += n;
        return n;
    });
    // From here on the steps are those of quick_snapshot, so that a difference between the two
    // results can come only from how the text was delivered.
    CloudSnapshotPlaceholderManifest out;
    std::vector<CloudSnapshotPlaceholderEntry> entries;
    if (!detail::quick_read_snapshot_manifest(input, out, [&](const SnapshotEntryView& e) {
            entries.push_back(detail::owned_entry(e));
        }))
        return std::nullopt;
    out.entries = std::move(entries);
    return out;
}

// The object manifest counterpart of quick_snapshot. Its entries go into the manifests field, and
// absent again means that the reader declined.
std::optional<CloudObjectPlaceholderManifest> quick_objects(std::string_view text) {
    CloudObjectPlaceholderManifest out;
    std::vector<CloudObjectPlaceholderEntry> entries;
    if (!detail::quick_read_object_manifest(text, out, [&](const ObjectEntryView& e) {
            entries.push_back(detail::owned_entry(e));
        }))
        return std::nullopt;
    out.manifests = std::move(entries);
    return out;
}

enum class Road { quick, full }; // which reader must answer

// A case marked Road::full asserts only that the quick reader declines. The full parser is not run
// for it, so its text may be one that parser reads or one it refuses.
struct TextCase {
    std::string name;
    bool objects = false;
    std::string text;
    Road road = Road::quick;
};

// Where the quick road answers it gives exactly the full reader's result; where it must
// answer (the writers' plain form) it does.
class QuickReader : public testing::TestWithParam<TextCase> {};

TEST_P(QuickReader, answers_as_the_full_reader_or_declines) {
    const auto& c = GetParam();
    if (c.objects) {
        const auto quick = quick_objects(c.text);
        // The choice of road is checked in both directions: a decline where an answer is required
        // fails, and so does an answer where a decline is required.
        EXPECT_EQ(quick.has_value(), c.road == Road::quick);
        if (quick) {
            const auto full = parse_cloud_object_placeholder_manifest(c.text);
            // The full parser must succeed wherever the quick reader answered, so a text that the
            // parser refuses can never be accepted on the quick road.
            ASSERT_TRUE(full) << full.error().message();
            EXPECT_EQ(*quick, *full);
        }
    } else {
        const auto quick = quick_snapshot(c.text);
        EXPECT_EQ(quick.has_value(), c.road == Road::quick);
        // Two absent results also compare equal, so this covers declines too: where the pieces
        // break may change neither the answer nor the decision to give one.
        EXPECT_EQ(quick_snapshot_in_pieces(c.text), quick);
        if (quick) {
            const auto full = parse_cloud_snapshot_placeholder_manifest(c.text);
            ASSERT_TRUE(full) << full.error().message();
            EXPECT_EQ(*quick, *full);
        }
    }
}

// The snapshot id is the word null as text, which must come back as a string and not as a missing
// value. The object count stays 3 whatever the list holds, even for the empty list, so the readers
// have to report the stated count and not one of their own.
std::string rendered(std::vector<CloudSnapshotPlaceholderEntry> entries) {
    CloudSnapshotPlaceholderManifest m{.schema_version = 2,
                                       .workspace_id = "ws 1",
                                       .snapshot_id = "null",
                                       .object_count = 3,
                                       .entries = std::move(entries)};
    auto text = render_cloud_snapshot_placeholder_manifest(m);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed render is
    // recorded here and an empty text is returned.
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

// Sixty-four upper-case hex digits: the right length for a digest, and letters whose case both
// readers must treat alike.
const std::string k_sha = std::string(64, 'A');

// The items must bring their own indentation and final line break. The count stays 1 even when a
// case passes two items, and both readers still have to take such a document.
std::string object_doc(std::string_view items) {
    std::string out = "schema_version: 1\nworkspace_id: w\nmanifest_count: 1\nmanifests:\n";
    out += items;
    out += "file_contents_materialized: false\nsecret_values_materialized: false\n";
    return out;
}

// The indent goes before every line, which keeps the keys two columns right of the dash at any
// list depth. The values mix forms on purpose: a doubled single quote that stands for one, so the
// key is k's, a double-quoted escape that decodes to an accented e, a null and a negative number.
std::string object_item(std::string_view indent, std::string_view path, std::string_view tail) {
    const std::string i(indent);
    return i + "- path: " + std::string(path) + "\n" + i + "  provider: s3\n" + i + "  bucket: b\n"
           + i + "  object_key: 'k''s'\n" + i + "  sha256: " + k_sha + "\n" + i + "  size: 10\n" + i
           + "  source_snapshot_id: null\n" + i + "  updated_by_device: \"dev\\u00e9\"\n" + i
           + "  updated_at: -17\n" + std::string(tail);
}

// The cases walk along the edge of what the quick reader takes. Comments, CRLF line ends, a
// leading byte order mark and one-line flow lists are answered; anchors, tab indentation, sizes
// such as 007 or 0x10, raw control characters and a second document are declined. Neighbouring
// cases differ by little: a hash inside a#b belongs to the value, while one that directly follows
// a closing bracket causes a decline. The negative zero case builds the same item twice, once to
// edit and once to find where -17 starts.
INSTANTIATE_TEST_SUITE_P(
    Table,
    QuickReader,
    testing::Values(
        TextCase{"written_plain_paths",
                 false,
                 rendered({{.path = "a/b.txt", .size = 1, .sha256 = k_sha},
                           {.path = "My Docs/x y.md", .size = std::nullopt},
                           {.path = "caf\xc3\xa9/\xe6\x97\xa5.txt", .size = 0}})},
        TextCase{"written_words_yaml_would_read_otherwise",
                 false,
                 rendered({{.path = "null"},
                           {.path = "~"},
                           {.path = ""},
                           {.path = "123"},
                           {.path = "true"},
                           {.path = "-x"},
                           {.path = "a: b"},
                           {.path = "#tag"},
                           {.path = "q\"uote\\back"},
                           {.path = "'single'"},
                           {.path = "[x]"},
                           {.path = "&a *b !c"}})},
        TextCase{"written_empty_list", false, rendered({})},
        TextCase{"written_control_characters_go_to_the_full_reader",
                 false,
                 rendered({{.path = "a\tb"}, {.path = std::string("c\0d", 3)}}),
                 Road::full},
        TextCase{"flow_items", false, "entries:\n  - {path: a}\n  - {path: b c, size: 3}\n"},
        TextCase{"flow_sequence_one_line",
                 false,
                 "entries: [{path: a/b.txt, size: 1, sha256: " + std::string(64, 'e')
                     + "}, {path: 'q''s', size: null}, {path: \"\\u00e9\", sha256: ~}]\n"
                     + "object_count: 2\n"},
        TextCase{"flow_sequence_over_lines",
                 false,
                 "entries: [\n  {path: a,\n   size: 2},\n  {path: -x, size: 0}\n  ]\n"},
        TextCase{"flow_objects",
                 true,
                 "schema_version: 1\nworkspace_id: w\nmanifest_count: 1\nmanifests: [{path: a, "
                 "provider: s3, bucket: b, object_key: k, sha256: x, size: 1, updated_by_device: "
                 "d, updated_at: -2}]\nfile_contents_materialized: false\n"
                 "secret_values_materialized: false\n"},
        TextCase{"flow_close_at_column_zero", false, "entries: [\n  {path: a}\n]\n", Road::full},
        TextCase{"flow_trailing_comma", false, "entries: [{path: a},]\n", Road::full},
        TextCase{"flow_empty_value", false, "entries: [{path: , size: 1}]\n", Road::full},
        TextCase{"flow_comment", false, "entries: [{path: a}] # c\n"},
        TextCase{"flow_plain_with_comma", false, "entries: [{path: a,b}]\n", Road::full},
        TextCase{"flow_item_with_lines_below",
                 false,
                 "entries:\n  - {path: a}\n    size: 1\n",
                 Road::full},
        TextCase{"comment", false, "entries:\n  - path: a # note\n"},
        TextCase{"comment_line", false, "# c\nentries:\n  - path: a\n"},
        TextCase{"blank_line", false, "entries:\n\n  - path: a\n"},
        TextCase{"crlf", false, "entries:\r\n  - path: a\r\n"},
        TextCase{"tab_indent", false, "entries:\n\t- path: a\n", Road::full},
        TextCase{"anchor_and_alias", false, "entries:\n  - path: &p a\n  - path: *p\n", Road::full},
        TextCase{"leading_zero_size", false, "entries:\n  - path: a\n    size: 007\n", Road::full},
        TextCase{"hex_size", false, "entries:\n  - path: a\n    size: 0x10\n", Road::full},
        TextCase{"unknown_key", false, "entries:\n  - path: a\n    mode: 1\n"},
        TextCase{
            "deeper_continuation", false, "entries:\n  - path: a\n      size: 1\n", Road::full},
        TextCase{"document_marker", false, "---\nentries:\n"},
        TextCase{"document_marker_with_comment", false, "--- # c\nentries:\n  - path: a\n"},
        TextCase{"comments_everywhere",
                 false,
                 "# header\n\nentries: # list\n  # first\n  - path: a # one\n    # between\n"
                 "    size: 1\t# tab\n# top\n  - path: b\n# end\n"},
        TextCase{"hash_inside_a_value", false, "entries:\n  - path: a#b\n    sha256: 'x # y'\n"},
        TextCase{"crlf_with_comments", false, "# c\r\nentries:\r\n  - path: a # n\r\n\r\n"},
        TextCase{"byte_order_mark", false, "\xEF\xBB\xBF" "entries:\n  - path: a\n"},
        TextCase{"tab_before_comment", false, "entries:\t# c\n  - path: a\t\n"},
        TextCase{"no_space_after_colon", false, "entries:[]\n", Road::full},
        TextCase{"no_space_after_item_key", false, "entries:\n  - path:a\n", Road::full},
        TextCase{"no_space_after_last_key", false, "entries:\n  - path: a\n    size:1\n", Road::full},
        TextCase{"comment_without_space", false, "entries: []#c\n", Road::full},
        TextCase{"second_document", false, "entries:\n---\nentries:\n", Road::full},
        TextCase{"document_end", false, "entries:\n...\n", Road::full},
        TextCase{"byte_order_mark_later", false, "entries:\n  - path: a\xEF\xBB\xBF" "\n", Road::full},
        TextCase{"lone_cr", false, "entries:\r  - path: a\n", Road::full},
        TextCase{"tab_on_a_blank_line", false, "entries:\n  - path: a\n \t\n", Road::full},
        TextCase{"question_mark_in_a_flow_value", false, "entries: [{path: a?b}]\n", Road::full},
        TextCase{"nested_value", false, "workspace_id:\n  deep: 1\n", Road::full},
        TextCase{"escapes_decoded",
                 false,
                 "entries:\n  - path: \"\\x41\\u00e9\\U0001F600\\/\\\\\\\"\"\n    sha256: ''\n"},
        TextCase{"escape_of_a_control_character",
                 false,
                 "entries:\n  - path: \"a\\u0000b\"\n",
                 Road::full},
        TextCase{"escape_of_a_line_break", false, "entries:\n  - path: \"a\\nb\"\n", Road::full},
        TextCase{"next_line_separator_raw", false, "entries:\n  - path: a\xc2\x85z\n", Road::full},
        TextCase{"delete_deep_in_a_long_line",
                 false,
                 "entries:\n  - path: abcdefghijklmnopq\x7fxyz\n",
                 Road::full},
        TextCase{"control_deep_in_a_long_line",
                 false,
                 "entries:\n  - path: abcdefghijklmnopqrstu\x1fz\n",
                 Road::full},
        TextCase{"null_forms", false, "entries:\n  - path: a\n    size: ~\n    sha256: NULL\n"},
        TextCase{"top_level_list_at_column_zero",
                 false,
                 "entries:\n- path: a\n  size: 2\n- path: b\nobject_count: 1\n"},
        TextCase{"objects_column_zero_list", true, object_doc(object_item("", "a/b", ""))},
        TextCase{"objects_indented_list",
                 true,
                 object_doc(object_item("  ", "a", "") + object_item("  ", "\"x y\"", ""))},
        TextCase{"objects_empty_list_flow",
                 true,
                 "schema_version: 1\nworkspace_id: w\nmanifest_count: 0\nmanifests: []\n"
                 "file_contents_materialized: false\nsecret_values_materialized: false\n"},
        TextCase{"objects_missing_list",
                 true,
                 "schema_version: 1\nworkspace_id: w\nmanifest_count: 0\n"
                 "file_contents_materialized: false\nsecret_values_materialized: false\n",
                 Road::full},
        TextCase{"objects_entry_missing_size",
                 true,
                 object_doc("- path: a\n  provider: s3\n  bucket: b\n  object_key: k\n  sha256: "
                            "x\n  updated_by_device: d\n  updated_at: 1\n"),
                 Road::full},
        TextCase{"objects_negative_zero_time",
                 true,
                 object_doc(object_item("", "a", "")
                                .replace(object_item("", "a", "").find("-17"), 3, "-0")),
                 Road::full},
        TextCase{"objects_bool_word_other_spelling",
                 true,
                 "schema_version: 1\nworkspace_id: w\nmanifest_count: 0\nmanifests:\n"
                 "file_contents_materialized: False\nsecret_values_materialized: false\n",
                 Road::full}),
    [](const auto& param_info) { return param_info.param.name; });

// `stat_path` and `list_path` give the full reader's verdict on a manifest whatever road it
// takes: its entries where it reads one, its very error where it refuses one.
struct VerdictCase {
    // Used as the test name's suffix, so it must be unique within the table and hold only letters,
    // digits and underscores.
    std::string name;
    std::string text;
};

class ManifestVerdict : public testing::TestWithParam<VerdictCase> {};

// The same text goes to the full parser in memory and to the provider through a file. Where the
// parser refuses it, stat and list must both fail with the identical message, so a caller cannot
// tell which road was taken.
TEST_P(ManifestVerdict, stat_and_list_follow_the_full_reader) {
    zorvel::test::TempWorkspace ws;
    ws.write(".zorvel/cloud-snapshot.yaml", GetParam().text);
    // Clears indexes kept from earlier reads, so the answers below come from the text just
    // written.
    forget_placeholder_indexes();
    const auto full = parse_cloud_snapshot_placeholder_manifest(GetParam().text);
    const RealDirectoryProvider provider(ws.root());
    const auto stat = provider.stat("a");
    const auto listed = provider.list(".");
    if (!full) {
        ASSERT_FALSE(stat);
        ASSERT_FALSE(listed);
        EXPECT_EQ(stat.error().message(), full.error().message());
        EXPECT_EQ(listed.error().message(), full.error().message());
        return;
    }
    ASSERT_TRUE(stat) << stat.error().message();
    ASSERT_TRUE(listed) << listed.error().message();
    // The entries' paths are used as they stand, which works because the cases name only top-level
    // files: a listing of the root would show the folder of a nested path instead. Sets make order
    // and repeats irrelevant.
    std::set<std::string> expected;
    for (const auto& e : full->entries)
        expected.insert(e.path);
    std::set<std::string> shown;
    // The manifest itself lies under .zorvel in the real directory, so the listing may show that
    // folder beside the placeholders.
    for (const auto& e : *listed)
        if (!e.path.starts_with(".zorvel"))
            shown.insert(e.path);
    EXPECT_EQ(shown, expected);
    // A path that neither the disk nor the manifest knows is no error: stat succeeds and holds
    // nothing.
    EXPECT_EQ(stat->has_value(), expected.contains("a"));
}

// Forms that the quick reader answers, such as comments and CRLF, stand beside forms it declines,
// such as a tab indent or a missing space after a colon. A wrong fallback therefore shows up as a
// different entry set or message.
INSTANTIATE_TEST_SUITE_P(
    Forms,
    ManifestVerdict,
    testing::Values(
        VerdictCase{"comment_at_the_top", "# header\nentries:\n  - path: a\n  - path: b\n"},
        VerdictCase{"comment_between_entries", "entries:\n  - path: a\n# x\n  - path: b\n"},
        VerdictCase{"trailing_comments", "entries: # e\n  - path: a # a\n    size: 1 # s\n"},
        VerdictCase{"no_space_after_colon", "entries:[]\n"},
        VerdictCase{"no_space_after_item_key", "entries:\n  - path:a\n"},
        VerdictCase{"no_space_after_last_key", "entries:\n  - path: a\n    size:1\n"},
        VerdictCase{"document_marker", "--- # m\nentries:\n  - path: a\n"},
        VerdictCase{"tab_indent", "entries:\n\t- path: a\n"},
        VerdictCase{"crlf", "entries:\r\n  - path: a\r\n  - path: b\r\n"},
        VerdictCase{"byte_order_mark", "\xEF\xBB\xBF" "# c\nentries:\n  - path: a\n"}),
    [](const auto& param_info) { return param_info.param.name; });

// The plan map as it was built before the index: the reference every query must equal.
VfsHydrationPlanMap reference_plans(const std::optional<CloudSnapshotPlaceholderManifest>& s,
                                    const std::optional<CloudObjectPlaceholderManifest>& o) {
    // Both loops use insert_or_assign under the normalised path, so a later entry replaces an
    // earlier one completely and keeps none of its fields. An entry whose path does not normalise
    // yields no plan.
    VfsHydrationPlanMap plans;
    if (s)
        for (const auto& e : s->entries)
            if (auto path = normalize_placeholder_path(e.path))
                plans.insert_or_assign(
                    *path,
                    VfsHydrationPlan{.path = *path,
                                     .source = "cloud_snapshot",
                                     .provider = "object_store",
                                     .size = e.size,
                                     .sha256 = normalize_placeholder_sha256(e.sha256)});
    // This loop has to come second: for a path named in both manifests the object entry must win,
    // since it carries the bucket and key.
    if (o)
        for (const auto& e : o->manifests)
            if (auto path = normalize_placeholder_path(e.path))
                plans.insert_or_assign(
                    *path,
                    VfsHydrationPlan{.path = *path,
                                     .source = "cloud_object_manifest",
                                     .provider = normalize_object_placeholder_provider(e.provider),
                                     .size = e.size,
                                     .sha256 = normalize_placeholder_sha256(e.sha256),
                                     .bucket = e.bucket,
                                     .object_key = e.object_key});
    return plans;
}

// The same manifests alone, and among enough generated entries, out of order and some
// repeated, that building the index takes its threaded steps.
struct IndexCase {
    // The filler count selects the variant: 0 leaves only the handwritten entries.
    std::string name;
    std::size_t filler = 0;
};

class PlaceholderIndexPlans : public ::testing::TestWithParam<IndexCase> {};

TEST_P(PlaceholderIndexPlans, holds_the_plans_the_manifests_give) {
    // The path a/x appears twice, so its plan must have size 3 and no digest, with nothing left of
    // the first entry. Two digests are malformed in different ways: short has the wrong length,
    // while 63 letters a and a g have the right length but one character that is not hex. The path
    // shared also occurs in the object manifest, where size 9 replaces size 4.
    CloudSnapshotPlaceholderManifest snapshot{
        .entries = {{.path = "b\\c.txt", .size = 1, .sha256 = k_sha},
                    {.path = "a/x", .size = 2, .sha256 = "short"},
                    {.path = "a/x", .size = 3},
                    {.path = "/abs"},
                    {.path = "up/../x"},
                    {.path = "./dot"},
                    {.path = "shared", .size = 4},
                    // Paths alike far past their shared start, prefixes of one another,
                    // and bytes above ASCII: ordered byte-wise all the same.
                    {.path = "a/x/y"},
                    {.path = "a/x0"},
                    {.path = "deep/common/part/file-00000000000000000002", .size = 5},
                    {.path = "deep/common/part/file-00000000000000000001"},
                    {.path = "deep/common/part/file-0000000000000000000", .size = 6},
                    {.path = "deep/common/part/file-00000000000000000001", .size = 7},
                    {.path = "\xc3\xa9t\xc3\xa9", .sha256 = std::string(63, 'a') + "g"},
                    {.path = "~tilde"},
                    // No control character makes a plan, C1 as C0.
                    {.path = "c0\tx"},
                    {.path = "c1\xc2\x86x"}}};
    // A provider name with a space puts the provider normalisation to use. The entry z has an
    // empty bucket and key, which must reach the plan just as they are given.
    CloudObjectPlaceholderManifest objects{
        .manifests = {{.path = "shared",
                       .provider = "bad provider",
                       .bucket = "bk",
                       .object_key = "key/1",
                       .sha256 = std::string(64, 'f'),
                       .size = 9},
                      {.path = "z", .provider = "r2", .bucket = "", .object_key = "", .size = 0}}};
    const std::size_t filler = GetParam().filler;
    // With a filler of 0 the body never runs, so the remainder by filler is never taken with a
    // zero divisor.
    for (std::size_t i = 0; i < filler; ++i) {
        // A stride prime to the count visits every number once, out of order. Every
        // thirteenth path comes twice, the later entry standing; every tenth number also
        // names an object entry, which replaces the snapshot's entry of its path.
        const std::size_t n = (i * 7919) % filler;
        // For i = 1 and a filler of 70001, n is 7919, which leaves 1 when divided by 37, so the
        // path is bulk/d1/f7919. The files thus spread over 37 folders.
        const std::string path = "bulk/d" + std::to_string(n % 37) + "/f" + std::to_string(n);
        // The size repeats the number and the duplicate adds 5, so a plan's size tells which of
        // two entries for one path was kept.
        snapshot.entries.push_back({.path = path, .size = n});
        if (i % 13 == 0)
            snapshot.entries.push_back({.path = path, .size = n + 5});
        // The folder is taken from n but the file number from n / 2. At i = 0 this gives
        // bulk/d0/f0, which the snapshot holds as well, so the object entry takes over. At i = 10,
        // n is 9189 and the path is bulk/d13/f4594; the snapshot has f4594 under d6, so this entry
        // adds a new path.
        if (i % 10 == 0)
            objects.manifests.push_back({.path = "bulk/d" + std::to_string(n % 37) + "/f"
                                                 + std::to_string(n / 2),
                                         .provider = "r2",
                                         .bucket = "bk",
                                         .object_key = "k" + std::to_string(n),
                                         .sha256 = std::string(64, 'e'),
                                         .size = n + 1});
    }
    // Index and reference are built from the same two manifests, so a difference between them lies
    // in how the index sorts, merges or normalises.
    const auto index = PlaceholderIndex::from_manifests(snapshot, objects);
    const auto expected = reference_plans(snapshot, objects);
    // This has to be fatal: the loop below uses positions up to expected.size() - 1, which must
    // exist in the index.
    ASSERT_EQ(index.size(), expected.size());
    std::size_t i = 0;
    // The position counter follows the map's iteration order, so the index must keep that same
    // order. Each path is checked both ways, from position to path and plan and from path back to
    // position.
    for (const auto& [path, plan] : expected) {
        EXPECT_EQ(index.path_at(i), path);
        EXPECT_EQ(index.plan_at(i), plan);
        EXPECT_EQ(index.find(path), std::optional<std::size_t>(i));
        ++i;
    }
    // The name a is only a folder above a/x and not an entry, so it must not be found.
    EXPECT_FALSE(index.contains("a"));
    // The three are a/x, a/x/y and a/x0. The repeated a/x counts once, and the filler lies under
    // bulk/, so the number is the same in both variants.
    EXPECT_EQ(index.count_with_prefix("a/"), 3U);
    std::set<std::string> paths;
    for (const auto& [path, plan] : expected)
        paths.insert(path);
    // The folder count is held against one worked out from the complete path set, which also
    // covers folders shared by many files.
    EXPECT_EQ(index.skeleton_dir_count(), skeleton_dirs_for_placeholders(paths).size());
}

INSTANTIATE_TEST_SUITE_P(PlaceholderIndex,
                         PlaceholderIndexPlans,
                         ::testing::Values(IndexCase{.name = "alone"},
                                           IndexCase{.name = "among_many", .filler = 70001}),
                         [](const auto& param_info) { return param_info.param.name; });

// Rewrites `path` keeping its inode, then puts its old times back.
void rewrite_keeping_times(const fs::path& path, std::string_view text) {
    struct stat old {};

    // The times must be read before the file is opened for writing, since truncating it already
    // changes them. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(::stat(path.c_str(), &old), 0);
    {
        // Truncating and writing in place keeps the inode, which a replacement by rename would
        // not. The inner block closes the stream, and so flushes it, before the times are put
        // back; a later flush would set a new modification time.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // utimensat expects the access time first and the modification time second.
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PlaceholderIndexCache, is_shared_until_a_manifest_changes) {
    zorvel::test::TempWorkspace ws;
    const auto manifest = cloud_snapshot_placeholder_manifest_path(ws.root());
    ws.write(".zorvel/cloud-snapshot.yaml", "entries:\n  - path: a1\n");
    const auto first = placeholder_index(ws.root());
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ((*first)->size(), 1U);
    const auto again = placeholder_index(ws.root());
    ASSERT_TRUE(again);
    // Equal pointers show that the second call returned the very same index and did not build an
    // equal one.
    EXPECT_EQ(again->get(), first->get());

    // The same size, the old times: only the digest tells, and it is asked while racy.
    rewrite_keeping_times(manifest, "entries:\n  - path: b2\n");
    const auto rewritten = placeholder_index(ws.root());
    ASSERT_TRUE(rewritten);
    ASSERT_EQ((*rewritten)->size(), 1U);
    EXPECT_EQ((*rewritten)->path_at(0), "b2");

    // The flow list is never closed. One unreadable manifest fails the whole index, although the
    // snapshot manifest beside it still parses.
    ws.write(".zorvel/cloud-objects.yaml", "manifests: [\n");
    const auto broken = placeholder_index(ws.root());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ErrorKind::Yaml);
    // With both files gone the call succeeds and gives an empty index, so a missing manifest is
    // not an error. It also shows that the earlier failure does not stick once its cause is
    // removed.
    fs::remove(cloud_object_placeholder_manifest_path(ws.root()));
    fs::remove(manifest);
    const auto gone = placeholder_index(ws.root());
    ASSERT_TRUE(gone);
    EXPECT_TRUE((*gone)->empty());
}

// Memory follows the entries, not the form: a flow-form manifest on one line and a block
// form with comments, both past the full reader's bound, read on the quick road; a form
// only the full reader takes is refused past it.
TEST(PlaceholderManifestForms, flow_reads_like_block_and_other_forms_are_bounded) {
    zorvel::test::TempWorkspace ws;
    constexpr int k_entries = 120000;
    std::string flow = "entries: [";
    std::string commented = "# written by hand\nentries:\n";
    // A single anchor on the first entry is enough to make the quick reader decline the whole
    // text, although the 120000 entries after it are plain.
    std::string anchored = "entries:\n  - path: &first d/f0\n";
    for (int i = 0; i < k_entries; ++i) {
        // The separator goes before every item but the first, because a comma left before the
        // closing bracket would make the quick reader decline.
        flow += (i == 0 ? "{path: d/f" : ", {path: d/f") + std::to_string(i) + ", size: 1}";
        commented += "  - path: d/f" + std::to_string(i) + " # one\n";
        // Adds 120 whole-line comments, so both comments after a value and comments between
        // entries occur at this size.
        if (i % 1000 == 0)
            commented += "# a thousand more\n";
        anchored += "  - path: d/g" + std::to_string(i) + "\n";
    }
    flow += "]\n";
    for (const auto* text : {&flow, &commented}) {
        ws.write(".zorvel/cloud-snapshot.yaml", *text);
        // Both texts are written to the same path, so the index kept from the first is dropped
        // before the second is read.
        forget_placeholder_indexes();
        const auto index = placeholder_index(ws.root());
        ASSERT_TRUE(index) << index.error().message();
        EXPECT_EQ((*index)->size(), static_cast<std::size_t>(k_entries));
        // The loader returns the entries themselves and not an index, so the same large text has
        // to pass through this second entry point as well. The inner value is tested too, because
        // a load can succeed and still hold no manifest.
        const auto loaded = load_cloud_snapshot_placeholder_manifest(ws.root());
        ASSERT_TRUE(loaded && *loaded) << loaded.error().message();
        EXPECT_EQ((*loaded)->entries.size(), static_cast<std::size_t>(k_entries));
    }

    ws.write(".zorvel/cloud-snapshot.yaml", anchored);
    forget_placeholder_indexes();
    const auto not_indexed = placeholder_index(ws.root());
    ASSERT_FALSE(not_indexed);
    EXPECT_EQ(not_indexed.error().kind(), ErrorKind::Yaml);
    // The loader must refuse the text just as the index did, so that neither entry point gets
    // round the bound.
    const auto refused = load_cloud_snapshot_placeholder_manifest(ws.root());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Yaml);
    // Only a part of the message is compared, which leaves the rest of its wording free to change.
    EXPECT_NE(refused.error().message().find("not in the plain block or flow form"),
              std::string::npos)
        << refused.error().message();
    // Leaves no index of this workspace behind for tests that run later in the same process.
    forget_placeholder_indexes();
}

} // namespace
} // namespace zorvel::vfs
