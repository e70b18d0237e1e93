/*
 * Checks how the git prefetch status is put together from two sources in the state database: run
 * metadata stored as text in key and value rows, and the most recent prefetch events. The tests
 * write both and then read them back through the metadata readers or the status call. Text that is
 * not a number, or does not fit the field, comes back as absent instead of failing the report.
 */
#include "state/state_fixture.hpp"

#include <zorvel/activity/git_prefetch.hpp>
#include <zorvel/test/request.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zorvel::activity {
namespace {

class GitPrefetchTest : public test::StateTest {
protected:
    void set(const std::string& key, const std::string& value) {
        // Replaces the row of an existing key, so a test may set a key twice. A failed ASSERT
        // leaves this helper alone, and the calling test goes on.
        auto row = state::Statement::prepare(
            local().db(), "INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)");
        ASSERT_TRUE(row.has_value());
        ASSERT_TRUE(row->bind_text(1, key).has_value());
        ASSERT_TRUE(row->bind_text(2, value).has_value());
        ASSERT_TRUE(row->run().has_value());
    }
};

struct NumberCase {
    std::string name;
    std::string value;
    std::optional<std::int64_t> signed_value;
    std::optional<std::uint64_t> unsigned_value;
};

class MetadataNumberTest : public GitPrefetchTest,
                           public ::testing::WithParamInterface<NumberCase> {};

TEST_P(MetadataNumberTest, ReadsWholeDecimalsOnly) {
    const auto& c = GetParam();
    set("n", c.value);
    auto as_signed = metadata_i64(local(), "n");
    auto as_unsigned = metadata_usize(local(), "n");
    // The outer value says that the read worked, the inner one whether the text was a number.
    // Unreadable text is therefore an empty optional, not an error.
    ASSERT_TRUE(as_signed.has_value() && as_unsigned.has_value());
    EXPECT_EQ(*as_signed, c.signed_value);
    EXPECT_EQ(*as_unsigned, c.unsigned_value);
}

// One leading sign is accepted; blanks and exponents are not. 9223372036854775808 is one above the
// signed 64-bit maximum, so it is absent as signed but valid as unsigned, while -5 is the reverse.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    MetadataNumberTest,
    ::testing::Values(NumberCase{"plain", "1234", 1234, 1234U},
                      NumberCase{"plus", "+12", 12, 12U},
                      NumberCase{"minus", "-5", -5, std::nullopt},
                      NumberCase{"leading_blank", " 1234", std::nullopt, std::nullopt},
                      NumberCase{"exponent", "12e3", std::nullopt, std::nullopt},
                      NumberCase{"empty", "", std::nullopt, std::nullopt},
                      NumberCase{"sign_alone", "+", std::nullopt, std::nullopt},
                      NumberCase{"two_signs", "+-1", std::nullopt, std::nullopt},
                      NumberCase{
                          "too_big", "9223372036854775808", std::nullopt, 9223372036854775808U}),
    [](const auto& c) { return c.param.name; });

TEST_F(GitPrefetchTest, ReportsRunMetadataAndNewestEventsOfEachKind) {
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(local().record_event("git_prefetch_completed", "web", {{"x", 1}}).has_value());
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(local().record_event("git_prefetch_failed", "web", {{"x", 1}}).has_value());
    set("git_prefetch.last_started_at", "100");
    set("git_prefetch.last_limit", "-5");
    set("git_prefetch.last_trigger", "timer");

    auto status = git_prefetch_activity_status(test::Request(ws_.root()));
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_TRUE(status->state_exists);
    EXPECT_EQ(status->recent_event_count, 50U);
    // The completions have ids 1 to 10 and the failures 11 to 60. Success is looked for among the
    // 50 newest events, which are all failures, so it is absent although ten completions are
    // stored.
    EXPECT_EQ(status->last_success, std::nullopt);
    ASSERT_TRUE(status->last_failure.has_value());
    EXPECT_EQ(status->last_failure->id, 60);
    EXPECT_EQ(status->run_metadata.last_started_at, 100);
    // The stored -5 cannot be an unsigned limit, so it reads as absent.
    EXPECT_EQ(status->run_metadata.last_limit, std::nullopt);
    EXPECT_EQ(status->run_metadata.last_trigger, "timer");
    auto json = to_json(*status);
    EXPECT_EQ(json["last_failure"].contains("detail_json"), false);
    EXPECT_EQ(json["run_metadata"]["raw_error_returned"], false);
}

TEST(GitPrefetchWithoutState, IsEmptyAndShowsTheResolvedRoot) {
    test::TempWorkspace ws;
    test::TempDir links;
    const auto link = links.path() / "ws";
    std::filesystem::create_directory_symlink(ws.root(), link);
    auto status = git_prefetch_activity_status(test::Request(link));
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->state_exists);
    // The request names the symlink, but the status shows the directory it resolves to. Using
    // canonical on the expected side covers a temporary directory that itself lies behind a link.
    EXPECT_EQ(status->root, std::filesystem::canonical(ws.root()).string());
    EXPECT_EQ(status->run_metadata, StateGitPrefetchRunMetadata{});
    EXPECT_EQ(status->recent_event_count, 0U);
}

} // namespace
} // namespace zorvel::activity
