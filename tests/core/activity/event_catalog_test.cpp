/*
 * Checks the category catalog and the functions that turn caller-supplied filter strings into
 * event kinds. The counts and the category order are written out here, so they change together
 * with the catalog. Lookups by kind or by category name match exactly, while expand_event_filters
 * trims, folds case and splits at commas before it looks a category up. Its result joins the kinds
 * given directly with those of the categories, sorted and without repeats, or is an error that
 * names one unknown category.
 */
#include <zorvel/activity/event_catalog.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvel::activity {
namespace {

using Strings = std::vector<std::string>;

TEST(EventCatalog, CountsEveryCategoryInCatalogOrder) {
    auto catalog = event_filter_category_catalog();
    EXPECT_EQ(catalog["category_count"], 12);
    // The twelve counts below add up to 105, more than 82, because a kind may sit in several
    // categories: cloud_vault_pull_denied is counted under both agent and env. A new kind
    // therefore changes this total once and the count of each category that holds it.
    EXPECT_EQ(catalog["event_kind_count"], 82);
    EXPECT_EQ(catalog["event_kinds"].size(), 82U);
    const std::vector<std::pair<std::string, std::size_t>> expected = {{"agent", 10},
                                                                       {"device", 2},
                                                                       {"env", 19},
                                                                       {"git", 7},
                                                                       {"policy", 2},
                                                                       {"rules", 1},
                                                                       {"setup", 4},
                                                                       {"sync", 23},
                                                                       {"upload", 15},
                                                                       {"vfs", 15},
                                                                       {"workspace", 4},
                                                                       {"worktree", 3}};
    // Stops on a size mismatch, since the loop indexes both lists up to the expected size.
    ASSERT_EQ(catalog["categories"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& category = catalog["categories"][i];
        EXPECT_EQ(category["name"], expected[i].first);
        EXPECT_EQ(category["kind_count"], expected[i].second);
        EXPECT_EQ(category["kinds"].size(), expected[i].second);
    }
    // Every kind of every category is one of the catalog's kinds.
    for (const auto& category : event_categories())
        for (auto kind : category.kinds)
            EXPECT_NE(std::ranges::find(event_kinds(), kind), event_kinds().end()) << kind;
}

struct KindCase {
    std::string name;
    std::string kind;
    std::vector<std::string_view> categories;
};

class CategoriesForKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(CategoriesForKind, WalksCatalogOrder) {
    // Vector equality also checks order, so the result must follow the catalog's category order. A
    // kind that no category holds gives an empty list, not an error.
    EXPECT_EQ(event_filter_categories_for_kind(GetParam().kind), GetParam().categories);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    CategoriesForKind,
    ::testing::Values(KindCase{"pull_denied", "cloud_vault_pull_denied", {"agent", "env"}},
                      KindCase{"upload", "upload_session_created", {"sync", "upload"}},
                      KindCase{"rules", "rules_local_env_repair_requested", {"rules"}},
                      KindCase{"outside", "snapshot_created", {}},
                      KindCase{"case_sensitive", "Project_Hydrated", {}}),
    [](const auto& c) { return c.param.name; });

TEST(EventCatalog, CategoryKindsMatchesExactName) {
    ASSERT_TRUE(event_filter_category_kinds("rules").has_value());
    EXPECT_EQ(event_filter_category_kinds("rules")->size(), 1U);
    // There is no case folding or prefix match here, unlike for category names passed to
    // expand_event_filters.
    EXPECT_FALSE(event_filter_category_kinds("Rules").has_value());
    EXPECT_FALSE(event_filter_category_kinds("rule").has_value());
}

struct ExpandCase {
    std::string name;
    Strings kinds;
    Strings categories;
    Strings expected_categories;
    std::size_t expected_kind_count = 0;
    Strings expected_kinds_included{};
};

class ExpandFilters : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandFilters, ExpandsCategoriesIntoKinds) {
    const auto& c = GetParam();
    auto filters = expand_event_filters(c.kinds, c.categories);
    ASSERT_TRUE(filters.has_value()) << filters.error().message();
    EXPECT_EQ(filters->categories, c.expected_categories);
    // Counts distinct kinds after the union. Sync has 23 and upload 15, yet together they give 23,
    // so each upload kind is also a sync kind; policy's 2 plus snapshot_created give 3.
    EXPECT_EQ(filters->kinds.size(), c.expected_kind_count);
    EXPECT_TRUE(std::ranges::is_sorted(filters->kinds));
    for (const auto& kind : c.expected_kinds_included)
        EXPECT_NE(std::ranges::find(filters->kinds, kind), filters->kinds.end()) << kind;
}

// Commas split one string into several names, and blank pieces vanish, so ",," asks for no
// category. Names are trimmed and folded: " Agent " and "AGENT" become one agent with 10 kinds.
// Kinds given directly keep their case and need not be in the catalog.
INSTANTIATE_TEST_SUITE_P(
    Filters,
    ExpandFilters,
    ::testing::Values(
        ExpandCase{"sync_and_upload", {}, {"sync, upload"}, {"sync", "upload"}, 23},
        ExpandCase{"case_folded_once", {}, {" Agent ", "AGENT"}, {"agent"}, 10},
        ExpandCase{"rules", {}, {"rules"}, {"rules"}, 1, {"rules_local_env_repair_requested"}},
        ExpandCase{"kind_kept_verbatim", {"Project_Hydrated"}, {}, {}, 1, {"Project_Hydrated"}},
        ExpandCase{"kind_outside_catalog",
                   {"snapshot_created"},
                   {"policy"},
                   {"policy"},
                   3,
                   {"snapshot_created", "cloud_policy_audit_pruned"}},
        ExpandCase{"blank_values", {"", " ", ","}, {",,"}, {}, 0}),
    [](const auto& c) { return c.param.name; });

struct UnknownCase {
    std::string name;
    Strings categories;
    std::string named;
};

class UnknownCategory : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownCategory, NamesFirstUnknownInSortedOrder) {
    auto filters = expand_event_filters({}, GetParam().categories);
    ASSERT_FALSE(filters.has_value());
    EXPECT_EQ(filters.error().kind(), ErrorKind::InvalidCommand);
    EXPECT_EQ(filters.error().text(),
              "unknown event category `" + GetParam().named
                  + "`; expected one of: agent, device, env, git, policy, rules, setup, sync, "
                    "upload, vfs, workspace, worktree");
}

// Sorting comes before case folding: in byte order "Zeta" precedes "alpha", so the error names it,
// in its folded form zeta. Folding first would have named alpha. In the other case agent sorts
// first but is known, so bogus is named.
INSTANTIATE_TEST_SUITE_P(Names,
                         UnknownCategory,
                         ::testing::Values(UnknownCase{"bogus", {"bogus", "agent"}, "bogus"},
                                           UnknownCase{
                                               "upper_sorts_first", {"Zeta", "alpha"}, "zeta"}),
                         [](const auto& c) { return c.param.name; });

TEST(NormalizeFilterValues, KeepsFirstTwoHundredInByteOrder) {
    Strings values;
    for (int i = 0; i < 250; ++i)
        values.push_back("kind_" + std::to_string(1000 + i));
    values.push_back("Upper");
    auto normalized = normalize_event_filter_values(values);
    // 251 values go in and 200 come out. Sorting precedes the cut: "Upper" was added last but
    // leads in byte order, which leaves 199 places for kind_1000 to kind_1198.
    ASSERT_EQ(normalized.size(), 200U);
    EXPECT_EQ(normalized.front(), "Upper");
    EXPECT_EQ(normalized.back(), "kind_1198");
}

} // namespace
} // namespace zorvel::activity
