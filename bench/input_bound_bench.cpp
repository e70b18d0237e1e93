// Inputs at their bounds that once made one call take minutes or a gigabyte, each run in a
// child process of its own so its time and peak memory are its alone:
// - the command suggestion for a 500,000-character name, asked of a contract that also
//   declares one (goal: under 100 ms);
// - a snapshot of 2,000 files under a `.zorvelignore` of 9,999 rules without literal text
//   (drawn from every wildcard, made to match no path, and a class at each of the first 25
//   offsets), beside `git check-ignore --no-index --stdin` on the same lines and paths (goal:
//   a second or two), and runs of 1 to 300 `?`, which the rule reader refuses at once;
// - 4 MB env.yaml texts built to exhaust the YAML reader: `[` and `{` repeated, a flow
//   sequence of 2 million items at the top and under a key, a block sequence of a million
//   items, one line of 1.3 million anchors (goal: refused, with a peak within a small
//   multiple of the 4 MiB input bound).
// Run build/bench/input_bound_bench; LARKSPAN_BENCH_ONLY=suggest, rules or yaml runs one.
#include "compare.hpp"

#include <zorvel/env/contract.hpp>
#include <zorvel/env/explain.hpp>
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Measured {
    double seconds = 0;
    long peak_mib = 0;
    int status = -1;
};

// Runs `work` in a child; its exit status says whether it did what the case expects.
Measured in_child(const std::function<bool()>& work) {
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Measured out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.peak_mib = usage.ru_maxrss / 1024;
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return out;
}

void print(const std::string& name, const Measured& m) {
    std::printf("%-62s %9.1f ms %6ld MiB peak%s\n",
                name.c_str(),
                m.seconds * 1e3,
                m.peak_mib,
                m.status == 0 ? "" : "  (did not end as expected)");
    std::fflush(stdout);
}

bool wanted(const char* name) {
    const char* only = std::getenv("LARKSPAN_BENCH_ONLY");
    return only == nullptr || std::string(only) == name;
}

void suggestion() {
    zorvel::env::EnvContract contract{.schema_version = 1,
                                      .project = std::nullopt,
                                      .variables = {},
                                      .commands = {},
                                      .generated_from = {}};
    for (int i = 0; i < 200; ++i)
        contract.commands.push_back({"task-" + std::to_string(i), "run", {}});
    contract.commands.push_back({std::string(500'000, 'b'), "run", {}});
    const std::string query = std::string(499'999, 'b') + "c";
    print("suggestion: 500,000-character query, 201 commands", in_child([&] {
              const auto report = zorvel::env::env_command_not_found_report(contract, query);
              return report.code == "env_command_not_found";
          }));
}

// 9,999 different rules made only of wildcards and classes, so no literal picks them out:
// drawn from all atoms, or holding an upper-case class the paths never match, so that every
// rule is tried and none ends the search, or `?` repeated 1 to 300 times before two atoms.
std::string wildcard_rules(const std::string& family) {
    static const char* const atoms[] = {"?", "*", "[A-Z]", "[0-9]", "[!a-z]", "[XYZ]", "[!/]"};
    std::string out;
    if (family == "offsets") {
        // A class at each of the first 25 offsets, 400 classes: the shared automaton's states
        // then follow the classes of every character read, the shape it handles worst.
        std::size_t count = 0;
        for (const char* negation : {"!", ""})
            for (char low = 'a'; low < 'z'; ++low)
                for (char high = static_cast<char>(low + 1); high <= 'z'; ++high)
                    for (std::size_t k = 0; k < 25 && count < 9'999; ++k, ++count)
                        out += std::string(k, '?') + "[" + negation + low + "-" + high + "]*\n";
        return out;
    }
    if (family == "lengths") {
        for (std::size_t k = 0; k < 9'999; ++k)
            out +=
                std::string(1 + k % 300, '?') + atoms[(k / 300) % 7] + atoms[(k / 300) / 7] + "\n";
        return out;
    }
    const bool matching_none = family == "none";
    std::mt19937 random(7);
    std::set<std::string> seen;
    while (seen.size() < 9'999) {
        std::string rule = matching_none ? "*[A-Z]" : "";
        const int length = 2 + static_cast<int>(random() % 6);
        for (int k = 0; k < length; ++k)
            rule += atoms[random() % (matching_none ? 4 : 7)];
        if (rule.find_first_not_of("*") == std::string::npos || !seen.insert(rule).second)
            continue;
        out += rule + "\n";
    }
    return out;
}

void rules(const std::string& family) {
    zorvel::test::TempWorkspace workspace;
    const std::string lines = wildcard_rules(family);
    workspace.write(".zorvelignore", lines);
    std::string paths;
    for (int i = 0; i < 2'000; ++i) {
        const std::string path = "src/mod" + std::to_string(i % 40) + "/file" + std::to_string(i)
                                 + (i % 2 ? ".ts" : ".md");
        workspace.write(path, "x");
        paths += path + "\n";
    }
    // Runs of up to 300 `?` are past the bound of what such rules may check: refused at once.
    const bool refused = family == "lengths";
    const Measured ours = in_child([&] {
        auto report = zorvel::snapshot::create_snapshot(workspace.root());
        if (!report && !refused)
            std::fprintf(stderr, "  %s\n", report.error().message().c_str());
        return report.has_value() != refused;
    });
    print("snapshot: 2,000 files, 9,999 wildcard rules (" + family + (refused ? ", refused" : "")
              + ")",
          ours);

    zorvel::test::TempDir peer_dir;
    peer_dir.write(".gitignore", lines);
    if (!zorvel::process::run({.argv = {"git", "init", "-q", peer_dir.path().string()}}))
        std::fprintf(stderr, "git init failed\n");
    const Measured peer = in_child([&] {
        auto ran = zorvel::process::run(
            {.argv =
                 {"git", "-C", peer_dir.path().string(), "check-ignore", "--no-index", "--stdin"},
             .stdin_data = paths});
        // 0: some path is ignored, 1: none; anything else is a failure.
        return ran.has_value() && (ran->exit_code == 0 || ran->exit_code == 1);
    });
    print("peer: git check-ignore --no-index --stdin, same rules and paths", peer);
    std::printf("  time ratio ours/peer %.3f (goal: under 2 s)\n\n", ours.seconds / peer.seconds);
}

void yaml() {
    struct Hostile {
        std::string name;
        std::string head;
        std::string unit;
        std::string tail{};
    };

    const std::vector<Hostile> texts = {
        {"`[` repeated", "", "["},
        {"`{` repeated", "", "{"},
        {"a flow sequence of 2 million items", "[", "a,", "]\n"},
        {"a key holding a flow sequence of 2 million items", "commands: [", "a,", "]\n"},
        {"a block sequence of a million items", "commands:\n", "- a\n"},
        {"one line of 1.3 million anchors", "", "&a "},
    };
    constexpr std::size_t k_size = 4'000'000;
    for (const auto& hostile : texts) {
        std::string text = hostile.head;
        const std::size_t times =
            (k_size - text.size() - hostile.tail.size()) / hostile.unit.size();
        text.reserve(k_size);
        for (std::size_t i = 0; i < times; ++i)
            text += hostile.unit;
        text += hostile.tail;
        print("env.yaml of 4 MB: " + hostile.name, in_child([&] {
                  // Refused, never read: the reader must say no within its bounds.
                  return !zorvel::env::EnvContract::parse(text).has_value();
              }));
    }
    std::printf("  (goal: each refused, peak within a small multiple of the 4 MiB bound)\n\n");
}

} // namespace

int main() {
    if (wanted("suggest"))
        suggestion();
    if (wanted("rules"))
        for (const char* family : {"mixed", "none", "offsets", "lengths"})
            rules(family);
    if (wanted("yaml"))
        yaml();
    return 0;
}
