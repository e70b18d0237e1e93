#include "../activity/request_metadata.hpp"

#include <zorvel/activity/request_inbox.hpp>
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

ZorvelError request_error(std::int64_t id, std::string_view rest) {
    return ZorvelError::invalid_command("project hydration request event #" + std::to_string(id)
                                        + std::string(rest));
}

// The request as the inbox sees it, refused when missing, fulfilled or without a path.
Result<activity::StateProjectHydrationRequestEvent> open_request(state::LocalState& state,
                                                                 std::int64_t id) {
    ZORVEL_TRY_ASSIGN(auto found, activity::project_hydration_request_event(state, id));
    if (!found)
        return fail(request_error(id, " was not found"));
    if (found->fulfilled_event_id)
        return fail(request_error(
            id, " was already fulfilled as event #" + std::to_string(*found->fulfilled_event_id)));
    if (!found->project)
        return fail(request_error(id, " has no project path"));
    return std::move(*found);
}

Result<activity::StateProjectHydrationRequestEvent> fulfillable_request(state::LocalState& state,
                                                                        std::int64_t id) {
    ZORVEL_TRY_ASSIGN(auto request, open_request(state, id));
    if (request.status == "denied")
        return fail(
            request_error(id, " was denied and cannot be fulfilled without a later approval"));
    return request;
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
    report.clone_mode = entry->effective_clone_mode();
    ZORVEL_TRY_ASSIGN(report.requested_by,
                      normalize_project_hydration_request_metadata("requested_by", requested_by));
    ZORVEL_TRY_ASSIGN(report.session,
                      normalize_project_hydration_request_metadata("session", session));
    ZORVEL_TRY_ASSIGN(report.reason,
                      normalize_project_hydration_request_metadata("reason", reason));
    return report;
}

Result<ProjectHydrationDecisionReport>
decide_project_hydration_request(const std::filesystem::path& root,
                                 std::int64_t request_event_id,
                                 ProjectHydrationDecision decision,
                                 const std::optional<std::string>& reason,
                                 std::string_view surface) {
    {
        // Refuse a missing request before anything is created.
        ZORVEL_TRY_ASSIGN(auto existing, state::LocalState::open_read_only(root));
        if (!existing)
            return fail(request_error(request_event_id, " was not found"));
    }
    ZORVEL_TRY_ASSIGN(auto local, state::LocalState::open(root));
    ZORVEL_TRY_ASSIGN(auto tx, local.begin_change());
    ZORVEL_TRY_ASSIGN(auto request, open_request(local, request_event_id));
    ZORVEL_TRY_ASSIGN(auto normalized,
                      normalize_project_hydration_request_metadata("decision_reason", reason));
    const std::string kind = decision == ProjectHydrationDecision::approved
                                 ? "project_hydration_approved"
                                 : "project_hydration_denied";
    ZORVEL_TRY(
        state::record_event_tx(tx,
                               kind,
                               *request.project,
                               project_hydration_decision_audit_detail(
                                   surface, request_event_id, decision, normalized, request.status),
                               state::unix_timestamp()));
    const auto decision_event_id = tx.db().last_insert_rowid();
    ZORVEL_TRY(tx.commit());
    return ProjectHydrationDecisionReport{
        .request_event_id = request_event_id,
        .decision_event_id = decision_event_id,
        .path = *request.project,
        .decision = decision,
        .reason = std::move(normalized),
        .previous_status = request.status,
        .status = std::string(decision_name(decision)),
    };
}

Result<ProjectHydrationFulfillmentReport> fulfill_project_hydration_request(
    const std::filesystem::path& root, std::int64_t request_event_id, std::string_view surface) {
    std::string path;
    {
        ZORVEL_TRY_ASSIGN(auto existing, state::LocalState::open_read_only(root));
        if (!existing)
            return fail(request_error(request_event_id, " was not found"));
        ZORVEL_TRY_ASSIGN(auto request, fulfillable_request(*existing, request_event_id));
        path = *request.project;
    }
    // The clone runs outside any transaction; the request is checked again before the
    // events are written, so two fulfilments cannot both be recorded.
    ZORVEL_TRY_ASSIGN(auto clone, hydrate_project(root, path));
    ZORVEL_TRY_ASSIGN(auto local, state::LocalState::open(root));
    ZORVEL_TRY_ASSIGN(auto tx, local.begin_change());
    ZORVEL_TRY(fulfillable_request(local, request_event_id));
    const auto now = state::unix_timestamp();
    ZORVEL_TRY(state::record_event_tx(
        tx, "project_hydrated", path, project_hydration_audit_detail(surface, clone), now));
    const auto hydrated_event_id = tx.db().last_insert_rowid();
    ZORVEL_TRY(state::record_event_tx(tx,
                                      "project_hydration_fulfilled",
                                      path,
                                      project_hydration_fulfilled_audit_detail(
                                          surface, request_event_id, hydrated_event_id, clone),
                                      now));
    const auto fulfilled_event_id = tx.db().last_insert_rowid();
    ZORVEL_TRY(tx.commit());
    return ProjectHydrationFulfillmentReport{
        .request_event_id = request_event_id,
        .hydrated_event_id = hydrated_event_id,
        .fulfilled_event_id = fulfilled_event_id,
        .path = clone.path,
        .branch = clone.branch,
        .clone_mode = clone.clone_mode,
        .already_present = clone.already_present,
    };
}

json::Json project_hydration_request_audit_detail(std::string_view surface,
                                                  const ProjectHydrationRequestReport& report) {
    json::Json detail = json::Json::object();
    detail["surface"] = std::string(surface);
    detail["clone_mode"] = std::string(clone_mode_name(report.clone_mode));
    detail["branch"] = json::optional_json(report.branch);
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
