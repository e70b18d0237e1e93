// A workspace, a loopback fake daemon and a real larkspan-mcp on that workspace, for the
// daemon-backed tools. Token variables are cleared around each test.
#pragma once

#include "mcp_session.hpp"

#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace larkspan::mcp::test {

// A daemon token variable tests may set; its name ends in DAEMON_TOKEN as the client asks.
inline constexpr const char* k_test_token_variable = "LARKSPAN_TEST_DAEMON_TOKEN";

class DaemonToolTest : public testing::Test {
protected:
    // The hosted endpoint the tests name is one a person saved for the workspace.
    DaemonToolTest() {
        clear_tokens();
        ws_.write_settings(
            "desktop-cloud-access.json",
            R"({"schema_version":1,"profiles":[{"profile_id":"cap_test","label":"test",)"
            R"("endpoint":"https://cloud.example","org_id":null,"token_prefix":"lq_",)"
            R"("token_kind":"capability","created_at":1,"updated_at":1}]})");
    }

    ~DaemonToolTest() override { clear_tokens(); }

    static void clear_tokens() {
        ::unsetenv("ZORVEL_DAEMON_TOKEN");
        ::unsetenv(k_test_token_variable);
    }

    // Announces the fake daemon in the workspace's endpoint file (token file when given).
    void announce(std::optional<std::string> token = std::nullopt) {
        zorvel::test::write_daemon_endpoint_file(
            ws_.root(), {.endpoint = daemon_.endpoint(), .token = std::move(token)});
    }

    // The tool result of one call (the session starts at the first call, so environment
    // changes made before it reach the server).
    zorvel::json::Json call(std::string_view name, zorvel::json::Json arguments) {
        if (!session_)
            session_.emplace(ws_.root(), flags_);
        auto result = session_->call_tool(name, std::move(arguments));
        EXPECT_TRUE(result.has_value()) << name;
        return result ? *result : zorvel::json::Json::object();
    }

    // The error text of a call that must fail.
    std::string error_of(std::string_view name, zorvel::json::Json arguments) {
        const auto result = call(name, std::move(arguments));
        EXPECT_EQ(result.value("isError", false), true) << result.dump();
        return result_text(result);
    }

    // The report of a call that must succeed.
    zorvel::json::Json report_of(std::string_view name, zorvel::json::Json arguments) {
        const auto result = call(name, std::move(arguments));
        EXPECT_EQ(result.value("isError", true), false) << result_text(result);
        return result.value("structuredContent", zorvel::json::Json::object());
    }

    zorvel::test::TempWorkspace ws_;
    zorvel::test::FakeDaemon daemon_;
    std::vector<std::string> flags_; // server flags, e.g. "--read-only"
    std::optional<McpSession> session_;
};

} // namespace larkspan::mcp::test
