// A tree hydration run: the plans under a path, checked in a dry run or hydrated one
// after another or by a queue of workers, with progress and cancellation.
#include "tree_queue_detail.hpp"

#include <zorvel/object_providers/doctor.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <thread>

namespace zorvel::provider {

namespace fs = std::filesystem;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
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

// A file whose download was verified: hydrated, with its lease's outcome beside it.
void mark_hydrated(ProviderHydrationTreeEntry& entry, ProviderHydrationOneResult one) {
    entry.action = "hydrated";
    entry.lease = std::move(one.lease.record);
    entry.restored = std::move(one.restored);
    entry.error = std::move(one.lease_error);
}

using detail::HydrationTask;
using detail::LeaseBook;
using detail::TaskChannel;
using detail::TaskEvent;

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

        collect_warnings(plans);
        if (options_.dry_run)
            return finish(sequential(plans, nullptr));
        const std::uint64_t concurrency =
            std::clamp<std::uint64_t>(options_.download_concurrency, 1, k_tree_concurrency_max);
        auto leases = source_.open_leases(root_);
        if (!leases)
            return provider_fail(from_core(leases.error()));
        if (concurrency < 2)
            return finish(sequential(plans, leases->get()));
        return finish(concurrent(plans, static_cast<std::size_t>(concurrency), **leases));
    }

private:
    // A cancelled run still reports the files it finished, then the cancellation.
    ProviderResult<ProviderHydrationTreeReport> finish(ProviderResult<void> outcome) {
        if (!outcome) {
            if (!outcome.error().canceled())
                return provider_fail(std::move(outcome).error());
            report_.canceled = true;
            report_.error = outcome.error().message;
        }
        return std::move(report_);
    }

    // The doctor's warnings for the run's settings (endpoint, kind, addressing), once,
    // so a real run shows them as a dry run does.
    void collect_warnings(const std::vector<ProviderHydrationPlan>& plans) {
        for (const auto& plan : plans) {
            auto download = provider_tree_download_options(plan, options_);
            if (!download)
                continue;
            for (auto& issue : doctor_for_options(download->probe_options()).issues)
                if (issue.severity == "warning")
                    report_.warnings.push_back(std::move(issue));
            return;
        }
    }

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
                // The real run checks its target before it sends anything; so does this.
                const auto target =
                    preflight_provider_download_target(root_, download->target_path);
                if (dry.ready && !target) {
                    entry.action = "blocked";
                    ++report_.blocked_count;
                    entry.error = target.error().message;
                } else if (dry.ready) {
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
            const std::function<bool()> stop = [this] { return canceled(); };
            auto one = hydrate_provider_tree_one_with_progress(
                *leases, root_, plan, options_, std::move(*download), progress, stop);
            if (!one && one.error().canceled())
                return provider_fail(std::move(one).error());
            if (!one) {
                entry.action = "failed";
                entry.error = one.error().message;
                ++report_.failed_count;
            } else {
                restored_bytes_ = saturating_add(restored_bytes_, one->restored.size);
                mark_hydrated(entry, std::move(*one));
                ++report_.restored_count;
            }
            deliver_finished(entry, i + 1);
            report_.entries.push_back(std::move(entry));
        }
        return {};
    }

    static TaskEvent finished_event(HydrationTask& task,
                                    ProviderResult<ProviderHydrationOneResult> outcome) {
        TaskEvent finished{.finished = true, .index = task.index};
        finished.entry = std::move(task.entry);
        if (outcome) {
            finished.restored = true;
            finished.size = outcome->restored.size;
            mark_hydrated(finished.entry, std::move(*outcome));
        } else {
            finished.entry.action = "failed";
            finished.entry.error = outcome.error().message;
            finished.canceled = outcome.error().canceled();
        }
        return finished;
    }

    // One worker of the queue: takes the next task until none is left or the run is
    // cancelled; its leases come from and go back to the shared book.
    static void run_worker(const fs::path& root,
                           LeaseBook& book,
                           std::vector<HydrationTask>& tasks,
                           const std::shared_ptr<std::atomic<std::size_t>>& next,
                           const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                           const std::shared_ptr<TaskChannel>& channel) {
        const auto send_done = [&](std::vector<LeaseBook::Done> done) {
            for (auto& item : done)
                channel->send(finished_event(tasks[item.task], std::move(item.result)));
        };
        for (;;) {
            if (cancel_flag->load())
                break;
            const std::size_t k = next->fetch_add(1);
            if (k >= tasks.size())
                break;
            HydrationTask& task = tasks[k];
            try {
                auto lease = book.lease_for(k);
                if (!lease) {
                    channel->send(finished_event(task, provider_fail(from_core(lease.error()))));
                    continue;
                }
                const std::size_t index = task.index;
                const std::string path = task.plan.path;
                const ProviderDownloadProgress progress =
                    [&](std::uint64_t done, std::uint64_t total) -> ProviderResult<void> {
                    if (cancel_flag->load())
                        return provider_fail(provider_execution_canceled());
                    channel->send(TaskEvent{
                        .index = index, .path = path, .bytes_done = done, .bytes_total = total});
                    return {};
                };
                const std::function<bool()> stop = [&] { return cancel_flag->load(); };
                auto restored = download_provider_object_with_progress(
                    root, std::move(task.options), progress, stop);
                if (!restored) {
                    book.revoke(lease->id);
                    channel->send(finished_event(task, provider_fail(std::move(restored).error())));
                    continue;
                }
                // Once the queue is drained, nothing is held back for a fuller chunk.
                send_done(book.add(LeaseBook::Pending{k, std::move(*lease), std::move(*restored)},
                                   next->load() >= tasks.size()));
            } catch (...) {
                channel->send(finished_event(
                    task, provider_fail(provider_error("provider hydration worker panicked"))));
            }
        }
        try {
            send_done(book.add(std::nullopt, true));
        } catch (...) {
        }
        channel->release_sender();
    }

    // A work queue of `workers` threads: each takes the next file as soon as it is done
    // with one, so a slow file never holds the others back.
    ProviderResult<void> concurrent(const std::vector<ProviderHydrationPlan>& plans,
                                    std::size_t workers,
                                    ProviderHydrationLeases& leases) {
        std::vector<std::optional<ProviderHydrationTreeEntry>> slots(plans.size());
        std::uint64_t finished = 0;
        std::vector<HydrationTask> tasks;
        const auto keep_finished = [&] {
            for (auto& slot : slots)
                if (slot)
                    report_.entries.push_back(std::move(*slot));
        };
        for (std::size_t i = 0; i < plans.size(); ++i) {
            if (canceled()) {
                keep_finished();
                return provider_fail(provider_execution_canceled());
            }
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

        const std::size_t count = std::min(workers, tasks.size());
        LeaseBook book(
            leases, tasks, detail::lease_request(options_), std::max<std::size_t>(2 * workers, 8));
        auto next = std::make_shared<std::atomic<std::size_t>>(0);
        auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
        auto channel = std::make_shared<TaskChannel>(count);
        std::vector<std::thread> threads;
        threads.reserve(count);
        bool spawn_failed = false;
        for (std::size_t k = 0; k < count; ++k) {
            try {
                threads.emplace_back(&Run::run_worker,
                                     std::cref(root_),
                                     std::ref(book),
                                     std::ref(tasks),
                                     next,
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
        bool run_canceled = false;
        const auto take_finished = [&](TaskEvent event) {
            in_flight.erase(event.index);
            if (event.canceled) {
                // Cut short by the cancellation: neither hydrated nor failed.
                run_canceled = true;
                return;
            }
            if (event.restored) {
                restored_bytes_ = saturating_add(restored_bytes_, event.size);
                ++report_.restored_count;
            } else {
                ++report_.failed_count;
            }
            ++finished;
            deliver_finished(event.entry, finished);
            slots[event.index] = std::move(event.entry);
        };
        // Files whose leases wait for a fuller chunk are consumed at least this often, so
        // a queue of slow files never holds back the report of the fast ones.
        constexpr auto k_flush_every = std::chrono::milliseconds(100);
        auto last_flush = std::chrono::steady_clock::now();
        for (;;) {
            if (!run_canceled && canceled()) {
                cancel_flag->store(true);
                run_canceled = true;
            }
            if (std::chrono::steady_clock::now() - last_flush >= k_flush_every) {
                for (auto& done : book.add(std::nullopt, true))
                    take_finished(finished_event(tasks[done.task], std::move(done.result)));
                last_flush = std::chrono::steady_clock::now();
            }
            TaskEvent event;
            const auto got = channel->receive_for(k_flush_every, event);
            if (got == TaskChannel::Received::timeout)
                continue;
            if (got == TaskChannel::Received::disconnected)
                break;
            if (!event.finished) {
                in_flight[event.index] = event.bytes_done;
                std::uint64_t aggregate = restored_bytes_;
                for (const auto& [index, done] : in_flight)
                    aggregate = saturating_add(aggregate, done);
                deliver_downloading(event.path, aggregate, event.bytes_total, finished);
                continue;
            }
            take_finished(std::move(event));
        }
        for (auto& thread : threads)
            thread.join();
        book.revoke_unused();
        if (spawn_failed)
            return provider_fail(provider_error("failed to spawn thread"));
        if (run_canceled) {
            keep_finished();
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

} // namespace zorvel::provider
