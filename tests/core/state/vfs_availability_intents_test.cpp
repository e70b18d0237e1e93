#include "state_fixture.hpp"

#include <gtest/gtest.h>

namespace zorvel::state {
namespace {

using test::StateTest;

struct PathCase {
    std::string name;
    std::string input;
    std::string expected; // normalized path, or the refusal text
    bool ok = true;
};

class VfsStatePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(VfsStatePath, normalizes_or_refuses) {
    const auto& c = GetParam();
    const auto result = normalize_vfs_state_path(c.input);
    if (c.ok) {
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(*result, c.expected);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), "invalid command: " + c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths,
    VfsStatePath,
    ::testing::Values(
        PathCase{"backslashes", "docs\\guide.md", "docs/guide.md"},
        PathCase{"mixed", "  a\\b//c/./d  ", "a/b/c/d"},
        PathCase{"dot", ".", "."},
        PathCase{"dot_slash_dot", "./.", "."},
        PathCase{"dot_slash", "./", "."},
        PathCase{"inner_colon", "a:b/c", "a:b/c"},
        PathCase{"blank", "   ", "ZorvelFS path must not be empty", false},
        PathCase{"absolute", "/etc", "ZorvelFS path must be relative to the workspace", false},
        PathCase{"absolute_backslash",
                 "\\etc",
                 "ZorvelFS path must be relative to the workspace",
                 false},
        PathCase{"nul",
                 std::string("a\0b", 3),
                 "ZorvelFS path must be relative to the workspace",
                 false},
        PathCase{"parent", "a/../b", "ZorvelFS path must not contain parent traversal", false},
        PathCase{"drive", "a/b:", "ZorvelFS path must not contain drive prefixes", false},
        PathCase{"drive_first", "C:/x/..", "ZorvelFS path must not contain drive prefixes", false}),
    [](const auto& c) { return c.param.name; });

class VfsIntents : public StateTest {
protected:
    std::int64_t events(const std::string& kind) {
        return scalar("SELECT COUNT(*) FROM events WHERE kind = '" + kind + "'");
    }
};

TEST_F(VfsIntents, pin_then_evict_then_clear_keeps_one_row_and_its_first_creation) {
    auto pinned = local().set_vfs_pin_intent("docs\\guide.md", "mcp", std::nullopt, "s1");
    ASSERT_TRUE(pinned.has_value()) << pinned.error().message();
    EXPECT_EQ(pinned->path, "docs/guide.md");
    EXPECT_EQ(pinned->intent, "pinned");
    EXPECT_EQ(pinned->session, "s1");
    EXPECT_FALSE(pinned->cleared_at.has_value());
    exec("UPDATE vfs_availability_intents SET created_at = 5, updated_at = 5");

    auto evictable =
        local().set_vfs_evict_intent("docs/guide.md", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(evictable.has_value());
    EXPECT_EQ(evictable->intent, "evictable");
    EXPECT_EQ(evictable->created_at, 5);
    EXPECT_GT(evictable->updated_at, 5);
    EXPECT_EQ(evictable->requested_by, std::nullopt);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vfs_availability_intents"), 1);
    EXPECT_EQ(events("vfs_path_pinned"), 1);
    EXPECT_EQ(events("vfs_path_marked_evictable"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM events WHERE subject = 'docs/guide.md'"), 2);

    EXPECT_EQ(local().clear_vfs_availability_intent("docs/guide.md").value_or(false), true);
    exec("UPDATE vfs_availability_intents SET cleared_at = 7");
    EXPECT_EQ(local().clear_vfs_availability_intent("docs/guide.md").value_or(true), false);
    EXPECT_EQ(scalar("SELECT cleared_at FROM vfs_availability_intents"), 7);
    EXPECT_EQ(events("vfs_availability_intent_cleared"), 1);

    EXPECT_FALSE(local().vfs_availability_intent_for_path("docs/guide.md", false)->has_value());
    EXPECT_TRUE(local().vfs_availability_intent_for_path("docs/guide.md", true)->has_value());
    EXPECT_TRUE(local().list_vfs_availability_intents(false)->empty());
    EXPECT_EQ(local().list_vfs_availability_intents(true)->size(), 1U);

    // Setting again revives the cleared row with its old creation time.
    auto again =
        local().set_vfs_pin_intent("docs/guide.md", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->cleared_at.has_value());
    EXPECT_EQ(again->created_at, 5);
}

TEST_F(VfsIntents, refusals_write_nothing) {
    exec("INSERT INTO devices(id, name, tags_json, created_at, last_seen_at, revoked_at) "
         "VALUES('dev-old', 'old', '[]', 1, 1, 2)");
    auto capital = local().set_vfs_availability_intent(
        "a", "Pinned", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(capital.has_value());
    EXPECT_EQ(capital.error().message(),
              "invalid command: ZorvelFS availability intent must be pinned or evictable");
    auto revoked = local().set_vfs_pin_intent("a", std::nullopt, "dev-old", std::nullopt);
    ASSERT_FALSE(revoked.has_value());
    EXPECT_EQ(revoked.error().message(), "invalid command: device `dev-old` is revoked");
    EXPECT_FALSE(local().set_vfs_pin_intent("a", "  ", std::nullopt, std::nullopt).has_value());
    EXPECT_FALSE(
        local().set_vfs_pin_intent("../a", std::nullopt, std::nullopt, std::nullopt).has_value());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vfs_availability_intents"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM events WHERE kind LIKE 'vfs_%'"), 0);
    // A device without a row counts as not revoked.
    EXPECT_TRUE(local().set_vfs_pin_intent("a", std::nullopt, "dev-new", std::nullopt).has_value());
    // A lookup of a path that fails normalization is that error, not absent.
    EXPECT_FALSE(local().vfs_availability_intent_for_path("/abs", true).has_value());
}

TEST_F(VfsIntents, list_orders_newest_update_first_then_path) {
    for (const auto* path : {"b", "a", "c"})
        ASSERT_TRUE(
            local().set_vfs_pin_intent(path, std::nullopt, std::nullopt, std::nullopt).has_value());
    exec("UPDATE vfs_availability_intents SET updated_at = 10; "
         "UPDATE vfs_availability_intents SET updated_at = 20 WHERE path = 'c'");
    const auto list = local().list_vfs_availability_intents(false);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 3U);
    EXPECT_EQ((*list)[0].path, "c");
    EXPECT_EQ((*list)[1].path, "a");
    EXPECT_EQ((*list)[2].path, "b");
}

} // namespace
} // namespace zorvel::state
