/*
 * Checks how a YAML policy file inside a workspace allows or refuses agent tool calls, at two
 * levels. The lower level puts a file, folder or link on the policy's path and asks the policy
 * code directly for its verdict or report. The upper level opens an MCP session on a temporary
 * workspace, edits the policy and compares the replies a client sees, for tools, for resources and
 * for inbox tools that make another tool's decision. Refusals at both levels are compared with the
 * same reason constants, and each test has a workspace of its own, so no policy leaks from one
 * test to another.
 */
#include "mcp_session.hpp"

#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include <sys/stat.h>

#include <larkspan/mcp/agent_policy.hpp>
#include <larkspan/mcp/catalog.hpp>

namespace larkspan::mcp {
namespace {

// The policy's judgement of a call of `tool` on `root`, as a call of its own.
std::optional<std::string> policy_reason(const std::filesystem::path& root, std::string_view tool) {
    // The context is built anew for each judgement, so none is carried over from an earlier one.
    // An empty optional means the call may go ahead; a string is the reason for refusing it.
    auto context = zorvel::request::context_of(root);
    return agent_policy::evaluate_agent_tool_policy(context, tool);
}

using zorvel::json::Json;

// Compared word for word, so a change to the policy's wording must be made here too. The same text
// covers a syntax error, a bad value and a wrong kind of file, so a test that expects it does not
// tell which check refused.
constexpr std::string_view k_invalid = "the local agent tool policy at "
                                       ".zorvel/local/agent-tool-policy.yaml is invalid; fix or "
                                       "remove it (tool calls fail closed while it cannot be read)";
// Expected for a tool that `deny` names, even when `allow` names it as well.
constexpr std::string_view k_denied =
    "denied by the local agent tool policy at .zorvel/local/agent-tool-policy.yaml";
// Expected where the default action is deny and neither list names the tool.
constexpr std::string_view k_not_allowed =
    "not in the allow list of the local agent tool policy at .zorvel/local/agent-tool-policy.yaml";

// Builds a YAML flow list of distinct names padded with x: names(2) gives `[t0xxx, t1xxx]` and
// names(0) gives `[]`. The number keeps entries apart, so a test of the list's size does not also
// test duplicates, and the padding sets the exact length of an entry.
std::string names(std::size_t count, std::size_t length = 5) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = "t" + std::to_string(i);
        // resize cuts as well as pads, so the larger length wins. With a plain 5, `t10000` would
        // be cut to `t1000` and repeat an earlier entry.
        name.resize(std::max(length, name.size()), 'x');
        out += (i ? ", " : "") + name;
    }
    return out + "]";
}

// One policy text, the tool asked about and the verdict. The name becomes part of the test's name,
// so it must be unique in its list and hold only letters, digits and underscores.
struct PolicyCase {
    std::string name;
    std::string text;
    std::string tool;
    std::string outcome; // "" allowed, else the reason
};

// Test names show the case name instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const PolicyCase& c) {
    // GoogleTest finds this operator through the argument's namespace, so it must stay in the same
    // namespace as the struct.
    return out << c.name;
}

class AgentToolPolicy : public testing::TestWithParam<PolicyCase> {};

// Writes the case's text as the policy and asks for one verdict. No session is started, so a
// failure here points at the reading or judging of the file and not at the protocol.
TEST_P(AgentToolPolicy, evaluates_the_file_afresh_and_fails_closed) {
    const auto& c = GetParam();
    zorvel::test::TempWorkspace workspace;
    workspace.write(".zorvel/local/agent-tool-policy.yaml", c.text);
    auto outcome = policy_reason(workspace.root(), c.tool);
    // An allowed call has no reason, and value_or turns that into the empty string the table uses
    // for "allowed".
    EXPECT_EQ(outcome.value_or(""), c.outcome);
}

// The limits are tested in pairs on both sides: an entry of 128 characters passes and one of 129
// makes the file invalid, as do lists of 512 and 513 entries. Values are strict about type and
// case (`"1"`, `Deny` and `Find_project` are refused), while an unknown key is ignored. Without a
// default action the call is allowed, which is why `list_of_512` lets `find_project` through
// though its allow list lacks it.
INSTANTIATE_TEST_SUITE_P(
    Files,
    AgentToolPolicy,
    testing::Values(
        PolicyCase{"version_only", "schema_version: 1\n", "hydrate_project", ""},
        PolicyCase{"empty_file", "", "find_project", std::string(k_invalid)},
        PolicyCase{"not_a_mapping", "- a\n", "find_project", std::string(k_invalid)},
        PolicyCase{"two_documents",
                   "schema_version: 1\n---\nschema_version: 1\n",
                   "find_project",
                   std::string(k_invalid)},
        // Once a text that made the YAML reader loop: every call hung.
        PolicyCase{"lone_comma", ",", "find_project", std::string(k_invalid)},
        PolicyCase{"missing_version", "deny: [a]\n", "find_project", std::string(k_invalid)},
        PolicyCase{"version_two", "schema_version: 2\n", "find_project", std::string(k_invalid)},
        PolicyCase{
            "negative_version", "schema_version: -1\n", "find_project", std::string(k_invalid)},
        PolicyCase{
            "quoted_version", "schema_version: \"1\"\n", "find_project", std::string(k_invalid)},
        PolicyCase{"duplicate_key",
                   "schema_version: 1\nschema_version: 1\n",
                   "find_project",
                   std::string(k_invalid)},
        PolicyCase{"capital_action",
                   "schema_version: 1\ndefault_action: Deny\n",
                   "find_project",
                   std::string(k_invalid)},
        PolicyCase{"upper_case_entry",
                   "schema_version: 1\ndeny: [Find_project]\n",
                   "find_project",
                   std::string(k_invalid)},
        PolicyCase{"empty_entry",
                   "schema_version: 1\nallow: ['']\n",
                   "find_project",
                   std::string(k_invalid)},
        PolicyCase{"nested_entry",
                   "schema_version: 1\ndeny: [[a]]\n",
                   "find_project",
                   std::string(k_invalid)},
        PolicyCase{"entry_of_129",
                   "schema_version: 1\ndeny: " + names(1, 129) + "\n",
                   "find_project",
                   std::string(k_invalid)},
        PolicyCase{
            "entry_of_128", "schema_version: 1\ndeny: " + names(1, 128) + "\n", "find_project", ""},
        PolicyCase{"list_of_513",
                   "schema_version: 1\nallow: " + names(513) + "\n",
                   "find_project",
                   std::string(k_invalid)},
        PolicyCase{
            "list_of_512", "schema_version: 1\nallow: " + names(512) + "\n", "find_project", ""},
        PolicyCase{
            "unknown_key_ignored", "schema_version: 1\ncomment: anything\n", "find_project", ""},
        PolicyCase{"denied",
                   "schema_version: 1\ndeny: [find_project]\n",
                   "find_project",
                   std::string(k_denied)},
        PolicyCase{"deny_before_allow",
                   "schema_version: 1\ndefault_action: deny\ndeny: [find_project]\nallow: "
                   "[find_project]\n",
                   "find_project",
                   std::string(k_denied)},
        PolicyCase{"default_deny_allowed",
                   "schema_version: 1\ndefault_action: deny\nallow: [find_project]\n",
                   "find_project",
                   ""},
        PolicyCase{"default_deny_other",
                   "schema_version: 1\ndefault_action: deny\nallow: []\n",
                   "hydrate_project",
                   std::string(k_not_allowed)},
        PolicyCase{"default_allow_ignores_allow_list",
                   "schema_version: 1\ndefault_action: allow\nallow: [find_project]\n",
                   "hydrate_project",
                   ""},
        PolicyCase{"hyphens_do_not_match",
                   "schema_version: 1\ndeny: [find_project]\n",
                   "find-project",
                   ""}),
    [](const auto& c) { return c.param.name; });

// A plain TEST may share the suite name with the TEST_P above, because the parameterized tests are
// registered under the prefix `Files/`. It does not use the fixture class.
TEST(AgentToolPolicy, directory_at_the_path_fails_closed) {
    zorvel::test::TempWorkspace workspace;
    // create_directories makes the last path component a folder too, so something exists at the
    // policy path but cannot be read as a file.
    std::filesystem::create_directories(workspace.root() / ".zorvel/local/agent-tool-policy.yaml");
    EXPECT_EQ(policy_reason(workspace.root(), "find_project"), std::string(k_invalid));
}

TEST(AgentToolPolicy, parent_that_is_a_file_fails_closed) {
    zorvel::test::TempWorkspace workspace;
    // With a file where the folder should be, looking up the policy fails with "not a directory"
    // rather than "no such file". The test keeps that error from being taken for a missing policy,
    // which would allow the call.
    workspace.write(".zorvel/local", "not a directory");
    EXPECT_EQ(policy_reason(workspace.root(), "find_project"), std::string(k_invalid));
}

// A named way to set up the file system before the verdict, for cases that a policy text alone
// cannot express.
struct EntryCase {
    std::string name;
    // Receives the policy's full path in the entry tests but the workspace root in the folder
    // tests. The void return is needed for the ASSERT in the fifo case; a failed ASSERT there
    // leaves only this function, not the test that called it.
    std::function<void(const std::filesystem::path& policy)> make;
};

std::ostream& operator<<(std::ostream& out, const EntryCase& c) {
    return out << c.name;
}

class AgentToolPolicyEntry : public testing::TestWithParam<EntryCase> {};

// Anything at the policy path that is not a readable regular file blocks every call.
TEST_P(AgentToolPolicyEntry, that_is_not_a_regular_file_fails_closed) {
    zorvel::test::TempWorkspace workspace;
    const auto policy = workspace.root() / ".zorvel/local/agent-tool-policy.yaml";
    // Only the parent folders are made, since each case must create the last component itself:
    // making a symlink or fifo fails if something is already there.
    std::filesystem::create_directories(policy.parent_path());
    GetParam().make(policy);
    EXPECT_EQ(policy_reason(workspace.root(), "find_project"), std::string(k_invalid));
}

INSTANTIATE_TEST_SUITE_P(
    Entries,
    AgentToolPolicyEntry,
    testing::Values(
        EntryCase{"dangling_symlink",
                  [](const auto& policy) {
                      // `gone.yaml` is never created, so a check that follows the link finds
                      // nothing and would report no policy, which allows the call. The verdict
                      // must come from the link itself.
                      std::filesystem::create_symlink(policy.parent_path() / "gone.yaml", policy);
                  }},
        EntryCase{"symlink_to_a_valid_policy",
                  [](const auto& policy) {
                      // The target is a policy that would allow the call, so a refusal shows that
                      // the link is rejected whatever it leads to.
                      const auto target = policy.parent_path() / "real.yaml";
                      std::ofstream(target) << "schema_version: 1\n";
                      std::filesystem::create_symlink(target, policy);
                  }},
        EntryCase{"fifo",
                  [](const auto& policy) { ASSERT_EQ(::mkfifo(policy.c_str(), 0600), 0); }}),
    [](const auto& c) { return c.param.name; });

// A link on any folder of the policy's path, dangling or not, blocks every call: a plain
// lstat of the full path reads a dangling folder link as "no policy".
class AgentToolPolicyFolder : public testing::TestWithParam<EntryCase> {};

TEST_P(AgentToolPolicyFolder, that_is_a_link_fails_closed) {
    zorvel::test::TempWorkspace workspace;
    // The root is passed here, because these cases replace folders above the policy and must
    // decide themselves which parents are real.
    GetParam().make(workspace.root());
    EXPECT_EQ(policy_reason(workspace.root(), "find_project"), std::string(k_invalid));
    // No tool names are needed, as only existence and validity are checked. A link that leads
    // nowhere must still count as an existing policy, so that the report agrees with the refusal.
    const auto report = agent_policy::agent_tool_policy_report(workspace.root(), {});
    EXPECT_EQ(report.at("policy_exists"), true);
    EXPECT_EQ(report.at("policy_valid"), false);
}

INSTANTIATE_TEST_SUITE_P(
    Folders,
    AgentToolPolicyFolder,
    testing::Values(EntryCase{"dangling_local_folder",
                              [](const auto& root) {
                                  // `.zorvel` is made as a real folder so that the link is one
                                  // level down, on `local`.
                                  std::filesystem::create_directories(root / ".zorvel");
                                  std::filesystem::create_symlink(root / "gone",
                                                                  root / ".zorvel/local");
                              }},
                    EntryCase{"dangling_zorvel_folder",
                              [](const auto& root) {
                                  // Here the first folder is itself the link, so neither `local`
                                  // nor the policy can be reached.
                                  std::filesystem::create_symlink(root / "gone", root / ".zorvel");
                              }},
                    EntryCase{"local_folder_linked_to_a_valid_policy",
                              [](const auto& root) {
                                  // The linked folder holds a valid policy that would allow the
                                  // call. If the link were followed, the verdict would be
                                  // "allowed", so this case fails unless folder links are refused
                                  // even when they work.
                                  std::filesystem::create_directories(root / "elsewhere");
                                  std::ofstream(root / "elsewhere/agent-tool-policy.yaml")
                                      << "schema_version: 1\n";
                                  std::filesystem::create_directories(root / ".zorvel");
                                  std::filesystem::create_symlink(root / "elsewhere",
                                                                  root / ".zorvel/local");
                              }}),
    [](const auto& c) { return c.param.name; });

// Takes one workspace through three states in order: no policy, a broken one and a valid one. The
// report is asked for again after each write, since it describes the file at that moment.
TEST(AgentToolPolicyReport, describes_missing_invalid_and_valid_files) {
    zorvel::test::TempWorkspace workspace;
    const auto& known = catalog::tool_names();
    auto report = agent_policy::agent_tool_policy_report(workspace.root(), known);
    // The whole text is compared, which fixes the set of keys and their order too. A missing file
    // counts as valid, because it blocks nothing, and its version and default action are null
    // rather than filled in.
    EXPECT_EQ(zorvel::json::dump_compact(report),
              R"({"policy_path":".zorvel/local/agent-tool-policy.yaml","policy_exists":false,)"
              R"("policy_valid":true,"schema_version":null,"default_action":null,)"
              R"("deny_rule_count":0,"allow_rule_count":0,"unknown_tool_names":[],)"
              R"("blocked_alias_decisions":[],"error":null,)"
              R"("file_contents_returned":false,"secret_values_returned":false})");

    // The bracket is never closed, so this fails as YAML before any key can be checked.
    workspace.write(".zorvel/local/agent-tool-policy.yaml", "schema_version: [\n");
    report = agent_policy::agent_tool_policy_report(workspace.root(), known);
    EXPECT_EQ(report["policy_exists"], true);
    EXPECT_EQ(report["policy_valid"], false);
    EXPECT_EQ(report["error"],
              "policy file exists but could not be parsed or validated; tool "
              "calls fail closed until it is fixed or removed");

    // Gives 41 deny entries: `find_project`, which the catalog knows, then `nope_0` to `nope_39`,
    // which it does not.
    std::string deny = "[find_project";
    for (int i = 0; i < 40; ++i)
        deny += ", nope_" + std::to_string(i);
    workspace.write(".zorvel/local/agent-tool-policy.yaml",
                    "schema_version: 1\ndefault_action: deny\ndeny: " + deny
                        + "]\nallow: [zz_unknown]\n");
    report = agent_policy::agent_tool_policy_report(workspace.root(), known);
    EXPECT_EQ(report["policy_valid"], true);
    EXPECT_EQ(report["schema_version"], 1);
    EXPECT_EQ(report["default_action"], "deny");
    // The rule counts cover the whole lists, known names or not: 1 + 40 in deny and 1 in allow.
    EXPECT_EQ(report["deny_rule_count"], 41);
    EXPECT_EQ(report["allow_rule_count"], 1);
    // There are 41 unknown names, 40 from deny and `zz_unknown` from allow, but the report stops
    // at 32. The first and last show that file order is kept: sorted as text, `nope_10` would
    // follow `nope_1` and the last of the 32 would be `nope_37`.
    ASSERT_EQ(report["unknown_tool_names"].size(), 32u);
    EXPECT_EQ(report["unknown_tool_names"][0], "nope_0");
    EXPECT_EQ(report["unknown_tool_names"][31], "nope_31");
}

TEST(AgentToolPolicyGate, broken_policy_refuses_every_call_but_the_policy_reader) {
    zorvel::test::TempWorkspace workspace;
    // An empty file is an invalid policy, not a missing one, so it blocks calls.
    workspace.write(".zorvel/local/agent-tool-policy.yaml", "");
    test::McpSession session(workspace.root(), {"--read-only"});
    // A refusal by policy arrives as an ordinary tool result with `isError` set, not as a protocol
    // error, and its text names the tool before the reason.
    for (std::string name : {"get_activity_categories", "hydrate_project"}) {
        auto result = session.call_tool(name);
        ASSERT_TRUE(result) << name;
        EXPECT_EQ((*result)["isError"], true) << name;
        EXPECT_EQ(test::result_text(*result),
                  "tool `" + name + "` is blocked: " + std::string(k_invalid));
    }
    // A name of no tool is the protocol's error before any policy is read.
    for (std::string name : {"no_such_tool", ""}) {
        // The full reply is needed because the error stands beside the result, not inside it.
        // -32602 is JSON-RPC's code for invalid params.
        auto reply = session.request("tools/call", Json{{"name", name}});
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ((*reply)["error"]["code"], -32602) << name;
    }
    // The policy reader must answer while the policy is broken, so that a client can learn why its
    // other calls are refused.
    auto policy = session.call_tool("get_tool_policy");
    ASSERT_TRUE(policy);
    EXPECT_EQ((*policy)["isError"], false);
    EXPECT_EQ((*policy)["structuredContent"]["policy_valid"], false);
}

// A policy a repository commits came with the clone: it narrows, in every mode, and every
// refusal and the policy report say where it came from; one the person keeps untracked beside
// it narrows alike, said as before.
class TrackedPolicy : public testing::TestWithParam<std::vector<std::string>> {};

// Runs the same policy twice in each mode, once committed and once left untracked. The verdicts
// must match; only the wording of the refusals and the report's origin may differ.
TEST_P(TrackedPolicy, narrows_and_says_it_was_set_by_a_file_git_tracks) {
    for (const bool tracked : {true, false}) {
        SCOPED_TRACE(tracked);
        zorvel::test::TempWorkspace workspace;
        zorvel::test::GitRepo repo{zorvel::test::GitRepo::InDirectory{workspace.root()}};
        repo.write("README.md", "a project\n");
        workspace.write(
            ".zorvel/local/agent-tool-policy.yaml",
            "schema_version: 1\ndefault_action: deny\nallow: [get_activity_categories]\n");
        // The README is added in both rounds so that the commit has content even when the policy
        // stays untracked; git refuses an empty commit by default.
        repo.git({"add", "README.md"});
        // The -f makes git add the policy even if an ignore rule covers its folder.
        if (tracked)
            repo.git({"add", "-f", ".zorvel/local/agent-tool-policy.yaml"});
        repo.git({"commit", "-q", "-m", "a project"});
        // Opened after the commit, so the policy's tracked state is settled before the session
        // starts.
        test::McpSession session(workspace.root(), GetParam());
        for (const std::string name :
             {"get_workspace_doctor", "get_repo_status", "find_project"}) {
            auto result = session.call_tool(name);
            ASSERT_TRUE(result) << name;
            EXPECT_EQ((*result)["isError"], true) << name;
            const std::string said =
                "tool `" + name + "` is blocked: " + std::string(k_not_allowed);
            EXPECT_EQ(test::result_text(*result),
                      tracked ? said + " (set by a file git tracks, so it came with the repository)"
                              : said);
        }
        // What it lets through is answered as ever.
        auto allowed = session.call_tool("get_activity_categories");
        ASSERT_TRUE(allowed);
        EXPECT_EQ((*allowed)["isError"], false) << test::result_text(*allowed);
        // The allow list does not name this tool, yet it answers: the policy reader is exempt from
        // valid policies as well as broken ones.
        auto policy = session.call_tool("get_tool_policy");
        ASSERT_TRUE(policy);
        const auto& report = (*policy)["structuredContent"];
        // An untracked policy must leave the key out altogether, not set it to null or to empty
        // text.
        if (tracked)
            EXPECT_EQ(report["origin"], "set by a file git tracks");
        else
            EXPECT_FALSE(report.contains("origin"));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         TrackedPolicy,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"--read-only"},
                                         std::vector<std::string>{"--cloud-agent"}),
                         [](const auto& c) {
                             // The empty list is tested first, since c.param[0] does not exist for
                             // it. The flags are mapped to names with underscores because
                             // GoogleTest does not accept hyphens in test names: `--read-only`
                             // becomes `read_only`.
                             return c.param.empty() ? std::string("full")
                                    : c.param[0].substr(2) == "read-only"
                                        ? std::string("read_only")
                                        : std::string("cloud_agent");
                         });

// The session is opened before the policy exists and kept across the write, so the second answer
// shows that the file is read at the call and not at startup.
TEST(AgentToolPolicyGate, missing_policy_allows_and_edits_apply_at_the_next_call) {
    zorvel::test::TempWorkspace workspace;
    test::McpSession session(workspace.root(), {});
    auto result = session.call_tool("get_activity_categories");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["isError"], false);

    workspace.write(".zorvel/local/agent-tool-policy.yaml",
                    "schema_version: 1\ndeny: [get_activity_categories]\n");
    result = session.call_tool("get_activity_categories");
    ASSERT_TRUE(result);
    EXPECT_EQ(test::result_text(*result),
              "tool `get_activity_categories` is blocked: " + std::string(k_denied));
}

// A resource holds the same report as one tool, so that tool's policy decides it too.
struct ResourceCase {
    std::string name;
    // The URI and the tool are both spelled out because one cannot be derived from the other:
    // `summary` is governed by `explain_workspace`.
    std::string uri;
    std::string tool;
};

std::ostream& operator<<(std::ostream& out, const ResourceCase& c) {
    return out << c.name;
}

class ResourcePolicy : public testing::TestWithParam<ResourceCase> {};

// Uses one session for three policies in turn: the tool denied, the file broken, and only this
// tool allowed. Each write must take effect at the next read.
TEST_P(ResourcePolicy, follows_the_tool_that_serves_the_same_report) {
    const auto& c = GetParam();
    zorvel::test::TempWorkspace workspace;
    const auto read = [&](test::McpSession& session) {
        return session.request("resources/read", Json{{"uri", c.uri}}).value_or(Json::object());
    };
    test::McpSession session(workspace.root(), {});

    workspace.write(".zorvel/local/agent-tool-policy.yaml",
                    "schema_version: 1\ndeny: [" + c.tool + "]\n");
    const Json denied = read(session);
    EXPECT_FALSE(denied.contains("result")) << denied.dump();
    // A refused resource is a protocol error with no result at all, unlike a refused tool, whose
    // result carries `isError`. -32603 is JSON-RPC's internal error code.
    EXPECT_EQ(denied["error"]["code"], -32603);
    EXPECT_EQ(denied["error"]["message"],
              "resource `" + c.uri + "` is blocked by the policy of tool `" + c.tool
                  + "`: " + std::string(k_denied));

    workspace.write(".zorvel/local/agent-tool-policy.yaml", "");
    EXPECT_EQ(read(session)["error"]["message"],
              "resource `" + c.uri + "` is blocked by the policy of tool `" + c.tool
                  + "`: " + std::string(k_invalid));

    // Everything but this one tool is refused, so the read succeeds only if the resource is judged
    // by exactly the tool in its row.
    workspace.write(".zorvel/local/agent-tool-policy.yaml",
                    "schema_version: 1\ndefault_action: deny\nallow: [" + c.tool + "]\n");
    const Json allowed = read(session);
    EXPECT_TRUE(allowed.contains("result")) << allowed.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Resources,
    ResourcePolicy,
    testing::Values(
        ResourceCase{"summary", "larkspan://workspace/summary", "explain_workspace"},
        ResourceCase{"policy", "larkspan://workspace/policy", "get_policy_status"},
        ResourceCase{"readiness", "larkspan://workspace/readiness", "get_readiness_overview"},
        ResourceCase{
            "readiness_actions", "larkspan://workspace/readiness-actions", "get_readiness_actions"},
        ResourceCase{"env", "larkspan://workspace/env", "get_env_overview"},
        ResourceCase{"setup", "larkspan://workspace/setup", "get_setup_overview"},
        ResourceCase{"agent_summary", "larkspan://workspace/agent-summary", "get_agent_summary"},
        ResourceCase{"daemon_jobs_summary",
                     "larkspan://workspace/daemon-jobs-summary",
                     "get_daemon_jobs_summary"},
        ResourceCase{"agent_inbox", "larkspan://workspace/agent-inbox", "get_agent_inbox"},
        ResourceCase{"hydration_requests",
                     "larkspan://workspace/hydration-requests",
                     "list_project_hydration_requests"},
        ResourceCase{"vault_pull_requests",
                     "larkspan://workspace/vault-pull-requests",
                     "list_vault_pull_requests"},
        ResourceCase{
            "vault_pull_audit", "larkspan://workspace/vault-pull-audit", "get_vault_pull_audit"}),
    [](const auto& c) { return c.param.name; });

// An inbox tool that decides by event id is judged by the decision it would make: with a
// decision tool refused, every alias refuses that decision on that kind of request, and
// only on that kind.
class DecisionAliasPolicy : public testing::TestWithParam<agent_policy::DecisionAlias> {
protected:
    // Makes one pending request of each kind before any policy is written, so the policies under
    // test cannot block the setup. A failed ASSERT here also keeps the test body from running, so
    // the ids are present whenever it does.
    void SetUp() override {
        // Declares the secret that the vault pull request below names by project and key.
        workspace_.write("envy/.zorvel/env.yaml", R"(schema_version: 1
variables:
  - name: API_TOKEN
    required: true
    secret: true
    source: {kind: local_encrypted, key: API_TOKEN}
commands: []
generated_from: []
)");
        // Lists a project with a remote but creates no folder for it, which gives the hydration
        // request below something to ask for.
        workspace_.write(".zorvel/workspace.yaml",
                         "schema_version: 1\nname: w\nroot: /w\nprojects:\n  - path: extra\n"
                         "    remote: https://example.invalid/extra.git\n");
        // Proposed by a cloud agent, as they arrive.
        test::McpSession cloud(workspace_.root(), {"--cloud-agent"});
        const auto pull =
            cloud.call_tool("request_vault_pull", {{"project", "envy"}, {"key", "API_TOKEN"}});
        ASSERT_TRUE(pull);
        // The two replies hold the event id in different places: under `report` for a vault pull
        // and under `repo` for a hydration.
        ids_[agent_policy::RequestKind::vault_pull] =
            (*pull)["structuredContent"]["report"]["event_id"];
        const auto hydration = cloud.call_tool("request_project_hydration", {{"path", "extra"}});
        ASSERT_TRUE(hydration);
        ids_[agent_policy::RequestKind::project_hydration] =
            (*hydration)["structuredContent"]["repo"]["event_id"];
    }

    // Calls the row's alias on the stored request of the given kind and returns the text of the
    // answer. The session has no mode flag, unlike the cloud one that made the requests.
    std::string on(agent_policy::RequestKind kind) {
        test::McpSession session(workspace_.root(), {});
        const auto result =
            session.call_tool(GetParam().alias, {{"event_id", ids_.at(kind)}, {"reason", "r"}});
        return result ? test::result_text(*result) : "no answer";
    }

    zorvel::test::TempWorkspace workspace_;
    // Filled by SetUp and only read afterwards, so `at` is used and a kind without a request
    // throws.
    std::map<agent_policy::RequestKind, std::int64_t> ids_;
};

// Refuses the row's decision tool in two ways, by a deny list and by an allow list that lacks it.
// The alias itself is permitted in both, so the refusal can come only from the decision it would
// make.
TEST_P(DecisionAliasPolicy, refuses_the_decision_its_decision_tool_may_not_make) {
    const auto& row = GetParam();
    const std::string blocked_head = "tool `" + std::string(row.alias) + "` is blocked: ";
    for (const std::string& policy :
         {"schema_version: 1\ndeny: [" + std::string(row.decision_tool) + "]\n",
          "schema_version: 1\ndefault_action: deny\nallow: [" + std::string(row.alias)
              + ", approve_agent_request, deny_agent_request, fulfill_agent_request, "
                "approve_vault_pull, deny_vault_pull, approve_project_hydration, "
                "deny_project_hydration, fulfill_project_hydration]\n"}) {
        SCOPED_TRACE(policy);
        // Only the second policy text sets a default action, so this tells which of the two is
        // running and which reason to expect.
        const bool allow_list = policy.find("default_action") != std::string::npos;
        std::string text = policy;
        if (allow_list) {
            // Everything allowed but this row's decision tool.
            const std::string name = ", " + std::string(row.decision_tool);
            // The separator is searched for together with the name, so the alias at the head of
            // the list is never the match. A decision tool absent from the list above would make
            // find return npos and erase throw, so a new one must be added there.
            text.erase(text.find(name), name.size());
        }
        workspace_.write(".zorvel/local/agent-tool-policy.yaml", text);
        EXPECT_EQ(on(row.kind),
                  blocked_head + "on a " + std::string(agent_policy::request_kind_name(row.kind))
                      + " request it makes the decision of `" + std::string(row.decision_tool)
                      + "`, which is " + std::string(allow_list ? k_not_allowed : k_denied));
        const auto other = row.kind == agent_policy::RequestKind::vault_pull
                               ? agent_policy::RequestKind::project_hydration
                               : agent_policy::RequestKind::vault_pull;
        // Only the start of the answer matters: the call gets past the policy and may then succeed
        // or fail for its own reasons, also because the previous round has already acted on the
        // same request.
        EXPECT_FALSE(on(other).starts_with(blocked_head)) << on(other);
    }
    // The report says what the policy keeps the alias from doing.
    workspace_.write(".zorvel/local/agent-tool-policy.yaml",
                     "schema_version: 1\ndeny: [" + std::string(row.decision_tool) + "]\n");
    // The deny form is written again first, because the loop ended on the allow list, which could
    // keep other aliases from their decisions too.
    const Json report =
        agent_policy::agent_tool_policy_report(workspace_.root(), catalog::tool_names());
    // The array must hold exactly one entry, so denying one decision tool may not be reported
    // against another alias or another kind. Comparing text also fixes the order of the keys.
    EXPECT_EQ(zorvel::json::dump_compact(report["blocked_alias_decisions"]),
              zorvel::json::dump_compact(
                  Json::array({Json{{"tool", row.alias},
                                    {"request_type", agent_policy::request_kind_name(row.kind)},
                                    {"decision_tool", row.decision_tool}}})));
}

INSTANTIATE_TEST_SUITE_P(Aliases,
                         DecisionAliasPolicy,
                         testing::ValuesIn(agent_policy::k_decision_aliases),
                         [](const auto& c) {
                             // An alias can have a row for each kind, so the kind is part of the
                             // name to keep the test names unique.
                             return std::string(c.param.alias) + "_on_"
                                    + std::string(agent_policy::request_kind_name(c.param.kind));
                         });

// An id whose kind cannot be told is judged as every decision the alias could make.
TEST(DecisionAliasPolicy, unknown_request_is_judged_as_every_kind) {
    // Without the fixture's setup this workspace holds no requests, so event 4242 has no kind to
    // look up.
    zorvel::test::TempWorkspace workspace;
    workspace.write(".zorvel/local/agent-tool-policy.yaml",
                    "schema_version: 1\ndeny: [approve_vault_pull]\n");
    test::McpSession session(workspace.root(), {});
    // One refused decision is enough to block the alias when the kind is unknown. The policy's
    // refusal comes out rather than the "not found" error, so the policy is judged first.
    const auto result = session.call_tool("approve_agent_request", {{"event_id", 4242}});
    ASSERT_TRUE(result);
    EXPECT_TRUE(test::result_text(*result).starts_with("tool `approve_agent_request` is blocked: "))
        << test::result_text(*result);
    // Deciding on nothing else is untouched.
    const auto other = session.call_tool("deny_agent_request", {{"event_id", 4242}});
    ASSERT_TRUE(other);
    EXPECT_EQ(test::result_text(*other),
              "invalid command: agent approval request event #4242 was not found");
}

} // namespace
} // namespace larkspan::mcp
