// Path classification and snapshot throughput, each beside a common tool doing the same
// work in the same run, with the ratio:
// - 200,000 paths against a 200-line `.zorvelignore` vs `git check-ignore --no-index
//   --stdin` on the same lines as a `.gitignore` (goal: at least 10x faster);
// - a snapshot of a 1 GiB tree of many files vs one `openssl dgst -sha256` stream over
//   the same bytes (goal: at least 2x the throughput).
// LARKSPAN_BENCH_SNAPSHOT_MIB sets the tree size (default 1024); LARKSPAN_BENCH_ONLY=rules
// or snapshot runs one of them.
#include "compare.hpp"

#include <zorvel/rules/rules.hpp>
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using larkspan::bench::best_seconds;
using larkspan::bench::report;
using zorvel::rules::RuleContext;
using zorvel::rules::ZorvelRules;

std::vector<std::string> synthetic_paths(std::size_t count) {
    static const char* const dirs[] = {"src",
                                       "lib",
                                       "app",
                                       "docs",
                                       "node_modules",
                                       "build",
                                       "pkg",
                                       "test",
                                       "dist",
                                       "tools",
                                       "vendor",
                                       "assets"};
    static const char* const exts[] = {
        "rs", "ts", "js", "md", "log", "o", "json", "txt", "py", "so", "tmp", "ext7"};
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string p = dirs[i % 12];
        p += "/mod" + std::to_string(i % 97);
        if (i % 3 == 0)
            p += "/name" + std::to_string(i % 211);
        p += "/file" + std::to_string(i) + "." + exts[(i / 7) % 12];
        out.push_back(std::move(p));
    }
    return out;
}

// 200 lines that mean the same as a `.zorvelignore` and as a `.gitignore`.
std::string ignore_lines() {
    std::string out;
    for (int i = 0; i < 200; ++i) {
        switch (i % 4) {
        case 0:
            out += "name" + std::to_string(i) + "/\n";
            break;
        case 1:
            out += "*.ext" + std::to_string(i) + "\n";
            break;
        case 2:
            out += "file" + std::to_string(i * 37) + ".*\n";
            break;
        default:
            out += "mod" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".rs\n";
            break;
        }
    }
    return out;
}

bool selected(const char* name) {
    const char* only = std::getenv("LARKSPAN_BENCH_ONLY");
    return only == nullptr || std::string(only) == name;
}

void rules() {
    const auto paths = synthetic_paths(200000);
    zorvel::test::TempDir ws;
    ws.write(".zorvelignore", ignore_lines());
    auto loaded = ZorvelRules::load(ws.path());
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
        std::exit(1);
    }
    const RuleContext context = RuleContext::default_context();
    std::size_t ours_ignored = 0;
    const double ours = best_seconds(5, [&] {
        ours_ignored = 0;
        for (const std::string& path : paths)
            ours_ignored += loaded->explain_relative(path, context).matches.empty() ? 0 : 1;
        return true;
    });

    zorvel::test::TempDir git_ws;
    git_ws.write(".gitignore", ignore_lines());
    auto init = zorvel::process::run({.argv = {"git", "init", "-q", git_ws.path().string()}});
    if (!init || init->exit_code != 0) {
        std::fprintf(stderr, "git init failed\n");
        std::exit(1);
    }
    std::string input;
    for (const std::string& path : paths)
        input += path + "\n";
    const double peer = best_seconds(3, [&] {
        auto run = zorvel::process::run({.argv = {"git", "check-ignore", "--no-index", "--stdin"},
                                         .cwd = git_ws.path(),
                                         .stdin_data = input,
                                         .max_output_bytes = 1ULL << 30});
        return run && run->exit_code && *run->exit_code <= 1;
    });
    report("ZorvelRules::explain_relative, 200,000 paths, 200 lines",
           ours,
           "git check-ignore --no-index --stdin, same paths and lines",
           peer,
           "speed-up >= 10x");
}

// A tree of 256 KiB files in 64 folders, written on first use.
void snapshot() {
    zorvel::test::TempDir dir;
    const char* mib_text = std::getenv("LARKSPAN_BENCH_SNAPSHOT_MIB");
    const long mib = mib_text != nullptr ? std::strtol(mib_text, nullptr, 10) : 1024;
    const std::string block(256 * 1024, 'x');
    for (long i = 0; i < mib * 4; ++i) {
        std::string content = block;
        content.replace(0, 16, std::to_string(i));
        dir.write("d" + std::to_string(i % 64) + "/f" + std::to_string(i) + ".bin", content);
    }
    const double ours = best_seconds(3, [&] {
        auto made = zorvel::snapshot::create_snapshot(dir.path());
        return made && made->file_count == static_cast<std::uint64_t>(mib * 4);
    });
    const std::string stream = "find '" + dir.path().string()
                               + "' -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null";
    const double peer = best_seconds(3, [&] {
        auto run = zorvel::process::run({.argv = {"sh", "-c", stream}});
        return run && run->exit_code == 0;
    });
    const double bytes_mib = static_cast<double>(mib);
    report("create_snapshot over " + std::to_string(mib) + " MiB in " + std::to_string(mib * 4)
               + " files (" + std::to_string(static_cast<int>(bytes_mib / ours)) + " MiB/s)",
           ours,
           "openssl dgst -sha256, one stream over the same files ("
               + std::to_string(static_cast<int>(bytes_mib / peer)) + " MiB/s)",
           peer,
           "throughput >= 2x, i.e. speed-up >= 2x");
}

} // namespace

int main() {
    try {
        if (selected("rules"))
            rules();
        if (selected("snapshot"))
            snapshot();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rules_bench: %s\n", e.what());
        return 1;
    }
}
