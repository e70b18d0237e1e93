#include "state_fixture.hpp"

#include <gtest/gtest.h>

namespace zorvel::state {
namespace {

using test::StateTest;

SecretLeaseRequest request(std::int64_t ttl = 900) {
    return SecretLeaseRequest{.project = "app",
                              .key = "API_TOKEN",
                              .device_id = std::nullopt,
                              .command = std::nullopt,
                              .session = std::nullopt,
                              .ttl_seconds = ttl};
}

struct TtlCase {
    std::string name;
    std::int64_t ttl = 0;
    std::int64_t lifetime = 0;
};

class SecretLeaseTtl : public StateTest, public ::testing::WithParamInterface<TtlCase> {};

TEST_P(SecretLeaseTtl, is_clamped_to_one_minute_through_one_hour) {
    const auto lease = local().create_secret_lease(request(GetParam().ttl));
    ASSERT_TRUE(lease.has_value()) << lease.error().message();
    EXPECT_EQ(lease->expires_at - lease->created_at, GetParam().lifetime);
}

INSTANTIATE_TEST_SUITE_P(Lifetimes,
                         SecretLeaseTtl,
                         ::testing::Values(TtlCase{"zero", 0, 60},
                                           TtlCase{"negative", -5, 60},
                                           TtlCase{"one", 1, 60},
                                           TtlCase{"just_above_minimum", 61, 61},
                                           TtlCase{"maximum", 3600, 3600},
                                           TtlCase{"one_day", 86400, 3600}),
                         [](const auto& c) { return c.param.name; });

struct RefusalCase {
    std::string name;
    SecretLeaseRequest request;
    std::string message;
};

class SecretLeaseRefusal : public StateTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SecretLeaseRefusal, writes_nothing) {
    exec("INSERT INTO devices(id, name, tags_json, created_at, last_seen_at, revoked_at) "
         "VALUES('old-laptop', 'Old', '[]', 1, 1, 5)");
    const auto lease = local().create_secret_lease(GetParam().request);
    ASSERT_FALSE(lease.has_value());
    EXPECT_EQ(lease.error().message(), GetParam().message);
    EXPECT_EQ(scalar("SELECT count(*) FROM secret_leases"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM events"), 0);
}

SecretLeaseRequest with(std::optional<std::string> device_id,
                        std::optional<std::string> command,
                        std::optional<std::string> session) {
    auto r = request();
    r.device_id = std::move(device_id);
    r.command = std::move(command);
    r.session = std::move(session);
    return r;
}

SecretLeaseRequest named(std::string project, std::string key) {
    auto r = request();
    r.project = std::move(project);
    r.key = std::move(key);
    return r;
}

const std::string k_secret_tail =
    " appears to contain secret material; pass values through vault or env injection instead";

INSTANTIATE_TEST_SUITE_P(
    Requests,
    SecretLeaseRefusal,
    ::testing::Values(
        RefusalCase{"device_with_space",
                    with("my laptop", "ghp_abc", std::nullopt),
                    "invalid command: device id may contain only letters, numbers, dash, "
                    "underscore, and dot"},
        RefusalCase{"revoked_device_after_other_checks",
                    with("old-laptop", "npm test", "s1"),
                    "invalid command: device `old-laptop` is revoked"},
        RefusalCase{"secret_command",
                    with(std::nullopt, "psql postgres://db/app", std::nullopt),
                    "invalid command: secret lease command" + k_secret_tail},
        RefusalCase{"empty_command",
                    with(std::nullopt, "", std::nullopt),
                    "invalid command: secret lease command must not be empty"},
        RefusalCase{"session_with_line_feed",
                    with(std::nullopt, std::nullopt, "a\nb"),
                    "invalid command: secret lease session must not contain control characters"},
        RefusalCase{"secret_passed_as_key",
                    named("app", "ghp_abc123"),
                    "invalid command: secret lease key" + k_secret_tail},
        RefusalCase{"secret_passed_as_project",
                    named("TOKEN=abc", "API_TOKEN"),
                    "invalid command: secret lease project" + k_secret_tail},
        RefusalCase{
            "blank_key", named("app", " "), "invalid command: secret lease key must not be empty"}),
    [](const auto& c) { return c.param.name; });

class SecretLeases : public StateTest {};

TEST_F(SecretLeases, create_stores_values_unchanged_and_records_its_event) {
    auto r = with("laptop-1", "  npm test  ", "agent-7");
    const auto lease = local().create_secret_lease(r);
    ASSERT_TRUE(lease.has_value()) << lease.error().message();
    EXPECT_EQ(lease->command, std::optional<std::string>("  npm test  "));
    EXPECT_EQ(lease->revoked_at, std::nullopt);

    const auto listed = local().list_secret_leases(LeaseSelection::Active).value();
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0], *lease);

    const auto events = local().events_of_kind("secret_lease_created", 10).value();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].subject, std::optional<std::string>("app"));
    EXPECT_EQ(events[0].created_at, lease->created_at);
    EXPECT_EQ(events[0].detail_json,
              R"({"command":"  npm test  ","device_id":"laptop-1","expires_at":)"
                  + std::to_string(lease->expires_at) + R"(,"id":)" + std::to_string(lease->id)
                  + R"(,"key":"API_TOKEN","session":"agent-7"})");
    EXPECT_EQ(json::dump_compact(json::to_sorted(to_json(*lease))),
              R"({"command":"  npm test  ","created_at":)" + std::to_string(lease->created_at)
                  + R"(,"device_id":"laptop-1","expires_at":)" + std::to_string(lease->expires_at)
                  + R"(,"id":)" + std::to_string(lease->id)
                  + R"(,"key":"API_TOKEN","project":"app","revoked_at":null,"session":"agent-7"})");
}

TEST_F(SecretLeases, list_shows_active_or_all_newest_first) {
    const auto at = [now = unix_timestamp()](std::int64_t offset) {
        return std::to_string(now + offset);
    };
    exec("INSERT INTO secret_leases(id, project, key, created_at, expires_at, revoked_at) VALUES"
         "(1, 'app', 'A', "
         + at(-300) + ", " + at(600)
         + ", NULL)," // active
           "(2, 'app', 'B', "
         + at(-300) + ", " + at(600)
         + ", NULL)," // active, same second, higher id
           "(3, 'app', 'C', "
         + at(-200) + ", " + at(-100)
         + ", NULL)," // expired
           "(4, 'app', 'D', "
         + at(-100) + ", " + at(600) + ", " + at(-50) + ")"); // revoked
    auto ids = [](const std::vector<StateSecretLease>& leases) {
        std::vector<std::int64_t> out;
        for (const auto& lease : leases)
            out.push_back(lease.id);
        return out;
    };
    EXPECT_EQ(ids(local().list_secret_leases(LeaseSelection::Active).value()),
              (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(ids(local().list_secret_leases(LeaseSelection::All).value()),
              (std::vector<std::int64_t>{4, 3, 2, 1}));
}

TEST_F(SecretLeases, revoking_twice_changes_and_records_once) {
    const auto lease = local().create_secret_lease(request()).value();
    EXPECT_TRUE(local().revoke_secret_lease(lease.id).value());
    EXPECT_FALSE(local().revoke_secret_lease(lease.id).value());
    EXPECT_FALSE(local().revoke_secret_lease(9999).value());
    const auto events = local().events_of_kind("secret_lease_revoked", 10).value();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].subject, std::optional<std::string>(std::to_string(lease.id)));
    const auto revoked = local().list_secret_leases(LeaseSelection::All).value();
    ASSERT_EQ(revoked.size(), 1U);
    ASSERT_TRUE(revoked[0].revoked_at.has_value());
    EXPECT_EQ(events[0].detail_json,
              "{\"revoked_at\":" + std::to_string(*revoked[0].revoked_at) + "}");
    EXPECT_TRUE(local().list_secret_leases(LeaseSelection::Active).value().empty());
}

TEST_F(SecretLeases, session_revocation_trims_filters_by_project_and_counts) {
    auto in = [](std::string project, std::string session) {
        auto r = request();
        r.project = std::move(project);
        r.session = std::move(session);
        return r;
    };
    ASSERT_TRUE(local().create_secret_lease(in("app", "s1")).has_value());
    ASSERT_TRUE(local().create_secret_lease(in("app", "s1")).has_value());
    ASSERT_TRUE(local().create_secret_lease(in("web", "s1")).has_value());
    ASSERT_TRUE(local().create_secret_lease(in("app", " s1 ")).has_value()); // stored with spaces
    exec("INSERT INTO secret_leases(project, key, session, created_at, expires_at) "
         "VALUES('app', 'OLD', 's1', 1, 2)"); // expired but unrevoked: revoked too

    EXPECT_EQ(local().revoke_secret_leases_for_session("  s1\t", "app").value(), 3U);
    EXPECT_EQ(local().revoke_secret_leases_for_session("s1", "app").value(), 0U);
    EXPECT_EQ(scalar("SELECT count(*) FROM secret_leases WHERE revoked_at IS NULL"), 2);

    const auto events = local().events_of_kind("secret_leases_session_revoked", 10).value();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].subject, std::optional<std::string>("app"));
    const auto detail = json::parse(events[0].detail_json).value();
    EXPECT_EQ(detail["session"], "s1");
    EXPECT_EQ(detail["project"], "app");
    EXPECT_EQ(detail["revoked_count"], 3);
    EXPECT_EQ(detail["secret_values_returned"], false);

    EXPECT_EQ(local().revoke_secret_leases_for_session("s1", std::nullopt).value(), 1U);
    EXPECT_EQ(local().events_of_kind("secret_leases_session_revoked", 10).value()[0].subject,
              std::optional<std::string>("s1"));
}

TEST_F(SecretLeases, blank_session_is_refused_before_anything_is_written) {
    const auto revoked = local().revoke_secret_leases_for_session(" \t ", std::nullopt);
    ASSERT_FALSE(revoked.has_value());
    EXPECT_EQ(revoked.error().message(), "invalid command: secret lease session must not be empty");
}

TEST_F(SecretLeases, read_only_handle_lists_but_cannot_create) {
    ASSERT_TRUE(local().create_secret_lease(request()).has_value());
    auto ro = LocalState::open_read_only(ws_.root()).value();
    ASSERT_TRUE(ro.has_value());
    EXPECT_EQ(ro->list_secret_leases(LeaseSelection::All).value().size(), 1U);
    const auto created = ro->create_secret_lease(request());
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind(), ErrorKind::Sqlite);
}

} // namespace
} // namespace zorvel::state
