// Timing one of ours beside its peer in the same run: best of a few rounds each, both
// printed with the ratio and the goal it is held to.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace larkspan::bench {

// The fastest of `rounds` runs of `work`, in seconds; `work` returns false to abort.
inline double best_seconds(int rounds, const std::function<bool()>& work) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!work()) {
            std::fprintf(stderr, "benchmark run failed\n");
            std::exit(1);
        }
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The fastest of `rounds` runs each of `ours` and `peer`, taken in turns so that a load
// that drifts during the run weighs on both alike: {ours, peer} in seconds. `prepare`, when
// given, runs untimed before each of ours (say, a writer replacing the file ours reads).
inline std::pair<double, double> best_seconds_in_turns(int rounds,
                                                       const std::function<bool()>& ours,
                                                       const std::function<bool()>& peer,
                                                       const std::function<void()>& prepare = {}) {
    std::pair<double, double> best{1e30, 1e30};
    for (int i = 0; i < rounds; ++i) {
        if (prepare)
            prepare();
        best.first = std::min(best.first, best_seconds(1, ours));
        best.second = std::min(best.second, best_seconds(1, peer));
    }
    return best;
}

// The median of `rounds` runs each of `ours` and `peer`, taken in turns as above: {ours,
// peer} in seconds. Each run starts after a pause, so what one leaves the kernel to finish
// (the namespaces of a sandbox that ended are taken down after it) weighs on neither.
inline std::pair<double, double> median_seconds_in_turns(int rounds,
                                                         const std::function<bool()>& ours,
                                                         const std::function<bool()>& peer) {
    std::vector<double> mine;
    std::vector<double> theirs;
    const auto settled = [](const std::function<bool()>& work) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return best_seconds(1, work);
    };
    for (int i = 0; i < rounds; ++i) {
        mine.push_back(settled(ours));
        theirs.push_back(settled(peer));
    }
    const auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    return {median(mine), median(theirs)};
}

// Prints "ours: ... / peer: ... / ratio" where the ratio is ours over the peer's time
// (below 1 is faster); `goal` says how the ratio is judged.
inline void report(const std::string& ours_name,
                   double ours,
                   const std::string& peer_name,
                   double peer,
                   const std::string& goal) {
    std::printf("%-58s %10.2f ms\n", ours_name.c_str(), ours * 1e3);
    std::printf("%-58s %10.2f ms\n", peer_name.c_str(), peer * 1e3);
    std::printf("  time ratio ours/peer %.3f, speed-up peer/ours %.2fx (goal: %s)\n\n",
                ours / peer,
                peer / ours,
                goal.c_str());
    std::fflush(stdout);
}

} // namespace larkspan::bench
