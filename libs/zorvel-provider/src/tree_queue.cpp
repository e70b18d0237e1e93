#include "tree_queue_detail.hpp"

#include <algorithm>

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
        if (senders_ > 0)
            --senders_;
    }
    ready_.notify_one();
}

TaskChannel::Received TaskChannel::receive_for(std::chrono::milliseconds wait, TaskEvent& out) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [this] { return !queue_.empty() || senders_ == 0; });
    if (!queue_.empty()) {
        out = std::move(queue_.front());
        queue_.pop_front();
        return Received::event;
    }
    return senders_ == 0 ? Received::disconnected : Received::timeout;
}

Result<ProviderHydrationLease> LeaseBook::lease_for(std::size_t k) {
    std::lock_guard lock(mutex_);
    if (k >= made_) {
        const std::size_t end = std::min(tasks_.size(), std::max(k + 1, made_ + chunk_));
        std::vector<ProviderHydrationPlan> plans;
        for (std::size_t i = made_; i < end; ++i)
            plans.push_back(tasks_[i].plan);
        auto made = leases_.create_leases(plans, request_);
        for (std::size_t i = made_; i < end; ++i)
            created_[i] = std::move(made[i - made_]);
        made_ = end;
    }
    taken_[k] = true;
    return std::move(*created_[k]);
}

void LeaseBook::revoke_unused() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < made_; ++i)
        if (!taken_[i] && created_[i] && *created_[i])
            static_cast<void>(leases_.revoke_lease((*created_[i])->id));
}

void LeaseBook::revoke(std::int64_t id) {
    std::lock_guard lock(mutex_);
    static_cast<void>(leases_.revoke_lease(id));
}

std::vector<LeaseBook::Done> LeaseBook::add(std::optional<Pending> pending, bool now) {
    std::lock_guard lock(mutex_);
    if (pending)
        queue_.push_back(std::move(*pending));
    if (queue_.empty() || (!now && queue_.size() < chunk_))
        return {};
    std::vector<ProviderHydrationLeaseUse> uses;
    for (const auto& item : queue_)
        uses.push_back(lease_use(item.lease.id, tasks_[item.task].plan.path, item.restored));
    auto consumed = leases_.consume_leases(uses);
    std::vector<Done> out;
    for (std::size_t i = 0; i < queue_.size(); ++i) {
        auto& item = queue_[i];
        out.push_back(Done{item.task,
                           with_consumed_lease(std::move(item.lease),
                                               std::move(item.restored),
                                               std::move(consumed[i]),
                                               tasks_[item.task].plan.path)});
    }
    queue_.clear();
    return out;
}

} // namespace zorvel::provider::detail
