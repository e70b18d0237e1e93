#include <zorvel/state/events.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/workspace/hydration.hpp>
#include <zorvel/workspace/hydration_requests.hpp>
#include <zorvel/workspace/remote.hpp>

#include <utility>

namespace zorvel::workspace {
namespace {

constexpr std::size_t k_max_metadata_bytes = 256;

void disclosure_flags(json::OrderedJson& out) {
    out["project_path_returned"] = true;
    out["remote_returned"] = false;
    out["target_returned"] = false;
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
}

void false_detail_flags(json::Json& detail) {
    detail["project_path_returned"] = false;
    detail["remote_returned"] = false;
    detail["target_returned"] = false;
    detail["file_contents_returned"] = false;
    detail["secret_values_returned"] = false;
}

} // namespace

std::string_view decision_name(ProjectHydrationDecision decision) {
    return decision == ProjectHydrationDecision::approved ? "approved" : "denied";
}

void to_json(json::OrderedJson& out, const ProjectHydrationRequestReport& report) {
    out = json::OrderedJson::object();
    out["path"] = report.path;
    out["branch"] = json::optional_json(report.branch);
    out["clone_mode"] = report.clone_mode;
    out["requested_by"] = json::optional_json(report.requested_by);
    out["session"] = json::optional_json(report.session);
    out["reason"] = json::optional_json(report.reason);
    out["event_id"] = json::optional_json(report.event_id);
    out["hydration_performed"] = report.hydration_performed;
    disclosure_flags(out);
}

void to_json(json::OrderedJson& out, const ProjectHydrationDecisionReport& report) {
    out = json::OrderedJson::object();
    out["request_event_id"] = report.request_event_id;
    out["decision_event_id"] = report.decision_event_id;
    out["path"] = report.path;
    out["decision"] = std::string(decision_name(report.decision));
    out["reason"] = json::optional_json(report.reason);
    out["previous_status"] = report.previous_status;
    out["status"] = report.status;
    out["hydration_performed"] = false;
    disclosure_flags(out);
}

void to_json(json::OrderedJson& out, const ProjectHydrationFulfillmentReport& report) {
    out = json::OrderedJson::object();
    out["request_event_id"] = report.request_event_id;
    out["hydrated_event_id"] = report.hydrated_event_id;
    out["fulfilled_event_id"] = report.fulfilled_event_id;
    out["path"] = report.path;
    out["branch"] = json::optional_json(report.branch);
    out["clone_mode"] = report.clone_mode;
    out["already_present"] = report.already_present;
    out["hydration_performed"] = true;
    disclosure_flags(out);
}

bool looks_like_project_hydration_request_secret(std::string_view text) {
    return state::looks_like_lease_secret_metadata(text::trim(text));
}

Result<std::optional<std::string>>
normalize_project_hydration_request_metadata(std::string_view field,
                                             const std::optional<std::string>& value) {
    if (!value)
        return std::optional<std::string>{};
    const auto trimmed = text::trim(*value);
    const auto refuse = [field](std::string_view rest) {
        return fail(ZorvelError::invalid_command("project hydration request " + std::string(field)
                                                 + std::string(rest)));
    };
    if (trimmed.empty())
        return refuse(" must not be empty");
    if (trimmed.size() > k_max_metadata_bytes)
        return refuse(" is too long");
    if (text::has_control_character(trimmed))
        return refuse(" must not contain control characters");
    if (looks_like_project_hydration_request_secret(trimmed))
        return refuse(" appears to contain secret material; pass values through vault or env "
                      "injection instead");
    return std::optional<std::string>(std::string(trimmed));
}

Result<ProjectHydrationRequestReport>
project_hydration_request_report(const std::filesystem::path& root,
                                 std::string_view path,
                                 const std::optional<std::string>& requested_by,
                                 const std::optional<std::string>& session,
                                 const std::optional<std::string>& reason) {
    ZORVEL_TRY(validate_project_path(path));
    ZORVEL_TRY_ASSIGN(auto manifest, load_workspace(root));
    const ProjectManifest* entry = nullptr;
    for (const auto& project : manifest.projects)
        if (project.path == path) {
            entry = &project;
            break;
        }
    if (entry == nullptr)
        return fail(project_not_registered(root, path));
    if (!entry->remote)
        return fail(ZorvelError::invalid_command("project `" + std::string(path)
                                                 + "` has no remote to hydrate"));
    ProjectHydrationRequestReport report;
    report.path = entry->path;
    report.branch = entry->branch;
    // The remote is recorded with the request, so it passes the remote checks now: a request
    // never stores credentials, and one that could never be cloned is not filed.
    ZORVEL_TRY(validate_project_remote(*entry->remote));
    report.remote = *entry->remote;
    report.clone_mode = entry->effective_clone_mode();
    ZORVEL_TRY_ASSIGN(report.requested_by,
                      normalize_project_hydration_request_metadata("requested_by", requested_by));
    ZORVEL_TRY_ASSIGN(report.session,
                      normalize_project_hydration_request_metadata("session", session));
    ZORVEL_TRY_ASSIGN(report.reason,
                      normalize_project_hydration_request_metadata("reason", reason));
    return report;
}

json::Json project_hydration_request_audit_detail(std::string_view surface,
                                                  const ProjectHydrationRequestReport& report) {
    json::Json detail = json::Json::object();
    detail["surface"] = std::string(surface);
    detail["clone_mode"] = std::string(clone_mode_name(report.clone_mode));
    detail["branch"] = json::optional_json(report.branch);
    detail["remote"] = report.remote;
    detail["requested_by"] = json::optional_json(report.requested_by);
    detail["session"] = json::optional_json(report.session);
    detail["reason"] = json::optional_json(report.reason);
    detail["hydration_performed"] = report.hydration_performed;
    false_detail_flags(detail);
    return detail;
}

json::Json project_hydration_decision_audit_detail(std::string_view surface,
                                                   std::int64_t request_event_id,
                                                   ProjectHydrationDecision decision,
                                                   const std::optional<std::string>& reason,
                                                   std::string_view previous_status) {
    json::Json detail = json::Json::object();
    detail["surface"] = std::string(surface);
    detail["request_event_id"] = request_event_id;
    detail["decision"] = std::string(decision_name(decision));
    detail["reason"] = json::optional_json(reason);
    detail["previous_status"] = std::string(previous_status);
    detail["hydration_performed"] = false;
    false_detail_flags(detail);
    return detail;
}

json::Json project_hydration_fulfilled_audit_detail(std::string_view surface,
                                                    std::int64_t request_event_id,
                                                    std::int64_t hydrated_event_id,
                                                    const git::HydrateReport& clone) {
    json::Json detail = json::Json::object();
    detail["surface"] = std::string(surface);
    detail["request_event_id"] = request_event_id;
    detail["hydrated_event_id"] = hydrated_event_id;
    detail["clone_mode"] = std::string(clone_mode_name(clone.clone_mode));
    detail["branch"] = json::optional_json(clone.branch);
    detail["already_present"] = clone.already_present;
    detail["hydration_performed"] = true;
    false_detail_flags(detail);
    return detail;
}

} // namespace zorvel::workspace
