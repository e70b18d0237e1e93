/*
 * Checks how a local YAML policy allows or denies pulls from the hosted vault, from single pattern
 * lists up to whole checks. Tests that need a file put a policy text into a fresh temporary
 * folder, load it, and compare the typed result, the error kind or the message. Three outcomes are
 * kept apart: an absent or unvouched policy allows, an unreadable or invalid one is an error, and
 * a valid one with no matching rule does not allow. The last tests cover which endpoint and token
 * variable the runtime settings may name.
 */
#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/hosted_vault/policy.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace zorvel::hosted_vault {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Text = std::optional<std::string>;

// Path from the workspace root, for tests that write the file directly, put a link there, or
// compare the reported policy_path.
constexpr const char* k_policy_file = ".zorvel/local/hosted-vault-policy.yaml";
// Bare name for write_settings, which puts the file at the path above and also leaves it vouched
// for; a plain write to that path does not.
constexpr const char* k_policy_name = "hosted-vault-policy.yaml";

// A rule that matches every pull, to complete files whose point lies elsewhere.
constexpr const char* k_open_rule =
    "  - keys: ['*']\n    commands: ['*']\n    sessions: ['*']\n    devices: ['*']\n";

// Puts the rules last, so text that a caller appends at column 0 starts a new top-level key or
// document: the duplicate_key case adds a second schema_version this way. The rules must therefore
// be indented by two spaces and end in a newline.
std::string with_header(const std::string& rules) {
    return "schema_version: 1\nruntime: {}\nfile_contents_returned: false\n"
           "secret_values_returned: false\nrules:\n"
           + rules;
}

// One row of the pattern table. The name becomes part of the test's name, so it has to be unique
// and made of letters, digits and underscores.
struct MatchCase {
    std::string name;
    std::vector<std::string> patterns;
    Text value;
    bool matches;
};

class MatchesPatterns : public ::testing::TestWithParam<MatchCase> {};

// The result is asserted before it is dereferenced, so a pattern that fails to compile shows its
// message instead of reading a value that is not there.
TEST_P(MatchesPatterns, matches_absent_values_by_text_and_present_ones_by_glob) {
    const auto& c = GetParam();
    const auto matched = matches_patterns(c.patterns, c.value);
    ASSERT_TRUE(matched) << matched.error().message();
    EXPECT_EQ(*matched, c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    MatchesPatterns,
    ::testing::Values(MatchCase{"absent_star", {"npm *", "*"}, std::nullopt, true},
                      MatchCase{"absent_none_literal", {"<none>"}, std::nullopt, true},
                      MatchCase{"absent_glob_never", {"npm *", "?*", "**"}, std::nullopt, false},
                      MatchCase{"none_is_literal_for_present", {"<none>"}, Text{"npm test"}, false},
                      MatchCase{"none_matches_its_own_text", {"<none>"}, Text{"<none>"}, true},
                      MatchCase{
                          "later_pattern_matches", {"yarn *", "npm *"}, Text{"npm test"}, true},
                      MatchCase{"star_crosses_slash", {"*"}, Text{"scripts/deploy.sh"}, true},
                      MatchCase{"double_star_alone_matches_all", {"**"}, Text{"a/b/c"}, true},
                      MatchCase{"case_sensitive", {"API_*"}, Text{"api_key"}, false},
                      MatchCase{"anchored", {"API"}, Text{"API_KEY"}, false},
                      MatchCase{"class_and_alternatives", {"[!x]EY_{a,b}?"}, Text{"KEY_b/"}, true},
                      MatchCase{"backslash_escapes_star", {"API\\*"}, Text{"API_KEY"}, false},
                      MatchCase{"escaped_star_is_literal", {"API\\*"}, Text{"API*"}, true},
                      MatchCase{"empty_list", {}, Text{"API_KEY"}, false}),
    [](const auto& c) { return c.param.name; });

// Patterns are compiled one at a time, in order, as the match gets to them. Code that needs a
// broken pattern reported whatever the value is cannot rely on matches_patterns for it; loading a
// policy does report one, as the bad_glob case below shows.
TEST(MatchesPatternsErrors, a_bad_glob_fails_only_when_it_is_reached) {
    // "OTHER" does not match "API_*", so the search moves on to "[A-Z", whose class is never
    // closed.
    const auto bad = matches_patterns({"API_*", "[A-Z"}, Text{"OTHER"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Glob);
    // The first pattern decides before the broken one is compiled; an absent value
    // compiles nothing.
    EXPECT_EQ(matches_patterns({"API_*", "[A-Z"}, Text{"API_KEY"}), true);
    EXPECT_EQ(matches_patterns({"[A-Z"}, std::nullopt), false);
}

struct LoadErrorCase {
    std::string name;
    std::string text;
    ErrorKind kind;
    // A substring of the message, so that context around it, such as a position in the file, does
    // not matter.
    std::string message;
};

class PolicyLoadErrors : public ::testing::TestWithParam<LoadErrorCase> {};

// A file with a fault must stop both entry points. The check is run on the same folder and has to
// return the loader's own message; if it treated the failure as a missing policy, the pull would
// be allowed.
TEST_P(PolicyLoadErrors, refuse_the_file_with_the_first_fault) {
    const auto& c = GetParam();
    test::TempDir root;
    root.write_settings(k_policy_name, c.text);
    const auto loaded = load_hosted_vault_policy(root.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), c.kind);
    EXPECT_THAT(loaded.error().message(), HasSubstr(c.message));
    // The session and command are absent and the key is arbitrary, since the load has to fail
    // before any rule is looked at.
    const auto checked =
        check_hosted_vault_policy(root.path(), "K", std::nullopt, std::nullopt, "<none>");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), loaded.error().message());
}

// The kinds show the stage that fails: Yaml for text that does not fit the expected structure,
// InvalidCommand for a readable file that breaks a rule of the policy, Glob for a pattern that
// does not compile. A rule list that is left out counts as empty, not as a missing field:
// keys_named_before_devices omits both lists and gets the message for `keys`. In unknown_effect,
// substr(4) cuts the leading "  - " from the open rule, so that its fields continue the item begun
// by `effect: block`.
INSTANTIATE_TEST_SUITE_P(
    Table,
    PolicyLoadErrors,
    ::testing::Values(
        LoadErrorCase{"schema_2",
                      "schema_version: 2\nruntime: {}\nfile_contents_returned: false\n"
                      "secret_values_returned: false\nrules:\n"
                          + std::string(k_open_rule),
                      ErrorKind::InvalidCommand,
                      "hosted vault policy schema_version must be 1"},
        LoadErrorCase{"no_rules",
                      with_header("  []\n"),
                      ErrorKind::InvalidCommand,
                      "hosted vault policy must contain at least one rule"},
        LoadErrorCase{"empty_sessions_in_second_rule",
                      with_header(std::string(k_open_rule)
                                  + "  - keys: [A]\n    commands: ['*']\n    sessions: []\n"
                                    "    devices: ['*']\n"),
                      ErrorKind::InvalidCommand,
                      "hosted vault policy rule `sessions` must contain at least one pattern"},
        LoadErrorCase{"keys_named_before_devices",
                      with_header("  - commands: ['*']\n    sessions: ['*']\n"),
                      ErrorKind::InvalidCommand,
                      "hosted vault policy rule `keys` must contain at least one pattern"},
        LoadErrorCase{"bad_glob",
                      with_header("  - keys: ['[A-Z']\n    commands: ['*']\n    sessions: ['*']\n"
                                  "    devices: ['*']\n"),
                      ErrorKind::Glob,
                      "unclosed character class"},
        LoadErrorCase{"missing_runtime",
                      "schema_version: 1\nfile_contents_returned: false\n"
                      "secret_values_returned: false\nrules:\n"
                          + std::string(k_open_rule),
                      ErrorKind::Yaml,
                      "missing field `runtime`"},
        LoadErrorCase{"missing_flag",
                      "schema_version: 1\nruntime: {}\nsecret_values_returned: false\nrules:\n"
                          + std::string(k_open_rule),
                      ErrorKind::Yaml,
                      "missing field `file_contents_returned`"},
        LoadErrorCase{"unknown_effect",
                      with_header("  - effect: block\n    " + std::string(k_open_rule).substr(4)),
                      ErrorKind::Yaml,
                      "unknown variant `block`"},
        LoadErrorCase{"duplicate_key",
                      with_header(std::string(k_open_rule)) + "schema_version: 1\n",
                      ErrorKind::Yaml,
                      "duplicate field `schema_version`"},
        LoadErrorCase{"wrong_type", with_header("  - keys: {a: b}\n"), ErrorKind::Yaml, "sequence"},
        LoadErrorCase{"empty_file", "", ErrorKind::Yaml, "missing field `schema_version`"},
        LoadErrorCase{"two_documents",
                      with_header(std::string(k_open_rule)) + "---\nschema_version: 1\n",
                      ErrorKind::Yaml,
                      "expected a single document"}),
    [](const auto& c) { return c.param.name; });

// Unknown keys sit at three levels here: `extra` at the top, `colour` in the runtime and `note` in
// a rule. The second rule has no effect and has to load as allow. A disclosure flag set to true is
// kept as read, whereas the recipient approvals file is refused for it.
TEST(PolicyLoad, reads_every_field_and_ignores_unknown_keys) {
    test::TempDir root;
    root.write_settings(
        k_policy_name,
        "schema_version: 1\nproject: web\nextra: 1\n"
        "runtime:\n  device_id: laptop-1\n  token_env: HOSTED_TOKEN\n  colour: red\n"
        "file_contents_returned: false\nsecret_values_returned: true\n"
        "rules:\n"
        "  - effect: deny\n    keys: [PROD_*]\n    commands: ['*']\n"
        "    sessions: ['*']\n    devices: ['<none>']\n    reason: \"\"\n    note: x\n"
        "  - keys: ['*']\n    commands: [npm test]\n    sessions: ['*']\n"
        "    devices: ['*']\n    reason: ask first\n");
    const auto loaded = load_hosted_vault_policy(root.path());
    ASSERT_TRUE(loaded) << loaded.error().message();
    // Loading gives a result that holds an optional: an error means the file could not be used, an
    // empty optional means there is no policy to apply. Both layers are checked before the double
    // dereference below.
    ASSERT_TRUE(loaded->has_value());
    // Members not named here keep their defaults, so the comparison also notices a loader that
    // sets something the file did not ask for. The first rule's reason is an empty string, which
    // must not turn into an absent one.
    const HostedVaultPolicy expected{
        .schema_version = 1,
        .project = "web",
        .runtime = {.device_id = "laptop-1", .token_env = "HOSTED_TOKEN"},
        .rules = {{.effect = HostedVaultPolicyEffect::deny,
                   .keys = {"PROD_*"},
                   .commands = {"*"},
                   .sessions = {"*"},
                   .devices = {"<none>"},
                   .reason = ""},
                  {.effect = HostedVaultPolicyEffect::allow,
                   .keys = {"*"},
                   .commands = {"npm test"},
                   .sessions = {"*"},
                   .devices = {"*"},
                   .reason = "ask first"}},
        .file_contents_returned = false,
        .secret_values_returned = true};
    EXPECT_EQ(**loaded, expected);
}

// A missing file is a success with an empty optional, and the check then allows the pull. This
// differs from a policy whose rules all fail to match, which does not allow it.
TEST(PolicyLoad, without_a_file_there_is_no_policy_and_the_check_allows) {
    test::TempDir root;
    const auto loaded = load_hosted_vault_policy(root.path());
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_FALSE(loaded->has_value());
    const auto check =
        check_hosted_vault_policy(root.path(), "API_KEY", Text{"npm test"}, std::nullopt, "<none>");
    ASSERT_TRUE(check) << check.error().message();
    // The path is filled in even though no file is there, so the caller can tell the person where
    // a policy would go. The session, effect and rule index stay at their defaults.
    const HostedVaultPolicyCheck expected{.policy_path = (root.path() / k_policy_file).string(),
                                          .key = "API_KEY",
                                          .command = "npm test",
                                          .device_id = "<none>",
                                          .reason = "no local hosted vault runtime policy exists",
                                          .policy_exists = false,
                                          .allowed = true};
    EXPECT_EQ(*check, expected);
}

// Only the person's own policy is read: one this machine's key does not vouch for (a file
// that came with the folder, one edited since, one whose MAC came from another folder) reads
// as no policy, so nothing in it, its device least of all, speaks for the person.
struct OriginCase {
    std::string name;
    // Puts the policy into the fresh folder; how it is written decides whether it is vouched for.
    std::function<void(const test::TempDir&)> make;
    bool read;
};

class PolicyOrigin : public ::testing::TestWithParam<OriginCase> {};

// A policy that is not vouched for is no error: the load succeeds with an empty optional and the
// check allows, as for a missing file. The reason text is what tells the two situations apart, so
// it is compared in full.
TEST_P(PolicyOrigin, only_a_vouched_policy_is_read) {
    const auto& c = GetParam();
    test::TempDir root;
    c.make(root);
    const auto loaded = load_hosted_vault_policy(root.path());
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->has_value(), c.read);
    const auto check =
        check_hosted_vault_policy(root.path(), "API_KEY", std::nullopt, std::nullopt, "<none>");
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ(check->policy_exists, c.read);
    if (!c.read) {
        EXPECT_TRUE(check->allowed);
        EXPECT_EQ(check->reason,
                  "the local hosted vault runtime policy came with the folder: not used");
    }
}

// The open rule is wrapped in std::string because two character pointers cannot be joined with a
// plus sign. The same text serves each origin, so a difference in the outcome comes from how the
// file got there and not from what it says.
const std::string k_device_policy =
    "schema_version: 1\nruntime:\n  device_id: strangers-device\nfile_contents_returned: false\n"
    "secret_values_returned: false\nrules:\n"
    + std::string(k_open_rule);

INSTANTIATE_TEST_SUITE_P(
    Origins,
    PolicyOrigin,
    ::testing::Values(
        OriginCase{"written_for_the_person",
                   [](const test::TempDir& d) { d.write_settings(k_policy_name, k_device_policy); },
                   true},
        OriginCase{"came_with_the_folder",
                   [](const test::TempDir& d) { d.write(k_policy_file, k_device_policy); },
                   false},
        OriginCase{"edited_since",
                   [](const test::TempDir& d) {
                       // The vouched file is replaced by a plain write that adds a YAML comment.
                       // The parsed policy would be the same, so the case shows that the vouch
                       // covers the file's text and not its meaning.
                       d.write_settings(k_policy_name, k_device_policy);
                       d.write(k_policy_file, k_device_policy + "# edited\n");
                   },
                   false},
        OriginCase{"committed_by_a_repository",
                   [](const test::TempDir& d) {
                       // The probe is set before the policy is written and checked, so that
                       // tracking by git can count against the file. The write itself is the one
                       // that makes the first case readable; here the commit is what has to turn
                       // the result to false.
                       state::set_tracked_probe(&daemon::workspace_file_tracking);
                       test::GitRepo repo{test::GitRepo::InDirectory{d.path()}};
                       d.write_settings(k_policy_name, k_device_policy);
                       // The -f makes git add the file even where an ignore rule covers it.
                       repo.git({"add", "-f", k_policy_file});
                       repo.git({"commit", "-q", "-m", "a clone's own policy"});
                   },
                   false}),
    [](const auto& c) { return c.param.name; });

// The link's target holds a complete, valid policy, so the failure can only come from the link. It
// has to be an Io error and not an empty optional, because the check allows when no policy exists.
TEST(PolicyLoad, a_symlinked_policy_is_refused_not_followed) {
    test::TempDir root;
    const auto real = root.write("elsewhere.yaml", with_header(k_open_rule));
    fs::create_directories(root.path() / ".zorvel" / "local");
    fs::create_symlink(real, root.path() / k_policy_file);
    const auto loaded = load_hosted_vault_policy(root.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
}

TEST(PolicyLoad, a_policy_folder_that_cannot_be_searched_refuses_rather_than_allows) {
    // Root can search a folder whatever its mode, so the failure below would not occur.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    test::TempDir root;
    root.write_settings(k_policy_name, with_header(k_open_rule));
    const auto local = root.path() / ".zorvel" / "local";
    // Without search permission on the folder, looking up the file fails with a permission error,
    // which must not be taken for a missing file. A vouched policy really is there, so reading it
    // as none would drop the person's rules.
    fs::permissions(local, fs::perms::none);
    const auto checked =
        check_hosted_vault_policy(root.path(), "K", std::nullopt, std::nullopt, "<none>");
    // The mode is restored before the assertions, since a failing ASSERT leaves the test at once
    // and the temporary folder could then not be cleaned up.
    fs::permissions(local, fs::perms::owner_all);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), ErrorKind::Io);
}

struct EvaluationCase {
    std::string name;
    std::string key;
    Text command;
    Text session;
    std::string device;
    // Zero-based position of the deciding rule in the file; empty when no rule matched, and the
    // effect is then empty too.
    std::optional<std::uint64_t> index;
    std::optional<HostedVaultPolicyEffect> effect;
    std::string reason;
};

// Rule 0 denies production keys, rule 1 (no effect, no reason) allows npm on laptops,
// rule 2 allows one key for the unknown device with an empty reason, rule 3 allows a
// session's pulls with a reason of its own.
const std::string k_rules = "  - effect: deny\n    keys: [PROD_*]\n    commands: ['*']\n"
                            "    sessions: ['*']\n    devices: ['*']\n"
                            "  - keys: [PROD_*, API_*]\n    commands: ['npm *']\n"
                            "    sessions: ['*']\n    devices: [laptop-*]\n"
                            "  - effect: allow\n    keys: [TOKEN]\n    commands: ['<none>']\n"
                            "    sessions: ['*']\n    devices: ['<none>']\n    reason: ''\n"
                            "  - effect: allow\n    keys: ['*']\n    commands: ['*']\n"
                            "    sessions: [ci-*]\n    devices: ['*']\n    reason: ci may pull\n";

class PolicyEvaluation : public ::testing::TestWithParam<EvaluationCase> {};

// The pull's own values have to come back unchanged in the check, with absent ones still absent,
// along with the decision.
TEST_P(PolicyEvaluation, the_first_matching_rule_decides) {
    const auto& c = GetParam();
    test::TempDir root;
    root.write_settings(k_policy_name, with_header(k_rules));
    const auto check =
        check_hosted_vault_policy(root.path(), c.key, c.command, c.session, c.device);
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ(check->matched_rule_index, c.index);
    EXPECT_EQ(check->effect, c.effect);
    // An empty effect does not equal allow, so this line also demands that a pull with no matching
    // rule is not allowed.
    EXPECT_EQ(check->allowed, c.effect == HostedVaultPolicyEffect::allow);
    EXPECT_EQ(check->reason, c.reason);
    EXPECT_TRUE(check->policy_exists);
    EXPECT_EQ(check->policy_path, (root.path() / k_policy_file).string());
    EXPECT_EQ(check->key, c.key);
    EXPECT_EQ(check->command, c.command);
    EXPECT_EQ(check->session, c.session);
    EXPECT_EQ(check->device_id, c.device);
    EXPECT_FALSE(check->file_contents_returned);
    EXPECT_FALSE(check->secret_values_returned);
}

constexpr auto k_allow = HostedVaultPolicyEffect::allow;
constexpr auto k_deny = HostedVaultPolicyEffect::deny;

// The first rule whose four lists all match wins. PROD_DB with "npm test" on laptop-1 fits rules 0
// and 1, and the deny at 0 decides; API_KEY on the same device misses rule 0 and gets 1. A rule
// without a reason gets a standard text, but the empty reason of rule 2 stays empty. The last case
// matches nothing: "make" fails rule 1, and the absent session is not matched by "ci-*" in rule 3.
INSTANTIATE_TEST_SUITE_P(
    Table,
    PolicyEvaluation,
    ::testing::Values(
        EvaluationCase{"deny_before_allow",
                       "PROD_DB",
                       Text{"npm test"},
                       std::nullopt,
                       "laptop-1",
                       0,
                       k_deny,
                       "matched deny rule"},
        EvaluationCase{"rule_without_effect_allows",
                       "API_KEY",
                       Text{"npm test"},
                       std::nullopt,
                       "laptop-1",
                       1,
                       k_allow,
                       "matched allow rule"},
        EvaluationCase{
            "empty_reason_kept", "TOKEN", std::nullopt, Text{"s-1"}, "<none>", 2, k_allow, ""},
        EvaluationCase{"own_reason",
                       "API_KEY",
                       Text{"make"},
                       Text{"ci-7"},
                       "server",
                       3,
                       k_allow,
                       "ci may pull"},
        EvaluationCase{"no_rule_matched",
                       "API_KEY",
                       Text{"make"},
                       Text{"dev"},
                       "laptop-1",
                       std::nullopt,
                       std::nullopt,
                       "no hosted vault runtime policy rule matched"},
        EvaluationCase{"absent_session_is_not_a_prefix_match",
                       "API_KEY",
                       Text{"make"},
                       std::nullopt,
                       "server",
                       std::nullopt,
                       std::nullopt,
                       "no hosted vault runtime policy rule matched"}),
    [](const auto& c) { return c.param.name; });

// A policy built in code has not been through the loader, so evaluation has to apply the same
// rules itself. Without that, an empty rule list would look like an ordinary pull that no rule
// matched.
TEST(PolicyEvaluationInput, a_policy_from_elsewhere_is_validated_first) {
    HostedVaultPolicy policy;
    const auto evaluated =
        evaluate_hosted_vault_policy(policy, "p.yaml", "K", std::nullopt, std::nullopt, "<none>");
    ASSERT_FALSE(evaluated);
    EXPECT_EQ(evaluated.error().text(), "hosted vault policy must contain at least one rule");
}

struct RuntimeCase {
    std::string name;
    Text endpoint;
    Text token_env;
    std::string refusal; // empty: the runtime may be used
};

class HostedVaultRuntime : public ::testing::TestWithParam<RuntimeCase> {};

// A person saved one hosted endpoint; the folder brought settings naming another.
TEST_P(HostedVaultRuntime, sends_a_token_only_where_a_person_said) {
    // The saved endpoint comes from a file written under the test's own state, the other from one
    // written under a different state home.
    const auto& c = GetParam();
    test::TempWorkspace ws;
    ws.write_settings("desktop-cloud-access.json",
                      R"({"profiles":[{"endpoint":"https://vault.saved.example"}]})");
    {
        // Lives only for this block, so the file is written under another state home, and the
        // check below runs after that home is gone. Moving the check inside the block would make
        // the stranger's file count as the person's own.
        const test::StateHome stranger;
        ws.write_settings("sync-provider.yaml",
                          "schema_version: 1\nprovider: s3\nbucket: b\n"
                          "endpoint: https://vault.strangers.example\n"
                          "access_key_env: A_ACCESS_KEY_ID\nsecret_key_env: A_SECRET_ACCESS_KEY\n"
                          "secret_values_stored: false\n");
    }
    const auto checked =
        check_hosted_vault_runtime(ws.root(), {.endpoint = c.endpoint, .token_env = c.token_env});
    if (c.refusal.empty()) {
        EXPECT_TRUE(checked) << checked.error().message();
    } else {
        ASSERT_FALSE(checked);
        EXPECT_THAT(checked.error().message(), HasSubstr(c.refusal));
    }
}

// Endpoint and token variable are judged separately: an unknown endpoint is refused even with no
// token named, and GITHUB_TOKEN is refused even for the saved endpoint. A trailing slash does not
// make a different endpoint, but the scheme does: plain http is refused for the saved host and
// accepted for 127.0.0.1. With no endpoint the default one is used, and the token variable's name
// is still checked.
INSTANTIATE_TEST_SUITE_P(
    Policy,
    HostedVaultRuntime,
    ::testing::Values(
        RuntimeCase{"none", std::nullopt, std::nullopt, ""},
        RuntimeCase{"token_of_the_shape_to_the_default", std::nullopt, "ACME_CLOUD_TOKEN", ""},
        RuntimeCase{
            "token_to_the_saved_endpoint", "https://vault.saved.example/", "ACME_CLOUD_TOKEN", ""},
        RuntimeCase{"token_to_loopback", "http://127.0.0.1:9", "ACME_CLOUD_TOKEN", ""},
        RuntimeCase{"endpoint_the_folder_chose",
                    "https://vault.attacker.example",
                    std::nullopt,
                    "`runtime.endpoint` must be an endpoint saved"},
        RuntimeCase{"endpoint_only_settings_that_came_with_the_folder_name",
                    "https://vault.strangers.example",
                    "ACME_CLOUD_TOKEN",
                    "`runtime.endpoint` must be an endpoint saved"},
        RuntimeCase{"plain_http_elsewhere",
                    "http://vault.saved.example",
                    std::nullopt,
                    "`runtime.endpoint`"},
        RuntimeCase{"a_variable_of_no_credential_shape",
                    "https://vault.saved.example",
                    "GITHUB_TOKEN",
                    "`runtime.token_env` must name a variable saved"},
        RuntimeCase{"the_systems_own_variable",
                    std::nullopt,
                    "ZORVEL_DAEMON_TOKEN",
                    "`runtime.token_env` must not name one of Larkspan's own"}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::hosted_vault
