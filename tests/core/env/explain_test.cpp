#include <zorvel/env/explain.hpp>

#include <gtest/gtest.h>

namespace zorvel::env {
namespace {

EnvContract with_commands(std::vector<std::string> names) {
    EnvContract contract{.schema_version = 1,
                         .project = std::nullopt,
                         .variables = {},
                         .commands = {},
                         .generated_from = {}};
    for (auto& n : names)
        contract.commands.push_back({std::move(n), "run", {}});
    return contract;
}

struct SuggestCase {
    std::string name;
    std::vector<std::string> commands;
    std::string query;
    std::vector<std::string> suggestions;
};

class SuggestCommands : public ::testing::TestWithParam<SuggestCase> {};

TEST_P(SuggestCommands, scores_by_distance_overlap_and_prefix) {
    const auto& c = GetParam();
    EXPECT_EQ(suggest_env_command_names(with_commands(c.commands), c.query), c.suggestions);
}

INSTANTIATE_TEST_SUITE_P(
    Queries,
    SuggestCommands,
    ::testing::Values(SuggestCase{"substring_case", {"test"}, "Tes", {"test"}},
                      SuggestCase{"transposed_not_close_enough", {"test"}, "tset", {}},
                      SuggestCase{"one_substitution", {"test"}, "tast", {"test"}},
                      SuggestCase{"prefix_far_away", {"dev-server"}, "dev", {"dev-server"}},
                      SuggestCase{"empty_query_three_shortest",
                                  {"build", "ab", "test", "a", "zz"},
                                  "",
                                  {"a", "ab", "zz"}},
                      SuggestCase{"ties_by_name", {"ac", "ab"}, "a", {"ab", "ac"}},
                      SuggestCase{"keeps_declared_case", {"Deploy"}, "deploi", {"Deploy"}},
                      SuggestCase{"long_query_keeps_its_prefix_names",
                                  {"deploy", "dev", "lint"},
                                  "dev" + std::string(500'000, 'x'),
                                  {"dev"}},
                      SuggestCase{"name_past_the_bound_is_never_offered",
                                  {std::string(k_max_suggested_name_chars + 1, 'a'), "ab"},
                                  "a",
                                  {"ab"}},
                      SuggestCase{"name_at_the_bound_is_offered",
                                  {std::string(k_max_suggested_name_chars, 'a')},
                                  std::string(k_max_suggested_name_chars - 1, 'a') + "b",
                                  {std::string(k_max_suggested_name_chars, 'a')}},
                      SuggestCase{"multibyte_names_are_compared_by_character",
                                  {"caf\xC3\xA9s"},
                                  "cafes",
                                  {"caf\xC3\xA9s"}}),
    [](const auto& c) { return c.param.name; });

// The bounded distance is the full one whenever that is within the cut-off, and says
// "farther" otherwise, on pairs that reach the band's edges from both sides.
TEST(EditDistance, bounded_form_agrees_with_the_full_table) {
    const std::vector<std::string> words = {"",
                                            "a",
                                            "ab",
                                            "ba",
                                            "abc",
                                            "acb",
                                            "abcd",
                                            "dcba",
                                            "xabcx",
                                            "kitten",
                                            "sitting",
                                            "saturday",
                                            "sunday",
                                            "aaaa",
                                            "aaaaaaa",
                                            "b\xC3\xA9"
                                            "b",
                                            "bebe",
                                            "abcdefg",
                                            "gfedcba",
                                            "abxdefy"};
    for (const auto& a : words)
        for (const auto& b : words)
            for (const std::uint64_t cut : {0U, 1U, 2U, 3U, 5U}) {
                const auto full = levenshtein_distance(a, b);
                EXPECT_EQ(bounded_levenshtein_distance(a, b, cut), std::min(full, cut + 1))
                    << a << " / " << b << " cut " << cut;
            }
}

TEST(EnvCommandNotFound, message_names_one_or_several_suggestions) {
    EXPECT_EQ(env_command_not_found_message(with_commands({"test"}), "tests"),
              "env command `tests` was not found in the env contract. Did you mean `test`?");
    EXPECT_EQ(env_command_not_found_message(with_commands({"t1", "t2", "t3"}), "t"),
              "env command `t` was not found in the env contract. Did you mean one of: `t1`, "
              "`t2`, `t3`?");
    const auto none = env_command_not_found_report(with_commands({"build"}), "zzzzzz");
    EXPECT_EQ(none.message, "env command `zzzzzz` was not found in the env contract");
    EXPECT_TRUE(none.suggestions.empty());
    EXPECT_EQ(levenshtein_distance("caf\xC3\xA9", "cafe"), 1U);
}

TEST(EnvCommandExplain, keeps_the_command_variables_and_actions) {
    const EnvContract contract{
        .schema_version = 1,
        .project = "web",
        .variables = {{"TOKEN", true, true, Unlinked{}, std::nullopt},
                      {"PORT", true, false, PlainDefault{"1"}, std::nullopt},
                      {"OTHER", true, false, Unlinked{}, std::nullopt}},
        .commands = {{"dev", "npm run dev", {"TOKEN", "PORT"}}, {"lint", "eslint", {"OTHER"}}},
        .generated_from = {},
    };
    const auto report = explain_env_command_with_sources(contract, {}, {}, "dev");
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->command.ready);
    ASSERT_EQ(report->variables.size(), 2U);
    std::vector<std::string> codes;
    for (const auto& a : report->repair_actions)
        codes.push_back(a.code + ":" + a.target);
    EXPECT_EQ(codes,
              (std::vector<std::string>{"link_local_encrypted:TOKEN", "satisfy_command_env:dev"}));
    EXPECT_EQ(report->next_actions.size(), 2U);

    const auto missing = explain_env_command_with_sources(contract, {}, {}, "Dev");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(),
              "invalid command: env command `Dev` was not found in the env contract. Did you mean "
              "`dev`?");
}

} // namespace
} // namespace zorvel::env
