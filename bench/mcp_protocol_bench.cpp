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

} // namespace

BENCHMARK_MAIN();
