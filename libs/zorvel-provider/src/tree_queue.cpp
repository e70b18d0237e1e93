/*
 * Carries the traffic between the workers of a concurrent hydration, their one receiver and the
 * lease store. A worker takes its lease from the book, hands the restored file back through add,
 * and sends events into the channel until it releases its sender. The book guards its own state
 * with one mutex and the store with another, and does not hold the first while waiting for the
 * second, so a slow write leaves the book usable. Queued files stay unconsumed until a chunk fills
 * or add is called with now set.
 */
#include "tree_queue_detail.hpp"

#include <algorithm>
#include <iterator>

namespace zorvel::provider::detail {

ProviderHydrationLeaseRequest lease_request(const ProviderHydrationTreeOptions& options) {
    return {.requested_by = options.requested_by,
            .device_id = options.device_id,
            .session = options.session,
            .ttl_seconds = options.ttl_seconds};
}

ProviderHydrationLeaseUse
lease_use(std::int64_t lease_id, const std::string& path, const ProviderDownloadRestore& restored) {
    return {.lease_id = lease_id,
            .path = path,
            .provider_kind = restored.provider_kind,
            .object_path = restored.object_path,
            .sha256 = restored.sha256,
            .size = restored.size};
}

ProviderHydrationOneResult
with_consumed_lease(ProviderHydrationLease lease,
                    ProviderDownloadRestore restored,
                    Result<std::optional<ProviderHydrationLease>> consumed,
                    const std::string& path) {
    // The lease as created stays in the result unless consumption yields an updated one, so a
    // result with lease_error still shows which lease it concerns.
    ProviderHydrationOneResult result{std::move(lease), std::move(restored)};
    if (!consumed)
        result.lease_error = from_core(consumed.error()).message;
    else if (!*consumed)
        result.lease_error =
            path + " hydration lease expired, was revoked, or was already consumed";
    else
        result.lease = std::move(**consumed);
    return result;
}

void TaskChannel::send(TaskEvent event) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(event));
    }
    ready_.notify_one();
}

void TaskChannel::release_sender() {
    {
        std::lock_guard lock(mutex_);
        // The count is unsigned, so going below zero would wrap to a huge value and the receiver
        // would never see a disconnection.
        if (senders_ > 0)
            --senders_;
    }
    ready_.notify_one();
}

TaskChannel::Received TaskChannel::receive_for(std::chrono::milliseconds wait, TaskEvent& out) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [this] { return !queue_.empty() || senders_ == 0; });
    // Queued events come before the sender count, so what was sent before the last release is
    // still delivered ahead of disconnected.
    if (!queue_.empty()) {
        out = std::move(queue_.front());
        queue_.pop_front();
        return Received::event;
    }
    return senders_ == 0 ? Received::disconnected : Received::timeout;
}

// Called with the lock held and making_ false, and returns or throws with the lock held again.
// With made_ 8 and end 16 it covers tasks 8 to 15, and made[0] lands in created_[8].
void LeaseBook::make_chunk(std::unique_lock<std::mutex>& lock, std::size_t end) {
    making_ = true;
    const std::size_t begin = made_;
    std::vector<ProviderHydrationPlan> plans;
    for (std::size_t i = begin; i < end; ++i)
        plans.push_back(tasks_[i].plan);
    lock.unlock();
    std::vector<Result<ProviderHydrationLease>> made;
    try {
        std::lock_guard write(write_mutex_);
        made = leases_.create_leases(plans, request_);
    } catch (...) {
        // Clearing making_ and waking the waiters lets one of them retry; otherwise they would
        // wait forever. made_ is unchanged, so the same range is tried again.
        lock.lock();
        making_ = false;
        made_ready_.notify_all();
        throw;
    }
    lock.lock();
    for (std::size_t i = begin; i < end; ++i)
        created_[i] = std::move(made[i - begin]);
    made_ = end;
    making_ = false;
    made_ready_.notify_all();
}

Result<ProviderHydrationLease> LeaseBook::lease_for(std::size_t k) {
    std::unique_lock lock(mutex_);
    // k has to be below the task count, or this loop never ends. With 20 tasks and a chunk of 8,
    // task 0 makes leases 0 to 7, and task 4 then triggers 8 to 15 below, since 8 - 4 is not above
    // 4.
    while (k >= made_) {
        if (making_) {
            made_ready_.wait(lock);
            continue;
        }
        make_chunk(lock, std::min(tasks_.size(), std::max(k + 1, made_ + chunk_)));
    }
    taken_[k] = true;
    Result<ProviderHydrationLease> lease = std::move(*created_[k]);
    // Half a chunk before the workers run out, the next one is made, so a worker rarely
    // waits for a lease.
    // A throw there loses nothing: the lease taken is still returned, and a later call
    // makes the chunk.
    if (!making_ && made_ < tasks_.size() && made_ - k <= chunk_ / 2) {
        try {
            make_chunk(lock, std::min(tasks_.size(), made_ + chunk_));
        } catch (...) {
        }
    }
    return lease;
}

void LeaseBook::revoke_unused() {
    std::unique_lock lock(mutex_);
    // A chunk still being made would publish leases after the scan and leave them unrevoked.
    made_ready_.wait(lock, [this] { return !making_; });
    std::vector<std::int64_t> unused;
    for (std::size_t i = 0; i < made_; ++i)
        if (!taken_[i] && created_[i] && *created_[i])
            unused.push_back((*created_[i])->id);
    lock.unlock();
    std::lock_guard write(write_mutex_);
    for (const auto id : unused)
        static_cast<void>(leases_.revoke_lease(id));
}

void LeaseBook::revoke(std::int64_t id) {
    std::lock_guard write(write_mutex_);
    static_cast<void>(leases_.revoke_lease(id));
}

std::vector<LeaseBook::Done> LeaseBook::add(std::optional<Pending> pending, bool now) {
    std::vector<Pending> batch;
    {
        std::lock_guard lock(mutex_);
        if (pending)
            queue_.push_back(std::move(*pending));
        // With a chunk of 8, seven queued files return nothing and the eighth takes all of them. A
        // call without a pending file and with now set flushes the rest.
        if (queue_.empty() || (!now && queue_.size() < chunk_))
            return {};
        batch.swap(queue_);
    }
    std::vector<ProviderHydrationLeaseUse> uses;
    for (const auto& item : batch)
        uses.push_back(lease_use(item.lease.id, tasks_[item.task].plan.path, item.restored));
    std::vector<Result<std::optional<ProviderHydrationLease>>> consumed;
    try {
        std::lock_guard write(write_mutex_);
        consumed = leases_.consume_leases(uses);
    } catch (...) {
        // Back in the queue, so a later call still consumes and reports them.
        std::lock_guard lock(mutex_);
        // The file passed to this call goes back too, so the caller must not add it again after a
        // throw.
        queue_.insert(queue_.end(),
                      std::make_move_iterator(batch.begin()),
                      std::make_move_iterator(batch.end()));
        throw;
    }
    std::vector<Done> out;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        auto& item = batch[i];
        out.push_back(Done{item.task,
                           with_consumed_lease(std::move(item.lease),
                                               std::move(item.restored),
                                               std::move(consumed[i]),
                                               tasks_[item.task].plan.path)});
    }
    return out;
}

} // namespace zorvel::provider::detail
