/*
 * Clones the registered projects that a hydration plan marks as ready, and reports each step. The
 * run asks for a plan, walks its entries in order, turns each into an outcome, and merges plan and
 * outcome into a report entry and a checkpoint. Progress events are snapshots made from the plan,
 * the running counts and the checkpoints so far. When neither progress nor cancellation is wanted,
 * clones that can't disturb each other start early on a pool, yet results are still collected in
 * plan order. Field tables write the records as JSON and supply a reduced set for auditing.
 */
#include <zorvel/support/audit_surface.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/fields_cover.hpp>
#include <zorvel/support/parallel.hpp>
#include <zorvel/support/reply_screen.hpp>
#include <zorvel/workspace/bulk_hydration.hpp>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>

namespace zorvel::workspace {
namespace fs = std::filesystem;

namespace {

// Bounds what a single progress event carries, so events don't grow with the number of projects.
// The run itself keeps all its checkpoints.
constexpr std::size_t k_max_checkpoints = 12;

// The flags every bulk-hydration record ends with.
template <class R>
constexpr auto hydrate_flags() {
    // Works for any record type that has these members, so the tables below end with the same
    // keys. The result is a tuple placed inside the outer tuple as one element.
    return std::tuple{fields::field("project_path_returned", &R::project_path_returned),
                      fields::field("remote_returned", &R::remote_returned),
                      fields::field("target_returned", &R::target_returned),
                      fields::disclosure_flags<R>()};
}

// Has no entry for an error: a failed project shows in its checkpoint through status and reason,
// and the error text is found in the report's entry.
constexpr auto k_project_hydrate_ready_progress_checkpoint_fields = std::tuple{
    fields::field("path", &ProjectHydrateReadyProgressCheckpoint::path),
    fields::field("branch", &ProjectHydrateReadyProgressCheckpoint::branch),
    fields::field("clone_mode", &ProjectHydrateReadyProgressCheckpoint::clone_mode),
    fields::field("status", &ProjectHydrateReadyProgressCheckpoint::status),
    fields::field("action", &ProjectHydrateReadyProgressCheckpoint::action),
    fields::field("reason", &ProjectHydrateReadyProgressCheckpoint::reason),
    fields::field("progress_percent", &ProjectHydrateReadyProgressCheckpoint::progress_percent),
    hydrate_flags<ProjectHydrateReadyProgressCheckpoint>()};

constexpr auto k_project_hydrate_ready_progress_fields = std::tuple{
    fields::field("event", &ProjectHydrateReadyProgress::event),
    fields::field("phase", &ProjectHydrateReadyProgress::phase),
    fields::field("current_path", &ProjectHydrateReadyProgress::current_path),
    fields::field("current_index", &ProjectHydrateReadyProgress::current_index),
    fields::field("total_count", &ProjectHydrateReadyProgress::total_count),
    fields::field("progress_percent", &ProjectHydrateReadyProgress::progress_percent),
    fields::field("checkpoints", &ProjectHydrateReadyProgress::checkpoints),
    fields::field("ready_count", &ProjectHydrateReadyProgress::ready_count),
    fields::field("candidate_count", &ProjectHydrateReadyProgress::candidate_count),
    fields::field("planned_count", &ProjectHydrateReadyProgress::planned_count),
    fields::field("hydrated_count", &ProjectHydrateReadyProgress::hydrated_count),
    fields::field("failed_count", &ProjectHydrateReadyProgress::failed_count),
    fields::field("skipped_count", &ProjectHydrateReadyProgress::skipped_count),
    fields::field("blocked_count", &ProjectHydrateReadyProgress::blocked_count),
    fields::field("already_present_count", &ProjectHydrateReadyProgress::already_present_count),
    fields::field("remote_missing_count", &ProjectHydrateReadyProgress::remote_missing_count),
    fields::field("non_empty_target_count", &ProjectHydrateReadyProgress::non_empty_target_count),
    hydrate_flags<ProjectHydrateReadyProgress>()};

// The filter is text supplied by the caller, so it goes through secrets::echoed_text on its way
// out rather than being written as it stands.
constexpr auto k_project_hydrate_ready_report_fields = std::tuple{
    fields::field("root", &ProjectHydrateReadyReport::root),
    fields::field(
        "project_filter", &ProjectHydrateReadyReport::project_filter, secrets::echoed_text),
    fields::field("missing_only", &ProjectHydrateReadyReport::missing_only),
    fields::field("limit", &ProjectHydrateReadyReport::limit),
    fields::field("confirmed", &ProjectHydrateReadyReport::confirmed),
    fields::field("dry_run", &ProjectHydrateReadyReport::dry_run),
    fields::field("applied", &ProjectHydrateReadyReport::applied),
    fields::field("canceled", &ProjectHydrateReadyReport::canceled),
    fields::field("registered_count", &ProjectHydrateReadyReport::registered_count),
    fields::field("matched_count", &ProjectHydrateReadyReport::matched_count),
    fields::field("returned_count", &ProjectHydrateReadyReport::returned_count),
    fields::field("ready_count", &ProjectHydrateReadyReport::ready_count),
    fields::field("candidate_count", &ProjectHydrateReadyReport::candidate_count),
    fields::field("planned_count", &ProjectHydrateReadyReport::planned_count),
    fields::field("hydrated_count", &ProjectHydrateReadyReport::hydrated_count),
    fields::field("failed_count", &ProjectHydrateReadyReport::failed_count),
    fields::field("skipped_count", &ProjectHydrateReadyReport::skipped_count),
    fields::field("blocked_count", &ProjectHydrateReadyReport::blocked_count),
    fields::field("already_present_count", &ProjectHydrateReadyReport::already_present_count),
    fields::field("remote_missing_count", &ProjectHydrateReadyReport::remote_missing_count),
    fields::field("non_empty_target_count", &ProjectHydrateReadyReport::non_empty_target_count),
    fields::field("projects", &ProjectHydrateReadyReport::projects),
    hydrate_flags<ProjectHydrateReadyReport>()};

// A member added to one of these structs without a matching field stops the build here. The audit
// table below has no such check, as it leaves out members such as root and projects on purpose.
static_assert(fields::covers<ProjectHydrateReadyProgressCheckpoint>(
                  k_project_hydrate_ready_progress_checkpoint_fields),
              "every member of a checkpoint is written");
static_assert(fields::covers<ProjectHydrateReadyProgress>(k_project_hydrate_ready_progress_fields),
              "every member of a progress event is written");
static_assert(fields::covers<ProjectHydrateReadyReport>(k_project_hydrate_ready_report_fields),
              "every member of a run's report is written");

// The audit event's detail: counts and flags, never a path or error.
constexpr auto k_bulk_hydration_audit_fields =
    std::tuple{fields::field("confirmed", &ProjectHydrateReadyReport::confirmed),
               fields::field("dry_run", &ProjectHydrateReadyReport::dry_run),
               fields::field("applied", &ProjectHydrateReadyReport::applied),
               fields::computed(
                   "project_filter_set",
                   [](const ProjectHydrateReadyReport& r) { return r.project_filter.has_value(); }),
               fields::field("matched_count", &ProjectHydrateReadyReport::matched_count),
               fields::field("ready_count", &ProjectHydrateReadyReport::ready_count),
               fields::field("candidate_count", &ProjectHydrateReadyReport::candidate_count),
               fields::field("planned_count", &ProjectHydrateReadyReport::planned_count),
               fields::field("hydrated_count", &ProjectHydrateReadyReport::hydrated_count),
               fields::field("failed_count", &ProjectHydrateReadyReport::failed_count),
               fields::field("skipped_count", &ProjectHydrateReadyReport::skipped_count),
               fields::field("blocked_count", &ProjectHydrateReadyReport::blocked_count),
               fields::constant("project_paths_returned", false),
               fields::constant("remote_returned", false),
               fields::constant("target_returned", false),
               fields::constant("errors_returned", false),
               fields::nothing_returned()};

} // namespace

json::OrderedJson to_json(const ProjectHydrateReadyProgressCheckpoint& c) {
    return fields::write(c, k_project_hydrate_ready_progress_checkpoint_fields);
}

json::OrderedJson to_json(const ProjectHydrateReadyProgress& p) {
    return fields::write(p, k_project_hydrate_ready_progress_fields);
}

json::OrderedJson to_json(const ProjectHydrateReadyReport& r) {
    return fields::write(r, k_project_hydrate_ready_report_fields);
}

// Maps finished entries onto 10 to 90, leaving the ends to the "planned" event at 5 and the
// "completed" event at 100. With 4 entries, 3 done gives 10 + 3 * 80 / 4 = 70; with 3 entries, 1
// done gives 10 + 26 = 36, as the division drops the rest. A done value above total is capped, so
// the result can't pass 90.
std::uint8_t project_hydrate_ready_progress_percent(std::uint64_t done, std::uint64_t total) {
    // An empty plan has nothing left to do, and returning here also avoids dividing by zero.
    if (total == 0)
        return 100;
    return static_cast<std::uint8_t>(10 + std::min(done, total) * 80 / total);
}

// Takes the plan entry by value so its strings can be moved out. Status and action come from the
// outcome alone; the other fields start from the plan.
ProjectHydrateReadyEntry
project_hydrate_ready_entry_from_plan(ProjectHydrationPlanEntry plan,
                                      const ProjectHydrateReadyOutcome& outcome) {
    ProjectHydrateReadyEntry e;
    e.path = std::move(plan.path);
    e.branch = std::move(plan.branch);
    e.clone_mode = plan.clone_mode;
    e.status = outcome.status;
    e.action = outcome.action;
    // An empty outcome reason means the run had nothing to add, so the plan's reason survives.
    // This is how skipped and dry-run entries keep their explanation.
    e.reason = outcome.reason.empty() ? std::move(plan.reason) : outcome.reason;
    e.error = outcome.error ? outcome.error : std::move(plan.error);
    // The plan was made before cloning, so its flags may be out of date. Combining them with "or"
    // lets a successful clone turn false into true, and an outcome left at false doesn't erase
    // what the plan saw.
    e.path_exists = plan.path_exists || outcome.path_exists;
    e.git_present = plan.git_present || outcome.git_present;
    e.target_empty = plan.target_empty || outcome.target_empty;
    e.remote_configured = plan.remote_configured;
    return e;
}

// Copies from the entry instead of moving, because the caller still puts that entry into the
// report afterwards.
ProjectHydrateReadyProgressCheckpoint
project_hydrate_ready_checkpoint(const ProjectHydrateReadyEntry& e, std::uint8_t percent) {
    ProjectHydrateReadyProgressCheckpoint c;
    c.path = e.path;
    c.branch = e.branch;
    c.clone_mode = e.clone_mode;
    c.status = e.status;
    c.action = e.action;
    c.reason = e.reason;
    c.progress_percent = percent;
    return c;
}

// Makes a self-contained snapshot: everything is copied, so a callback may keep it while the run
// goes on. Only the counts taken from counts change during a run; those taken from plan are the
// same in each event.
ProjectHydrateReadyProgress project_hydrate_ready_progress(
    std::string_view phase,
    const std::optional<std::string>& current_path,
    std::uint64_t current_index,
    std::uint64_t total,
    std::uint8_t percent,
    const ProjectHydrationPlanReport& plan,
    const ProjectHydrateReadyCounts& counts,
    const std::vector<ProjectHydrateReadyProgressCheckpoint>& checkpoints) {
    ProjectHydrateReadyProgress p;
    p.phase = std::string(phase);
    p.current_path = current_path;
    p.current_index = current_index;
    p.total_count = total;
    p.progress_percent = percent;
    // The newest checkpoints are kept and come first. After 15 checkpoints the event holds number
    // 15 down to number 4.
    const std::size_t keep = std::min(checkpoints.size(), k_max_checkpoints);
    p.checkpoints.assign(checkpoints.rbegin(),
                         checkpoints.rbegin() + static_cast<std::ptrdiff_t>(keep));
    p.ready_count = plan.hydrate_count;
    p.candidate_count = plan.hydrate_count;
    p.planned_count = counts.planned_count;
    p.hydrated_count = counts.hydrated_count;
    p.failed_count = counts.failed_count;
    p.skipped_count = counts.skipped_count;
    p.blocked_count = plan.blocked_count;
    p.already_present_count = plan.already_present_count;
    p.remote_missing_count = plan.remote_missing_count;
    p.non_empty_target_count = plan.non_empty_target_count;
    return p;
}

namespace {

// Clones that may run ahead of their turn: ready entries of an applied run whose target
// is neither the target of another ready entry nor inside or around one. Every other
// entry is cloned at its turn, after all earlier ones, as a strictly serial run would.
std::vector<bool> independent_clones(const fs::path& root,
                                     const std::vector<ProjectHydrationPlanEntry>& planned) {
    // Starts with every entry held back, so one that isn't ready stays false and keeps its place
    // in the serial order.
    std::vector<bool> out(planned.size(), false);
    std::vector<std::pair<std::string, std::size_t>> targets;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        if (planned[i].status == "ready" && planned[i].action == "hydrate") {
            // Normalizing first lets different spellings of one directory, such as "a/./b" and
            // "a/b/", compare as equal text.
            std::string text = (root / planned[i].path).lexically_normal().string();
            while (text.size() > 1 && text.ends_with('/'))
                text.pop_back();
            // The closing slash makes a text prefix mean a real parent directory: "/r/app/" is no
            // prefix of "/r/app2/", while "/r/app" would be one of "/r/app2". The index leads back
            // to the plan entry after sorting.
            targets.emplace_back(std::move(text) + "/", i);
            out[i] = true;
        }
    }
    // Sorted, everything below a target (or equal to it) follows it directly.
    std::sort(targets.begin(), targets.end());
    // For "/r/a/", "/r/a/b/" and "/r/c/" the first pass matches "/r/a/b/" and stops at "/r/c/", so
    // both a and a/b are held back and c stays free. Equal targets match as well, so duplicates
    // hold each other back. Stopping at the first mismatch is correct only because the list is
    // sorted.
    for (std::size_t k = 0; k < targets.size(); ++k) {
        for (std::size_t j = k + 1;
             j < targets.size() && targets[j].first.starts_with(targets[k].first);
             ++j) {
            out[targets[j].second] = false;
            out[targets[k].second] = false;
        }
    }
    return out;
}

} // namespace

// Ignores the error it is given and returns a fixed text, so nothing from a Git message, such as a
// remote address, can reach the report.
std::string redact_project_bulk_hydration_error(const ZorvelError&) {
    return "project hydration failed; sensitive Git details were redacted";
}

// Runs the whole plan and returns one report. A project that fails to clone is recorded in its
// entry and the run goes on; an error is returned only if the plan can't be made, and then no
// event has been sent.
Result<ProjectHydrateReadyReport>
hydrate_ready_projects_with_progress(const fs::path& root,
                                     const ProjectHydrateReadyOptions& options,
                                     const ProjectHydrateReadyProgressCallback& progress,
                                     const ProjectHydrateReadyCancelCheck& cancel) {
    ZORVEL_TRY_ASSIGN(
        auto plan,
        project_hydration_plan(root, options.project_filter, options.missing_only, options.limit));
    // Without confirmation the run is always a dry run, whatever dry_run says.
    const bool dry_run = options.dry_run || !options.confirmed;
    // Counts all plan entries, including those that will be skipped, so the percentage moves
    // forward on every entry.
    const std::uint64_t total = plan.projects.size();
    // Holds plan by reference, so events see the plan's counts as they are now. An empty callback
    // makes each call do nothing.
    auto emit = [&](std::string_view phase,
                    const std::optional<std::string>& path,
                    std::uint64_t index,
                    std::uint8_t percent,
                    const ProjectHydrateReadyCounts& counts,
                    const std::vector<ProjectHydrateReadyProgressCheckpoint>& checkpoints) {
        if (progress)
            progress(project_hydrate_ready_progress(
                phase, path, index, total, percent, plan, counts, checkpoints));
    };

    ProjectHydrateReadyReport report;
    ProjectHydrateReadyCounts counts;
    std::vector<ProjectHydrateReadyProgressCheckpoint> checkpoints;
    std::uint64_t processed_ready = 0;
    emit("planned", std::nullopt, 0, 5, counts, checkpoints);

    // With no one watching (no progress callback that could act between two clones, no
    // cancel check that could stop the run) independent clones start ahead on a bounded
    // pool; entries and checkpoints still come in plan order, each after its own result.
    std::vector<std::future<Result<git::HydrateReport>>> ahead(plan.projects.size());
    // Stays empty until a clone can really start early, so dry runs, watched runs and plans
    // without independent entries create no pool.
    std::optional<parallel::Pool> pool;
    if (!dry_run && !cancel && !progress) {
        const auto independent = independent_clones(root, plan.projects);
        for (std::size_t i = 0; i < plan.projects.size(); ++i) {
            if (!independent[i])
                continue;
            if (!pool)
                pool.emplace(parallel::cpu_count());
            // A promise can only be moved; sharing it through a pointer keeps the task copyable
            // and lets it outlive this loop pass.
            auto promise = std::make_shared<std::promise<Result<git::HydrateReport>>>();
            ahead[i] = promise->get_future();
            // root is held by reference and must outlive the task. It does, because early starts
            // happen only without a cancel check, so the loop below reaches each entry and waits
            // for its result. path is a copy, so the task doesn't read plan entries, which that
            // loop moves from.
            pool->submit([promise, &root, path = plan.projects[i].path] {
                promise->set_value(hydrate_project(root, path));
            });
        }
    }

    std::uint64_t index = 0;
    for (auto& planned : plan.projects) {
        // Asked before each entry, so a clone already running is finished first. The entries left
        // over get no report entry, no checkpoint and no place in the counts.
        if (cancel && cancel()) {
            report.canceled = true;
            break;
        }
        // Counts from 1, as shown in events; the matching slot in ahead is therefore index - 1.
        ++index;
        ProjectHydrateReadyOutcome outcome;
        if (planned.status == "ready" && planned.action == "hydrate") {
            ++processed_ready;
            outcome.action = "hydrate";
            if (dry_run) {
                // The reason is left empty, so the entry keeps the one from the plan.
                outcome.status = "planned";
                ++counts.planned_count;
            } else {
                // Uses index - 1 because this entry isn't done yet. For the third of 4 entries
                // this event says 50 and its checkpoint later says 70.
                emit("hydrating",
                     planned.path,
                     index,
                     project_hydrate_ready_progress_percent(index - 1, total),
                     counts,
                     checkpoints);
                // A future that was never set isn't valid, which marks an entry to be cloned now.
                // For one started early, get() waits for the result; this wait keeps the output in
                // plan order even if later clones finish sooner.
                auto& early = ahead[index - 1];
                const auto hydrated =
                    early.valid() ? early.get() : hydrate_project(root, planned.path);
                if (hydrated) {
                    // Finding the repository in place counts as success, so hydrated_count
                    // includes it. already_present_count comes from the plan and isn't raised
                    // here.
                    outcome.status = hydrated->already_present ? "already_present" : "hydrated";
                    outcome.reason =
                        hydrated->already_present ? "git_directory_present" : "hydrated";
                    outcome.path_exists = true;
                    outcome.git_present = true;
                    ++counts.hydrated_count;
                } else {
                    outcome.status = "failed";
                    outcome.reason = "hydrate_failed";
                    outcome.error = redact_project_bulk_hydration_error(hydrated.error());
                    ++counts.failed_count;
                }
            }
        } else {
            outcome.status = "skipped";
            outcome.action = planned.action;
            ++counts.skipped_count;
        }
        // The plan entry is moved from here, so planned must not be read after this line.
        auto entry = project_hydrate_ready_entry_from_plan(std::move(planned), outcome);
        const std::uint8_t percent = project_hydrate_ready_progress_percent(index, total);
        checkpoints.push_back(project_hydrate_ready_checkpoint(entry, percent));
        // The path is copied because the entry is moved into the report before the event is sent.
        const std::string path = entry.path;
        report.projects.push_back(std::move(entry));
        emit("checkpoint", path, index, percent, counts, checkpoints);
    }
    // Sent after a canceled run too, again with 100; index then tells how many entries were
    // handled, and total stays the full number.
    emit("completed", std::nullopt, index, 100, counts, checkpoints);

    report.root = plan.root;
    report.project_filter = plan.project_filter;
    report.missing_only = plan.missing_only;
    report.limit = plan.limit;
    report.confirmed = options.confirmed;
    report.dry_run = dry_run;
    // Tells that the run was allowed to change things, not that it did: a confirmed run with no
    // ready entry is still applied.
    report.applied = options.confirmed && !dry_run;
    report.registered_count = plan.registered_count;
    report.matched_count = plan.matched_count;
    // Equals the number of plan entries unless the run was canceled, when it covers those handled
    // up to then.
    report.returned_count = report.projects.size();
    report.ready_count = plan.hydrate_count;
    // The plan's count normally wins after a cancel, since processed_ready stops early; taking the
    // larger keeps the figure from falling below what the loop met.
    report.candidate_count = std::max(plan.hydrate_count, processed_ready);
    report.planned_count = counts.planned_count;
    report.hydrated_count = counts.hydrated_count;
    report.failed_count = counts.failed_count;
    report.skipped_count = counts.skipped_count;
    report.blocked_count = plan.blocked_count;
    report.already_present_count = plan.already_present_count;
    report.remote_missing_count = plan.remote_missing_count;
    report.non_empty_target_count = plan.non_empty_target_count;
    return report;
}

// Passing neither callback is what allows independent projects to be cloned in parallel; giving
// even one of them makes the run serial.
Result<ProjectHydrateReadyReport>
hydrate_ready_projects(const fs::path& root, const ProjectHydrateReadyOptions& options) {
    return hydrate_ready_projects_with_progress(root, options, nullptr, nullptr);
}

// Writes the counts and flags of the audit table and then adds the surface the run was started
// from. The filter appears only as set or not set, never as its text.
json::Json project_bulk_hydration_audit_detail(std::string_view surface,
                                               const ProjectHydrateReadyReport& r) {
    return audit::with_surface(fields::write<json::Json>(r, k_bulk_hydration_audit_fields),
                               surface);
}

} // namespace zorvel::workspace
