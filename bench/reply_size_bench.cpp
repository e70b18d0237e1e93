// What an agent pays to read each tool's reply on a workspace of many real repositories, and
// how long a ping waits while a long call runs. Every tool is called once with its plainest
// arguments (and every resource read) through a fresh server; the text of each reply is
// printed beside the 32 KB an agent can afford (the ratio), largest first; then a ping's wait
// behind each of the five longest calls and behind a snapshot hashing a 64 GB sparse image,
// beside the call's time.
//   build/bench/reply_size_bench [repositories (default 11)]
#include "mcp_session.hpp"

#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <larkspan/mcp/catalog.hpp>

namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_affordable_text_bytes = 32 * 1024;

Json plain_arguments(const zorvel::json::OrderedJson& tool) {
    Json arguments = Json::object();
    const auto& schema = tool["inputSchema"];
    if (!schema.contains("required"))
        return arguments;
    for (const auto& name : schema["required"]) {
        const auto& property = schema["properties"][name.get<std::string>()];
        const std::string type = property.contains("type") && property["type"].is_string()
                                     ? property["type"].get<std::string>()
                                     : "string";
        if (property.contains("enum"))
            arguments[name.get<std::string>()] = Json::parse(property["enum"][0].dump());
        else if (type == "integer")
            arguments[name.get<std::string>()] = 1;
        else if (type == "boolean")
            arguments[name.get<std::string>()] = false;
        else if (name == "project" || name == "path")
            arguments[name.get<std::string>()] = "repo-0";
        else
            arguments[name.get<std::string>()] = "a";
    }
    return arguments;
}

// A repository like a real service: a manifest, locks, sources, a rules file, an env file.
void make_repository(const fs::path& root, int n) {
    zorvel::test::GitRepo repo(
        zorvel::test::GitRepo::InDirectory{root / ("repo-" + std::to_string(n))});
    repo.write("package.json",
               R"({"name":"repo-)" + std::to_string(n)
                   + R"(","engines":{"node":">=20"},"scripts":{"test":"vitest"}})");
    repo.write("package-lock.json", "{}\n");
    repo.write(".nvmrc", "20\n");
    repo.write(".env.example", "PORT=\nDATABASE_URL=\nAPI_TOKEN=\n");
    repo.write("pyproject.toml", "[project]\nname = \"svc\"\nrequires-python = \">=3.11\"\n");
    for (int f = 0; f < 40; ++f)
        repo.write("src/module-" + std::to_string(f) + ".ts",
                   "export const v = " + std::to_string(f) + ";\n");
    repo.commit_all("first");
    repo.write("src/changed.ts", "export const dirty = true;\n");
}

} // namespace

int main(int argc, char** argv) {
    const int repositories = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    zorvel::test::TempWorkspace ws;
    for (int n = 0; n < repositories; ++n)
        make_repository(ws.root(), n);

    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    std::vector<std::pair<std::size_t, std::string>> sizes;
    std::vector<std::pair<double, std::string>> times;
    {
        larkspan::mcp::test::McpSession session(ws.root(), {});
        (void)session.request("initialize", Json{{"protocolVersion", "2025-11-25"}});
        for (const auto& tool : larkspan::mcp::catalog::tools()) {
            const std::string name = tool["name"];
            const auto started = Clock::now();
            const auto result = session.call_tool(name, plain_arguments(tool));
            if (!result)
                continue;
            times.emplace_back(ms(Clock::now() - started), name);
            sizes.emplace_back(larkspan::mcp::test::result_text(*result).size(), name);
        }
        for (const auto& resource : larkspan::mcp::catalog::resources()) {
            const std::string uri = resource["uri"];
            const auto read = session.request("resources/read", Json{{"uri", uri}});
            if (!read || !read->contains("result"))
                continue;
            sizes.emplace_back((*read)["result"]["contents"][0]["text"].get<std::string>().size(),
                               uri);
        }
    }
    std::ranges::sort(sizes, std::greater<>());
    std::size_t over = 0;
    std::printf("reply text on %d repositories (bound %zu bytes), largest first:\n",
                repositories,
                k_affordable_text_bytes);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i].first > k_affordable_text_bytes)
            ++over;
        if (i < 20)
            std::printf("  %-40s %9zu bytes  %5.2fx the bound\n",
                        sizes[i].second.c_str(),
                        sizes[i].first,
                        static_cast<double>(sizes[i].first)
                            / static_cast<double>(k_affordable_text_bytes));
    }
    std::printf("replies over the bound: %zu of %zu\n", over, sizes.size());

    // A ping sent right behind each of the five longest calls, beside the call's own time.
    std::ranges::sort(times, std::greater<>());
    bool every_ping_first = true;
    {
        larkspan::mcp::test::McpSession session(ws.root(), {});
        (void)session.request("initialize", Json{{"protocolVersion", "2025-11-25"}});
        for (std::size_t i = 0; i < std::min<std::size_t>(5, times.size()); ++i) {
            const std::string& name = times[i].second;
            Json arguments = Json::object();
            for (const auto& tool : larkspan::mcp::catalog::tools())
                if (tool["name"] == name)
                    arguments = plain_arguments(tool);
            const auto started = Clock::now();
            session.send_line(Json{{"jsonrpc", "2.0"},
                                   {"id", "long"},
                                   {"method", "tools/call"},
                                   {"params", {{"name", name}, {"arguments", arguments}}}}
                                  .dump());
            session.send_line(R"({"jsonrpc":"2.0","id":"ping","method":"ping"})");
            const auto first = session.read_line(std::chrono::seconds(60));
            const auto ping_took = Clock::now() - started;
            const auto second = session.read_line(std::chrono::seconds(60));
            const auto call_took = Clock::now() - started;
            const bool ping_first = first && first->find(R"("id":"ping")") != std::string::npos;
            every_ping_first = every_ping_first && ping_first && second;
            std::printf("  ping behind %-32s %7.1f ms (%s), the call %8.1f ms, ratio %.4f\n",
                        name.c_str(),
                        ms(ping_took),
                        ping_first ? "first" : "after the call",
                        ms(call_took),
                        ms(ping_took) / std::max(ms(call_took), 0.001));
        }
    }

    // A ping behind a call hashing a 64 GB sparse image, beside the call's own time.
    ws.write("data/disk.img", "");
    fs::resize_file(ws.root() / "data/disk.img", std::uint64_t{64} << 30);
    larkspan::mcp::test::McpSession session({.args = {"--root", ws.root().string()},
                                             .cwd = {},
                                             .env = {"LARKSPAN_REQUEST_BUDGET_MS=3000"}});
    (void)session.request("initialize", Json{{"protocolVersion", "2025-11-25"}});
    const auto call_started = Clock::now();
    session.send_line(R"({"jsonrpc":"2.0","id":"long","method":"tools/call","params":)"
                      R"({"name":"create_snapshot","arguments":{"persist":false}}})");
    session.send_line(R"({"jsonrpc":"2.0","id":"ping","method":"ping"})");
    const auto ping_line = session.read_line(std::chrono::seconds(60));
    const auto ping_took = Clock::now() - call_started;
    const auto call_line = session.read_line(std::chrono::seconds(60));
    const auto call_took = Clock::now() - call_started;
    const bool ping_first = ping_line && ping_line->find("\"ping\"") != std::string::npos;
    std::printf("ping behind a long snapshot: %.1f ms (%s), the call %.1f ms, ratio %.4f\n",
                ms(ping_took),
                ping_first ? "answered first" : "answered after the call",
                ms(call_took),
                ms(ping_took) / std::max(ms(call_took), 0.001));
    (void)call_line;
    return over == 0 && ping_first && every_ping_first ? 0 : 1;
}
