#include <zorvel/support/parallel.hpp>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

namespace zorvel::parallel {

std::size_t cpu_count() {
    // The affinity mask, not the machine's CPU total: a container or taskset may allow fewer.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<std::size_t>(n);
    }
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

void for_each_index(std::size_t count,
                    std::size_t workers,
                    const std::function<void(std::size_t)>& job) {
    workers = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(count, 1));
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            job(i);
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back([&work] { work(); });
        } catch (const std::system_error&) {
            break; // out of threads: the ones running (and this one) take the rest
        }
    }
    work();
    for (auto& thread : threads)
        thread.join();
}

} // namespace zorvel::parallel

namespace zorvel::parallel {

// Threads start lazily, one per submitted job up to the limit less the waiting caller,
// so a pool that gets three jobs never starts eight threads.
Pool::Pool(std::size_t workers)
    : max_threads_(std::max<std::size_t>(workers, 2) - 1) {}

Pool::~Pool() {
    wait();
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void Pool::submit(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        if (threads_.size() < max_threads_ && threads_.size() < queue_.size() + running_) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Out of threads: the running ones and the waiting caller take the job.
            }
        }
    }
    wake_.notify_one();
}

bool Pool::run_one(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty())
        return false;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    job();
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0)
        idle_.notify_all();
    return true;
}

void Pool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        run_one(lock);
    }
}

void Pool::wait() {
    std::unique_lock lock(mutex_);
    while (run_one(lock)) {
    }
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

} // namespace zorvel::parallel
