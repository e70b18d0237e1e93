/*
 * Checks requests to pull a vault key for a project, from the first check of the request to the
 * person's decision on it. Building a report validates the project path, the key and the reason
 * against the env contract and leaves the state database alone. The decision tests then record the
 * report as an event, and later calls refer to it by that event's id. A decision is stored as an
 * event of its own, so the outcome of a call depends on what was recorded before it and the steps
 * must run in order.
 */
#include <zorvel/activity/request_decisions.hpp>
#include <zorvel/readiness/approval_decisions.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vault/pull_requests.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvel::vault {
namespace {

namespace fs = std::filesystem;

// API_TOKEN and DB_PASSWORD can be requested, and the second is stored under a different key,
// STORED_DB. The other two each fail for one reason: PLAIN_SECRET is secret but has no vault
// source, and STORED_PUBLIC has a vault source but is not secret.
constexpr const char* k_contract = R"(schema_version: 1
variables:
  - name: API_TOKEN
    required: true
    secret: true
    source: {kind: local_encrypted, key: API_TOKEN}
  - name: DB_PASSWORD
    required: true
    secret: true
    source: {kind: zorvel_vault, key: STORED_DB}
  - name: PLAIN_SECRET
    required: false
    secret: true
    source: {kind: unlinked}
  - name: STORED_PUBLIC
    required: false
    secret: false
    source: {kind: local_encrypted, key: STORED_PUBLIC}
commands: []
generated_from: []
)";

// Filled by position in the table below. For an accepted request `message` is empty and
// `env_variable` names the variable that the key must resolve to.
struct RequestCase {
    std::string name;
    std::string project;
    std::string key;
    std::optional<std::string> reason;
    std::string message; // empty: accepted
    // The default lets refused cases leave this out, since they have no report to compare it with.
    std::string env_variable{};
};

class VaultPullRequest : public ::testing::TestWithParam<RequestCase> {
protected:
    // The root and apps/web get the same contract, so both `.` and a nested project can be
    // requested. Nothing is written for apps/api, which serves as the project without a contract.
    void SetUp() override {
        ws_.write("apps/web/.zorvel/env.yaml", k_contract);
        ws_.write(".zorvel/env.yaml", k_contract);
    }

    test::TempWorkspace ws_;
};

TEST_P(VaultPullRequest, checks_the_contract_and_the_metadata) {
    const auto& c = GetParam();
    auto report = cloud_vault_pull_request_report(
        ws_.root(), c.project, c.key, std::string("agent"), std::nullopt, c.reason);
    // Stands before the branch so that it covers accepted and refused requests alike: building a
    // report must not create the state database.
    EXPECT_FALSE(fs::exists(ws_.state_db()));
    if (!c.message.empty()) {
        ASSERT_FALSE(report.has_value());
        EXPECT_EQ(report.error().message(), c.message);
        // A refused request has no report, so the checks below must not run.
        return;
    }
    ASSERT_TRUE(report.has_value()) << report.error().message();
    // This is the variable's name even when the request gave the vault key: STORED_DB comes back
    // as DB_PASSWORD.
    EXPECT_EQ(report->env_variable, c.env_variable);
    EXPECT_EQ(report->requested_by, "agent");
    EXPECT_EQ(to_json(*report)["secret_values_returned"], false);
}

// The refusal does not quote the reason, so the suspected secret is not repeated in the error. It
// also means one text fits all these cases.
const std::string k_secret_refusal =
    "invalid command: cloud vault pull request reason appears to contain secret material; "
    "request the key name and let a trusted local surface pull the vault blob";

// A key matches by variable name or by vault key, and a trailing slash on the project is accepted.
// Oversized input is quoted as its first 80 characters and an ellipsis. The run of `K` is a
// well-formed name, so it gets as far as the contract lookup, while the run of `-` already fails
// the key rule. A project that looks like a token is shown as `[redacted]`, and the hint that
// would repeat it in a command is dropped. `token_count: 3 left` shows that a word containing
// `token` is not enough for a refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    VaultPullRequest,
    ::testing::Values(
        RequestCase{"by_name", "apps/web", "API_TOKEN", "deploy needs it", "", "API_TOKEN"},
        RequestCase{"by_vault_key", "apps/web/", "STORED_DB", std::nullopt, "", "DB_PASSWORD"},
        RequestCase{"root_project", ".", "API_TOKEN", std::nullopt, "", "API_TOKEN"},
        RequestCase{"blank_project",
                    "  ",
                    "API_TOKEN",
                    std::nullopt,
                    "invalid command: cloud vault pull request project must not be empty"},
        RequestCase{"undeclared",
                    "apps/web",
                    "OTHER",
                    std::nullopt,
                    "invalid command: cloud vault pull request key `OTHER` is not declared by the "
                    "env contract for project `apps/web`"},
        RequestCase{"not_linked",
                    "apps/web",
                    "PLAIN_SECRET",
                    std::nullopt,
                    "invalid command: cloud vault pull request key `PLAIN_SECRET` is not allowed "
                    "for project `apps/web` because env variable `PLAIN_SECRET` is not linked to "
                    "a Zorvel or local encrypted vault source"},
        RequestCase{"not_secret",
                    "apps/web",
                    "STORED_PUBLIC",
                    std::nullopt,
                    "invalid command: cloud vault pull request key `STORED_PUBLIC` is not allowed "
                    "for project `apps/web` because env variable `STORED_PUBLIC` is not "
                    "classified as secret"},
        RequestCase{"no_contract",
                    "apps/api",
                    "API_TOKEN",
                    std::nullopt,
                    "invalid command: cloud vault pull request key `API_TOKEN` is not allowed for "
                    "project `apps/api` because no env contract exists; run `zorvel env init "
                    "apps/api` first"},
        RequestCase{"blank_reason",
                    "apps/web",
                    "API_TOKEN",
                    " ",
                    "invalid command: cloud vault pull request reason must not be empty"},
        RequestCase{"long_reason",
                    "apps/web",
                    "API_TOKEN",
                    std::string(257, 'r'),
                    "invalid command: cloud vault pull request reason is too long"},
        RequestCase{"line_break_reason",
                    "apps/web",
                    "API_TOKEN",
                    "a\nb",
                    "invalid command: cloud vault pull request reason must not contain control "
                    "characters"},
        RequestCase{"secret_at_start", "apps/web", "API_TOKEN", "ghp_abc123", k_secret_refusal},
        // The secret-looking test reads every word, not only the start.
        RequestCase{"secret_after_words",
                    "apps/web",
                    "API_TOKEN",
                    "use password=hunter2 for it",
                    k_secret_refusal},
        RequestCase{"token_after_words",
                    "apps/web",
                    "API_TOKEN",
                    "the value is sk_live_abc",
                    k_secret_refusal},
        // Secret-like key names in every form, and the services' token shapes.
        RequestCase{
            "json_camel_key", "apps/web", "API_TOKEN", R"({"apiKey": "abc123"})", k_secret_refusal},
        RequestCase{"env_key_without_separator",
                    "apps/web",
                    "API_TOKEN",
                    "PGPASSWORD=hunter2",
                    k_secret_refusal},
        RequestCase{"url_query_key",
                    "apps/web",
                    "API_TOKEN",
                    "see https://h.example/cb?access_token=abc123",
                    k_secret_refusal},
        RequestCase{"token_as_url_user",
                    "apps/web",
                    "API_TOKEN",
                    "https://0123456789abcdef0123456789@github.com/o/r",
                    k_secret_refusal},
        RequestCase{"counting_word_passes",
                    "apps/web",
                    "API_TOKEN",
                    "token_count: 3 left",
                    "",
                    "API_TOKEN"},
        // Outside text quoted by an error is cut and screened.
        RequestCase{"huge_key",
                    "apps/web",
                    std::string(1024 * 1024, 'K'),
                    std::nullopt,
                    "invalid command: cloud vault pull request key `" + std::string(80, 'K')
                        + "…` is not declared by the env contract for project `apps/web`"},
        RequestCase{"huge_bad_key",
                    "apps/web",
                    std::string(1024 * 1024, '-'),
                    std::nullopt,
                    "vault error: invalid vault key `" + std::string(80, '-')
                        + "…`; use an env-style name"},
        RequestCase{"token_as_project",
                    "ghp_abcdef0123456789",
                    "API_TOKEN",
                    std::nullopt,
                    "invalid command: cloud vault pull request key `API_TOKEN` is not allowed for "
                    "project `[redacted]` because no env contract exists"}),
    [](const auto& c) { return c.param.name; });

TEST(VaultPullRequestPaths, outside_the_root_and_bad_keys_are_refused) {
    test::TempWorkspace ws;
    ws.write("web/.zorvel/env.yaml", k_contract);
    // A contract outside the root, reached through a link or named outright, is never read.
    test::TempDir elsewhere;
    // The outside directory holds a valid contract that declares API_TOKEN, so reading it would
    // let the request through. A refusal therefore cannot come from a missing contract.
    elsewhere.write("web/.zorvel/env.yaml", k_contract);
    // `out/web` has no `..` and looks like a path under the root. Its real place shows up once the
    // link is resolved.
    fs::create_directory_symlink(elsewhere.path(), ws.root() / "out");
    // The first three leave the root by a parent step, by a link and by an absolute path. The last
    // two stay inside but are not acceptable project names: one holds a line break, the other ends
    // in `.git`.
    for (const auto& [project, kind] : std::vector<std::pair<std::string, ErrorKind>>{
             {"../x", ErrorKind::PathOutsideRoot},
             {"out/web", ErrorKind::PathOutsideRoot},
             {(elsewhere.path() / "web").string(), ErrorKind::PathOutsideRoot},
             {"web\nx", ErrorKind::InvalidCommand},
             {"web/.git", ErrorKind::InvalidCommand}}) {
        const auto refused = cloud_vault_pull_request_report(
            ws.root(), project, "API_TOKEN", std::nullopt, std::nullopt, std::nullopt);
        ASSERT_FALSE(refused.has_value()) << project;
        EXPECT_EQ(refused.error().kind(), kind) << refused.error().message();
    }
    // Checked once after the loop, so it covers all five refusals.
    EXPECT_FALSE(fs::exists(ws.state_db()));
    // The project is good and the contract declares API_TOKEN, so the hyphen in the key is what is
    // refused.
    const auto bad_key = cloud_vault_pull_request_report(
        ws.root(), "web", "API-TOKEN", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(bad_key.has_value());
}

// Provides the two steps of a decision: `file` records a request and returns its event id, and
// `decide` answers that id. Both work on the same workspace, so each call sees the events of the
// earlier ones.
class VaultPullDecision : public ::testing::Test {
protected:
    // No database is created here. The first `file` call does that, which lets a test look at
    // decisions made before one exists.
    void SetUp() override { ws_.write("web/.zorvel/env.yaml", k_contract); }

    // Decisions are the person's, as a full-mode session's tools take them (`test::Request`).

    std::int64_t file(std::string kind = "cloud_vault_pull_requested") {
        auto report = cloud_vault_pull_request_report(
            ws_.root(), "web", "API_TOKEN", std::nullopt, std::nullopt, std::nullopt);
        EXPECT_TRUE(report.has_value());
        // The state is opened for this one call and closed on return, so decisions made afterwards
        // open it anew.
        auto local = state::LocalState::open(ws_.root());
        EXPECT_TRUE(local.has_value());
        // The detail is built from the checked report. Decisions receive just an id, so the key
        // they report has to come from what is recorded here.
        auto id = local->record_event(
            kind, report->project, cloud_vault_pull_request_audit_detail("mcp", *report));
        EXPECT_TRUE(id.has_value());
        // The checks above are EXPECT, because ASSERT cannot be used in a function that returns a
        // value. A failed insert therefore gives 0.
        return id.value_or(0);
    }

    // Decides as the person unless a test passes another voice, and without a reason unless one is
    // given.
    Result<CloudVaultPullDecisionReport> decide(std::int64_t id,
                                                CloudVaultPullDecision decision,
                                                std::optional<std::string> reason = {},
                                                state::Voice voice = state::Voice::person) {
        return activity::decide_cloud_vault_pull_request(
            test::Request(ws_.root(), voice), id, decision, reason, "mcp");
    }

    test::TempWorkspace ws_;
};

TEST_F(VaultPullDecision, decisions_follow_each_other_until_fulfilled) {
    // No request has been filed, so even id 1 is unknown. The next line checks that looking for it
    // did not create the database.
    EXPECT_EQ(decide(1, CloudVaultPullDecision::approved).error().message(),
              "invalid command: cloud vault pull request event #1 was not found");
    EXPECT_FALSE(fs::exists(ws_.state_db()));

    const auto id = file();
    // The reason is padded on purpose: it is stored trimmed, as `not now`.
    auto denied = decide(id, CloudVaultPullDecision::denied, " not now ");
    ASSERT_TRUE(denied.has_value()) << denied.error().message();
    // `previous_status` is the state before this call, so a freshly filed request was pending.
    EXPECT_EQ(denied->previous_status, "pending");
    EXPECT_EQ(denied->status, "denied");
    EXPECT_EQ(denied->reason, "not now");
    EXPECT_EQ(denied->key, "API_TOKEN");
    // Decided once: the same decision again is the one recorded, another is refused.
    auto again = decide(id, CloudVaultPullDecision::denied);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    // The same event id shows that the repeat added no second decision. It was sent without a
    // reason, so `not now` can come just from the recorded one.
    EXPECT_EQ(again->decision_event_id, denied->decision_event_id);
    EXPECT_EQ(again->reason, "not now");
    auto approved = decide(id, CloudVaultPullDecision::approved);
    ASSERT_FALSE(approved.has_value());
    // The refusal names both events, the request and the decision that settled it.
    EXPECT_EQ(approved.error().message(),
              "invalid command: cloud vault pull request event #" + std::to_string(id)
                  + " was already denied as event #" + std::to_string(denied->decision_event_id)
                  + "; a request is decided once, so it stays denied");

    // Repeating the denial was accepted above, so the reason is what makes this one fail. It is
    // screened even when the decision itself is already recorded.
    auto secret = decide(id, CloudVaultPullDecision::denied, std::string("see AKIAEXAMPLE"));
    ASSERT_FALSE(secret.has_value());
    EXPECT_NE(secret.error().message().find("decision_reason appears to contain secret"),
              std::string::npos);

    {
        // The block closes this handle before the next decision opens the state again.
        auto local = state::LocalState::open(ws_.root());
        ASSERT_TRUE(local.has_value());
        // The fulfilment is recorded by hand and points to its request through `request_event_id`.
        // It is then vouched for in the person's voice, and the next decision finds the request
        // fulfilled.
        const auto fulfilled = local->record_event(
            "cloud_vault_pull_fulfilled", "web", json::Json{{"request_event_id", id}});
        ASSERT_TRUE(fulfilled.has_value());
        ASSERT_TRUE(state::vouch_answer(
            local->db(), *fulfilled, id, {.voice = state::Voice::person, .tool = "test"}));
    }
    // The same denial was accepted as a repeat before. Once the request is fulfilled, that outcome
    // comes first and even the recorded decision is refused.
    auto closed = decide(id, CloudVaultPullDecision::denied);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().message(),
              "invalid command: cloud vault pull request event #" + std::to_string(id)
                  + " was already fulfilled");
}

// Only the person decides: a decision asked for in an agent's voice records nothing.
TEST_F(VaultPullDecision, an_agents_voice_records_no_decision) {
    // The request itself is valid and still pending, so the voice is the one thing that can cause
    // the refusal.
    const auto id = file();
    auto decided = decide(id, CloudVaultPullDecision::approved, {}, state::Voice::agent);
    ASSERT_FALSE(decided.has_value());
    EXPECT_NE(decided.error().message().find("full-mode"), std::string::npos);
    auto local = state::LocalState::open_read_only(ws_.root());
    // Opening read-only can succeed and still hold no state, so both layers are checked before
    // use.
    ASSERT_TRUE(local && *local);
    // The error alone would not show that nothing was stored, so the approval events are read back
    // as well.
    EXPECT_TRUE((*local)->events_of_kind("cloud_vault_pull_approved", 10).value().empty());
}

TEST_F(VaultPullDecision, agent_decisions_route_by_event_id) {
    // The three events carry the same vault-pull detail and differ in kind. Which decision applies
    // therefore has to follow from the recorded kind and not from the content.
    const auto pull = file();
    const auto hydration = file("project_hydration_requested");
    const auto other = file("snapshot_created");
    using readiness::AgentApprovalDecision;
    auto on_pull = readiness::decide_agent_approval_request(
        test::Request(ws_.root()), pull, AgentApprovalDecision::deny, std::nullopt, "mcp_agent");
    ASSERT_TRUE(on_pull.has_value()) << on_pull.error().message();
    EXPECT_EQ(on_pull->request_type, "vault_pull");
    EXPECT_EQ(on_pull->key, "API_TOKEN");
    // The request says `deny`, and the report gives the resulting status, `denied`.
    EXPECT_EQ(on_pull->decision, "denied");
    // Both kinds of decision share one report type, so a vault-pull answer also states that no
    // hydration took place.
    EXPECT_FALSE(on_pull->hydration_performed);
    // A hydration request is tried first; its decision is the hydration one.
    auto on_hydration = readiness::decide_agent_approval_request(test::Request(ws_.root()),
                                                                 hydration,
                                                                 AgentApprovalDecision::approve,
                                                                 std::nullopt,
                                                                 "mcp_agent");
    ASSERT_TRUE(on_hydration.has_value()) << on_hydration.error().message();
    EXPECT_EQ(on_hydration->request_type, "project_hydration");
    // The filed detail does contain API_TOKEN, because the helper wrote it, but a hydration
    // decision does not report a key.
    EXPECT_EQ(on_hydration->key, std::nullopt);
    // The counterpart for the other kind: approving records the decision and does not pull
    // anything.
    EXPECT_EQ(readiness::to_json(*on_hydration)["pull_performed"], false);
    // The first id exists but is of a kind that cannot be decided; the second lies well past the
    // events filed so far. Both get the same answer, so the error does not tell a wrong kind from
    // an unknown id.
    for (const auto id : {other, other + 10}) {
        auto missing = readiness::decide_agent_approval_request(test::Request(ws_.root()),
                                                                id,
                                                                AgentApprovalDecision::approve,
                                                                std::nullopt,
                                                                "mcp_agent");
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().message(),
                  "invalid command: agent approval request event #" + std::to_string(id)
                      + " was not found");
    }
    // A vault-pull decision on a hydration id is not found.
    EXPECT_EQ(decide(hydration, CloudVaultPullDecision::approved).error().message(),
              "invalid command: cloud vault pull request event #" + std::to_string(hydration)
                  + " was not found");
}

} // namespace
} // namespace zorvel::vault
