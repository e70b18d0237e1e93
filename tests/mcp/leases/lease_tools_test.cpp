#include "mcp_session.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

constexpr std::string_view k_contract = "schema_version: 1\n"
                                        "project: billing\n"
                                        "variables:\n"
                                        "  - name: API_TOKEN\n"
                                        "    required: true\n"
                                        "    secret: true\n"
                                        "    source: {kind: unlinked}\n"
                                        "  - name: PORT\n"
                                        "    required: false\n"
                                        "    secret: false\n"
                                        "    source: {kind: unlinked}\n"
                                        "commands: []\n"
                                        "generated_from: []\n";

class LeaseTools : public ::testing::Test {
protected:
    void SetUp() override { ws_.write("app/.zorvel/env.yaml", k_contract); }

    Json call(std::string_view tool, Json arguments, std::vector<std::string> flags = {}) {
        test::McpSession session(ws_.root(), std::move(flags));
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result.has_value());
        return result.value_or(Json::object());
    }

    Json report(std::string_view tool, Json arguments) {
        auto result = call(tool, std::move(arguments));
        EXPECT_EQ(result["isError"], false) << test::result_text(result);
        return result["structuredContent"];
    }

    std::vector<zorvel::state::StateEvent> events(const std::string& kind) {
        auto state = zorvel::state::LocalState::open_read_only(ws_.root());
        if (!state || !*state)
            return {};
        return (*state)->events_of_kind(kind, 100).value_or(
            std::vector<zorvel::state::StateEvent>{});
    }

    void seed(const std::string& sql) {
        auto state = zorvel::state::LocalState::open(ws_.root());
        ASSERT_TRUE(state.has_value());
        ASSERT_TRUE(state->db().exec(sql).has_value());
    }

    zorvel::test::TempWorkspace ws_;
};

std::int64_t lifetime(const Json& lease) {
    return lease["expires_at"].get<std::int64_t>() - lease["created_at"].get<std::int64_t>();
}

TEST_F(LeaseTools, leases_are_created_listed_and_revoked_with_their_events) {
    const auto created = report("request_secret_lease",
                                Json{{"name", "API_TOKEN"},
                                     {"project", "app"},
                                     {"session", "s1"},
                                     {"command", "npm test"},
                                     {"ttl_seconds", 5}});
    EXPECT_EQ(created["project_path"], "app");
    EXPECT_EQ(created["secret_value_returned"], false);
    const auto lease = created["lease"];
    EXPECT_EQ(lease["project"], "billing");
    EXPECT_EQ(lease["key"], "API_TOKEN");
    EXPECT_EQ(lease["device_id"], nullptr);
    EXPECT_EQ(lifetime(lease), 60);

    EXPECT_EQ(lifetime(report("request_secret_lease",
                              Json{{"name", "API_TOKEN"}, {"project", "app"}})["lease"]),
              900);
    EXPECT_EQ(
        lifetime(report(
            "request_secret_lease",
            Json{{"name", "API_TOKEN"}, {"project", "app"}, {"ttl_seconds", 86400}})["lease"]),
        3600);
    EXPECT_EQ(lifetime(report(
                  "request_secret_lease",
                  Json{{"name", "API_TOKEN"}, {"project", "app"}, {"ttl_seconds", -10}})["lease"]),
              60);
    EXPECT_EQ(events("secret_lease_created").size(), 4U);

    const auto listed = report("list_secret_leases", Json::object());
    EXPECT_EQ(listed["lease_count"], 4);
    EXPECT_EQ(listed["active_only"], true);
    EXPECT_EQ(listed["leases"][0]["id"], 4); // newest first

    const auto first = report("revoke_secret_lease", Json{{"id", lease["id"]}});
    EXPECT_EQ(first["revoked"], true);
    EXPECT_EQ(report("revoke_secret_lease", Json{{"id", lease["id"]}})["revoked"], false);
    EXPECT_EQ(events("secret_lease_revoked").size(), 1U);
    EXPECT_EQ(report("list_secret_leases", Json::object())["lease_count"], 3);
    EXPECT_EQ(report("list_secret_leases", Json{{"all", true}})["lease_count"], 4);

    const auto session =
        report("revoke_secret_session_leases", Json{{"session", "s1"}, {"project", "app"}});
    EXPECT_EQ(session["revoked_count"], 0); // its one lease is already revoked
    EXPECT_EQ(session["project"], "billing");
    EXPECT_EQ(session["project_path"], "app");
    EXPECT_TRUE(events("secret_leases_session_revoked").empty());
}

TEST_F(LeaseTools, session_revocation_counts_and_records_once) {
    for (int i = 0; i < 2; ++i)
        report("request_secret_lease",
               Json{{"name", "API_TOKEN"}, {"project", "app"}, {"session", "agent-1"}});
    const auto revoked = report("revoke_secret_session_leases", Json{{"session", " agent-1 "}});
    EXPECT_EQ(revoked["revoked_count"], 2);
    EXPECT_EQ(revoked["session"], " agent-1 ");
    EXPECT_EQ(revoked["project"], nullptr);
    EXPECT_EQ(report("revoke_secret_session_leases", Json{{"session", "agent-1"}})["revoked_count"],
              0);
    EXPECT_EQ(events("secret_leases_session_revoked").size(), 1U);
}

TEST_F(LeaseTools, a_lease_is_scoped_to_the_registered_device_unless_told) {
    seed("INSERT INTO metadata(key, value) VALUES('current_device_id', 'desk-1');"
         "INSERT INTO devices(id, name, tags_json, created_at, last_seen_at, revoked_at) "
         "VALUES('old-1', 'Old', '[]', 1, 1, 2)");
    EXPECT_EQ(report("request_secret_lease",
                     Json{{"name", "API_TOKEN"}, {"project", "app"}})["lease"]["device_id"],
              "desk-1");
    const auto refused =
        call("request_secret_lease",
             Json{{"name", "API_TOKEN"}, {"project", "app"}, {"device_id", "old-1"}});
    EXPECT_EQ(refused["isError"], true);
    EXPECT_EQ(test::result_text(refused), "invalid command: device `old-1` is revoked");
}

// A lease lives by the reader's clock checked against what is stored: one granted by a
// server whose clock is ahead (two hours, or set to 2100) is not active for a server on the
// real clock, and one granted on the real clock is not active for a server whose clock is
// behind it, where the lease would start in the future.
struct ClockCase {
    std::string name;
    std::string granting_clock; // empty: the real clock
    std::string reading_clock;
};

class LeaseClocks : public LeaseTools, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(LeaseClocks, a_lease_granted_or_read_on_a_moved_clock_is_not_active) {
    const auto& c = GetParam();
    const auto on_clock = [&](const std::string& fake, std::string_view tool, Json arguments) {
        test::SessionOptions options;
        options.args = {"--root", ws_.root().string()};
        if (!fake.empty()) {
            auto env = test::fake_clock_env(fake);
            if (!env)
                return Json();
            options.env = std::move(*env);
        }
        test::McpSession session(std::move(options));
        auto result = session.call_tool(tool, std::move(arguments));
        EXPECT_TRUE(result && (*result)["isError"] == false) << (result ? result->dump() : "");
        return result ? (*result)["structuredContent"] : Json();
    };
    if (!test::fake_clock_env("+0"))
        GTEST_SKIP() << "libfaketime is not installed";
    const auto granted =
        on_clock(c.granting_clock,
                 "request_secret_lease",
                 Json{{"name", "API_TOKEN"}, {"project", "app"}, {"ttl_seconds", 600}});
    ASSERT_EQ(lifetime(granted["lease"]), 600);
    EXPECT_EQ(on_clock(c.reading_clock, "list_secret_leases", Json::object())["lease_count"], 0);
    EXPECT_EQ(on_clock(c.reading_clock, "list_secret_leases", Json{{"all", true}})["lease_count"],
              1);
}

INSTANTIATE_TEST_SUITE_P(Clocks,
                         LeaseClocks,
                         ::testing::Values(ClockCase{"granted_two_hours_ahead", "+2h", ""},
                                           ClockCase{"granted_in_2100", "@2100-01-01 00:00:00", ""},
                                           ClockCase{"read_two_hours_behind", "", "-2h"}),
                         [](const auto& c) { return c.param.name; });

struct LeaseRefusalCase {
    std::string name;
    std::string tool;
    Json arguments;
    std::string text; // the whole error text
};

class LeaseToolRefusals : public LeaseTools, public ::testing::WithParamInterface<LeaseRefusalCase> {};

TEST_P(LeaseToolRefusals, answer_an_error_and_store_nothing) {
    const auto& c = GetParam();
    const auto result = call(c.tool, c.arguments);
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(test::result_text(result), c.text);
    EXPECT_TRUE(events("secret_lease_created").empty());
}

const std::string k_secret_tail =
    " appears to contain secret material; pass values through vault or env injection instead";

INSTANTIATE_TEST_SUITE_P(
    Arguments,
    LeaseToolRefusals,
    ::testing::Values(
        LeaseRefusalCase{"missing_name",
                    "request_secret_lease",
                    Json{{"project", "app"}},
                    "missing `name` argument"},
        LeaseRefusalCase{"not_secret",
                    "request_secret_lease",
                    Json{{"name", "PORT"}, {"project", "app"}},
                    "env variable `PORT` is not classified as secret"},
        LeaseRefusalCase{"unknown_variable",
                    "request_secret_lease",
                    Json{{"name", "NOPE"}, {"project", "app"}},
                    "env variable `NOPE` not found in contract"},
        LeaseRefusalCase{"secret_as_name_is_not_echoed",
                    "request_secret_lease",
                    Json{{"name", "ghp_abc123"}, {"project", "app"}},
                    "invalid command: secret lease key" + k_secret_tail},
        LeaseRefusalCase{"secret_command",
                    "request_secret_lease",
                    Json{{"name", "API_TOKEN"},
                         {"project", "app"},
                         {"command", "curl -H 'Authorization: Bearer x'"}},
                    "invalid command: secret lease command" + k_secret_tail},
        LeaseRefusalCase{"fractional_id",
                    "revoke_secret_lease",
                    Json{{"id", 2.0}},
                    "argument `id` must be an integer"},
        LeaseRefusalCase{"zero_id", "revoke_secret_lease", Json{{"id", 0}}, "`id` must be positive"},
        LeaseRefusalCase{
            "negative_id", "revoke_secret_lease", Json{{"id", -1}}, "`id` must be positive"},
        LeaseRefusalCase{"missing_session",
                    "revoke_secret_session_leases",
                    Json::object(),
                    "missing `session` argument"},
        LeaseRefusalCase{"blank_session",
                    "revoke_secret_session_leases",
                    Json{{"session", "  "}},
                    "invalid command: secret lease session must not be empty"}),
    [](const auto& c) { return c.param.name; });

// Both tools that load a project's contract say once that it is missing, with the
// project's own init command and not the generic one as well.
TEST_F(LeaseTools, a_project_without_contract_names_the_init_command_once) {
    ws_.write("web/README", "x");
    const std::string hint = "run `zorvel env init " + (ws_.root() / "web").string() + "` first";
    for (const auto& [tool, arguments] :
         {std::pair{"request_secret_lease", Json{{"name", "API_TOKEN"}, {"project", "web"}}},
          std::pair{"explain_env_command", Json{{"command", "test"}, {"project", "web"}}}}) {
        const auto result = call(tool, arguments);
        EXPECT_EQ(result["isError"], true) << tool;
        EXPECT_EQ(test::result_text(result),
                  "no env contract: `.zorvel/env.yaml` does not exist; " + hint)
            << tool;
    }
    // A contract that does not read keeps its reason and gets the same hint.
    ws_.write("web/.zorvel/env.yaml", "schema_version: 1\nvariables: oops\n");
    const auto text = test::result_text(
        call("request_secret_lease", Json{{"name", "API_TOKEN"}, {"project", "web"}}));
    EXPECT_TRUE(text.starts_with("YAML error:")) << text;
    EXPECT_TRUE(text.ends_with("; " + hint)) << text;
}

TEST_F(LeaseTools, listing_creates_no_state_in_any_mode) {
    const auto result = call("list_secret_leases", Json::object(), {"--read-only"});
    EXPECT_EQ(result["structuredContent"]["lease_count"], 0);
    EXPECT_FALSE(fs::exists(ws_.root() / ".zorvel/state"));
    EXPECT_EQ(report("list_secret_leases", {{"all", true}})["lease_count"], 0);
    EXPECT_FALSE(fs::exists(ws_.root() / ".zorvel/state"));
}

TEST_F(LeaseTools, device_doctor_reports_missing_state_without_creating_it) {
    const test::SandboxOff sandbox_off; // the state's issue first, on any machine
    const auto doctor = call("get_device_doctor", Json::object(), {"--read-only"});
    EXPECT_EQ(doctor["isError"], false);
    EXPECT_EQ(doctor["structuredContent"]["state_exists"], false);
    EXPECT_EQ(doctor["structuredContent"]["issues"][0]["code"], "state_missing");
    EXPECT_FALSE(fs::exists(ws_.root() / ".zorvel/state"));
}

// Eight servers on one workspace ask for leases at once, as agents in parallel do; each
// call must wait its turn for the database instead of answering "database is locked".
TEST(LeaseConcurrency, eight_servers_requesting_leases_at_once_all_succeed) {
    constexpr int k_servers = 8;
    constexpr int k_calls = 25;
    zorvel::test::TempWorkspace ws;
    ws.write("app/.zorvel/env.yaml", k_contract);
    std::vector<std::unique_ptr<test::McpSession>> sessions;
    for (int n = 0; n < k_servers; ++n)
        sessions.push_back(
            std::make_unique<test::McpSession>(ws.root(), std::vector<std::string>{}));
    std::vector<std::string> failures(k_servers);
    std::vector<std::thread> threads;
    for (int n = 0; n < k_servers; ++n) {
        threads.emplace_back([&, n] {
            for (int call = 0; call < k_calls; ++call) {
                auto result = sessions[n]->call_tool("request_secret_lease",
                                                     {{"project", "app"}, {"name", "API_TOKEN"}});
                if (!result || (*result)["isError"] != false)
                    failures[n] += (result ? test::result_text(*result) : "no reply") + "\n";
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int n = 0; n < k_servers; ++n)
        EXPECT_EQ(failures[n], "") << "server " << n;
    auto state = zorvel::state::LocalState::open_read_only(ws.root());
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->list_secret_leases(zorvel::state::LeaseSelection::All).value().size(),
              static_cast<std::size_t>(k_servers * k_calls));
}

} // namespace
} // namespace larkspan::mcp
