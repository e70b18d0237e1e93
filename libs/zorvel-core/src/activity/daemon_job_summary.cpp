/*
 * Condenses persisted daemon jobs into counts, latest ids and advice, without passing on subjects,
 * messages, results or errors. `daemon_jobs_summary` clamps the limit, reads the jobs if local
 * state exists, and hands them to `state_daemon_job_summary_from_jobs`. That function makes one
 * pass over them, asking the retry check and `repair_actions` about each job, and then derives the
 * totals and the advice from what it tallied. `to_json` writes the result through the field
 * tables, which fix the names and the constant flags of the output.
 */
#include "detail_rules.hpp"

#include <zorvel/activity/daemon_job_summary.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <charconv>
#include <map>

namespace zorvel::activity {
namespace {

// Shared by the retry check and `repair_actions`, which must agree on the kind for their counts to
// fit together.
constexpr std::string_view k_provider_hydrate = "fs.provider.tree.hydrate";

// A job without a subject matches no prefix. A true result therefore also proves that the subject
// can be dereferenced.
bool starts_with(const std::optional<std::string>& subject, std::string_view prefix) {
    return subject && subject->starts_with(prefix);
}

// "sync-plan:" followed by a signed decimal number above zero.
bool names_sync_plan(const std::optional<std::string>& subject) {
    constexpr std::string_view prefix = "sync-plan:";
    if (!starts_with(subject, prefix))
        return false;
    std::string_view digits = std::string_view(*subject).substr(prefix.size());
    // `std::from_chars` accepts a minus sign but no plus, so one leading plus is taken off first.
    // "sync-plan:+7" passes, while "sync-plan:++7" fails at the second plus.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [last, error] = std::from_chars(digits.data(), end, value);
    // Each test rejects something different: the error covers an empty or overflowing number,
    // `last == end` covers trailing text such as "12x", and the last test covers zero and
    // negatives.
    return error == std::errc{} && last == end && value > 0;
}

// Returns how many repair actions a job offers, from 0 to 2. `retryable` must be the result of the
// retry check for the same job.
std::uint64_t repair_actions(const state::StateDaemonJob& job, bool retryable) {
    const bool interrupted = job.status == "interrupted";
    // The two reasons add up for a hydration job. Interrupted with a saved request gives 2, failed
    // with one gives 1, interrupted without one gives 1, and failed without one gives 0.
    if (job.kind == k_provider_hydrate)
        return (retryable ? 1U : 0U) + (interrupted ? 1U : 0U);
    if (!interrupted)
        return 0;
    // 15 is the length of "native-adapter:", so the two must change together. A subject with
    // nothing but blanks after the prefix names no adapter and offers no action.
    if (job.kind == "fs.native.adapter.run" && starts_with(job.subject, "native-adapter:"))
        return text::is_blank(std::string_view(*job.subject).substr(15)) ? 0 : 1;
    // Both kinds of plan run need a subject that parses as a plan number; an interrupted run
    // without one counts no action.
    if ((job.kind == "sync.localfs.plan.run" || job.kind == "sync.provider.plan.run")
        && names_sync_plan(job.subject))
        return 1;
    return 0;
}

// On equal times the job read later wins.
void keep_latest(const state::StateDaemonJob*& latest, const state::StateDaemonJob& job) {
    // Stores a pointer and not a copy, so the job has to stay in place for as long as `latest` is
    // used.
    if (latest == nullptr || job.updated_at >= latest->updated_at)
        latest = &job;
}

// The map iterates in key order, so the list comes out sorted by name and doesn't depend on the
// order in which jobs were read.
std::vector<StateDaemonJobSummaryCount> as_list(const std::map<std::string, std::uint64_t>& map) {
    std::vector<StateDaemonJobSummaryCount> out;
    for (const auto& [name, count] : map)
        out.push_back({.name = name, .count = count});
    return out;
}

// Used for both the status and the kind lists, which gives their entries the same shape.
constexpr auto k_daemon_job_count_fields =
    std::tuple{fields::field("name", &StateDaemonJobSummaryCount::name),
               fields::field("count", &StateDaemonJobSummaryCount::count)};

// A summary counts jobs; it never carries what a job said or did.
constexpr auto k_daemon_job_summary_fields = std::tuple{
    fields::field("state_exists", &StateDaemonJobSummary::state_exists),
    fields::constant("source", "local_state"),
    fields::constant("live_daemon_checked", false),
    fields::field("job_limit", &StateDaemonJobSummary::job_limit),
    fields::field("scanned_job_count", &StateDaemonJobSummary::scanned_job_count),
    fields::field("has_more", &StateDaemonJobSummary::has_more),
    fields::field("total_count", &StateDaemonJobSummary::total_count),
    fields::field("unreadable_job_count", &StateDaemonJobSummary::unreadable_job_count),
    fields::field("active_count", &StateDaemonJobSummary::active_count),
    fields::field("queued_count", &StateDaemonJobSummary::queued_count),
    fields::field("running_count", &StateDaemonJobSummary::running_count),
    fields::field("cancel_requested_count", &StateDaemonJobSummary::cancel_requested_count),
    fields::field("completed_count", &StateDaemonJobSummary::completed_count),
    fields::field("failed_count", &StateDaemonJobSummary::failed_count),
    fields::field("canceled_count", &StateDaemonJobSummary::canceled_count),
    fields::field("interrupted_count", &StateDaemonJobSummary::interrupted_count),
    fields::field("latest_job_id", &StateDaemonJobSummary::latest_job_id),
    fields::field("latest_updated_at", &StateDaemonJobSummary::latest_updated_at),
    fields::field("latest_interrupted_job_id", &StateDaemonJobSummary::latest_interrupted_job_id),
    fields::field("jobs_with_repair_actions_count",
                  &StateDaemonJobSummary::jobs_with_repair_actions_count),
    fields::field("repair_action_count", &StateDaemonJobSummary::repair_action_count),
    fields::field("retryable_provider_hydration_job_count",
                  &StateDaemonJobSummary::retryable_provider_hydration_job_count),
    fields::field("latest_retryable_provider_hydration_job_id",
                  &StateDaemonJobSummary::latest_retryable_provider_hydration_job_id),
    fields::nested(
        "status_counts", &StateDaemonJobSummary::status_counts, k_daemon_job_count_fields),
    fields::nested("kind_counts", &StateDaemonJobSummary::kind_counts, k_daemon_job_count_fields),
    fields::field("next_actions", &StateDaemonJobSummary::next_actions),
    fields::constant("job_messages_returned", false),
    fields::constant("job_subjects_returned", false),
    fields::constant("job_results_returned", false),
    fields::constant("job_errors_returned", false),
    fields::constant("repair_actions_returned", false),
    fields::nothing_returned()};

} // namespace

bool state_daemon_job_provider_hydration_retry_available(const state::StateDaemonJob& job) {
    // The status must be one of the three unsuccessful ends, so queued, running and completed jobs
    // are ruled out. Without the saved request there is nothing to replay, whatever the status.
    return job.kind == k_provider_hydrate
           && (job.status == "failed" || job.status == "canceled" || job.status == "interrupted")
           && job.replay_request_json.has_value();
}

// `jobs` is taken by value and left unchanged, which keeps the three `latest` pointers valid until
// their ids are copied out.
StateDaemonJobSummary state_daemon_job_summary_from_jobs(bool state_exists,
                                                         std::uint64_t limit,
                                                         std::vector<state::StateDaemonJob> jobs,
                                                         std::uint64_t unreadable) {
    StateDaemonJobSummary out;
    out.state_exists = state_exists;
    out.job_limit = limit;
    // Unreadable rows used up part of the limit too, so they belong in the scanned number. With a
    // limit of 50, 48 jobs and 2 unreadable rows give 50 scanned and set `has_more`, although the
    // counts by status add up to 48.
    out.scanned_job_count = jobs.size() + unreadable;
    out.total_count = out.scanned_job_count;
    out.unreadable_job_count = unreadable;
    // True means that the scan filled its limit, not that a further row was seen.
    out.has_more = out.scanned_job_count == out.job_limit;
    std::map<std::string, std::uint64_t> statuses;
    std::map<std::string, std::uint64_t> kinds;
    const state::StateDaemonJob* latest = nullptr;
    const state::StateDaemonJob* latest_interrupted = nullptr;
    const state::StateDaemonJob* latest_retryable = nullptr;
    for (const auto& job : jobs) {
        // Any status text is counted here. One without a field of its own shows up only in
        // `status_counts`.
        ++statuses[job.status];
        ++kinds[job.kind];
        keep_latest(latest, job);
        if (job.status == "interrupted")
            keep_latest(latest_interrupted, job);
        const bool retryable = state_daemon_job_provider_hydration_retry_available(job);
        const auto actions = repair_actions(job, retryable);
        out.repair_action_count += actions;
        // Counts jobs, where the sum above counts actions: one interrupted hydration job with a
        // saved request adds 1 here and 2 there.
        if (actions > 0)
            ++out.jobs_with_repair_actions_count;
        if (retryable) {
            ++out.retryable_provider_hydration_job_count;
            keep_latest(latest_retryable, job);
        }
    }
    // Looks up with `find` because `operator[]` would insert missing statuses, and these would
    // then appear in `status_counts` with a count of zero.
    const auto count_of = [&](const char* status) {
        auto found = statuses.find(status);
        return found == statuses.end() ? std::uint64_t{0} : found->second;
    };
    out.queued_count = count_of("queued");
    out.running_count = count_of("running");
    out.cancel_requested_count = count_of("cancel_requested");
    out.completed_count = count_of("completed");
    out.failed_count = count_of("failed");
    out.canceled_count = count_of("canceled");
    out.interrupted_count = count_of("interrupted");
    // A job whose cancellation was requested has not reached a final status, so it still counts as
    // active.
    out.active_count = out.queued_count + out.running_count + out.cancel_requested_count;
    // With no readable job the pointer stays null and the id and time keep their unset state.
    if (latest != nullptr) {
        out.latest_job_id = latest->id;
        out.latest_updated_at = latest->updated_at;
    }
    if (latest_interrupted != nullptr)
        out.latest_interrupted_job_id = latest_interrupted->id;
    if (latest_retryable != nullptr)
        out.latest_retryable_provider_hydration_job_id = latest_retryable->id;

    if (out.interrupted_count > 0)
        out.next_actions.emplace_back(
            "Inspect interrupted jobs through a trusted local daemon or CLI client and follow "
            "repair actions before retrying work.");
    if (out.failed_count > 0)
        out.next_actions.emplace_back("Inspect failed jobs through a trusted local daemon or CLI "
                                      "client before retrying or clearing the workflow.");
    // A count above zero means that the loop also set the latest retryable job, so the id
    // dereferenced below is present.
    if (out.retryable_provider_hydration_job_count > 0)
        out.next_actions.push_back(
            "Retry " + std::to_string(out.retryable_provider_hydration_job_count)
            + " provider hydration job(s) from saved metadata with `zorvel daemon job-retry "
            + std::to_string(*out.latest_retryable_provider_hydration_job_id)
            + "` or MCP `retry_provider_hydration_job`; inspect leases first if needed.");
    if (out.active_count > 0)
        out.next_actions.emplace_back("This is persisted local state only; use a live daemon "
                                      "summary for current active progress when available.");
    if (out.unreadable_job_count > 0)
        out.next_actions.push_back(std::to_string(out.unreadable_job_count)
                                   + " daemon job row(s) could not be read and are left out of "
                                     "the counts; inspect them through a trusted local daemon or "
                                     "CLI client.");
    if (out.has_more)
        out.next_actions.emplace_back(
            "The bounded daemon job scan reached its limit; increase the limit or inspect daemon "
            "jobs through a trusted local client.");
    out.status_counts = as_list(statuses);
    out.kind_counts = as_list(kinds);
    return out;
}

Result<StateDaemonJobSummary> daemon_jobs_summary(request::Context& context, std::uint64_t limit) {
    ZORVEL_TRY_ASSIGN(auto* opened, context.state_for_read());
    // The lower bound of 1 also matters for `has_more`: without state, 0 scanned is compared with
    // at least 1 and gives false.
    limit = std::clamp<std::uint64_t>(limit, 1, k_max_daemon_job_summary_limit);
    // A null pointer without an error means there is no local state yet, which is reported as an
    // empty summary and not as a failure.
    if (!opened)
        return state_daemon_job_summary_from_jobs(false, limit, {});
    // The scan and the summary must get the same clamped limit, since `has_more` compares one with
    // the other.
    ZORVEL_TRY_ASSIGN(auto scan, opened->scan_daemon_jobs(limit));
    return state_daemon_job_summary_from_jobs(
        true, limit, std::move(scan.jobs), scan.unreadable_count);
}

json::OrderedJson to_json(const StateDaemonJobSummary& summary) {
    return fields::write(summary, k_daemon_job_summary_fields);
}

} // namespace zorvel::activity
