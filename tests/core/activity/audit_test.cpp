#include "state/state_fixture.hpp"

#include <zorvel/activity/audit.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvel::activity {
namespace {

using Ids = std::vector<std::int64_t>;
using Strings = std::vector<std::string>;

class AuditTest : public test::StateTest {
protected:
    // Appends a row with the detail text exactly as given (it need not be JSON).
    std::int64_t
    insert(const std::string& kind, std::optional<std::string> subject, const std::string& detail) {
        auto row = state::Statement::prepare(
            local().db(),
            "INSERT INTO events (kind, subject, detail_json, created_at) VALUES (?1, ?2, ?3, 42)");
        EXPECT_TRUE(row.has_value());
        EXPECT_TRUE(row->bind_text(1, kind).has_value());
        EXPECT_TRUE(row->bind_optional_text(2, subject).has_value());
        EXPECT_TRUE(row->bind_text(3, detail).has_value());
        EXPECT_TRUE(row->run().has_value());
        return local().db().last_insert_rowid();
    }

    StateEnvRunAuditEvent env_event(const std::string& kind, const std::string& detail) {
        insert(kind, "apps/web", detail);
        auto report = env_run_audit_events(local(), std::nullopt, 1);
        EXPECT_TRUE(report.has_value());
        EXPECT_EQ(report->events.size(), 1U);
        return report->events.empty() ? StateEnvRunAuditEvent{} : report->events.front();
    }

    Ids env_ids(const std::optional<std::string>& project, std::uint64_t limit) {
        auto report = env_run_audit_events(local(), project, limit);
        EXPECT_TRUE(report.has_value());
        Ids ids;
        for (const auto& event : report->events)
            ids.push_back(event.id);
        EXPECT_EQ(report->event_count, ids.size());
        return ids;
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> kinds_and_subjects() {
        auto query =
            state::Statement::prepare(local().db(), "SELECT kind, subject FROM events ORDER BY id");
        std::vector<std::pair<std::string, std::optional<std::string>>> rows;
        while (query->step().value_or(false))
            rows.emplace_back(query->column_text(0).value_or(""),
                              query->column_optional_text(1).value_or(std::nullopt));
        return rows;
    }
};

TEST_F(AuditTest, EnvViewSelectsItsKindsNewestFirstBySubject) {
    insert("env_run_injected", "apps/web", "{}");                                  // 1
    insert("env_run_blocked", "apps/api", "{}");                                   // 2
    insert("env_run_audit_pruned", "apps/web", "{}");                              // 3
    insert("env_run_secret_read_failed", "apps/web", R"({"project":"apps/api"})"); // 4
    EXPECT_EQ(env_ids(std::nullopt, 20), (Ids{4, 2, 1}));
    EXPECT_EQ(env_ids("apps/web", 20), (Ids{4, 1}));
    EXPECT_EQ(env_ids(" apps/web", 20), Ids{});
    EXPECT_EQ(env_ids(std::nullopt, 0), Ids{});
    EXPECT_EQ(env_ids(std::nullopt, 2), (Ids{4, 2}));
    auto report = env_run_audit_events(local(), "apps/web", 20);
    EXPECT_EQ(report->events.front().project, "apps/api"); // detail wins over subject
}

TEST_F(AuditTest, EnvViewCapsLimit) {
    exec("BEGIN");
    for (int i = 0; i < 1005; ++i)
        insert("env_run_injected", std::nullopt, "{}");
    exec("COMMIT");
    EXPECT_EQ(env_ids(std::nullopt, 5000).size(), 1000U);
}

TEST_F(AuditTest, EnvDetailThatIsNotJsonFallsBack) {
    auto event = env_event("env_run_injected", "not json");
    EXPECT_EQ(event.project, "apps/web");
    EXPECT_TRUE(event.variables.empty());
    EXPECT_FALSE(event.injected_count.has_value());
    EXPECT_TRUE(event.secret_lease_ids.empty());
    EXPECT_FALSE(event.secret_leases_created);
    EXPECT_EQ(event.created_at, 42);
}

struct VariableCase {
    std::string name;
    std::string kind;
    std::string detail;
    std::vector<StateEnvRunAuditVariable> expected;
};

class EnvVariables : public AuditTest, public ::testing::WithParamInterface<VariableCase> {};

TEST_P(EnvVariables, ReadsOnlyNamedVariables) {
    EXPECT_EQ(env_event(GetParam().kind, GetParam().detail).variables, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    EnvVariables,
    ::testing::Values(
        VariableCase{
            "injected",
            "env_run_injected",
            R"({"injected":[{"name":"A","source_kind":"local_encrypted"},{"source_kind":"x"},"X"]})",
            {{"A", "local_encrypted", std::nullopt}}},
        VariableCase{"blocked_default_source",
                     "env_run_blocked",
                     R"({"missing":[{"name":"B","value":"s3cret","provider":"op"}]})",
                     {{"B", "unknown", "op"}}},
        VariableCase{
            "blocked_ignores_injected", "env_run_blocked", R"({"injected":[{"name":"C"}]})", {}},
        VariableCase{"read_failed",
                     "env_run_secret_read_failed",
                     R"({"name":"API_TOKEN"})",
                     {{"API_TOKEN", "unknown", std::nullopt}}},
        VariableCase{"read_failed_without_name",
                     "env_run_secret_read_failed",
                     R"({"source_kind":"x"})",
                     {}}),
    [](const auto& c) { return c.param.name; });

TEST_F(AuditTest, EnvDetailRulesCheckTypes) {
    auto event = env_event(
        "env_run_injected",
        R"({"env_command":"dev","injected_count":-1,"injected_secret_count":2.5,"missing_count":"3",)"
        R"("local_encrypted_count":3.0,"external_vault_count":1e3,"secret_lease_count":7,)"
        R"("secret_lease_ids":[4,-2,"7",1.5],"secret_leases_created":"true",)"
        R"("cloud_env_lease_ids":["lease_abc-1","lease_","Lease_x","lease_a b","lease",12],)"
        R"("cloud_env_lease_created":true,"cloud_env_lease_key_count":18446744073709551615})");
    EXPECT_EQ(event.env_command, "dev");
    EXPECT_FALSE(event.injected_count.has_value());
    EXPECT_FALSE(event.injected_secret_count.has_value());
    EXPECT_FALSE(event.missing_count.has_value());
    EXPECT_FALSE(event.local_encrypted_count.has_value());
    EXPECT_FALSE(event.external_vault_count.has_value());
    EXPECT_EQ(event.secret_lease_count, 7U);
    EXPECT_EQ(event.cloud_env_lease_key_count, 18446744073709551615ULL);
    EXPECT_EQ(event.secret_lease_ids, (Ids{4, -2}));
    EXPECT_FALSE(event.secret_leases_created);
    EXPECT_EQ(event.cloud_env_lease_ids, (Strings{"lease_abc-1", "lease_"}));
    EXPECT_TRUE(event.cloud_env_lease_created);
    EXPECT_FALSE(event.cloud_env_lease_policy_verified);
}

TEST_F(AuditTest, EnvJsonReturnsNoValuesOrReferences) {
    insert(
        "env_run_injected",
        "apps/web",
        R"({"injected":[{"name":"A","value":"s3cret","reference":"op://vault/x"}],"args":["--token"]})");
    auto text = json::dump_compact(to_json(*env_run_audit_events(local(), std::nullopt, 20)));
    for (const char* hidden : {"s3cret", "op://", "--token"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    auto report = to_json(*env_run_audit_events(local(), std::nullopt, 20));
    EXPECT_EQ(report["events"][0]["provider"], nullptr);
    EXPECT_EQ(report["secret_values_returned"], false);
    EXPECT_FALSE(report.contains("project"));
}

// Command lines and provider texts written by a peer pass the secret test word by word.
TEST_F(AuditTest, EnvViewHoldsBackSecretLookingCommandsAndProviders) {
    insert("env_run_blocked",
           "../outside",
           R"({"env_command":"npm run dev --token=ghp_abc123",)"
           R"("missing":[{"name":"DB","provider":"https://user:pw@vault.example/v1"},)"
           R"({"name":"X;rm","provider":"op"}]})");
    insert("env_run_injected", "apps/web", R"({"env_command":"dev\u001b[2J"})");
    auto report = env_run_audit_events(local(), std::nullopt, 10);
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->events.size(), 2U);
    EXPECT_EQ(report->events[0].env_command, std::nullopt);
    const auto& blocked = report->events[1];
    EXPECT_EQ(blocked.env_command, std::nullopt);
    EXPECT_EQ(blocked.project, std::nullopt);
    ASSERT_EQ(blocked.variables.size(), 1U);
    EXPECT_EQ(blocked.variables[0].name, "DB");
    EXPECT_EQ(blocked.variables[0].provider, std::nullopt);
    const auto text = json::dump_compact(to_json(*report));
    for (const char* hidden : {"ghp_", "user:pw", "\u001b", "../outside"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
}

TEST_F(AuditTest, PolicyViewRedactsRepairEvents) {
    insert("cloud_policy_audit_pruned", ".zorvel/local/cloud-policy.yaml", "{}");
    insert("cloud_policy_repair_requested",
           ".zorvel/local/cloud-policy.yaml",
           R"({"surface":"mcp","files_planned":[".zorvelignore",7,null,".zorvelinclude"],)"
           R"("files_merged":"x","rules_appended":-3,"files_checked":4,"rules":["*.pem"]})");
    auto report = cloud_policy_audit_events(local(), 20);
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->event_count, 1U);
    const auto& event = report->events.front();
    EXPECT_EQ(event.id, 2);
    EXPECT_EQ(event.subject, ".zorvel/local/cloud-policy.yaml");
    EXPECT_EQ(event.surface, "mcp");
    EXPECT_EQ(event.files_planned, (Strings{".zorvelignore", ".zorvelinclude"}));
    EXPECT_TRUE(event.files_merged.empty());
    EXPECT_FALSE(event.rules_appended.has_value());
    EXPECT_EQ(event.files_checked, 4U);
    EXPECT_FALSE(event.manifest_exists.has_value());
    EXPECT_FALSE(event.applied);
    EXPECT_FALSE(event.dry_run);
    EXPECT_EQ(json::dump_compact(to_json(*report)).find("*.pem"), std::string::npos);
    EXPECT_EQ(cloud_policy_audit_events(local(), 0)->event_count, 0U);
}

TEST_F(AuditTest, VaultViewReadsApprovalAndDigestRules) {
    const std::string digest(64, 'A');
    insert("cloud_vault_pull_requested", "apps/web", "{}");
    insert("cloud_vault_blob_pushed",
           "apps/web",
           R"({"approved":true,"replaced_existing":true,"approval_replaced_existing":false,)"
           R"("ciphertext_sha256":")"
               + digest + R"(","previous_ciphertext_sha256":")" + std::string(63, 'a')
               + R"(","ciphertext":"c2VjcmV0","ciphertext_size":12})");
    insert("hosted_vault_recipient_set_approved",
           "apps/web",
           R"({"project":"apps/api","recipient_set_approved":false,"approved":true,)"
           R"("ciphertext_sha256":")"
               + std::string(63, 'a') + R"(g"})");
    insert("cloud_vault_blob_pulled",
           "apps/api",
           R"({"recipient_set_approved":"true","approved":false,"written":true})");
    auto report = cloud_vault_audit_events(local(), std::nullopt, 20);
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->event_count, 3U);
    const auto& pulled = report->events[0];
    EXPECT_EQ(pulled.recipient_set_approved, false);
    EXPECT_EQ(pulled.written, true);
    EXPECT_EQ(pulled.project, "apps/api");
    const auto& approved = report->events[1];
    EXPECT_EQ(approved.project, "apps/api");
    EXPECT_EQ(approved.recipient_set_approved, false);
    EXPECT_FALSE(approved.ciphertext_sha256.has_value());
    const auto& pushed = report->events[2];
    EXPECT_EQ(pushed.project, "apps/web");
    EXPECT_EQ(pushed.recipient_set_approved, true);
    EXPECT_EQ(pushed.approval_replaced_existing, true);
    EXPECT_EQ(pushed.ciphertext_sha256, digest);
    EXPECT_FALSE(pushed.previous_ciphertext_sha256.has_value());
    EXPECT_EQ(pushed.ciphertext_size, 12U);
    EXPECT_FALSE(pushed.forced.has_value());
    EXPECT_EQ(json::dump_compact(to_json(*report)).find("c2VjcmV0"), std::string::npos);

    auto filtered = cloud_vault_audit_events(local(), " apps/web", 20);
    ASSERT_TRUE(filtered.has_value());
    EXPECT_EQ(filtered->event_count, 0U);
    EXPECT_EQ(to_json(*filtered)["project"], " apps/web");
    EXPECT_EQ(cloud_vault_audit_events(local(), "apps/web", 20)->event_count, 2U);
}

TEST_F(AuditTest, PullViewDerivesDecisionsAndHidesUnsafeSubjects) {
    insert("cloud_vault_pull_requested", "../secrets", R"({"reason":"  need it  "})"); // 1
    insert("cloud_vault_pull_approved", "/srv/app", R"({"decision":"denied"})");       // 2
    insert("cloud_vault_pull_denied", "", "{}");                                       // 3
    insert("cloud_vault_pull_fulfilled", "apps/../x", R"({"pull_performed":false})");  // 4
    insert(
        "cloud_vault_pull_requested",
        "./apps/web",
        R"({"request_event_id":"12","key":"API_TOKEN","reason":"a\nb","session":"token=abc"})"); // 5
    insert("cloud_vault_pull_approved", "apps/web", R"({"request_event_id":12})"); // 6
    insert("cloud_vault_blob_pulled", "apps/web", "{}");                           // 7
    auto report = cloud_vault_pull_audit_events(local(), std::nullopt, 20);
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->event_count, 6U);
    const auto& events = report->events; // newest first: 6, 5, 4, 3, 2, 1
    EXPECT_EQ(events[0].request_event_id, 12);
    EXPECT_EQ(events[1].project, "./apps/web");
    EXPECT_FALSE(events[1].request_event_id.has_value());
    EXPECT_EQ(events[1].key, "API_TOKEN");
    EXPECT_FALSE(events[1].reason.has_value());
    EXPECT_FALSE(events[1].session.has_value());
    EXPECT_FALSE(events[1].pull_performed);
    EXPECT_TRUE(events[2].pull_performed);
    for (std::size_t i = 2; i < 6; ++i)
        EXPECT_FALSE(events[i].project.has_value()) << i;
    EXPECT_EQ(events[3].decision, "denied");
    EXPECT_EQ(events[4].decision, "approved");
    EXPECT_EQ(events[5].reason, "need it");

    auto filtered = cloud_vault_pull_audit_events(local(), " apps/web ", 20);
    ASSERT_TRUE(filtered.has_value());
    EXPECT_EQ(filtered->project, "apps/web");
    EXPECT_EQ(filtered->event_count, 1U);
    for (const auto& [filter, message] : std::vector<std::pair<std::string, std::string>>{
             {"   ", "cloud vault pull request project filter must not be empty"},
             {"../x",
              "cloud vault pull request project filter must be a safe workspace-relative path"}}) {
        auto refused = cloud_vault_pull_audit_events(local(), filter, 20);
        ASSERT_FALSE(refused.has_value()) << filter;
        EXPECT_EQ(refused.error().text(), message);
    }
}

struct PruneCase {
    std::string name;
    std::optional<std::string> project;
    std::uint64_t keep_last = 0;
    bool dry_run = true;
    std::uint64_t matched = 0;
    std::uint64_t retained = 0;
    std::uint64_t pruned = 0;
    Ids remaining;
    bool event_recorded = false;
};

class EnvPrune : public AuditTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(EnvPrune, KeepsNewestAndRecordsRealPrunes) {
    const auto& c = GetParam();
    // Ids 1..5 on apps/web, 6 on apps/api.
    for (int i = 0; i < 5; ++i)
        insert("env_run_injected", "apps/web", "{}");
    insert("env_run_blocked", "apps/api", "{}");
    auto report = prune_env_run_audit_events(local(), c.project, c.keep_last, c.dry_run);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->project, c.project);
    EXPECT_EQ(report->keep_last, std::min<std::uint64_t>(c.keep_last, 100000));
    EXPECT_EQ(report->dry_run, c.dry_run);
    EXPECT_EQ(report->matched_count, c.matched);
    EXPECT_EQ(report->retained_count, c.retained);
    EXPECT_EQ(report->pruned_count, c.pruned);
    EXPECT_EQ(report->event_kinds,
              (Strings{"env_run_injected", "env_run_secret_read_failed", "env_run_blocked"}));
    EXPECT_EQ(env_ids(std::nullopt, 100), c.remaining);
    auto rows = kinds_and_subjects();
    EXPECT_EQ(rows.back().first == "env_run_audit_pruned", c.event_recorded);
    if (c.event_recorded) {
        EXPECT_EQ(rows.back().second, c.project);
        auto recorded = local().events_of_kind("env_run_audit_pruned", 1);
        auto detail = json::parse(recorded->front().detail_json);
        ASSERT_TRUE(detail.has_value());
        EXPECT_EQ((*detail)["pruned_count"], c.pruned);
        EXPECT_EQ((*detail)["project"], c.project ? json::Json(*c.project) : json::Json(nullptr));
        EXPECT_FALSE(detail->contains("dry_run"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    EnvPrune,
    ::testing::Values(
        PruneCase{"dry_run_counts_only", std::nullopt, 2, true, 6, 2, 4, {6, 5, 4, 3, 2, 1}, false},
        PruneCase{"real_prune", std::nullopt, 2, false, 6, 2, 4, {6, 5}, true},
        PruneCase{"keep_nothing", std::nullopt, 0, false, 6, 0, 6, {}, true},
        PruneCase{"no_excess", std::nullopt, 6, false, 6, 6, 0, {6, 5, 4, 3, 2, 1}, false},
        PruneCase{
            "keep_last_capped", std::nullopt, 250000, false, 6, 6, 0, {6, 5, 4, 3, 2, 1}, false},
        PruneCase{"one_project", "apps/web", 1, false, 5, 1, 4, {6, 5}, true}),
    [](const auto& c) { return c.param.name; });

TEST_F(AuditTest, PolicyPruneLeavesItsOwnEventsAlone) {
    insert("cloud_policy_audit_pruned", "x", "{}");
    for (int i = 0; i < 3; ++i)
        insert("cloud_policy_repair_requested", std::nullopt, "{}");
    auto preview = prune_cloud_policy_audit_events(local(), 1, true);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->pruned_count, 2U);
    EXPECT_EQ(kinds_and_subjects().size(), 4U);
    auto report = prune_cloud_policy_audit_events(local(), 1, false);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->matched_count, 3U);
    EXPECT_EQ(report->pruned_count, 2U);
    EXPECT_EQ(report->event_kinds, Strings{"cloud_policy_repair_requested"});
    auto rows = kinds_and_subjects();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].first, "cloud_policy_audit_pruned");
    EXPECT_EQ(rows[1].first, "cloud_policy_repair_requested");
    EXPECT_EQ(rows[2],
              (std::pair<std::string, std::optional<std::string>>{
                  "cloud_policy_audit_pruned", ".zorvel/local/cloud-policy.yaml"}));
    EXPECT_EQ(cloud_policy_audit_events(local(), 20)->events.front().id, 4);
}

// A prune deletes in short changes of a thousand rows, each committed by itself: stopped
// in its second change (here by a trigger of this connection's own that refuses one
// deletion), it keeps the first change's deletions and records no event; the rerun deletes
// the rest. The same for both prunes.
struct StoppedPruneCase {
    std::string name;
    std::string kind;
    bool env = true;
};

class StoppedPrune : public AuditTest, public ::testing::WithParamInterface<StoppedPruneCase> {};

TEST_P(StoppedPrune, keeps_each_committed_change_and_a_rerun_finishes) {
    const auto& c = GetParam();
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
         "INSERT INTO events(kind, subject, detail_json, created_at) SELECT '"
         + c.kind + "', NULL, '{}', 42 FROM n");
    const auto prune = [&]() -> Result<std::uint64_t> {
        if (c.env) {
            ZORVEL_TRY_ASSIGN(auto r,
                              prune_env_run_audit_events(local(), std::nullopt, 100, false));
            return r.pruned_count;
        }
        ZORVEL_TRY_ASSIGN(auto r, prune_cloud_policy_audit_events(local(), 100, false));
        return r.pruned_count;
    };
    // The excess is ids 2500 down to 1; id 1000 falls in the second change.
    exec("CREATE TEMP TRIGGER stop_here BEFORE DELETE ON events WHEN OLD.id = 1000 "
         "BEGIN SELECT RAISE(ABORT, 'stopped'); END");
    ASSERT_FALSE(prune());
    EXPECT_EQ(scalar("SELECT count(*) FROM events"), 1600);
    EXPECT_EQ(scalar("SELECT min(id) FROM events WHERE id > 1500"), 2501);
    EXPECT_EQ(scalar("SELECT count(*) FROM events WHERE kind LIKE '%audit_pruned'"), 0);
    exec("DROP TRIGGER temp.stop_here");
    const auto rerun = prune();
    ASSERT_TRUE(rerun) << rerun.error().message();
    EXPECT_EQ(*rerun, 1500U);
    EXPECT_EQ(scalar("SELECT count(*) FROM events WHERE kind = '" + c.kind + "'"), 100);
    EXPECT_EQ(scalar("SELECT count(*) FROM events WHERE kind LIKE '%audit_pruned'"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Prunes,
    StoppedPrune,
    ::testing::Values(StoppedPruneCase{"env_runs", "env_run_injected", true},
                      StoppedPruneCase{"policy_repairs", "cloud_policy_repair_requested", false}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::activity
