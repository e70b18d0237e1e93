// Bounded pools for independent jobs whose results land in caller-owned slots, so the
// output order never depends on which worker finished first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvel::parallel {

// The number of CPUs this process may use, at least 1.
[[nodiscard]] std::size_t cpu_count();

// Calls `job(i)` once for every i in [0, count) on at most `workers` threads (the
// calling thread is one of them) and returns when all have finished. `job` must not
// throw; jobs for different indices run concurrently.
void for_each_index(std::size_t count,
                    std::size_t workers,
                    const std::function<void(std::size_t)>& job);

// Jobs handed over while the caller is still producing them (a directory walk that
// finds work as it goes). At most `workers` threads run jobs, the caller's own thread
// counted once it waits. Jobs must not throw. The destructor waits.
class Pool {
public:
    explicit Pool(std::size_t workers);
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool();

    void submit(std::function<void()> job);

    // Runs queued jobs on the calling thread too, then returns once every job is done.
    void wait();

private:
    void work();
    bool run_one(std::unique_lock<std::mutex>& lock);

    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace zorvel::parallel
