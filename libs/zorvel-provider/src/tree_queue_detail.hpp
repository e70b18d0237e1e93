// The pieces of a concurrent tree hydration: what workers report, the channel they report
// on, and the book that makes and consumes their leases in chunks.
#pragma once

#include <zorvel/provider/tree.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::provider::detail {

// The lease request every file of one run shares.
[[nodiscard]] ProviderHydrationLeaseRequest
lease_request(const ProviderHydrationTreeOptions& options);

// A verified file with the outcome of consuming its lease. The file is written and verified
// by then: a lease that cannot be consumed is reported beside it, never as a failed file.
[[nodiscard]] ProviderHydrationOneResult
with_consumed_lease(ProviderHydrationLease lease,
                    ProviderDownloadRestore restored,
                    Result<std::optional<ProviderHydrationLease>> consumed,
                    const std::string& path);

// What a verified file needs for its lease to be consumed.
[[nodiscard]] ProviderHydrationLeaseUse
lease_use(std::int64_t lease_id, const std::string& path, const ProviderDownloadRestore& restored);

struct TaskEvent {
    bool finished = false;
    std::size_t index = 0;
    std::string path{};
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    ProviderHydrationTreeEntry entry{};
    bool restored = false;
    std::uint64_t size = 0;
    bool canceled = false;
};

// Many senders, one receiver; reports disconnection once every sender is released.
class TaskChannel {
public:
    enum class Received { event, timeout, disconnected };

    explicit TaskChannel(std::size_t senders)
        : senders_(senders) {}

    void send(TaskEvent event);
    void release_sender();
    Received receive_for(std::chrono::milliseconds wait, TaskEvent& out);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<TaskEvent> queue_;
    std::size_t senders_;
};

struct HydrationTask {
    std::size_t index = 0;
    ProviderHydrationPlan plan;
    ProviderDownloadOptions options;
    ProviderHydrationTreeEntry entry;
};

// The leases of a queue run on one state-database connection shared by every worker:
// created a chunk ahead of the workers and consumed in chunks, each chunk in one write
// transaction, so 200 files cost a few dozen transactions instead of 400 contending ones
// (SQLite's busy handler sleeps up to 100 ms per retry when connections contend).
// A write holds only the connection, never the book: a commit waiting on a slow fsync
// stalls the one thread that makes it, while the others take leases made ahead and queue
// their finished files.
class LeaseBook {
public:
    struct Pending {
        std::size_t task = 0;
        ProviderHydrationLease lease;
        ProviderDownloadRestore restored;
    };

    struct Done {
        std::size_t task = 0;
        ProviderHydrationOneResult result;
    };

    LeaseBook(ProviderHydrationLeases& leases,
              const std::vector<HydrationTask>& tasks,
              ProviderHydrationLeaseRequest request,
              std::size_t chunk)
        : leases_(leases)
        , tasks_(tasks)
        , request_(std::move(request))
        , chunk_(chunk)
        , created_(tasks.size())
        , taken_(tasks.size(), false) {}

    // The lease of task `k`; when few made ahead are left, this thread makes the next chunk.
    Result<ProviderHydrationLease> lease_for(std::size_t k);

    // Leases made ahead for files a cancelled run never started go back at once.
    void revoke_unused();

    void revoke(std::int64_t id);

    // Queues a verified file; when a chunk is full or `now` asks, consumes every queued
    // lease in one go and returns the finished files.
    std::vector<Done> add(std::optional<Pending> pending, bool now);

private:
    // Makes the leases of tasks [made_, end) while `making_` is set, then publishes them.
    void make_chunk(std::unique_lock<std::mutex>& lock, std::size_t end);

    std::mutex mutex_;
    std::condition_variable made_ready_;
    // Held across every call on the shared connection.
    std::mutex write_mutex_;
    ProviderHydrationLeases& leases_;
    const std::vector<HydrationTask>& tasks_;
    ProviderHydrationLeaseRequest request_;
    std::size_t chunk_;
    std::size_t made_ = 0;
    bool making_ = false;
    std::vector<std::optional<Result<ProviderHydrationLease>>> created_;
    std::vector<bool> taken_;
    std::vector<Pending> queue_;
};

} // namespace zorvel::provider::detail
