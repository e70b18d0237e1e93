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

constexpr std::size_t k_max_checkpoints = 12;

void write_flags(json::OrderedJson& out, bool project_path_returned) {
    out["project_path_returned"] = project_path_returned;
    out["remote_returned"] = false;
    out["target_returned"] = false;
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
}

} // namespace

void to_json(json::OrderedJson& out, const ProjectHydrateReadyEntry& e) {
    out = json::OrderedJson::object();
    out["path"] = e.path;
    out["branch"] = json::optional_json(e.branch);
    out["clone_mode"] = e.clone_mode;
    out["status"] = e.status;
    out["action"] = e.action;
    out["reason"] = e.reason;
    out["error"] = json::optional_json(e.error);
    out["path_exists"] = e.path_exists;
    out["git_present"] = e.git_present;
    out["target_empty"] = e.target_empty;
    out["remote_configured"] = e.remote_configured;
    write_flags(out, e.project_path_returned);
}

void to_json(json::OrderedJson& out, const ProjectHydrateReadyProgressCheckpoint& c) {
    out = json::OrderedJson::object();
    out["path"] = c.path;
    out["branch"] = json::optional_json(c.branch);
    out["clone_mode"] = c.clone_mode;
    out["status"] = c.status;
    out["action"] = c.action;
    out["reason"] = c.reason;
    out["progress_percent"] = c.progress_percent;
    write_flags(out, c.project_path_returned);
}

void to_json(json::OrderedJson& out, const ProjectHydrateReadyProgress& p) {
    out = json::OrderedJson::object();
    out["event"] = p.event;
    out["phase"] = p.phase;
    out["current_path"] = json::optional_json(p.current_path);
    out["current_index"] = p.current_index;
    out["total_count"] = p.total_count;
    out["progress_percent"] = p.progress_percent;
    out["checkpoints"] = p.checkpoints;
    out["ready_count"] = p.ready_count;
    out["candidate_count"] = p.candidate_count;
    out["planned_count"] = p.planned_count;
    out["hydrated_count"] = p.hydrated_count;
    out["failed_count"] = p.failed_count;
    out["skipped_count"] = p.skipped_count;
    out["blocked_count"] = p.blocked_count;
    out["already_present_count"] = p.already_present_count;
    out["remote_missing_count"] = p.remote_missing_count;
    out["non_empty_target_count"] = p.non_empty_target_count;
    write_flags(out, p.project_path_returned);
}

void to_json(json::OrderedJson& out, const ProjectHydrateReadyReport& r) {
    out = json::OrderedJson::object();
    out["root"] = r.root;
    out["project_filter"] = json::optional_json(secrets::echoed_text(r.project_filter));
    out["missing_only"] = r.missing_only;
    out["limit"] = r.limit;
    out["confirmed"] = r.confirmed;
    out["dry_run"] = r.dry_run;
    out["applied"] = r.applied;
    out["canceled"] = r.canceled;
    out["registered_count"] = r.registered_count;
    out["matched_count"] = r.matched_count;
    out["returned_count"] = r.returned_count;
    out["ready_count"] = r.ready_count;
    out["candidate_count"] = r.candidate_count;
    out["planned_count"] = r.planned_count;
    out["hydrated_count"] = r.hydrated_count;
    out["failed_count"] = r.failed_count;
    out["skipped_count"] = r.skipped_count;
    out["blocked_count"] = r.blocked_count;
    out["already_present_count"] = r.already_present_count;
    out["remote_missing_count"] = r.remote_missing_count;
    out["non_empty_target_count"] = r.non_empty_target_count;
    out["projects"] = r.projects;
    write_flags(out, r.project_path_returned);
}

std::uint8_t project_hydrate_ready_progress_percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0)
        return 100;
    return static_cast<std::uint8_t>(10 + std::min(done, total) * 80 / total);
}

ProjectHydrateReadyEntry
project_hydrate_ready_entry_from_plan(ProjectHydrationPlanEntry plan,
                                      const ProjectHydrateReadyOutcome& outcome) {
    ProjectHydrateReadyEntry e;
    e.path = std::move(plan.path);
    e.branch = std::move(plan.branch);
    e.clone_mode = plan.clone_mode;
    e.status = outcome.status;
    e.action = outcome.action;
    e.reason = outcome.reason.empty() ? std::move(plan.reason) : outcome.reason;
    e.error = outcome.error ? outcome.error : std::move(plan.error);
    e.path_exists = plan.path_exists || outcome.path_exists;
    e.git_present = plan.git_present || outcome.git_present;
    e.target_empty = plan.target_empty || outcome.target_empty;
    e.remote_configured = plan.remote_configured;
    return e;
}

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
    std::vector<bool> out(planned.size(), false);
    std::vector<std::pair<std::string, std::size_t>> targets;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        if (planned[i].status == "ready" && planned[i].action == "hydrate") {
            std::string text = (root / planned[i].path).lexically_normal().string();
            while (text.size() > 1 && text.ends_with('/'))
                text.pop_back();
            targets.emplace_back(std::move(text) + "/", i);
            out[i] = true;
        }
    }
    // Sorted, everything below a target (or equal to it) follows it directly.
    std::sort(targets.begin(), targets.end());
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

std::string redact_project_bulk_hydration_error(const ZorvelError&) {
    return "project hydration failed; sensitive Git details were redacted";
}

Result<ProjectHydrateReadyReport>
hydrate_ready_projects_with_progress(const fs::path& root,
                                     const ProjectHydrateReadyOptions& options,
                                     const ProjectHydrateReadyProgressCallback& progress,
                                     const ProjectHydrateReadyCancelCheck& cancel) {
    ZORVEL_TRY_ASSIGN(
        auto plan,
        project_hydration_plan(root, options.project_filter, options.missing_only, options.limit));
    const bool dry_run = options.dry_run || !options.confirmed;
    const std::uint64_t total = plan.projects.size();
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
    std::optional<parallel::Pool> pool;
    if (!dry_run && !cancel && !progress) {
        const auto independent = independent_clones(root, plan.projects);
        for (std::size_t i = 0; i < plan.projects.size(); ++i) {
            if (!independent[i])
                continue;
            if (!pool)
                pool.emplace(parallel::cpu_count());
            auto promise = std::make_shared<std::promise<Result<git::HydrateReport>>>();
            ahead[i] = promise->get_future();
            pool->submit([promise, &root, path = plan.projects[i].path] {
                promise->set_value(hydrate_project(root, path));
            });
        }
    }

    std::uint64_t index = 0;
    for (auto& planned : plan.projects) {
        if (cancel && cancel()) {
            report.canceled = true;
            break;
        }
        ++index;
        ProjectHydrateReadyOutcome outcome;
        if (planned.status == "ready" && planned.action == "hydrate") {
            ++processed_ready;
            outcome.action = "hydrate";
            if (dry_run) {
                outcome.status = "planned";
                ++counts.planned_count;
            } else {
                emit("hydrating",
                     planned.path,
                     index,
                     project_hydrate_ready_progress_percent(index - 1, total),
                     counts,
                     checkpoints);
                auto& early = ahead[index - 1];
                const auto hydrated =
                    early.valid() ? early.get() : hydrate_project(root, planned.path);
                if (hydrated) {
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
        auto entry = project_hydrate_ready_entry_from_plan(std::move(planned), outcome);
        const std::uint8_t percent = project_hydrate_ready_progress_percent(index, total);
        checkpoints.push_back(project_hydrate_ready_checkpoint(entry, percent));
        const std::string path = entry.path;
        report.projects.push_back(std::move(entry));
        emit("checkpoint", path, index, percent, counts, checkpoints);
    }
    emit("completed", std::nullopt, index, 100, counts, checkpoints);

    report.root = plan.root;
    report.project_filter = plan.project_filter;
    report.missing_only = plan.missing_only;
    report.limit = plan.limit;
    report.confirmed = options.confirmed;
    report.dry_run = dry_run;
    report.applied = options.confirmed && !dry_run;
    report.registered_count = plan.registered_count;
    report.matched_count = plan.matched_count;
    report.returned_count = report.projects.size();
    report.ready_count = plan.hydrate_count;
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

Result<ProjectHydrateReadyReport>
hydrate_ready_projects(const fs::path& root, const ProjectHydrateReadyOptions& options) {
    return hydrate_ready_projects_with_progress(root, options, nullptr, nullptr);
}

json::Json project_bulk_hydration_audit_detail(std::string_view surface,
                                               const ProjectHydrateReadyReport& r) {
    json::Json d = json::Json::object();
    d["surface"] = std::string(surface);
    d["confirmed"] = r.confirmed;
    d["dry_run"] = r.dry_run;
    d["applied"] = r.applied;
    d["project_filter_set"] = r.project_filter.has_value();
    d["matched_count"] = r.matched_count;
    d["ready_count"] = r.ready_count;
    d["candidate_count"] = r.candidate_count;
    d["planned_count"] = r.planned_count;
    d["hydrated_count"] = r.hydrated_count;
    d["failed_count"] = r.failed_count;
    d["skipped_count"] = r.skipped_count;
    d["blocked_count"] = r.blocked_count;
    d["project_paths_returned"] = false;
    d["remote_returned"] = false;
    d["target_returned"] = false;
    d["errors_returned"] = false;
    d["file_contents_returned"] = false;
    d["secret_values_returned"] = false;
    return d;
}

} // namespace zorvel::workspace
