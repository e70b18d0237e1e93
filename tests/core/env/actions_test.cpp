/*
 * Checks how env repair actions become text and commands that a user or a tool can run. Arguments
 * are quoted for the shell, repair actions are deduplicated and sorted into groups, and each group
 * carries operations with a ready command line. The last test sends groups through JSON and back,
 * and shows which fields the reader can do without. The tests share no state and can run in any
 * order.
 */
#include <zorvel/env/actions.hpp>

#include <gtest/gtest.h>

namespace zorvel::env {
namespace {

// Shared by both quoting suites below. `name` becomes part of the GoogleTest test name, so it may
// hold only letters, digits and underscores and must be unique within its suite.
struct QuoteCase {
    std::string name;
    std::string value;
    std::string quoted;
};

class QuoteActionArg : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteActionArg, keeps_plain_values_and_quotes_the_rest) {
    EXPECT_EQ(quote_action_arg(GetParam().value), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Values,
    QuoteActionArg,
    ::testing::Values(QuoteCase{"empty", "", "''"},
                      QuoteCase{"plain", "apps/web-1.2:x_y", "apps/web-1.2:x_y"},
                      QuoteCase{"space", "my app", "'my app'"},
                      QuoteCase{"accent", "caf\xC3\xA9", "'caf\xC3\xA9'"},
                      QuoteCase{"equals", "a=b", "a=b"},
                      QuoteCase{"leading_equals", "=b", "'=b'"},
                      QuoteCase{"hash", "#wip", "'#wip'"},
                      QuoteCase{"single_quote_only", "it's", "'it'\\''s'"},
                      QuoteCase{"command_substitution", "$(rm -rf ~)", "'$(rm -rf ~)'"},
                      QuoteCase{"backquote", "a`id`", "'a`id`'"},
                      QuoteCase{"backslash", "C:\\tools", "'C:\\tools'"},
                      QuoteCase{"double_quote", "say \"hi\"", "'say \"hi\"'"},
                      QuoteCase{"newline_and_quote", "a'\nb", "$'a\\'\\u000ab'"}),
    [](const auto& c) { return c.param.name; });

class GuardActionArg : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(GuardActionArg, keeps_raw_values_and_single_quotes_live_ones) {
    EXPECT_EQ(guard_action_arg(GetParam().value), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Values,
                         GuardActionArg,
                         ::testing::Values(QuoteCase{"space_is_quoted", "my app", "'my app'"},
                                           QuoteCase{"command_substitution", "w$(id)", "'w$(id)'"},
                                           QuoteCase{
                                               "backquote_and_quote", "a`id`'s", "'a`id`'\\''s'"}),
                         [](const auto& c) { return c.param.name; });

// The target is fixed to "T", so two actions built here with the same code count as duplicates.
// `secret` fills both trailing flags at once.
EnvRepairAction action(const std::string& code, bool secret = false) {
    return env_repair_action(code, "T", std::nullopt, std::nullopt, "do " + code, secret, secret);
}

TEST(EnvActionGroups, follow_the_fixed_tables) {
    // An empty list and a code that no table knows both give no group at all, rather than an empty
    // one.
    EXPECT_TRUE(env_action_groups("web", std::vector<EnvRepairAction>{}).empty());
    EXPECT_TRUE(env_action_groups("web", std::vector{action("unknown")}).empty());

    // Needs no action list: a missing contract alone yields one group with one action. The text
    // for people is the bare command, while the operation adds `--json` for tools.
    const auto init = missing_env_contract_action_groups("web");
    ASSERT_EQ(init.size(), 1U);
    EXPECT_EQ(init[0].code, "contract_metadata");
    EXPECT_EQ(init[0].title, "Fix env contract metadata");
    EXPECT_EQ(init[0].summary, "1 env repair action(s) need attention");
    EXPECT_EQ(init[0].next_actions, std::vector<std::string>{"zorvel env init web"});
    ASSERT_EQ(init[0].operations.size(), 1U);
    EXPECT_EQ(init[0].operations[0].cli_command, "zorvel env init web --json");
    EXPECT_FALSE(init[0].operations[0].daemon_available);
    EXPECT_FALSE(init[0].operations[0].cloud_agent_available);

    // Without a project the commands fall back to `.`. The secret action is passed third but its
    // group comes second, so the order of groups follows the tables and not the input.
    const auto groups = env_action_groups(std::nullopt,
                                          std::vector{action("fix_invalid_env_names"),
                                                      action("configure_zorvel_vault"),
                                                      action("set_local_encrypted", true),
                                                      action("set_process_env")});
    ASSERT_EQ(groups.size(), 4U);
    ASSERT_EQ(groups[0].operations.size(), 1U);
    EXPECT_EQ(groups[0].operations[0].code, "plan_env_setup");
    EXPECT_EQ(groups[0].operations[0].cli_command, "zorvel env setup . --json");
    EXPECT_EQ(groups[0].operations[0].project_argument, ".");
    EXPECT_EQ(groups[1].operations.back().code, "apply_local_env_setup");
    EXPECT_TRUE(groups[1].requires_secret_value);
    ASSERT_EQ(groups[2].operations.size(), 2U);
    EXPECT_EQ(groups[2].operations[1].mcp_tool, std::optional<std::string>("get_env_providers"));
    EXPECT_EQ(groups[2].operations[1].daemon_route, std::optional<std::string>("/env/providers"));
    EXPECT_EQ(groups[3].code, "command_readiness");

    // The target keeps the raw name, because it is data; only the command line gets the quoted
    // form.
    const auto spaced = missing_env_contract_action_groups("my \"app\"");
    EXPECT_EQ(spaced[0].actions[0].target, "my \"app\"");
    EXPECT_EQ(spaced[0].operations[0].cli_command, "zorvel env init 'my \"app\"' --json");
}

TEST(EnvRepairActions, push_drops_same_code_and_target) {
    std::vector<EnvRepairAction> list;
    push_repair_action(list, action("a"));
    // Same code and target as the first action but another text: it is dropped and the first text
    // stays. The third push differs only in its target, "U", and is kept, which gives 2.
    auto other = action("a");
    other.action = "different";
    push_repair_action(list, other);
    push_repair_action(list,
                       env_repair_action("a", "U", std::nullopt, std::nullopt, "x", false, false));
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].action, "do a");
}

// The code is looked at before the flag: `init_env_contract` has its own reason even with the
// flags set. Other codes fall back to the approval text when flagged, or else to the general one.
TEST(EnvManualReason, picks_by_code_then_flag) {
    EXPECT_EQ(env_setup_manual_reason(action("init_env_contract", true)),
              "run zorvel env init before setup can continue");
    EXPECT_EQ(env_setup_manual_reason(action("link_local_encrypted", true)),
              "explicit user approval is required");
    EXPECT_EQ(env_setup_manual_reason(action("other", false)), "manual action required");
}

TEST(EnvActionGroupJson, round_trips_and_applies_reader_defaults) {
    const auto groups = env_action_groups(
        "web", std::vector{action("install_provider"), action("link_local_encrypted", true)});
    json::OrderedJson stored = groups;
    const auto text = json::dump_compact(stored);
    // Optional fields without a value are written as null and not left out. The search relies on
    // the ordered JSON type keeping `command` and `provider` side by side.
    EXPECT_NE(text.find(R"("command":null,"provider":null)"), std::string::npos);
    const auto back = action_groups_from_json_text(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, groups);

    // The reader takes a missing `operations` as an empty list and skips keys it does not know.
    auto without_operations = json::parse(text).value();
    without_operations[0].erase("operations");
    without_operations[0]["unknown"] = 1;
    const auto read = action_group_from_json(without_operations[0]);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->operations.empty());

    // `daemon_available` has no default: without it the whole group is refused, and the error
    // names the field.
    auto broken = json::parse(text).value();
    broken[0]["operations"][0].erase("daemon_available");
    const auto failed = action_group_from_json(broken[0]);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "JSON error: missing field `daemon_available`");
    EXPECT_FALSE(action_groups_from_json_text(R"([{"code":"a","code":"b"}])").has_value());
}

} // namespace
} // namespace zorvel::env
