// Tree hydration of 200 objects at concurrency 16 from a local Swift (s3api) server,
// beside `rclone copy --transfers 16` from the same server in the same run. Prints both
// times and the ratio (goal: at least as fast as rclone), once with leases kept in memory
// (the transfers alone) and once with the leases in the workspace state database (what a
// real run pays), so the share of the lease writes shows. Needs Debian's swift and rclone
// packages (scripts/packages/provider.list). LARKSPAN_BENCH_OBJECT_KIB sets the object
// size (default 256); the objects are of mixed sizes around it.
#include "memory_source.hpp"

#include <zorvel/provider/workspace_source.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/swift_server.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zorvel::test::SwiftServer;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The local share of a run: the same bytes written to new files by 16 threads, each file
// fsynced before it counts (as every download is before it is linked into place).
double write_and_sync(const std::vector<std::string>& bodies, bool sync) {
    const zorvel::test::TempDir dir;
    std::atomic<std::size_t> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < bodies.size();) {
                const auto path = dir.path() / ("f" + std::to_string(i));
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0)
                    continue;
                if (::write(fd, bodies[i].data(), bodies[i].size()) < 0)
                    std::perror("write");
                if (sync)
                    ::fsync(fd);
                ::close(fd);
            }
        });
    for (auto& thread : threads)
        thread.join();
    return seconds_since(start);
}

// The plans of the memory source with the leases of the workspace's state database.
class StateLeaseSource final : public zorvel::provider::ProviderHydrationSource {
public:
    explicit StateLeaseSource(const zorvel::provider::test::MemorySource& plans)
        : plans_(plans) {}

    zorvel::Result<std::vector<zorvel::provider::ProviderHydrationPlan>>
    hydration_plans_under(const fs::path& root, std::string_view path) const override {
        return plans_.hydration_plans_under(root, path);
    }

    zorvel::Result<std::unique_ptr<zorvel::provider::ProviderHydrationLeases>>
    open_leases(const fs::path& root) const override {
        return zorvel::provider::WorkspaceHydrationSource().open_leases(root);
    }

private:
    const zorvel::provider::test::MemorySource& plans_;
};

} // namespace

int main() {
    try {
        const char* env = std::getenv("LARKSPAN_BENCH_OBJECT_KIB");
        const std::size_t kib = env != nullptr ? std::strtoull(env, nullptr, 10) : 256;
        auto started = SwiftServer::start();
        if (!started) {
            std::fprintf(stderr, "provider_bench: %s\n", started.error().c_str());
            return 1;
        }
        SwiftServer& swift = **started;
        const std::string bucket = "bench";
        if (!swift.create_bucket(bucket))
            return 1;
        zorvel::provider::test::MemorySource source;
        std::uint64_t total_bytes = 0;
        std::vector<std::string> bodies;
        for (int i = 0; i < 200; ++i) {
            // Mixed sizes: from a few bytes to three times the given size.
            const std::size_t size = i % 10 == 0 ? 100 + i : kib * 1024 * (1 + i % 5) / 2;
            std::string body(size, static_cast<char>('a' + i % 26));
            body.replace(0, 8, std::to_string(100000 + i).substr(0, 6) + "\n\n");
            total_bytes += body.size();
            bodies.push_back(body);
            const std::string key = "src/f" + std::to_string(i) + ".bin";
            if (auto put = swift.put_object(bucket, key, body); !put) {
                std::fprintf(stderr, "provider_bench: %s\n", put.error().c_str());
                return 1;
            }
            const std::string path = "tree/f" + std::to_string(i) + ".bin";
            source.plans.push_back({.path = path,
                                    .provider = "custom",
                                    .size = body.size(),
                                    .sha256 = zorvel::sha256_hex(body),
                                    .bucket = bucket,
                                    .object_key = key,
                                    .record = {{"path", path}}});
        }
        ::setenv("LARKSPAN_BENCH_S3_ACCESS", std::string(SwiftServer::k_access_key).c_str(), 1);
        ::setenv("LARKSPAN_BENCH_S3_SECRET", std::string(SwiftServer::k_secret_key).c_str(), 1);
        const zorvel::provider::ProviderHydrationTreeOptions options{
            .access_key_env = "LARKSPAN_BENCH_S3_ACCESS",
            .secret_key_env = "LARKSPAN_BENCH_S3_SECRET",
            .endpoint = swift.endpoint(),
            .region = "us-east-1",
            .force_path_style = true,
            .ttl_seconds = 600,
            .limit = 1000,
            .download_concurrency = 16};
        const std::map<std::string, std::optional<std::string>> rclone_env = {
            {"RCLONE_CONFIG_SW_TYPE", "s3"},
            {"RCLONE_CONFIG_SW_PROVIDER", "Other"},
            {"RCLONE_CONFIG_SW_ACCESS_KEY_ID", std::string(SwiftServer::k_access_key)},
            {"RCLONE_CONFIG_SW_SECRET_ACCESS_KEY", std::string(SwiftServer::k_secret_key)},
            {"RCLONE_CONFIG_SW_ENDPOINT", swift.endpoint()},
            {"RCLONE_CONFIG_SW_REGION", "us-east-1"},
            {"RCLONE_CONFIG_SW_FORCE_PATH_STYLE", "true"},
            {"RCLONE_CONFIG", "/dev/null"},
            // rclone's AWS SDK fails on a CA bundle variable with a plain-HTTP endpoint.
            {"AWS_CA_BUNDLE", std::nullopt},
        };

        const StateLeaseSource state_source(source);
        const zorvel::provider::ProviderHydrationSource* sources[] = {&source, &state_source};
        double ours[2] = {1e9, 1e9};
        double peer = 1e9;
        // Best of five rounds each: the machine may be shared.
        for (int round = 0; round < 5; ++round) {
            for (int kind = 0; kind < 2; ++kind) {
                const zorvel::test::TempWorkspace workspace;
                // The state database exists before the clock starts, as in a real workspace,
                // so only the lease writes of the run are timed, not its creation.
                if (kind == 1 && !zorvel::state::LocalState::open(workspace.root())) {
                    std::fprintf(stderr, "provider_bench: the state database did not open\n");
                    return 1;
                }
                auto start = Clock::now();
                const auto report = zorvel::provider::hydrate_provider_tree(
                    workspace.root(), "tree", options, *sources[kind]);
                const double took = seconds_since(start);
                if (!report || report->restored_count != 200) {
                    std::fprintf(stderr,
                                 "provider_bench: hydration failed: %s\n",
                                 report ? (report->entries.empty()
                                               ? "no entries"
                                               : report->entries.front().error.value_or("").c_str())
                                        : report.error().message.c_str());
                    return 1;
                }
                ours[kind] = std::min(ours[kind], took);
            }

            const zorvel::test::TempDir target;
            const auto start = Clock::now();
            const auto ran = zorvel::process::run({.argv = {"rclone",
                                                            "copy",
                                                            "sw:" + bucket + "/src",
                                                            target.path().string(),
                                                            "--transfers",
                                                            "16",
                                                            "--checkers",
                                                            "16"},
                                                   .env = rclone_env,
                                                   .timeout = std::chrono::minutes(5)});
            const double peer_took = seconds_since(start);
            if (!ran || ran->exit_code != 0) {
                std::fprintf(stderr,
                             "provider_bench: rclone failed: %s\n",
                             ran ? ran->stderr_data.c_str() : "");
                return 1;
            }
            peer = std::min(peer, peer_took);
        }
        std::printf("200 objects, %.1f MiB in all, concurrency 16\n",
                    static_cast<double>(total_bytes) / (1024.0 * 1024.0));
        std::printf("hydrate_provider_tree, leases in memory: %.3f s (rclone/ours %.2f)\n",
                    ours[0],
                    peer / ours[0]);
        std::printf("hydrate_provider_tree, leases in the state database: %.3f s (rclone/ours "
                    "%.2f)\n",
                    ours[1],
                    peer / ours[1]);
        std::printf("rclone copy --transfers 16: %.3f s\n", peer);
        double plain = 1e9;
        double synced = 1e9;
        for (int round = 0; round < 3; ++round) {
            plain = std::min(plain, write_and_sync(bodies, false));
            synced = std::min(synced, write_and_sync(bodies, true));
        }
        std::printf("local share: writing the files %.3f s, writing and fsyncing them %.3f s\n",
                    plain,
                    synced);
        std::printf("lease writes cost: %.3f s\n", ours[1] - ours[0]);
        std::printf("speed ratio (rclone time / ours, state database): %.2f (goal >= 1.00)\n",
                    peer / ours[1]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "provider_bench: %s\n", e.what());
        return 1;
    }
}
