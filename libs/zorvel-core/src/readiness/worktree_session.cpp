/*
 * Creates a git worktree for a task, gated on a readiness report, and records it as a session in
 * local state. The create call checks paths, plans, gathers readiness and only then changes the
 * disk, so a dry run or an unmet requirement returns early with plan and readiness already filled
 * in. Creation comes before recording, and the recorded row is a flattened copy of the readiness
 * report. The finished report feeds two JSON writers driven by field tables, one for the audit
 * trail and one for the caller.
 */
#include <zorvel/workspace/manifest.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/readiness/worktree_session.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/audit_surface.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <system_error>
#include <vector>

namespace zorvel::readiness {

namespace fs = std::filesystem;

// Failed checks are named in a fixed order and joined into one sentence. With env and git failing
// the result is "worktree readiness requirement failed: env, git not ready".
std::string worktree_readiness_block_reason(const AgentPrepareReport& report) {
    const auto& c = report.checks;
    std::vector<std::string> words;
    if (!c.setup_ready)
        words.emplace_back("setup");
    if (!c.setup_machine_ready)
        words.emplace_back("setup tools");
    // This check is optional: an unset value adds no word, and only an explicit false is named.
    if (c.setup_versions_ready && !*c.setup_versions_ready)
        words.emplace_back("setup versions");
    if (!c.env_ready)
        words.emplace_back("env");
    if (!c.rules_ready)
        words.emplace_back("rules");
    if (!c.git_ready)
        words.emplace_back("git");
    return "worktree readiness requirement failed: " + text::join(words, ", ") + " not ready";
}

// Copies from a const report, because the create call still returns the full readiness to its
// caller after the row is stored.
StateWorktreeReadiness worktree_readiness_summary(const AgentPrepareReport& report) {
    return StateWorktreeReadiness{
        .ready = report.ready,
        .setup_ready = report.checks.setup_ready,
        .setup_machine_ready = report.checks.setup_machine_ready,
        .setup_readiness_state = report.setup_readiness_state,
        .setup_readiness_headline = report.setup_readiness_headline,
        .env_ready = report.checks.env_ready,
        .rules_ready = report.checks.rules_ready,
        .git_ready = report.checks.git_ready,
        .env_contract_exists = report.env.exists,
        // The session row has no unknown: a status that did not run is kept as not clean.
        .git_dirty = report.git.dirty.value_or(true),
        .git_stale = report.git.stale,
        .fetch_status = std::string(git::fetch_status_name(report.git.fetch_status)),
        .next_actions = report.next_actions,
        .setup_repair_actions = report.setup_repair_actions,
        .setup_action_groups = report.setup_action_groups,
        .setup_next_actions = report.setup_next_actions,
        .env_action_groups = report.env_action_groups,
    };
}

// Builds a context that lives just for this call. A caller that already holds one passes it to the
// overload below instead.
Result<WorktreeSessionCreateReport>
create_worktree_session_report_with_options(const fs::path& root,
                                            const fs::path& project,
                                            std::string_view task,
                                            const WorktreeSessionOptions& options) {
    auto context = request::context_of(root);
    return create_worktree_session_report_with_options(context, root, project, task, options);
}

// The order is the contract: validate, plan, validate the planned target, gather readiness, apply
// the gates, create, record. A failed step returns an error, while a refusal for lack of readiness
// is a successful result that the caller must recognise by its flags.
Result<WorktreeSessionCreateReport>
create_worktree_session_report_with_options(request::Context& context,
                                            const fs::path& root,
                                            const fs::path& project,
                                            std::string_view task,
                                            const WorktreeSessionOptions& options) {
    ZORVEL_TRY_ASSIGN(const auto canonical_root, paths::canonical_root(root));
    std::error_code ec;
    // Resolves symlinks and `..`, and fails when the project does not exist. The containment test
    // below therefore compares real locations: a link under the root that points elsewhere is
    // judged by where it leads.
    const auto canonical_project = fs::canonical(project, ec);
    if (ec)
        return fail(ZorvelError::io(project, ec));
    if (!paths::is_inside(canonical_root, canonical_project))
        return fail(ZorvelError::path_outside_root(project, canonical_root));
    // A target named by the caller is checked before it reaches the planner.
    if (options.target)
        ZORVEL_TRY(git::validate_worktree_target(canonical_root, *options.target));

    WorktreeSessionCreateReport out;
    out.plan = git::plan_worktree_with_branch_policy(canonical_project,
                                                     task,
                                                     options.base,
                                                     options.target,
                                                     options.fresh,
                                                     options.branch_policy);
    // The planner's default place must pass the same check before anything is created.
    ZORVEL_TRY(git::validate_worktree_target(canonical_root, fs::path(out.plan.target)));
    // Runs for dry runs and for optional readiness too, so the caller sees the state even when it
    // does not gate anything.
    ZORVEL_TRY_ASSIGN(
        out.readiness,
        prepare_agent_report_with_options(context,
                                          canonical_root,
                                          canonical_project,
                                          task,
                                          options.fresh,
                                          options.verify_setup));
    out.dry_run = options.dry_run;
    out.readiness_required = options.require_ready;
    // These two fields are written only on failure. Otherwise the flag keeps its initial value,
    // and the gate further down relies on that being true.
    if (options.require_ready && !out.readiness.ready) {
        out.readiness_requirement_met = false;
        out.block_reason = worktree_readiness_block_reason(out.readiness);
    }
    // Comes before the blocking gate, so a dry run that misses the requirement carries the block
    // reason but does not set execution_blocked.
    if (options.dry_run)
        return out;
    // Returned as a value, not as an error, so the plan and the readiness details reach the caller
    // along with the reason.
    if (!out.readiness_requirement_met) {
        out.execution_blocked = true;
        return out;
    }
    ZORVEL_TRY_ASSIGN(const auto made, git::create_worktree(
                                            canonical_root, out.plan, workspace::trusted_remotes(canonical_root)));
    // What was really made replaces what was planned. The session row and the audit detail both
    // read out.plan, so they would otherwise describe the wrong branch or target.
    out.plan.branch = made.branch;
    out.plan.target = made.target;
    out.adopted = made.adopted;
    // The worktree stays on disk when recording fails: nothing is rolled back.
    ZORVEL_TRY_ASSIGN(auto* state_handle, context.state_for_write());
    auto& state = *state_handle;
    if (made.adopted) {
        // The session the first attempt recorded stays the one session of this worktree.
        ZORVEL_TRY_ASSIGN(const auto known, get_worktree_session_by_target(state, made.target));
        // Only an active session is reused. If none is known, or the known one has another status,
        // control falls through and a new session is recorded for the adopted worktree.
        if (known && known->status == "active") {
            out.session_id = known->id;
            out.executed = true;
            return out;
        }
    }
    ZORVEL_TRY_ASSIGN(
        out.session_id,
        record_worktree_session_with_readiness(state,
                                               WorktreeSessionPlan{.repo = out.plan.repo,
                                                                   .task = out.plan.task,
                                                                   .base = out.plan.base,
                                                                   .target = out.plan.target,
                                                                   .fresh = out.plan.fresh},
                                               worktree_readiness_summary(out.readiness)));
    // Set only once a session id exists. A recording failure above returns an error instead, even
    // though the worktree is already there.
    out.executed = true;
    return out;
}

namespace {

using CreateAudit = WorktreeSessionCreateReport;

// Pairs each audit key with the member it is read from; two member pointers reach through the
// plan. The key "created" carries the executed flag, which is false for dry runs and blocked
// calls.
constexpr auto k_create_audit_fields = std::tuple{
    fields::field("task", &CreateAudit::plan, &git::WorktreePlan::task),
    fields::field("branch", &CreateAudit::plan, &git::WorktreePlan::branch),
    fields::field("target", &CreateAudit::plan, &git::WorktreePlan::target),
    fields::field("base", &CreateAudit::plan, &git::WorktreePlan::base),
    fields::field("fresh", &CreateAudit::plan, &git::WorktreePlan::fresh),
    fields::field("branch_collision", &CreateAudit::plan, &git::WorktreePlan::branch_collision),
    fields::computed("branch_policy",
                     [](const CreateAudit& r) {
                         return std::string(git::branch_policy_name(r.plan.branch_policy));
                     }),
    fields::field("created", &CreateAudit::executed),
    fields::field("dry_run", &CreateAudit::dry_run),
    fields::field("session_id", &CreateAudit::session_id),
    fields::field("readiness_required", &CreateAudit::readiness_required),
    fields::field("readiness_requirement_met", &CreateAudit::readiness_requirement_met),
    fields::field("execution_blocked", &CreateAudit::execution_blocked),
    fields::field("block_reason", &CreateAudit::block_reason),
    // Either report returning something is the call returning it.
    fields::computed("file_contents_returned",
                     [](const CreateAudit& r) {
                         return r.file_contents_returned || r.readiness.file_contents_returned;
                     }),
    fields::computed("secret_values_returned", [](const CreateAudit& r) {
        return r.secret_values_returned || r.readiness.secret_values_returned;
    })};

} // namespace

// The readiness detail is merged into the same object and not nested under a key of its own, so
// key names in the two tables share one space.
json::Json worktree_session_create_audit_detail(std::string_view surface,
                                                const WorktreeSessionCreateReport& report) {
    auto d = fields::write<json::Json>(report, k_create_audit_fields);
    d.update(agent_readiness_audit_detail(report.readiness));
    return audit::with_surface(std::move(d), surface);
}

namespace {

using CreateReport = WorktreeSessionCreateReport;

// Unlike the audit table, this one writes the plan and the readiness report whole and includes the
// adopted flag.
constexpr auto k_worktree_create_fields =
    std::tuple{fields::field("plan", &CreateReport::plan),
               fields::field("readiness", &CreateReport::readiness),
               fields::field("executed", &CreateReport::executed),
               fields::field("adopted", &CreateReport::adopted),
               fields::field("dry_run", &CreateReport::dry_run),
               fields::field("session_id", &CreateReport::session_id),
               fields::field("readiness_required", &CreateReport::readiness_required),
               fields::field("readiness_requirement_met", &CreateReport::readiness_requirement_met),
               fields::field("execution_blocked", &CreateReport::execution_blocked),
               fields::field("block_reason", &CreateReport::block_reason),
               fields::disclosure_flags<CreateReport>()};

} // namespace

// A member added to the report stays out of this output until it is also added to the table.
json::OrderedJson to_json(const WorktreeSessionCreateReport& report) {
    return fields::write(report, k_worktree_create_fields);
}

} // namespace zorvel::readiness
