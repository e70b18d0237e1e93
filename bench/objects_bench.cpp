// Staging a 1 GiB file into the object store (copy, SHA-256, fsync, rename) beside its
// peer in the same run: `cp` followed by `openssl dgst -sha256`. Prints both
// throughputs and the ratio (goal: at least 0.8). LARKSPAN_BENCH_STAGE_MIB sets the size.
#include <zorvel/objects/store.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool run(const std::vector<std::string>& argv) {
    const auto ran = zorvel::process::run({.argv = argv, .max_output_bytes = 4096});
    return ran && ran->exit_code == 0;
}

} // namespace

int main() {
    try {
        const char* env = std::getenv("LARKSPAN_BENCH_STAGE_MIB");
        const std::uint64_t mib = env != nullptr ? std::strtoull(env, nullptr, 10) : 1024;
        const zorvel::test::TempWorkspace workspace;
        const fs::path source = workspace.root() / "big.bin";
        {
            std::vector<char> block(1024 * 1024);
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>((i * 2654435761U) >> 13);
            const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            for (std::uint64_t i = 0; i < mib; ++i) {
                block[0] = static_cast<char>(i);
                if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                    return 1;
            }
            ::close(fd);
        }
        const auto digest = zorvel::objects::hash_file(source).value();
        const double bytes = static_cast<double>(digest.size);

        double ours = 1e9;
        double peer = 1e9;
        double peer_synced = 1e9;
        for (int round = 0; round < 3; ++round) {
            fs::remove_all(workspace.root() / ".zorvel");
            auto start = Clock::now();
            const auto staged = zorvel::objects::stage_workspace_file(
                workspace.root(), "big.bin", digest.sha256, digest.size);
            if (!staged || staged->already_present) {
                std::fprintf(stderr, "staging failed\n");
                return 1;
            }
            ours = std::min(ours, seconds_since(start));

            const fs::path copy = workspace.root() / "copy.bin";
            fs::remove(copy);
            start = Clock::now();
            if (!run({"cp", source.string(), copy.string()})
                || !run({"openssl", "dgst", "-sha256", source.string()}))
                return 1;
            peer = std::min(peer, seconds_since(start));

            fs::remove(copy);
            start = Clock::now();
            if (!run({"cp", source.string(), copy.string()}) || !run({"sync", copy.string()})
                || !run({"openssl", "dgst", "-sha256", source.string()}))
                return 1;
            peer_synced = std::min(peer_synced, seconds_since(start));
        }
        const double mb = bytes / (1024.0 * 1024.0);
        std::printf("stage_workspace_file %llu MiB: %.3f s (%.0f MiB/s)\n",
                    static_cast<unsigned long long>(mib),
                    ours,
                    mb / ours);
        std::printf("cp + openssl dgst -sha256: %.3f s (%.0f MiB/s)\n", peer, mb / peer);
        std::printf("cp + sync + openssl dgst -sha256: %.3f s (%.0f MiB/s)\n",
                    peer_synced,
                    mb / peer_synced);
        std::printf("throughput ratio (ours / cp + openssl): %.2f (goal >= 0.80)\n", peer / ours);
        std::printf("throughput ratio (ours / cp + sync + openssl): %.2f\n", peer_synced / ours);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "objects_bench: %s\n", e.what());
        return 1;
    }
}
