// The server hears its input while a call runs: a ping is answered before a long call ends,
// a cancelled call sends nothing and leaves nothing half written, a queued one that is
// cancelled never starts, and batches are served for the revision that has them.
#include "mcp_session.hpp"

#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/hostile_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;
namespace fs = std::filesystem;

std::string call_line(const Json& id, std::string_view tool, const Json& arguments) {
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", arguments}}}}
        .dump();
}

std::string cancel_line(const Json& id) {
    return Json{{"jsonrpc", "2.0"},
                {"method", "notifications/cancelled"},
                {"params", {{"requestId", id}, {"reason", "changed my mind"}}}}
        .dump();
}

// A request served in order behind everything sent before it.
constexpr std::string_view k_in_order =
    R"({"jsonrpc":"2.0","id":"behind","method":"resources/templates/list"})";

Json read_reply(test::McpSession& session) {
    const auto line = session.read_line(std::chrono::seconds(60));
    EXPECT_TRUE(line) << "no reply";
    if (!line)
        return nullptr;
    auto parsed = zorvel::json::parse(*line);
    EXPECT_TRUE(parsed) << *line;
    return parsed ? *parsed : Json(nullptr);
}

// A workspace and a call on it that runs until its budget or its cancellation ends it, with
// what the call must leave as it was.
struct LongCall {
    std::string name;
    std::string tool;
    Json arguments;
    // Makes the workspace; returns the folder whose content the cancelled call leaves as it
    // was.
    std::function<fs::path(zorvel::test::TempWorkspace&)> make;
};

std::ostream& operator<<(std::ostream& out, const LongCall& c) {
    return out << c.name;
}

// The state folder is what a snapshot writes (and it stays absent); the image itself is too
// large to read for a fingerprint.
fs::path huge_sparse_file(zorvel::test::TempWorkspace& ws) {
    ws.write("a.txt", "a");
    ws.write("data/disk.img", "");
    fs::resize_file(ws.root() / "data/disk.img", std::uint64_t{64} << 30);
    return ws.root() / ".zorvel";
}

// Kept alive for the test: the origin that takes connections and never answers.
std::unique_ptr<zorvel::test::SilentListener> g_silent;
std::unique_ptr<zorvel::test::GitRepo> g_repo;

fs::path repository_with_a_silent_origin(zorvel::test::TempWorkspace& ws) {
    g_silent = std::make_unique<zorvel::test::SilentListener>();
    g_repo = std::make_unique<zorvel::test::GitRepo>(
        zorvel::test::GitRepo::InDirectory{ws.root() / "web"});
    g_repo->write("README.md", "hello\n");
    g_repo->commit_all("first");
    g_repo->git({"remote",
                 "add",
                 "origin",
                 "http://127.0.0.1:" + std::to_string(g_silent->port()) + "/repo.git"});
    return ws.root() / "web" / ".git";
}

class WhileACallRuns : public testing::TestWithParam<LongCall> {};

TEST_P(WhileACallRuns, a_ping_is_answered_first_and_a_cancel_leaves_nothing_and_sends_nothing) {
    const auto& c = GetParam();
    zorvel::test::TempWorkspace ws;
    const fs::path kept = c.make(ws);
    const std::string before = zorvel::test::tree_fingerprint(kept);
    test::McpSession session(ws.root(), {});
    ASSERT_TRUE(session.request("initialize", Json{{"protocolVersion", "2025-11-25"}}));

    ASSERT_TRUE(session.send_line(call_line("long", c.tool, c.arguments)));
    ASSERT_TRUE(session.send_line(R"({"jsonrpc":"2.0","id":"ping","method":"ping"})"));
    // The call runs for most of its 50 s budget: the first reply is the ping's.
    const Json pong = read_reply(session);
    EXPECT_EQ(pong["id"], "ping") << pong;
    EXPECT_EQ(pong["result"], Json::object()) << pong;

    ASSERT_TRUE(session.send_line(cancel_line("long")));
    ASSERT_TRUE(session.send_line(k_in_order));
    const Json behind = read_reply(session);
    EXPECT_EQ(behind["id"], "behind") << "the cancelled call was answered: " << behind;
    EXPECT_EQ(zorvel::test::tree_fingerprint(kept), before);
    EXPECT_EQ(session.finish(), 0);
    EXPECT_TRUE(session.remaining_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls,
    WhileACallRuns,
    testing::Values(
        LongCall{"snapshot_kept_in_the_session",
                 "create_snapshot",
                 Json{{"persist", false}},
                 huge_sparse_file},
        // Cancelled while hashing, it stores no snapshot and creates no state database.
        LongCall{"snapshot_stored", "create_snapshot", Json{{"persist", true}}, huge_sparse_file},
        // The fetch is a child: the cancellation ends it.
        LongCall{"fetch_from_a_silent_origin",
                 "ensure_latest_main",
                 Json{{"project", "web"}},
                 repository_with_a_silent_origin}),
    [](const auto& c) { return c.param.name; });

// A clone cancelled midway leaves neither the project nor the half-made clone behind.
TEST(Cancellation, of_a_clone_midway_leaves_no_half_made_project) {
    zorvel::test::GitRepo source("source");
    source.write("README.md", "hello\n");
    source.commit_all("first");
    const auto bare = source.add_bare_remote();
    const std::string url = "file://" + bare.string();
    zorvel::test::TempWorkspace ws;
    ws.write(".zorvel/workspace.yaml",
             "schema_version: 1\nname: demo\nroot: /demo\nprojects:\n  - path: missing\n"
             "    remote: "
                 + url + "\n");
    source.git({"remote", "set-url", "origin", url});
    source.push();
    // The remote's pack hook notes that the clone is under way, then holds it there.
    zorvel::test::TempDir hook_dir;
    const auto started = hook_dir.path() / "started";
    const auto hook = hook_dir.write(
        "slow-pack.sh", "#!/bin/sh\ntouch '" + started.string() + "'\nsleep 60\nexec \"$@\"\n");
    fs::permissions(hook, fs::perms::owner_all);
    const auto config =
        hook_dir.write("gitconfig", "[uploadpack]\n\tpackObjectsHook = " + hook.string() + "\n");
    const test::SandboxOff sandbox_off;
    test::McpSession session({.args = {"--root", ws.root().string()},
                              .cwd = {},
                              .env = {"GIT_CONFIG_GLOBAL=" + config.string()}});
    ASSERT_TRUE(session.request("initialize", Json{{"protocolVersion", "2025-11-25"}}));
    ASSERT_TRUE(
        session.send_line(call_line("clone", "hydrate_project", Json{{"path", "missing"}})));
    for (int i = 0; i < 1500 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(started)) << "the clone never reached the remote";
    ASSERT_TRUE(session.send_line(cancel_line("clone")));
    ASSERT_TRUE(session.send_line(k_in_order));
    const Json behind = read_reply(session);
    EXPECT_EQ(behind["id"], "behind") << "the cancelled clone was answered: " << behind;
    EXPECT_FALSE(fs::exists(ws.root() / "missing"));
    for (const auto& entry : fs::directory_iterator(ws.root()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".missing")) << entry.path();
}

// A call cancelled while it waits behind another never starts: its snapshot is never stored.
TEST(Cancellation, of_a_queued_call_means_it_never_starts) {
    zorvel::test::TempWorkspace ws;
    huge_sparse_file(ws);
    test::McpSession session(ws.root(), {});
    ASSERT_TRUE(session.request("initialize", Json{{"protocolVersion", "2025-11-25"}}));
    ASSERT_TRUE(session.send_line(call_line(1, "create_snapshot", Json{{"persist", false}})));
    ASSERT_TRUE(session.send_line(call_line(2, "create_snapshot", Json{{"persist", true}})));
    ASSERT_TRUE(session.send_line(cancel_line(2)));
    ASSERT_TRUE(session.send_line(cancel_line(1)));
    ASSERT_TRUE(session.send_line(k_in_order));
    const Json behind = read_reply(session);
    EXPECT_EQ(behind["id"], "behind") << behind;
    EXPECT_FALSE(fs::exists(ws.root() / ".zorvel"));
    const auto listed = session.call_tool("list_snapshots");
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)["structuredContent"]["items"], Json::array()) << *listed;
}

// The end of input while a call runs: the call is answered, then the server ends cleanly.
TEST(EndOfInput, while_a_call_runs_answers_it_and_ends_cleanly) {
    zorvel::test::TempWorkspace ws;
    huge_sparse_file(ws);
    test::McpSession session({.args = {"--root", ws.root().string()},
                              .cwd = {},
                              .env = {"LARKSPAN_REQUEST_BUDGET_MS=1500"}});
    ASSERT_TRUE(session.send_line(call_line(1, "create_snapshot", Json{{"persist", false}})));
    EXPECT_EQ(session.finish(std::chrono::seconds(30)), 0) << session.stderr_text();
    ASSERT_EQ(session.remaining_lines().size(), 1u);
    const auto reply = zorvel::json::parse(session.remaining_lines()[0]);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 1);
    EXPECT_EQ((*reply)["result"]["structuredContent"]["incomplete"], true);
}

struct BatchCase {
    std::string name;
    std::string version; // the revision the session agreed on
    std::string line;
    // The reply line parsed; null when nothing is answered.
    Json reply;
};

std::ostream& operator<<(std::ostream& out, const BatchCase& c) {
    return out << c.name;
}

class Batch : public testing::TestWithParam<BatchCase> {};

TEST_P(Batch, is_served_as_one_reply_only_in_the_revision_that_has_batches) {
    const auto& c = GetParam();
    zorvel::test::TempDir dir;
    test::McpSession session(dir.path(), {});
    ASSERT_TRUE(session.request("initialize", Json{{"protocolVersion", c.version}}));
    ASSERT_TRUE(session.send_line(c.line));
    ASSERT_TRUE(session.send_line(k_in_order));
    Json first = read_reply(session);
    if (c.reply.is_null()) {
        EXPECT_EQ(first["id"], "behind") << first;
        return;
    }
    EXPECT_EQ(first, c.reply);
    EXPECT_EQ(read_reply(session)["id"], "behind");
}

const Json k_sequence_refusal{
    {"error",
     {{"code", -32600},
      {"message",
       "Invalid Request: invalid type: sequence, expected a JSON-RPC request object at line 1 "
       "column 1"}}},
    {"id", nullptr},
    {"jsonrpc", "2.0"}};

INSTANTIATE_TEST_SUITE_P(
    Lines,
    Batch,
    testing::Values(
        BatchCase{"requests_and_a_notification",
                  "2025-03-26",
                  R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
                  R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
                  R"({"jsonrpc":"2.0","id":"t","method":"resources/templates/list"},)"
                  R"({"jsonrpc":"2.0","id":2,"method":"nope"}])",
                  Json::array({Json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", Json::object()}},
                               Json{{"id", "t"},
                                    {"jsonrpc", "2.0"},
                                    {"result", {{"resourceTemplates", Json::array()}}}},
                               Json{{"error", {{"code", -32601}, {"message", "Method not found"}}},
                                    {"id", 2},
                                    {"jsonrpc", "2.0"}}})},
        BatchCase{"notifications_only",
                  "2025-03-26",
                  R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])",
                  nullptr},
        BatchCase{"a_batch_inside",
                  "2025-03-26",
                  R"([[{"jsonrpc":"2.0","id":1,"method":"ping"}]])",
                  Json::array({k_sequence_refusal})},
        BatchCase{"empty", "2025-03-26", "[]", k_sequence_refusal},
        BatchCase{"in_a_revision_without_batches",
                  "2025-06-18",
                  R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
                  k_sequence_refusal}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::mcp
