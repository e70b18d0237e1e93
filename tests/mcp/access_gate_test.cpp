/*
 * Pins what the access gate answers for a mode, a tool name and its JSON arguments: nothing when
 * the call may go on, or the full refusal text. A table of rows calls the gate directly to fix
 * single rules and their order, then sweeps over the whole tool catalog count the outcomes and
 * screen the refusal texts. One test goes through an MCP session instead, to show that the same
 * text reaches the client as an error result. Expected texts come from one helper, so a change to
 * the common wording is made there once.
 */
#include "mcp_session.hpp"

#include <zorvel/support/secret_text.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/mcp/access_gate.hpp>
#include <larkspan/mcp/catalog.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

// Bad JSON in a row is recorded as a failure but does not end the test, so a default value is
// handed back instead of dereferencing an empty result.
Json parse(const std::string& text) {
    auto value = zorvel::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Json();
}

// The reason is passed without its closing full stop, which is added here before the advice to
// restart. Comparisons are on the whole string, so any change to the gate's punctuation or
// backticks shows up as a failure.
std::string refusal(std::string_view label, std::string_view tool, std::string_view reason) {
    return "MCP " + std::string(label) + " mode blocked `" + std::string(tool)
           + "`: " + std::string(reason)
           + ". Restart larkspan-mcp with a less restricted access mode to allow this action.";
}

// One row of the table. The name becomes part of the test's name, so it must be unique among the
// rows and hold only letters, digits and underscores.
struct GateCase {
    std::string name;
    McpAccessMode mode;
    std::string tool;
    // JSON text, parsed in the test body; this lets a row tell a literal `null` from an empty
    // object.
    std::string arguments;
    std::string reason; // empty: passes
};

// Test names show the case name instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const GateCase& c) {
    return out << c.name;
}

// Holds no state. The rows run under the name Rows/AccessGate, while the plain tests further down
// share the suite name but do not use this fixture.
class AccessGate : public testing::TestWithParam<GateCase> {};

TEST_P(AccessGate, refuses_with_the_first_rule_that_holds) {
    const auto& c = GetParam();
    auto outcome = access_gate(c.mode, c.tool, parse(c.arguments));
    if (c.reason.empty()) {
        EXPECT_EQ(outcome, std::nullopt);
    } else {
        // The label comes from the library here, so a misspelt one would match itself; the session
        // test spells out "read-only" and "cloud-agent" and catches that.
        EXPECT_EQ(outcome, refusal(access_mode_label(c.mode), c.tool, c.reason));
    }
}

constexpr auto ro = McpAccessMode::read_only;
constexpr auto ca = McpAccessMode::cloud_agent;

// Rows isolate one rule by satisfying those that would answer before it: `worktree_execute` passes
// `fresh: false`, or the fetch reason would come back instead. `prepare_fetch_first` does the
// reverse, setting both `fetch` and `verify_setup` to show which reason wins. The string "true" is
// not the boolean: it does not trip the doctor's rule, which needs a real true, yet
// `ensure_latest_main` still refuses it, since only a real false lets that call through.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    AccessGate,
    testing::Values(
        GateCase{"snapshot_default",
                 ro,
                 "create_snapshot",
                 "{}",
                 "snapshot persistence is disabled; pass `persist: false`"},
        GateCase{"snapshot_not_persisted", ro, "create_snapshot", R"({"persist": false})", ""},
        GateCase{"snapshot_null_arguments",
                 ro,
                 "create_snapshot",
                 "null",
                 "snapshot persistence is disabled; pass `persist: false`"},
        GateCase{"worktree_needs_fresh_false",
                 ca,
                 "create_worktree",
                 R"({"project": "a", "task": "b"})",
                 "fresh worktree previews require Git fetch; pass `fresh: false`"},
        GateCase{"worktree_fresh_false", ca, "create_worktree", R"({"fresh": false})", ""},
        GateCase{"worktree_verify_setup",
                 ca,
                 "create_worktree",
                 R"({"fresh": false, "verify_setup": true})",
                 "strict setup verification is disabled because it writes readiness cache"},
        GateCase{"worktree_execute",
                 ca,
                 "create_worktree",
                 R"({"fresh": false, "execute": true})",
                 "worktree execution is disabled"},
        GateCase{"worktree_not_dry_run",
                 ro,
                 "create_worktree",
                 R"({"fresh": false, "dry_run": false})",
                 "worktree execution is disabled"},
        GateCase{"prepare_fetch_first",
                 ro,
                 "prepare_agent",
                 R"({"fetch": true, "verify_setup": true})",
                 "Git fetch is disabled"},
        GateCase{"doctor_fetch_string", ro, "get_workspace_doctor", R"({"fetch": "true"})", ""},
        GateCase{"doctor_null_arguments", ro, "get_workspace_doctor", "null", ""},
        GateCase{"ensure_main_fetch_string",
                 ro,
                 "ensure_latest_main",
                 R"({"fetch": "true"})",
                 "Git fetch is disabled; pass `fetch: false`"},
        GateCase{"ensure_main_no_fetch", ca, "ensure_latest_main", R"({"fetch": false})", ""},
        GateCase{"bulk_hydrate_confirmed",
                 ro,
                 "hydrate_ready_projects",
                 R"({"confirmed": true})",
                 "bulk project hydration is disabled unless `dry_run` is true"},
        GateCase{"bulk_hydrate_dry_run",
                 ro,
                 "hydrate_ready_projects",
                 R"({"confirmed": true, "dry_run": true})",
                 ""},
        GateCase{"bulk_hydrate_preview", ro, "hydrate_ready_projects", "{}", ""},
        GateCase{"repair_index_dry_run_false",
                 ca,
                 "repair_state_index",
                 R"({"dry_run": false})",
                 "state index repair is disabled unless `dry_run` is true"},
        GateCase{"repair_index_default", ca, "repair_state_index", "{}", ""},
        GateCase{"fuse_read_default",
                 ro,
                 "queue_linux_fuse_read_hydration",
                 "{}",
                 "Linux FUSE read hydration queueing is disabled unless `dry_run` is true"},
        GateCase{"stage_apply",
                 ca,
                 "stage_native_adapter_operations",
                 R"({"apply": true})",
                 "native adapter operation staging is disabled unless `apply` is false"},
        GateCase{"vault_pull_read_only",
                 ro,
                 "request_vault_pull",
                 "{}",
                 "vault pull request proposals are disabled in read-only mode"},
        GateCase{"vault_pull_cloud_agent", ca, "request_vault_pull", "{}", ""},
        GateCase{"hydration_request_read_only",
                 ro,
                 "request_project_hydration",
                 "{}",
                 "hydration request proposals are disabled in read-only mode"},
        GateCase{"transfer_request_cloud_agent", ca, "request_direct_transfer", "{}", ""},
        GateCase{"verify_versions_read_only", ro, "verify_setup_versions", "{}", ""},
        GateCase{"verify_versions_cloud_agent",
                 ca,
                 "verify_setup_versions",
                 "{}",
                 "setup version probing is disabled because it executes local tool commands"},
        GateCase{"materialize",
                 ca,
                 "materialize_path",
                 R"({"path": "a"})",
                 "path materialization is disabled"},
        GateCase{"state_change",
                 ro,
                 "hydrate_project",
                 R"({"path": "a"})",
                 "state-changing MCP tool is disabled"},
        GateCase{"unknown_name_passes", ro, "Create_snapshot", "{}", ""},
        GateCase{"full_mode_never_gates", McpAccessMode::full, "materialize_path", "{}", ""}),
    [](const auto& c) { return c.param.name; });

// The two counts cannot overlap, since a tool refused with lenient arguments in read-only mode
// fails the passing check. They need not cover the catalog either: `request_vault_pull` is refused
// in one mode only, and `materialize_path` has a reason of its own, so neither is counted. Adding
// a tool or moving it to another rule can shift these numbers, which must then be updated on
// purpose.
TEST(AccessGate, refuses_48_tools_always_and_passes_60_in_both_modes) {
    int always_refused = 0, always_passing = 0;
    for (const auto& name : catalog::tool_names()) {
        // Arguments that satisfy every argument-dependent rule.
        Json lenient = Json{{"dry_run", true},
                            {"apply", false},
                            {"fresh", false},
                            {"fetch", false},
                            {"persist", false},
                            {"execute", false},
                            {"verify_setup", false}};
        // Arguments that trip every argument-dependent rule.
        Json hostile = Json{{"dry_run", false},
                            {"apply", true},
                            {"fetch", true},
                            {"confirmed", true},
                            {"verify_setup", true},
                            {"execute", true}};
        // Six calls at most, two modes by three argument sets; the first refusal settles it and
        // skips the rest. The empty object is there for rules that refuse on a missing key, as
        // `create_snapshot` does without `persist`.
        bool passes = true;
        for (auto mode : {ro, ca})
            for (const Json& arguments : {Json::object(), hostile, lenient})
                passes = passes && !access_gate(mode, name, arguments);
        // Matched as a whole text, so a tool refused for another reason is left out of the count.
        const std::string state_change =
            refusal("read-only", name, "state-changing MCP tool is disabled");
        // Lenient arguments leave the argument-dependent rules nothing to object to, so what is
        // still refused is refused for the tool itself.
        if (access_gate(ro, name, lenient) == state_change)
            ++always_refused;
        if (passes)
            ++always_passing;
    }
    EXPECT_EQ(always_refused, 48);
    EXPECT_EQ(always_passing, 60);
}

TEST(AccessGate, refusals_reach_the_client_as_error_results) {
    zorvel::test::TempWorkspace workspace;
    test::McpSession session(workspace.root(), {"--read-only"});
    auto result = session.call_tool("create_snapshot");
    // Stops the test here, because the lines below dereference the result.
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["isError"], true);
    EXPECT_EQ(test::result_text(*result),
              refusal("read-only",
                      "create_snapshot",
                      "snapshot persistence is disabled; pass `persist: false`"));
    // The refusal travels as text alone, with no structured result that a client could take for a
    // tool's answer.
    EXPECT_FALSE(result->contains("structuredContent"));

    // A second session on the same workspace, in the other mode. The first stays open because it
    // is called again at the end, and the check for `.zorvel` comes after a refusal from each.
    test::McpSession cloud(workspace.root(), {"--cloud-agent"});
    result = cloud.call_tool("create_worktree", Json{{"project", "a"}, {"task", "b"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(test::result_text(*result),
              refusal("cloud-agent",
                      "create_worktree",
                      "fresh worktree previews require Git fetch; pass `fresh: false`"));
    // Nothing was written by a refused call.
    EXPECT_FALSE(std::filesystem::exists(workspace.root() / ".zorvel"));

    // A tool whose name says `secret` is refused in the same words, not screened away.
    result = session.call_tool("request_secret_lease", Json{{"name", "API_TOKEN"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(test::result_text(*result),
              refusal("read-only", "request_secret_lease", "state-changing MCP tool is disabled"));
}

// The last screen of every reply judges a refusal's text too: none may read as a secret.
TEST(AccessGate, no_refusal_reads_as_a_secret) {
    // `persist` and `fresh` are left out because their rules also refuse when the key is missing.
    // Where several rules hold, only the first one's text is seen, so the empty object is tried as
    // well to bring out other reasons.
    const Json hostile = Json{{"dry_run", false},
                              {"apply", true},
                              {"fetch", true},
                              {"confirmed", true},
                              {"verify_setup", true},
                              {"execute", true}};
    for (const auto& name : catalog::tool_names())
        for (auto mode : {McpAccessMode::read_only, McpAccessMode::cloud_agent})
            for (const Json& arguments : {Json::object(), hostile}) {
                // Empty when the call passes, and then there is nothing to screen. The failure
                // message may dereference it, since it is only built when a text was present.
                const auto text = access_gate(mode, name, arguments);
                EXPECT_FALSE(text && zorvel::secrets::looks_like_secret(*text)) << *text;
            }
}

} // namespace
} // namespace larkspan::mcp
