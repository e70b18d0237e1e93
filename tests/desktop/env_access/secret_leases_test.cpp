// The Secret Access panel's lease list and revoke over a real state database.
#include "fake_host.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/env_access/secret_leases.hpp>
#include <larkspan/desktop/support/redaction.hpp>

namespace larkspan::desktop::workspace {
namespace {

namespace fs = std::filesystem;
using test::Answers;
using test::FakeHost;
using zorvel::json::Json;
using zorvel::state::LocalState;

class DesktopSecretLeases : public ::testing::Test {
protected:
    // These commands take their arguments at the top level of the payload, next to `root`. The
    // payload is passed by value because the root is added to it here.
    Answers::Answer call(const std::string& name, Json payload) {
        payload["root"] = root_.path().string();
        Answers answers;
        handle_invocation(Invocation{name, payload, answers.responder()}, host_);
        EXPECT_EQ(answers.all.size(), 1u);
        return answers.all.empty() ? Answers::Answer{} : answers.all[0];
    }

    // A lease row written as it stands, so expiry times are exact.
    void insert(const std::string& key,
                std::int64_t expires_at,
                bool revoked = false,
                const std::string& command = "npm test") {
        // Opening the state creates the database when there is none, so one inserted row is enough
        // to leave the no-database case. A failed ASSERT returns from this helper only, not from
        // the test that called it.
        auto state = LocalState::open(root_.path());
        ASSERT_TRUE(state) << state.error().message();
        // Every row gets a later start than the one before, so newest first has one definite
        // order. Without the step, rows written within the same second would tie.
        const std::int64_t created = ++created_;
        // The row goes in through plain SQL, which lets a test store a lease that has already
        // expired or been revoked. A revoked row uses its start as the time of revocation; the
        // others hold NULL.
        const std::string sql =
            "INSERT INTO secret_leases (project, key, command, created_at, expires_at, revoked_at) "
            "VALUES ('app', '"
            + key + "', '" + command + "', " + std::to_string(created) + ", "
            + std::to_string(expires_at) + ", "
            + (revoked ? std::to_string(created) : std::string("NULL")) + ")";
        ASSERT_TRUE(state->db().exec(sql));
    }

    // The limit of 100 is far above what a test produces, so the size is the true number of
    // events.
    std::size_t revoke_events() {
        auto state = LocalState::open(root_.path());
        return state->events_of_kind("secret_lease_revoked", 100)->size();
    }

    fs::path state_dir() const { return root_.path() / ".zorvel" / "state"; }

    zorvel::test::TempDir root_;
    FakeHost host_;
    // Each row made a moment apart, just before now: a lease is active only from its start,
    // and for no longer than a lease may last.
    std::int64_t created_ = zorvel::state::unix_timestamp() - 100;
};

// A missing database is a normal state and not an error: both commands answer ok, and neither
// creates the folder.
TEST_F(DesktopSecretLeases, without_a_database_lists_nothing_and_revokes_nothing) {
    const auto listed = call("list_secret_leases", Json{{"includeInactive", true}});
    ASSERT_TRUE(listed.ok) << listed.text;
    // The text is compared as a whole, which pins the field order too. The root goes through
    // `Json` so that it is quoted and escaped as in the answer.
    EXPECT_EQ(listed.text,
              "{\"root\":" + Json(root_.path().string()).dump()
                  + ",\"state_exists\":false,\"include_inactive\":true,\"leases\":[],"
                    "\"active_count\":0,\"active_expiring_soon_count\":0,"
                    "\"next_expires_at\":null,\"file_contents_returned\":false,"
                    "\"secret_values_returned\":false}");
    const auto revoked = call("revoke_secret_lease", Json{{"leaseId", 3}});
    ASSERT_TRUE(revoked.ok) << revoked.text;
    // Compared after parsing, so here the order of the fields does not matter. An id that matches
    // nothing is answered with `revoked` false.
    EXPECT_EQ(*zorvel::json::parse(revoked.text),
              (Json{{"root", root_.path().string()},
                    {"id", 3},
                    {"revoked", false},
                    {"remaining_active_count", 0},
                    {"file_contents_returned", false},
                    {"secret_values_returned", false}}));
    EXPECT_FALSE(fs::exists(state_dir()));
}

TEST_F(DesktopSecretLeases, lists_active_leases_with_expiry_counts_and_inactive_on_request) {
    // The time is read once, and every expiry is set from it, so the expected values are exact.
    const std::int64_t now = zorvel::state::unix_timestamp();
    insert("SOON", now + 300);
    insert("LATER", now + 900, false, "TOKEN=abc npm run deploy");
    insert("EXPIRED", now - 1);
    // This lease has 900 seconds left, so only its revocation can make it inactive. EXPIRED is the
    // opposite: never revoked, but one second past its end.
    insert("REVOKED", now + 900, true);

    auto active = list_secret_leases_for_root(*desktop::test::context_for(root_.path()), false);
    ASSERT_TRUE(active) << active.error().message();
    EXPECT_TRUE(active->state_exists);
    ASSERT_EQ(active->leases.size(), 2u);
    EXPECT_EQ(active->leases[0]["key"], "LATER"); // newest first
    // The command holds an assignment, `TOKEN=abc`, and is replaced as a whole, not just at the
    // value. The plain `npm test` is shown unchanged.
    EXPECT_EQ(active->leases[0]["command"], "command redacted");
    EXPECT_EQ(active->leases[1]["command"], "npm test");
    EXPECT_EQ(active->active_count, 2u);
    // SOON, with 300 seconds left, counts as expiring soon; LATER, with 900, does not.
    EXPECT_EQ(active->active_expiring_soon_count, 1u);
    EXPECT_EQ(active->next_expires_at, now + 300);

    auto all = list_secret_leases_for_root(*desktop::test::context_for(root_.path()), true);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->leases.size(), 4u);
    // Asking for inactive leases lengthens the list but leaves the counts alone: four rows, still
    // two active.
    EXPECT_EQ(all->active_count, 2u);
    // By start time the order is REVOKED, EXPIRED, LATER, SOON, so the first two entries are the
    // inactive ones.
    EXPECT_EQ(all->leases[0]["key"], "REVOKED");
    EXPECT_EQ(all->leases[0]["active"], false);
    EXPECT_EQ(all->leases[1]["active"], false);
    // The earliest expiry of all is EXPIRED's `now - 1`, but only active leases are considered,
    // which leaves SOON.
    EXPECT_EQ(all->next_expires_at, now + 300);
}

// Unlike the first test, the database exists here and holds a row, yet the answer has the same
// empty list and no next expiry.
TEST_F(DesktopSecretLeases, only_expired_leases_give_an_empty_active_list) {
    insert("OLD", zorvel::state::unix_timestamp() - 10);
    const auto listed =
        list_secret_leases_for_root(*desktop::test::context_for(root_.path()), false);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->leases.empty());
    EXPECT_EQ(listed->active_count, 0u);
    EXPECT_EQ(listed->next_expires_at, std::nullopt);
}

TEST_F(DesktopSecretLeases, revoking_twice_revokes_once_with_one_event) {
    const std::int64_t now = zorvel::state::unix_timestamp();
    insert("A", now + 900);
    insert("B", now + 900);
    // A new database numbers its rows from 1, so this is lease A, and B is the one that remains
    // active.
    const auto first = call("revoke_secret_lease", Json{{"leaseId", 1}});
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ((*zorvel::json::parse(first.text))["revoked"], true);
    EXPECT_EQ((*zorvel::json::parse(first.text))["remaining_active_count"], 1);
    // Repeating the call is not an error. It answers ok with `revoked` false, because this call
    // changed nothing.
    const auto second = call("revoke_secret_lease", Json{{"leaseId", 1}});
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ((*zorvel::json::parse(second.text))["revoked"], false);
    const auto unknown =
        revoke_secret_lease_for_root(*desktop::test::context_for(root_.path()), 99);
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->revoked);
    // Of the three attempts only the first changed a row, and only that one may leave an event.
    EXPECT_EQ(revoke_events(), 1u);
}

TEST_F(DesktopSecretLeases, a_non_positive_id_is_refused_before_the_database_is_opened) {
    // Zero and a negative id cover both sides of the rule. Each goes through the function and the
    // dispatcher, whose answer adds the `invalid command: ` prefix.
    for (const std::int64_t id : {0, -1}) {
        const auto direct =
            revoke_secret_lease_for_root(*desktop::test::context_for(root_.path()), id);
        ASSERT_FALSE(direct);
        EXPECT_EQ(direct.error().text(), "secret lease id must be positive");
        // The page sees our own refusal as it is, though it names a secret.
        const auto answer = call("revoke_secret_lease", Json{{"leaseId", id}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "invalid command: secret lease id must be positive");
    }
    EXPECT_FALSE(fs::exists(state_dir()));
}

} // namespace
} // namespace larkspan::desktop::workspace
