// First contact at scale, as an agent meets a large workspace: a fresh larkspan-mcp on a
// workspace without `.zorvel/` answering the first calls an agent makes, in order (the first
// one counting the server's start), on 2,000 repositories and on 500,000 files, beside
// `find -prune` and one `git status --porcelain` per repository (as many at a time as there
// are CPUs), in turns. Every call must answer within the request's budget (50 s); where its
// reply would grow it pages or says what it cut, and the bench prints which it did.
// --repos N and --files N set the sizes (LARKSPAN_BENCH_REPOS, LARKSPAN_BENCH_FILES; 0 skips
// a workspace), --busy N keeps N busy loops running meanwhile (LARKSPAN_BENCH_BUSY).
#include "compare.hpp"
#include "load.hpp"
#include "mcp_session.hpp"

#include <zorvel/support/budget.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using larkspan::bench::BusyLoops;
using larkspan::bench::load_average;
using larkspan::mcp::test::McpSession;
using zorvel::json::Json;

struct Answer {
    double seconds = 0;
    std::size_t bytes = 0;
    bool ok = false;
    bool error = false;
    bool cut = false; // paged, cut or incomplete, and said so
};

// The words a reply uses when it holds less than the whole answer.
bool says_cut(const std::string& reply) {
    for (const char* word :
         {"\"incomplete\":true", "truncated\":true", "\"next_offset\":", "ran out"})
        if (reply.find(word) != std::string::npos)
            return true;
    return false;
}

// One call on a running server; the whole reply is waited for up to three budgets.
Answer call_once(McpSession& session, int id, const std::string& tool, const Json& arguments) {
    Answer answer;
    const auto start = std::chrono::steady_clock::now();
    const Json call = {{"jsonrpc", "2.0"},
                       {"id", id},
                       {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", arguments}}}};
    session.send_line(call.dump());
    const auto line = session.read_line(zorvel::budget::k_request_budget * 3);
    answer.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!line)
        return answer;
    answer.ok = true;
    answer.bytes = line->size();
    answer.error = line->find("\"isError\":true") != std::string::npos
                   || line->find("\"error\":{") != std::string::npos;
    answer.cut = says_cut(*line);
    return answer;
}

bool run_shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// One committed repository, copied: `count` repositories of one commit each, two folders
// deep (`team-N/repo-M`), every tenth one with a change not committed.
void make_repositories(const fs::path& root, int count) {
    const zorvel::test::GitRepo seed("seed");
    seed.write("README.md", "# seed\n");
    seed.write("src/main.c", "int main(void) { return 0; }\n");
    seed.write("package.json", "{\"name\": \"seed\", \"version\": \"1.0.0\"}\n");
    seed.commit_all("first");
    for (int i = 0; i < count; ++i) {
        const fs::path repo =
            root / ("team-" + std::to_string(i / 100)) / ("repo-" + std::to_string(i));
        fs::create_directories(repo.parent_path());
        fs::copy(seed.path(), repo, fs::copy_options::recursive);
        if (i % 10 == 0)
            std::ofstream(repo / "README.md", std::ios::app) << "changed\n";
    }
}

// `files` small files in five repositories of one commit each (folders of 100): the first
// one made, the others copies of it.
void make_files(const fs::path& root, std::size_t files) {
    constexpr int k_repositories = 5;
    const fs::path first = root / "big-0";
    const zorvel::test::GitRepo seed(zorvel::test::GitRepo::InDirectory{first});
    const std::size_t per_repo = files / k_repositories;
    for (std::size_t i = 0; i < per_repo; ++i)
        seed.write("data/part" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt",
                   "line " + std::to_string(i) + "\n");
    // A commit of this size starts git's automatic gc in the background, which would pack
    // the objects away under the copies below.
    zorvel::test::run_git(first, seed.home(), {"config", "gc.auto", "0"});
    seed.commit_all("files");
    for (int r = 1; r < k_repositories; ++r)
        fs::copy(first, root / ("big-" + std::to_string(r)), fs::copy_options::recursive);
}

struct Call {
    std::string tool;
    Json arguments;
};

std::vector<Call> first_contact_calls() {
    return {{"find_project", Json::object()},
            {"get_readiness_overview", Json::object()},
            {"get_setup_overview", Json::object()},
            {"get_workspace_doctor", {{"limit", 5}}},
            {"get_env_overview", Json::object()},
            {"get_rules_doctor", Json::object()},
            {"get_state_doctor", Json::object()},
            {"create_snapshot", {{"limit", 100}, {"persist", false}}}};
}

// Each round is one agent's first session: a fresh server on a workspace without `.zorvel/`
// (its start and `initialize` counted in the first call), the calls in order, then the peer.
bool bench_workspace(const std::string& label, const fs::path& root, int rounds) {
    const std::string peer = "find " + quoted(root) + " -name .git -prune -print | xargs -P "
                             + std::to_string(std::max(1U, std::thread::hardware_concurrency()))
                             + " -I{} git -C {}/.. status --porcelain > /dev/null";
    const auto calls = first_contact_calls();
    std::vector<Answer> best(calls.size());
    double peer_best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        std::error_code ec;
        fs::remove_all(root / ".zorvel", ec);
        const auto start = std::chrono::steady_clock::now();
        McpSession session(root, {});
        if (!session.request("initialize", {{"protocolVersion", "2025-11-25"}}))
            return false;
        const double started =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            Answer got = call_once(session, static_cast<int>(i) + 2, calls[i].tool,
                                   calls[i].arguments);
            if (i == 0)
                got.seconds += started;
            if (round == 0 || (got.ok && got.seconds < best[i].seconds))
                best[i] = got;
        }
        session.finish();
        peer_best = std::min(peer_best, larkspan::bench::best_seconds(1, [&] {
            return run_shell(peer);
        }));
    }
    const double budget = std::chrono::duration<double>(zorvel::budget::k_request_budget).count();
    bool all_within = true;
    std::printf("%s (%s)\n", label.c_str(), load_average().c_str());
    std::printf("  peer: find -prune, then git status --porcelain in each repository: %.0f ms\n",
                peer_best * 1e3);
    std::printf("  %-24s %10s %7s %10s  %s\n", "call", "ours ms", "ratio", "reply B",
                "within 50 s / what it said");
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Answer& a = best[i];
        const bool within = a.ok && a.seconds <= budget;
        all_within = all_within && within;
        std::printf("  %-24s %10.0f %7.2f %10zu  %s%s%s\n",
                    calls[i].tool.c_str(),
                    a.seconds * 1e3,
                    a.seconds / peer_best,
                    a.bytes,
                    within ? "yes" : "NO",
                    a.cut ? ", said what it cut" : ", whole",
                    a.error ? ", answered an error" : "");
    }
    std::printf("\n");
    std::fflush(stdout);
    return all_within;
}

long number(const char* text, long fallback) {
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const char* repos = std::getenv("LARKSPAN_BENCH_REPOS");
        const char* files = std::getenv("LARKSPAN_BENCH_FILES");
        const char* busy = std::getenv("LARKSPAN_BENCH_BUSY");
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            if ((arg == "--repos" || arg == "--files" || arg == "--busy") && i + 1 < argc) {
                (arg == "--repos" ? repos : arg == "--files" ? files : busy) = argv[++i];
            } else {
                std::fprintf(stderr, "usage: scale_bench [--repos N] [--files N] [--busy N]\n");
                return 2;
            }
        }
        const long repo_count = number(repos, 2000);
        const long file_count = number(files, 500000);
        const BusyLoops loops(static_cast<int>(number(busy, 0)));
        if (loops.size() > 0)
            std::printf("with %zu busy loops running\n\n", loops.size());
        bool ok = true;
        if (repo_count > 0) {
            const zorvel::test::TempWorkspace ws;
            make_repositories(ws.root(), static_cast<int>(repo_count));
            ok = bench_workspace(std::to_string(repo_count) + " repositories", ws.root(), 2) && ok;
        }
        if (file_count > 0) {
            const zorvel::test::TempWorkspace ws;
            make_files(ws.root(), static_cast<std::size_t>(file_count));
            ok = bench_workspace(std::to_string(file_count) + " files in 5 repositories",
                                 ws.root(),
                                 1)
                 && ok;
        }
        std::printf("every call within the budget: %s\n", ok ? "yes" : "NO");
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scale_bench: %s\n", e.what());
        return 1;
    }
}
