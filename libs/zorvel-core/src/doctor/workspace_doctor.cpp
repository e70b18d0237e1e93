/*
 * Runs the manifest, rules, state, readiness and device checks for one workspace root and folds
 * them into a single report with counts, a verdict and suggested next steps. The checks run in
 * sequence, and the summary fields are derived once the sections are filled. A failing check ends
 * the call with its error, while an unusable daemon endpoint record becomes a row in the state
 * section instead. The request context is shared by the state, readiness and device checks. A
 * field table at the end defines the JSON form.
 */
#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/doctor/workspace_doctor.hpp>
#include <zorvel/env/actions.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/workspace/index.hpp>

#include <algorithm>

namespace zorvel::doctor {

// Compares the exact text with a linear search, which keeps first-seen order: the first check to
// suggest a step fixes its place in the list.
void push_unique(std::vector<std::string>& list, std::string text) {
    if (std::find(list.begin(), list.end(), text) == list.end())
        list.push_back(std::move(text));
}

namespace {

void extend_unique(std::vector<std::string>& list, const std::vector<std::string>& items) {
    for (const auto& item : items)
        push_unique(list, item);
}

} // namespace

// For callers that hold no request context. The context is a named local because the overload
// below takes it by non-const reference.
Result<WorkspaceDoctorReport> workspace_doctor(const std::filesystem::path& root, bool fetch) {
    auto context = request::context_of(root);
    return workspace_doctor(context, fetch);
}

Result<WorkspaceDoctorReport> workspace_doctor(request::Context& context, bool fetch) {
    const std::filesystem::path& root = context.root();
    WorkspaceDoctorReport out;
    ZORVEL_TRY_ASSIGN(out.manifest, workspace::workspace_manifest_doctor(root));
    {
        // The loaded rules serve just this section, so the inner scope releases them before the
        // later checks run.
        ZORVEL_TRY_ASSIGN(const auto rules, rules::ZorvelRules::load(root));
        out.rules = rules.doctor(workspace::rules_doctor_facts(root));
    }
    ZORVEL_TRY_ASSIGN(out.state,
                      state::maintenance::state_index_doctor(root, context.state_for_read()));
    // A daemon endpoint record no daemon of this user wrote for this root is not used: one
    // of another user or folder reads as absent, one git tracks (or may) is refused.
    {
        // Two outcomes lead to a row: a record that was read but carries a fault, and a read that
        // failed as unreadable. Other read failures are passed over without ending the run.
        auto record = daemon::read_daemon_endpoint_record(root);
        std::optional<std::string> not_used;
        if (record && record->fault != daemon::EndpointRecordFault::none)
            not_used = record->not_used;
        else if (!record && record.error().reason() == FailureReason::daemon_endpoint_unreadable)
            not_used = record.error().text();
        // The state doctor has set its counts by now and nothing here raises them, so this row
        // informs without affecting issue_count or the verdict.
        if (not_used)
            out.state.foreign_files.push_back(
                {.path = ".zorvel/state/daemon-endpoint.json", .reason = "not used: " + *not_used});
    }
    std::vector<state::StateProject> projects;
    // With an unread state, or no store to open (a null pointer), the list stays empty and the
    // readiness check still runs. The listing has to come first because readiness takes it as
    // input.
    if (!out.state.unread_reason) {
        ZORVEL_TRY_ASSIGN(auto* opened, context.state_for_read());
        if (opened) {
            ZORVEL_TRY_ASSIGN(projects, state::list_projects(*opened));
        }
    }
    ZORVEL_TRY_ASSIGN(out.readiness,
                      readiness::workspace_readiness_overview_with_path_entries(
                          root, projects, fetch, context.path_entries(), context.state_for_read()));
    ZORVEL_TRY_ASSIGN(out.device, device::device_doctor(root, context.state_for_read()));

    // A path can hold bytes that are not valid UTF-8, which JSON text cannot carry. The commands
    // suggested below are built from this same converted string.
    out.root = text::lossy_utf8(root.string());
    out.fetch = fetch;
    out.state_exists = out.state.state_exists;
    out.manifest_issue_count = out.manifest.issue_count;
    out.rules_issue_count = out.rules.blocking_issue_count();
    const auto rule_issues = static_cast<std::uint64_t>(out.rules.issues.size());
    // The counts are unsigned, so the comparison guards the subtraction: 5 issues with 2 blocking
    // give 3 observations, while 2 issues with 3 blocking give 0 instead of wrapping to a huge
    // number.
    out.rules_observation_count =
        rule_issues > out.rules_issue_count ? rule_issues - out.rules_issue_count : 0;
    // Ignored answers count as issues here, so this total can exceed the state section's own: 2
    // issues and 1 ignored answer make 3.
    out.state_issue_count = out.state.issue_count + out.state.ignored_answer_count;
    out.readiness_attention_count = out.readiness.attention_count;
    out.device_issue_count = out.device.issue_count;
    out.cloud_policy_issue_count = out.readiness.cloud_policy.drifted ? 1 : 0;
    // Rule observations stay out of the sum, so they do not turn the verdict by themselves. Policy
    // drift adds at most 1.
    out.issue_count = out.manifest_issue_count + out.cloud_policy_issue_count
                      + out.rules_issue_count + out.state_issue_count
                      + out.readiness_attention_count + out.device_issue_count;
    // A check the request's time cut short is said, and the verdict is never "ok" on it.
    if (out.state.unread_reason)
        out.incomplete_reason = "state: " + *out.state.unread_reason;
    else if (out.manifest.incomplete_reason)
        out.incomplete_reason = "manifest: " + *out.manifest.incomplete_reason;
    else if (out.rules.incomplete_reason)
        out.incomplete_reason = "rules: " + *out.rules.incomplete_reason;
    else if (out.state.incomplete_reason)
        out.incomplete_reason = "state: " + *out.state.incomplete_reason;
    else if (budget::spent())
        out.incomplete_reason =
            budget::spent_reason() + "; the checks it cut short are named in their rows";
    // Zero issues is not enough, since an interrupted check may have missed some. If several
    // sections were cut short, the chain above gives one reason, the first that matches.
    out.ok = out.issue_count == 0 && !out.incomplete_reason;

    const std::string quoted_root = env::guard_action_arg(out.root);
    if (!out.state.state_exists)
        push_unique(out.next_actions, "zorvel adopt " + quoted_root);
    // The order of these calls is the order the user sees. A step suggested by two sections is
    // kept at its first place.
    extend_unique(out.next_actions, out.state.next_actions);
    extend_unique(out.next_actions, out.manifest.next_actions);
    extend_unique(out.next_actions, out.device.next_actions);
    if (out.readiness.cloud_policy.drifted)
        push_unique(out.next_actions, "zorvel policy status " + quoted_root + " --json");
    // A git step names no project of its own: the row says in which one to take it.
    for (const auto& project : out.readiness.projects) {
        if (!project.readiness.primary_action)
            continue;
        // A git step gets its project as a prefix, so the same step in two projects stays as two
        // entries. Other actions go in as they are, and identical ones collapse into one.
        const bool git_step = project.git_operation || project.git_status_reason;
        const std::string quoted_project = env::guard_action_arg(project.project);
        push_unique(out.next_actions,
                    git_step ? "in `" + quoted_project + "`: " + *project.readiness.primary_action
                             : *project.readiness.primary_action);
    }
    return out;
}

namespace {

using DoctorReport = WorkspaceDoctorReport;

// A new report member reaches the JSON only through a row here.
constexpr auto k_workspace_doctor_fields =
    std::tuple{fields::field("root", &DoctorReport::root),
               fields::field("fetch", &DoctorReport::fetch),
               fields::field("ok", &DoctorReport::ok),
               // Both keys only when the time ran out.
               fields::computed_or_absent("incomplete",
                                          [](const DoctorReport& r) {
                                              // The value is true or nothing, so a reader has to
                                              // take a missing key as a complete run.
                                              return r.incomplete_reason ? std::optional<bool>(true)
                                                                         : std::nullopt;
                                          }),
               fields::field_or_absent("incomplete_reason", &DoctorReport::incomplete_reason),
               fields::field("state_exists", &DoctorReport::state_exists),
               fields::field("issue_count", &DoctorReport::issue_count),
               fields::field("manifest_issue_count", &DoctorReport::manifest_issue_count),
               fields::field("rules_issue_count", &DoctorReport::rules_issue_count),
               fields::field("rules_observation_count", &DoctorReport::rules_observation_count),
               fields::field("state_issue_count", &DoctorReport::state_issue_count),
               fields::field("readiness_attention_count", &DoctorReport::readiness_attention_count),
               fields::field("device_issue_count", &DoctorReport::device_issue_count),
               fields::field("cloud_policy_issue_count", &DoctorReport::cloud_policy_issue_count),
               fields::field("next_actions", &DoctorReport::next_actions),
               fields::field("manifest", &DoctorReport::manifest),
               fields::field("rules", &DoctorReport::rules),
               fields::field("state", &DoctorReport::state),
               fields::field("readiness", &DoctorReport::readiness),
               fields::field("device", &DoctorReport::device),
               fields::disclosure_flags<DoctorReport>()};

} // namespace

json::OrderedJson to_json(const WorkspaceDoctorReport& r) {
    return fields::write(r, k_workspace_doctor_fields);
}

} // namespace zorvel::doctor
