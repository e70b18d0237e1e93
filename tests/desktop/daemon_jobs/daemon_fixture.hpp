// A workspace served by the loopback fake daemon, and commands run through the bridge as the
// page runs them.
#pragma once

#include "fake_host.hpp"
#include "golden_reply.hpp"

#include <zorvel/support/json.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/support/redaction.hpp>

namespace larkspan::desktop::test {

struct DaemonWorkspace {
    zorvel::test::TempDir dir;
    zorvel::test::FakeDaemon daemon;
    Answers::Answer last_answer;

    explicit DaemonWorkspace(std::optional<std::string> token = std::nullopt) {
        zorvel::test::write_daemon_endpoint_file(
            dir.path(), {.endpoint = daemon.endpoint(), .token = std::move(token)});
        // The person saved access for the hosted endpoint the relays name, so the daemon may
        // send a cloud token there.
        dir.write_settings("desktop-cloud-access.json", saved_cloud_access(k_saved_cloud));
    }

    static constexpr std::string_view k_saved_cloud = "https://cloud.example.test";

    // A saved cloud access store naming `endpoint` (no token in it: that is the keychain's).
    static std::string saved_cloud_access(std::string_view endpoint) {
        return R"({"schema_version":2,"profiles":[{"profile_id":"cap_1","label":"team",)"
               R"("endpoint":")"
               + std::string(endpoint)
               + R"(","org_id":null,"token_prefix":"lq_sess_","token_kind":"session",)"
                 R"("created_at":1,"updated_at":1}]})";
    }

    [[nodiscard]] const std::filesystem::path& root() const { return dir.path(); }

    void reply(const std::string& method,
               const std::string& path,
               const zorvel::json::Json& body,
               int status = 200) {
        daemon.route(method,
                     path,
                     {.status = status,
                      .reason = status == 200 ? "OK" : "Status",
                      .body = zorvel::json::dump_compact(body)});
    }

    // Runs a command with `root` set to this workspace and the other arguments of `args`.
    Answers::Answer call(const std::string& name,
                         zorvel::json::Json args = zorvel::json::Json::object()) {
        args["root"] = root().string();
        Answers answers;
        FakeHost host;
        // As the page sends it: numbers read back from text.
        handle_invocation(Invocation{name,
                                     *zorvel::json::parse(zorvel::json::dump_compact(args)),
                                     answers.responder()},
                          host);
        EXPECT_EQ(answers.all.size(), 1u) << name;
        last_answer = answers.all.empty() ? Answers::Answer{} : answers.all[0];
        return last_answer;
    }

    // Pins `reply`, the last call's result, under golden/desktop/<name>.json with this
    // workspace and daemon masked.
    void expect_golden(const std::string& name, const zorvel::json::Json& reply) const {
        test::expect_golden(name,
                            last_answer,
                            reply,
                            {{root().string(), "<root>"}, {daemon.endpoint(), "<daemon>"}});
    }

    // The result of a command that must succeed, parsed.
    zorvel::json::Json ok(const std::string& name,
                          zorvel::json::Json args = zorvel::json::Json::object()) {
        const auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
        return answer.ok ? *zorvel::json::parse(answer.text) : zorvel::json::Json();
    }

    // The error text of a command that must fail.
    std::string error(const std::string& name,
                      zorvel::json::Json args = zorvel::json::Json::object()) {
        const auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer.ok) << name << ": " << answer.text;
        return answer.text;
    }
};

// A provider-hydration job row with the required keys; tests add or replace members.
inline zorvel::json::Json job_row(std::uint64_t id,
                                  std::string status = "running",
                                  std::string kind = "fs.provider.tree.hydrate") {
    return {{"id", id},
            {"kind", kind},
            {"subject", "path:apps/web"},
            {"status", status},
            {"progress_percent", 40},
            {"created_at", 1700000000},
            {"file_contents_returned", false},
            {"secret_values_returned", false}};
}

inline zorvel::json::Json
with(zorvel::json::Json value, const std::string& key, zorvel::json::Json member) {
    value[key] = std::move(member);
    return value;
}

// The value as read from a reply's text (non-negative numbers unsigned).
inline zorvel::json::Json as_read(const zorvel::json::Json& value) {
    return *zorvel::json::parse(zorvel::json::dump_compact(value));
}

// A product session token prefix, the kind of value a reply must never carry.
inline constexpr const char* k_secret_text = "lq_sess_abcdef0123456789";

} // namespace larkspan::desktop::test
