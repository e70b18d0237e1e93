// The content screen's precision on real source trees installed on this machine (Debian's
// Python standard library, the C++, GLib and OpenSSL headers, the web UI's npm packages):
// every file it holds back there is a false positive. Prints each tree's files, findings,
// findings per 10,000 files and the time taken; LARKSPAN_BENCH_VERBOSE=1 names each finding.
#include <zorvel/test/source_corpus.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path ui = argc > 1 ? fs::path(argv[1]) : fs::path(LARKSPAN_UI_DIR);
    const bool verbose = std::getenv("LARKSPAN_BENCH_VERBOSE") != nullptr;
    std::size_t files = 0;
    std::size_t findings = 0;
    const auto per_10k = [](std::size_t found, std::size_t of) {
        return of == 0 ? 0.0 : 10000.0 * static_cast<double>(found) / static_cast<double>(of);
    };
    for (const auto& tree : zorvel::test::source_trees(ui)) {
        std::error_code ec;
        if (!fs::is_directory(tree.root, ec)) {
            std::printf("%-16s absent (%s)\n", tree.name.c_str(), tree.root.c_str());
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        const auto result = zorvel::test::screen_tree(tree.root);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%-16s %6zu files %4zu findings %8.1f per 10,000 files %6.2f s\n",
                    tree.name.c_str(),
                    result.files,
                    result.findings.size(),
                    per_10k(result.findings.size(), result.files),
                    took.count());
        if (verbose)
            for (const auto& finding : result.findings)
                std::printf("  %s: %s\n",
                            finding.path.c_str(),
                            std::string(zorvel::secrets::content_secret_reason(finding.found)).c_str());
        files += result.files;
        findings += result.findings.size();
    }
    std::printf("%-16s %6zu files %4zu findings %8.1f per 10,000 files\n",
                "all",
                files,
                findings,
                per_10k(findings, files));
    return 0;
}
