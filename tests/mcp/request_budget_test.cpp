// In-process work keeps to the request's time budget: what the budget did not reach is said,
// never reported whole, and the next request is served at once. An outer budget shorter than
// the server's own holds inside it, so these run in a fraction of a second.
#include "mcp_session.hpp"

#include <zorvel/support/budget.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;

Json call_line(std::string_view tool, const Json& arguments) {
    return Json{{"jsonrpc", "2.0"},
                {"id", 1},
                {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", arguments}}}};
}

// A 64 GB sparse image (it takes no disk) cannot be hashed in the time: the snapshot answers
// with the file left out and the cut named, and a ping behind it is answered.
TEST(RequestBudget, a_snapshot_of_a_huge_file_answers_with_the_cut_said) {
    zorvel::test::TempWorkspace ws;
    ws.write("a.txt", "a");
    ws.write("data/disk.img", "");
    std::filesystem::resize_file(ws.root() / "data/disk.img", std::uint64_t{64} << 30);
    const McpServer server(ws.root(), McpAccessMode::full);

    std::optional<Json> reply;
    {
        const zorvel::budget::Scope budget(std::chrono::milliseconds(300));
        reply = server.handle_line(call_line("create_snapshot", Json{{"persist", false}}).dump());
    }
    ASSERT_TRUE(reply);
    const Json& result = (*reply)["result"];
    ASSERT_EQ(result["isError"], false) << result.dump();
    const Json& report = result["structuredContent"];
    EXPECT_EQ(report["incomplete"], true);
    EXPECT_EQ(report["incomplete_reason"],
              "not hashed: the request's time ran out at `data/disk.img`; call again to continue");
    EXPECT_EQ(report["snapshot"]["file_count"], 1);
    for (const auto& entry : report["entries"])
        EXPECT_NE(entry["path"], "data/disk.img");

    const auto pong = server.handle_line(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["result"], Json::object());
}

// A folder too large to list in the time answers with a page of what was read, said to be
// incomplete (never as the whole folder), and a ping behind it is answered.
TEST(RequestBudget, a_listing_of_a_huge_folder_answers_with_the_cut_said) {
    zorvel::test::TempWorkspace ws;
    std::filesystem::create_directories(ws.root() / "big");
    for (int i = 0; i < 30000; ++i)
        std::ofstream(ws.root() / "big" / ("f" + std::to_string(i)));
    const McpServer server(ws.root(), McpAccessMode::read_only);

    std::optional<Json> reply;
    {
        const zorvel::budget::Scope budget(std::chrono::milliseconds(2));
        reply =
            server.handle_line(call_line("list_path", Json{{"path", "big"}, {"limit", 5}}).dump());
    }
    ASSERT_TRUE(reply);
    const Json& result = (*reply)["result"];
    ASSERT_EQ(result["isError"], false) << result.dump();
    const Json& report = result["structuredContent"];
    EXPECT_EQ(report["incomplete"], true);
    EXPECT_NE(
        report["incomplete_reason"].get<std::string>().find("`big` was not listed to its end"),
        std::string::npos)
        << report.dump();
    EXPECT_LE(report["entries"].size(), 5U);
    EXPECT_LT(report["entries_total"].get<std::uint64_t>(), 30000U);

    const auto pong = server.handle_line(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["result"], Json::object());
}

// The real server started with a short budget: a snapshot of a 64 GB sparse image, which
// would hash for most of the whole budget, answers within the short one with the cut said,
// and a ping behind it is answered at once. The wait for each answer is a bound far below
// what the call takes without the short budget, not a speed goal.
TEST(RequestBudget, the_server_started_with_a_short_budget_ends_a_long_call_within_it) {
    zorvel::test::TempWorkspace ws;
    ws.write("a.txt", "a");
    ws.write("data/disk.img", "");
    std::filesystem::resize_file(ws.root() / "data/disk.img", std::uint64_t{64} << 30);
    test::McpSession session({.args = {"--root", ws.root().string()},
                              .cwd = {},
                              .env = {"LARKSPAN_REQUEST_BUDGET_MS=2000"}});
    ASSERT_TRUE(session.request("initialize", Json{{"protocolVersion", "2025-11-25"}}));

    ASSERT_TRUE(session.send_line(call_line("create_snapshot", Json{{"persist", false}}).dump()));
    const auto line = session.read_line(std::chrono::seconds(20));
    ASSERT_TRUE(line) << "no answer within 20 s under a 2 s budget";
    const auto reply = zorvel::json::parse(*line);
    ASSERT_TRUE(reply);
    const Json& result = (*reply)["result"];
    ASSERT_EQ(result["isError"], false) << result.dump();
    const Json& report = result["structuredContent"];
    EXPECT_EQ(report["incomplete"], true);
    EXPECT_EQ(report["incomplete_reason"],
              "not hashed: the request's time ran out at `data/disk.img`; call again to continue");

    ASSERT_TRUE(session.send_line(R"({"jsonrpc":"2.0","id":9,"method":"ping"})"));
    const auto pong = session.read_line(std::chrono::seconds(5));
    ASSERT_TRUE(pong) << "no pong behind the cut call";
    EXPECT_EQ(zorvel::json::parse(*pong).value_or(Json())["result"], Json::object());
}

} // namespace
} // namespace larkspan::mcp
