#include <zorvel/provider/tree.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace zorvel::provider {

namespace fs = std::filesystem;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

bool is_download_kind(std::string_view kind) {
    return kind == "s3" || kind == "r2" || kind == "minio" || kind == "custom";
}

ProviderHydrationTreeEntry start_entry(const ProviderHydrationPlan& plan, bool dry_run) {
    ProviderHydrationTreeEntry entry;
    entry.path = plan.path;
    entry.action = dry_run ? "would_hydrate" : "hydrate";
    entry.plan = plan.record;
    return entry;
}

void fill_target(ProviderHydrationTreeEntry& entry, const ProviderDownloadOptions& download) {
    entry.provider = download.provider;
    entry.bucket = download.bucket;
    entry.object_key = download.object_key;
}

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

    void send(TaskEvent event) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(event));
        }
        ready_.notify_one();
    }

    void release_sender() {
        {
            std::lock_guard lock(mutex_);
            if (senders_ > 0)
                --senders_;
        }
        ready_.notify_one();
    }

    Received receive_for(std::chrono::milliseconds wait, TaskEvent& out) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, wait, [this] { return !queue_.empty() || senders_ == 0; });
        if (!queue_.empty()) {
            out = std::move(queue_.front());
            queue_.pop_front();
            return Received::event;
        }
        return senders_ == 0 ? Received::disconnected : Received::timeout;
    }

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

class Run {
public:
    Run(const fs::path& root,
        const ProviderHydrationTreeOptions& options,
        const ProviderHydrationSource& source,
        const ProviderExecutionControl& control)
        : root_(root)
        , options_(options)
        , source_(source)
        , control_(control) {}

    ProviderResult<ProviderHydrationTreeReport> execute(std::string_view path) {
        if (canceled())
            return provider_fail(provider_execution_canceled());
        auto listed = source_.hydration_plans_under(root_, path);
        if (!listed)
            return provider_fail(from_core(listed.error()));
        std::vector<ProviderHydrationPlan> plans = std::move(*listed);
        const std::uint64_t limit = std::clamp<std::uint64_t>(options_.limit, 1, k_tree_limit_max);
        report_.path = path.empty() ? "." : replace_backslashes(path);
        report_.dry_run = options_.dry_run;
        report_.limit = limit;
        report_.candidate_count = plans.size();
        if (plans.size() > limit)
            plans.resize(limit);
        report_.planned_count = plans.size();
        report_.truncated = limit < report_.candidate_count;
        for (const auto& plan : plans)
            planned_bytes_ = saturating_add(planned_bytes_, plan.size.value_or(0));
        deliver(provider_hydration_progress("hydration_tree_started",
                                            0,
                                            report_.planned_count,
                                            std::nullopt,
                                            "provider hydration tree started for "
                                                + std::to_string(report_.planned_count)
                                                + " skeleton path(s)"));

        if (options_.dry_run) {
            ZORVEL_PROVIDER_TRY(sequential(plans, nullptr));
            return std::move(report_);
        }
        const std::uint64_t concurrency =
            std::clamp<std::uint64_t>(options_.download_concurrency, 1, k_tree_concurrency_max);
        auto leases = source_.open_leases(root_);
        if (!leases)
            return provider_fail(from_core(leases.error()));
        if (concurrency < 2) {
            ZORVEL_PROVIDER_TRY(sequential(plans, leases->get()));
            return std::move(report_);
        }
        leases->reset();
        ZORVEL_PROVIDER_TRY(concurrent(plans, static_cast<std::size_t>(concurrency)));
        return std::move(report_);
    }

private:
    static std::string replace_backslashes(std::string_view text) {
        std::string out(text);
        std::replace(out.begin(), out.end(), '\\', '/');
        return out;
    }

    bool canceled() const { return control_.cancel && control_.cancel(); }

    void deliver(ProviderExecutionProgress progress) const {
        if (control_.progress)
            control_.progress(std::move(progress));
    }

    void deliver_finished(const ProviderHydrationTreeEntry& entry, std::uint64_t completed) const {
        auto progress = provider_hydration_progress("hydration_tree_file_finished",
                                                    completed,
                                                    report_.planned_count,
                                                    entry.path,
                                                    "provider hydration " + entry.action + " for "
                                                        + entry.path);
        if (planned_bytes_ != 0) {
            progress.bytes_done = std::min(planned_bytes_, restored_bytes_);
            progress.bytes_total = planned_bytes_;
        }
        deliver(std::move(progress));
    }

    void deliver_downloading(const std::string& path,
                             std::uint64_t aggregate,
                             std::uint64_t own_total,
                             std::uint64_t completed) const {
        const std::uint64_t total = planned_bytes_ != 0 ? planned_bytes_ : own_total;
        const std::uint64_t done = std::min(total, aggregate);
        auto progress = provider_hydration_progress("hydration_file_downloading",
                                                    completed,
                                                    report_.planned_count,
                                                    path,
                                                    "provider hydration downloading " + path + " ("
                                                        + std::to_string(done) + "/"
                                                        + std::to_string(total) + " bytes)");
        progress.bytes_done = done;
        progress.bytes_total = total;
        deliver(std::move(progress));
    }

    void deliver_blocked(const std::string& path, std::uint64_t completed) const {
        deliver(provider_hydration_progress("hydration_tree_file_blocked",
                                            completed,
                                            report_.planned_count,
                                            path,
                                            "provider hydration blocked for " + path));
    }

    ProviderResult<void> sequential(const std::vector<ProviderHydrationPlan>& plans,
                                    ProviderHydrationLeases* leases) {
        for (std::size_t i = 0; i < plans.size(); ++i) {
            if (canceled())
                return provider_fail(provider_execution_canceled());
            const auto& plan = plans[i];
            ProviderHydrationTreeEntry entry = start_entry(plan, options_.dry_run);
            auto download = provider_tree_download_options(plan, options_);
            if (!download) {
                entry.action = options_.dry_run ? "blocked" : "failed";
                ++(options_.dry_run ? report_.blocked_count : report_.failed_count);
                entry.error = download.error().message;
                deliver_blocked(plan.path, i + 1);
                report_.entries.push_back(std::move(entry));
                continue;
            }
            fill_target(entry, *download);
            if (options_.dry_run) {
                ProviderDownloadDryRunReport dry = provider_download_dry_run(*download);
                if (dry.ready) {
                    ++report_.ready_count;
                } else {
                    entry.action = "blocked";
                    ++report_.blocked_count;
                    entry.error = "provider preflight reported " + std::to_string(dry.issue_count)
                                  + " issue(s) and " + std::to_string(dry.warning_count)
                                  + " warning(s)";
                }
                entry.dry_run = std::move(dry);
                deliver(provider_hydration_progress("hydration_tree_file_checked",
                                                    i + 1,
                                                    report_.planned_count,
                                                    plan.path,
                                                    "provider hydration checked for " + plan.path));
                report_.entries.push_back(std::move(entry));
                continue;
            }
            const ProviderDownloadProgress progress =
                [&, i](std::uint64_t done, std::uint64_t total) -> ProviderResult<void> {
                if (canceled())
                    return provider_fail(provider_execution_canceled());
                deliver_downloading(plan.path, saturating_add(restored_bytes_, done), total, i);
                return {};
            };
            auto one = hydrate_provider_tree_one_with_progress(
                *leases, root_, plan, options_, std::move(*download), progress);
            if (!one) {
                entry.action = "failed";
                entry.error = one.error().message;
                ++report_.failed_count;
            } else {
                entry.action = "hydrated";
                restored_bytes_ = saturating_add(restored_bytes_, one->restored.size);
                entry.lease = std::move(one->lease.record);
                entry.restored = std::move(one->restored);
                entry.error = std::move(one->lease_error);
                ++report_.restored_count;
            }
            deliver_finished(entry, i + 1);
            report_.entries.push_back(std::move(entry));
        }
        return {};
    }

    static void run_task(const fs::path& root,
                         const ProviderHydrationTreeOptions& options,
                         const ProviderHydrationSource& source,
                         HydrationTask task,
                         const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                         const std::shared_ptr<TaskChannel>& channel) {
        TaskEvent finished{.finished = true, .index = task.index};
        ProviderResult<ProviderHydrationOneResult> outcome =
            provider_fail(provider_execution_canceled());
        try {
            if (!cancel_flag->load()) {
                auto leases = source.open_leases(root);
                if (!leases) {
                    outcome = provider_fail(from_core(leases.error()));
                } else {
                    const std::size_t index = task.index;
                    const std::string path = task.plan.path;
                    const ProviderDownloadProgress progress =
                        [&](std::uint64_t done, std::uint64_t total) -> ProviderResult<void> {
                        if (cancel_flag->load())
                            return provider_fail(provider_execution_canceled());
                        channel->send(TaskEvent{.index = index,
                                                .path = path,
                                                .bytes_done = done,
                                                .bytes_total = total});
                        return {};
                    };
                    outcome = hydrate_provider_tree_one_with_progress(
                        **leases, root, task.plan, options, std::move(task.options), progress);
                }
            }
        } catch (...) {
            outcome = provider_fail(provider_error("provider hydration worker panicked"));
        }
        finished.entry = std::move(task.entry);
        if (outcome) {
            finished.entry.action = "hydrated";
            finished.restored = true;
            finished.size = outcome->restored.size;
            finished.entry.lease = std::move(outcome->lease.record);
            finished.entry.restored = std::move(outcome->restored);
            finished.entry.error = std::move(outcome->lease_error);
        } else {
            finished.entry.action = "failed";
            finished.entry.error = outcome.error().message;
            finished.canceled = outcome.error().canceled();
        }
        channel->send(std::move(finished));
        channel->release_sender();
    }

    ProviderResult<void> concurrent(const std::vector<ProviderHydrationPlan>& plans,
                                    std::size_t batch_size) {
        std::vector<std::optional<ProviderHydrationTreeEntry>> slots(plans.size());
        std::uint64_t finished = 0;
        std::vector<HydrationTask> tasks;
        for (std::size_t i = 0; i < plans.size(); ++i) {
            if (canceled())
                return provider_fail(provider_execution_canceled());
            ProviderHydrationTreeEntry entry = start_entry(plans[i], false);
            auto download = provider_tree_download_options(plans[i], options_);
            if (!download) {
                entry.action = "failed";
                entry.error = download.error().message;
                ++report_.failed_count;
                ++finished;
                deliver_blocked(plans[i].path, finished);
                slots[i] = std::move(entry);
                continue;
            }
            fill_target(entry, *download);
            tasks.push_back(HydrationTask{i, plans[i], std::move(*download), std::move(entry)});
        }

        ProviderHydrationTreeOptions worker_options = options_;
        worker_options.dry_run = false;
        for (std::size_t start = 0; start < tasks.size(); start += batch_size) {
            if (canceled())
                return provider_fail(provider_execution_canceled());
            const std::size_t count = std::min(batch_size, tasks.size() - start);
            auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
            auto channel = std::make_shared<TaskChannel>(count);
            std::vector<std::thread> threads;
            threads.reserve(count);
            bool spawn_failed = false;
            for (std::size_t k = 0; k < count; ++k) {
                try {
                    threads.emplace_back(&Run::run_task,
                                         std::cref(root_),
                                         std::cref(worker_options),
                                         std::cref(source_),
                                         std::move(tasks[start + k]),
                                         cancel_flag,
                                         channel);
                } catch (const std::system_error&) {
                    spawn_failed = true;
                    cancel_flag->store(true);
                    for (std::size_t rest = k; rest < count; ++rest)
                        channel->release_sender();
                    break;
                }
            }
            std::map<std::size_t, std::uint64_t> in_flight;
            std::size_t received = 0;
            bool batch_canceled = false;
            bool closed = false;
            const std::size_t expected = threads.size();
            while (received < expected) {
                if (!batch_canceled && canceled()) {
                    cancel_flag->store(true);
                    batch_canceled = true;
                }
                TaskEvent event;
                const auto got = channel->receive_for(std::chrono::milliseconds(100), event);
                if (got == TaskChannel::Received::timeout)
                    continue;
                if (got == TaskChannel::Received::disconnected) {
                    cancel_flag->store(true);
                    closed = true;
                    break;
                }
                if (!event.finished) {
                    in_flight[event.index] = event.bytes_done;
                    std::uint64_t aggregate = restored_bytes_;
                    for (const auto& [index, done] : in_flight)
                        aggregate = saturating_add(aggregate, done);
                    deliver_downloading(event.path, aggregate, event.bytes_total, finished);
                    continue;
                }
                in_flight.erase(event.index);
                if (event.canceled)
                    batch_canceled = true;
                if (event.restored) {
                    restored_bytes_ = saturating_add(restored_bytes_, event.size);
                    ++report_.restored_count;
                } else if (!event.canceled) {
                    ++report_.failed_count;
                }
                ++finished;
                deliver_finished(event.entry, finished);
                slots[event.index] = std::move(event.entry);
                ++received;
            }
            for (auto& thread : threads)
                thread.join();
            if (spawn_failed)
                return provider_fail(provider_error("failed to spawn thread"));
            if (closed)
                return provider_fail(provider_error(
                    "provider hydration worker channel closed before all files finished"));
            if (batch_canceled)
                return provider_fail(provider_execution_canceled());
        }
        for (auto& slot : slots) {
            if (!slot)
                return provider_fail(provider_error("provider hydration entry was not recorded"));
            report_.entries.push_back(std::move(*slot));
        }
        return {};
    }

    const fs::path& root_;
    const ProviderHydrationTreeOptions& options_;
    const ProviderHydrationSource& source_;
    const ProviderExecutionControl& control_;
    ProviderHydrationTreeReport report_{};
    std::uint64_t planned_bytes_ = 0;
    std::uint64_t restored_bytes_ = 0;
};

} // namespace

ProviderResult<ProviderHydrationTreeReport>
hydrate_provider_tree(const fs::path& root,
                      std::string_view path,
                      const ProviderHydrationTreeOptions& options,
                      const ProviderHydrationSource& source) {
    return hydrate_provider_tree_with_control(
        root, path, options, source, ProviderExecutionControl{});
}

ProviderResult<ProviderHydrationTreeReport>
hydrate_provider_tree_with_control(const fs::path& root,
                                   std::string_view path,
                                   const ProviderHydrationTreeOptions& options,
                                   const ProviderHydrationSource& source,
                                   const ProviderExecutionControl& control) {
    Run run(root, options, source, control);
    return run.execute(path);
}

ProviderResult<ProviderDownloadOptions>
provider_tree_download_options(const ProviderHydrationPlan& plan,
                               const ProviderHydrationTreeOptions& options) {
    ProviderDownloadOptions out;
    if (options.provider) {
        if (!is_download_kind(*options.provider))
            return provider_fail(
                provider_error("provider must be one of s3, r2, minio, or custom"));
        out.provider = *options.provider;
    } else {
        if (!is_download_kind(plan.provider))
            return provider_fail(provider_error(plan.path + " hydration plan provider `"
                                                + plan.provider
                                                + "` is not directly downloadable; pass --provider "
                                                  "s3|r2|minio|custom"));
        out.provider = plan.provider;
    }
    if (options.bucket)
        out.bucket = *options.bucket;
    else if (plan.bucket)
        out.bucket = *plan.bucket;
    else
        return provider_fail(
            provider_error(plan.path + " hydration plan does not include a provider bucket"));
    if (!plan.object_key)
        return provider_fail(
            provider_error(plan.path + " hydration plan does not include a provider object key"));
    out.object_key = *plan.object_key;
    if (!plan.sha256)
        return provider_fail(
            provider_error(plan.path + " hydration plan does not include a verified sha256"));
    out.expected_sha256 = plan.sha256;
    if (!plan.size)
        return provider_fail(provider_error(plan.path + " hydration plan does not include a size"));
    out.expected_size = plan.size;
    out.target_path = plan.path;
    out.access_key_env = options.access_key_env;
    out.secret_key_env = options.secret_key_env;
    out.session_token_env = options.session_token_env;
    out.endpoint = options.endpoint;
    out.region = options.region;
    out.force_path_style = options.force_path_style;
    return out;
}

ProviderResult<ProviderHydrationOneResult>
hydrate_provider_tree_one_with_progress(ProviderHydrationLeases& leases,
                                        const fs::path& root,
                                        const ProviderHydrationPlan& plan,
                                        const ProviderHydrationTreeOptions& options,
                                        ProviderDownloadOptions download,
                                        const ProviderDownloadProgress& progress) {
    auto lease = leases.create_lease(plan,
                                     {.requested_by = options.requested_by,
                                      .device_id = options.device_id,
                                      .session = options.session,
                                      .ttl_seconds = options.ttl_seconds});
    if (!lease)
        return provider_fail(from_core(lease.error()));
    auto restored = download_provider_object_with_progress(root, std::move(download), progress);
    if (!restored) {
        static_cast<void>(leases.revoke_lease(lease->id));
        return provider_fail(std::move(restored).error());
    }
    auto consumed = leases.consume_lease({.lease_id = lease->id,
                                          .path = plan.path,
                                          .provider_kind = restored->provider_kind,
                                          .object_path = restored->object_path,
                                          .sha256 = restored->sha256,
                                          .size = restored->size});
    // The file is written and verified by now: a lease that cannot be consumed is
    // reported beside it, never as a failed file.
    if (!consumed)
        return ProviderHydrationOneResult{
            std::move(*lease), std::move(*restored), from_core(consumed.error()).message};
    if (!*consumed)
        return ProviderHydrationOneResult{
            std::move(*lease),
            std::move(*restored),
            plan.path + " hydration lease expired, was revoked, or was already consumed"};
    return ProviderHydrationOneResult{std::move(**consumed), std::move(*restored)};
}

ProviderExecutionProgress provider_hydration_progress(std::string event,
                                                      std::uint64_t completed,
                                                      std::uint64_t total,
                                                      std::optional<std::string> path,
                                                      std::string message) {
    std::uint8_t percent = 95;
    if (total != 0) {
        const double share =
            static_cast<double>(std::min(completed, total)) / static_cast<double>(total);
        const double value = std::round(share * 85.0 + 10.0);
        percent = static_cast<std::uint8_t>(std::clamp(value, 10.0, 99.0));
    }
    return ProviderExecutionProgress{.event = std::move(event),
                                     .message = std::move(message),
                                     .path = std::move(path),
                                     .completed = completed,
                                     .total = total,
                                     .percent = percent};
}

json::OrderedJson to_json(const ProviderHydrationTreeEntry& entry) {
    return {{"path", entry.path},
            {"action", entry.action},
            {"plan", entry.plan},
            {"provider", json::optional_json(entry.provider)},
            {"bucket", json::optional_json(entry.bucket)},
            {"object_key", json::optional_json(entry.object_key)},
            {"dry_run", entry.dry_run ? to_json(*entry.dry_run) : json::OrderedJson(nullptr)},
            {"lease", entry.lease ? *entry.lease : json::OrderedJson(nullptr)},
            {"restored", entry.restored ? to_json(*entry.restored) : json::OrderedJson(nullptr)},
            {"error", json::optional_json(entry.error)},
            {"file_contents_returned", entry.file_contents_returned},
            {"secret_values_returned", entry.secret_values_returned}};
}

json::OrderedJson to_json(const ProviderHydrationTreeReport& report) {
    json::OrderedJson entries = json::OrderedJson::array();
    for (const auto& entry : report.entries)
        entries.push_back(to_json(entry));
    return {{"path", report.path},
            {"dry_run", report.dry_run},
            {"limit", report.limit},
            {"candidate_count", report.candidate_count},
            {"planned_count", report.planned_count},
            {"ready_count", report.ready_count},
            {"restored_count", report.restored_count},
            {"failed_count", report.failed_count},
            {"blocked_count", report.blocked_count},
            {"truncated", report.truncated},
            {"entries", std::move(entries)},
            {"file_contents_returned", report.file_contents_returned},
            {"secret_values_returned", report.secret_values_returned}};
}

} // namespace zorvel::provider
