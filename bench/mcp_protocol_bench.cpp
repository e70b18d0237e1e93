// Protocol speed of larkspan-mcp: lines through one process, and a fresh process's first
// reply. In-process handling is measured too, to tell the pipe from the server.
#include "mcp_session.hpp"

#include <benchmark/benchmark.h>

#include <thread>

#include <larkspan/mcp/server.hpp>

namespace {

using larkspan::mcp::test::McpSession;

constexpr int k_lines = 10000;
constexpr std::string_view k_tools_list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
constexpr std::string_view k_initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})";

// 10,000 identical request lines through one process; a writer thread keeps the input
// pipe full while this thread reads the replies.
void lines_through_one_process(benchmark::State& state, std::string_view line) {
    std::string batch;
    for (int i = 0; i < 100; ++i) {
        batch += line;
        batch += '\n';
    }
    std::uint64_t reply_bytes = 0;
    for (auto _ : state) {
        McpSession session;
        std::thread writer([&] {
            for (int i = 0; i < k_lines / 100; ++i)
                session.send_raw(batch);
        });
        int replies = 0;
        while (replies < k_lines) {
            auto reply = session.read_line();
            if (!reply)
                break;
            reply_bytes += reply->size() + 1;
            ++replies;
        }
        writer.join();
        session.finish();
        if (replies != k_lines)
            state.SkipWithError("the server stopped answering");
    }
    state.SetItemsProcessed(state.iterations() * k_lines);
    state.SetBytesProcessed(static_cast<std::int64_t>(reply_bytes));
}

void BM_ToolsListLines(benchmark::State& state) {
    lines_through_one_process(state, k_tools_list);
}

BENCHMARK(BM_ToolsListLines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_InitializeLines(benchmark::State& state) {
    lines_through_one_process(state, k_initialize);
}

BENCHMARK(BM_InitializeLines)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Start of a fresh process to its first reply (fork, exec, start-up, one initialize).
void BM_StartToFirstReply(benchmark::State& state) {
    for (auto _ : state) {
        McpSession session;
        session.send_line(k_initialize);
        auto reply = session.read_line();
        if (!reply)
            state.SkipWithError("no reply");
        state.PauseTiming();
        session.finish();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_StartToFirstReply)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandleLineInProcess(benchmark::State& state, std::string_view line) {
    larkspan::mcp::McpServer server(".", larkspan::mcp::McpAccessMode::full);
    for (auto _ : state) {
        auto reply = server.handle_line(line);
        benchmark::DoNotOptimize(zorvel::json::dump_compact(*reply));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_HandleLineInProcess, tools_list, k_tools_list)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HandleLineInProcess, initialize, k_initialize)->Unit(benchmark::kMicrosecond);

// One long line, then a ping: a ping padded with blanks to `bytes` is served at 16 MiB,
// a longer one is refused. Reading stays linear in the line's length either way.
void BM_LongLine(benchmark::State& state) {
    std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    line.resize(static_cast<std::size_t>(state.range(0)), ' ');
    line += '\n';
    for (auto _ : state) {
        McpSession session;
        std::thread writer([&] {
            session.send_raw(line);
            session.send_line(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
        });
        int replies = 0;
        while (replies < 2 && session.read_line())
            ++replies;
        writer.join();
        session.finish();
        if (replies != 2)
            state.SkipWithError("the server stopped answering");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_LongLine)
    ->Arg(16 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
