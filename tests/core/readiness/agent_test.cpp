#include <zorvel/readiness/agent.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zorvel::readiness {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

struct QuoteCase {
    std::string name;
    std::string value;
    std::string quoted;
};

class QuoteArg : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArg, writes_a_paste_safe_argument) {
    EXPECT_EQ(quote_arg(GetParam().value), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Values,
    QuoteArg,
    testing::Values(QuoteCase{"empty", "", ""},
                    QuoteCase{"plain", "apps/web-1_x.y:z", "apps/web-1_x.y:z"},
                    QuoteCase{"blank", "my app", "\"my app\""},
                    QuoteCase{"non_ascii", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
                    QuoteCase{"dollar", "a$HOME", "'a$HOME'"},
                    QuoteCase{"double_quote", "a\"b", "'a\"b'"},
                    QuoteCase{"single_quote_and_backquote", "it's `x`", "'it'\\''s `x`'"}),
    [](const auto& c) { return c.param.name; });

state::StateWorktreeReadiness readiness(bool ready, Strings next) {
    state::StateWorktreeReadiness r;
    r.ready = ready;
    r.next_actions = std::move(next);
    return r;
}

struct HandoffCase {
    std::string name;
    std::string status;
    bool present = true;
    std::optional<state::StateWorktreeReadiness> readiness;
    bool ready = false;
    Strings next; // "{target}" and "{root}" stand for the quoted paths
};

class Handoff : public testing::TestWithParam<HandoffCase> {};

TEST_P(Handoff, judges_the_session_and_lists_next_actions) {
    const HandoffCase& c = GetParam();
    test::TempDir dir;
    const fs::path root = dir.path() / "my root";
    const fs::path target = root / ".zorvel" / "worktrees" / "app task";
    if (c.present)
        fs::create_directories(target);
    state::StateWorktreeSession session;
    session.id = 42;
    session.repo = (root / "app").string();
    session.task = "fix it";
    session.target = target.string();
    session.status = c.status;
    session.readiness = c.readiness;

    const auto report = agent_handoff_report(root, session);
    const std::string qt = "\"" + target.string() + "\"";
    const std::string qr = "\"" + root.string() + "\"";
    Strings expected;
    for (std::string line : c.next) {
        if (line == "{cd}")
            line = "cd " + qt;
        if (line == "{prepare}")
            line = "zorvel agent prepare \"" + session.repo + "\" \"fix it\" --root " + qr
                   + " --fetch";
        expected.push_back(line);
    }
    EXPECT_EQ(report.ready, c.ready);
    EXPECT_EQ(report.active, c.status == "active");
    EXPECT_EQ(report.target_exists, c.present);
    EXPECT_EQ(report.next_actions, expected);
    EXPECT_EQ(report.session, session);
    EXPECT_EQ(report.commands.enter_worktree, "cd " + qt);
    EXPECT_EQ(report.commands.inspect_session, "zorvel worktree inspect --id 42 --root " + qr);
    EXPECT_EQ(report.commands.clean_session, "zorvel worktree clean " + qt + " --root " + qr);

    const auto detail = agent_handoff_audit_detail("mcp", report);
    EXPECT_EQ(detail.size(), 12U);
    EXPECT_EQ(detail["session_id"], 42);
    EXPECT_EQ(detail["readiness_known"], c.readiness.has_value());
    EXPECT_EQ(detail["next_action_count"], expected.size());
    EXPECT_FALSE(detail.contains("repo"));
    EXPECT_EQ(detail["secret_values_returned"], false);
}

const std::string k_gone = "worktree target is not present on this machine";
const std::string k_stale = "create a new worktree before handing this session to an agent";

INSTANTIATE_TEST_SUITE_P(
    Sessions,
    Handoff,
    testing::Values(
        HandoffCase{"ready", "active", true, readiness(true, {"ignored"}), true, {"{cd}"}},
        HandoffCase{"target_removed", "active", false, readiness(true, {}), false, {k_gone}},
        HandoffCase{"cleaned", "cleaned", true, readiness(true, {}), false, {k_stale}},
        HandoffCase{
            "cleaned_and_gone", "Active", false, readiness(true, {}), false, {k_stale, k_gone}},
        HandoffCase{"no_readiness", "active", true, std::nullopt, false, {"{prepare}"}},
        HandoffCase{"not_ready_copies_duplicates",
                    "active",
                    true,
                    readiness(false, {"a", "b", "a"}),
                    false,
                    {"a", "b", "a"}}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::readiness
