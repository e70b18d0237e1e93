/*
 * Builds the replies and audit details for asking for a project clone, deciding on the request and
 * fulfilling it. A request report is assembled from the project's manifest entry plus the caller's
 * cleaned metadata; decision and fulfillment details are built from values passed in. Each stage
 * has one field table for its reply and a separate shape for its event, because the two disclose
 * different things. Nothing here clones a project or writes an event, so the event ids in decision
 * and fulfillment details must already exist when these functions are called.
 */
#include <zorvel/state/events.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/audit_surface.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/fields_cover.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/workspace/hydration.hpp>
#include <zorvel/workspace/hydration_requests.hpp>
#include <zorvel/workspace/remote.hpp>

#include <utility>

namespace zorvel::workspace {
namespace {

// Counted in bytes after trimming, not in characters: 256 bytes pass and 257 are refused. Text in
// UTF-8 with two-byte letters therefore fits only 128 of them.
constexpr std::size_t k_max_metadata_bytes = 256;

// A request reply names its project's path and never its remote, target or contents.
constexpr auto k_request_flags = std::tuple{fields::constant("project_path_returned", true),
                                            fields::constant("remote_returned", false),
                                            fields::constant("target_returned", false),
                                            fields::nothing_returned()};

// The flags each request event's detail carries: nothing was returned to the asker.
constexpr auto k_detail_flags = std::tuple{fields::constant("project_path_returned", false),
                                           fields::constant("remote_returned", false),
                                           fields::constant("target_returned", false),
                                           fields::nothing_returned()};

} // namespace

// Any value other than approved reads as denied, so an unexpected one never passes for consent.
// The reply and the audit detail both use this function, which keeps their wording the same.
std::string_view decision_name(ProjectHydrationDecision decision) {
    return decision == ProjectHydrationDecision::approved ? "approved" : "denied";
}

namespace {

constexpr auto k_project_hydration_request_report_fields = std::tuple{
    fields::field("path", &ProjectHydrationRequestReport::path),
    fields::field("branch", &ProjectHydrationRequestReport::branch),
    fields::field("clone_mode", &ProjectHydrationRequestReport::clone_mode),
    fields::field("requested_by", &ProjectHydrationRequestReport::requested_by),
    fields::field("session", &ProjectHydrationRequestReport::session),
    fields::field("reason", &ProjectHydrationRequestReport::reason),
    fields::field("event_id", &ProjectHydrationRequestReport::event_id),
    fields::field("hydration_performed", &ProjectHydrationRequestReport::hydration_performed),
    k_request_flags};

// A decision clones nothing, even an approval, so hydration_performed is a constant here and not a
// member someone could set.
constexpr auto k_project_hydration_decision_report_fields = std::tuple{
    fields::field("request_event_id", &ProjectHydrationDecisionReport::request_event_id),
    fields::field("decision_event_id", &ProjectHydrationDecisionReport::decision_event_id),
    fields::field("path", &ProjectHydrationDecisionReport::path),
    fields::field("decision", &ProjectHydrationDecisionReport::decision, decision_name),
    fields::field("reason", &ProjectHydrationDecisionReport::reason),
    fields::field("previous_status", &ProjectHydrationDecisionReport::previous_status),
    fields::field("status", &ProjectHydrationDecisionReport::status),
    fields::constant("hydration_performed", false),
    k_request_flags};

// hydration_performed is fixed at true for a fulfillment, whatever already_present holds, so a
// reader who needs that distinction has to look at already_present.
constexpr auto k_project_hydration_fulfillment_report_fields = std::tuple{
    fields::field("request_event_id", &ProjectHydrationFulfillmentReport::request_event_id),
    fields::field("hydrated_event_id", &ProjectHydrationFulfillmentReport::hydrated_event_id),
    fields::field("fulfilled_event_id", &ProjectHydrationFulfillmentReport::fulfilled_event_id),
    fields::field("path", &ProjectHydrationFulfillmentReport::path),
    fields::field("branch", &ProjectHydrationFulfillmentReport::branch),
    fields::field("clone_mode", &ProjectHydrationFulfillmentReport::clone_mode),
    fields::field("already_present", &ProjectHydrationFulfillmentReport::already_present),
    fields::constant("hydration_performed", true),
    k_request_flags};

// The remote is a member of the report but must stay out of the reply. Naming it as left out keeps
// the coverage check strict for the rest: a new member has to be either written or listed here
// before the code builds.
static_assert(fields::covers<ProjectHydrationRequestReport>(
    k_project_hydration_request_report_fields,
    fields::leaves_out(&ProjectHydrationRequestReport::remote)));
static_assert(fields::covers<ProjectHydrationDecisionReport>(
    k_project_hydration_decision_report_fields));
static_assert(fields::covers<ProjectHydrationFulfillmentReport>(
    k_project_hydration_fulfillment_report_fields));

} // namespace

// This is the form for the asker. The remote that the report carries is dropped here and appears
// only in project_hydration_request_audit_detail.
json::OrderedJson to_json(const ProjectHydrationRequestReport& report) {
    return fields::write(report, k_project_hydration_request_report_fields);
}

json::OrderedJson to_json(const ProjectHydrationDecisionReport& report) {
    return fields::write(report, k_project_hydration_decision_report_fields);
}

json::OrderedJson to_json(const ProjectHydrationFulfillmentReport& report) {
    return fields::write(report, k_project_hydration_fulfillment_report_fields);
}

// Trims for itself, so a direct caller gets the same answer for a padded value as the normalizer
// below, which passes text that is already trimmed.
bool looks_like_project_hydration_request_secret(std::string_view text) {
    return state::looks_like_lease_secret_metadata(text::trim(text));
}

// Cleans one optional piece of caller text. Absent stays absent, but a value that is present and
// blank is an error, unlike the plan's filter, where blank means none. `  ci  ` comes back as
// `ci`.
Result<std::optional<std::string>>
normalize_project_hydration_request_metadata(std::string_view field,
                                             const std::optional<std::string>& value) {
    if (!value)
        return std::optional<std::string>{};
    const auto trimmed = text::trim(*value);
    // Refusals name the field and the problem but never repeat the value, which matters most for
    // the secret check: the error text would otherwise carry the very thing being refused.
    const auto refuse = [field](std::string_view rest) {
        return fail(ZorvelError::invalid_command("project hydration request " + std::string(field)
                                                 + std::string(rest)));
    };
    // The tests run on the trimmed text, so surrounding spaces neither count toward the length nor
    // rescue an empty value. The first failing test decides the message.
    if (trimmed.empty())
        return refuse(" must not be empty");
    if (trimmed.size() > k_max_metadata_bytes)
        return refuse(" is too long");
    if (text::has_control_character(trimmed))
        return refuse(" must not contain control characters");
    if (looks_like_project_hydration_request_secret(trimmed))
        return refuse(" appears to contain secret material; pass values through vault or env "
                      "injection instead");
    // Copies the trimmed text into a string of its own, so the result does not depend on the
    // caller's value staying alive.
    return std::optional<std::string>(std::string(trimmed));
}

// Collects and checks what a request needs, stopping at the first failure, so a caller gets either
// a complete set of checked metadata or an error and no partial report. It does not set event_id
// or hydration_performed; both keep the values the struct starts with.
Result<ProjectHydrationRequestReport>
project_hydration_request_report(const std::filesystem::path& root,
                                 std::string_view path,
                                 const std::optional<std::string>& requested_by,
                                 const std::optional<std::string>& session,
                                 const std::optional<std::string>& reason) {
    ZORVEL_TRY(validate_project_path(path));
    ZORVEL_TRY_ASSIGN(auto manifest, load_workspace(root));
    // Points into the manifest loaded above, which lives until the function returns. The report
    // takes copies of the fields, so it stays valid afterwards.
    const ProjectManifest* entry = nullptr;
    for (const auto& project : manifest.projects)
        if (project.path == path) {
            entry = &project;
            break;
        }
    if (entry == nullptr)
        return fail(project_not_registered(root, path));
    // Must come before the remote is dereferenced below. A project without a remote is refused at
    // request time, so nobody is asked to approve something that has no source to clone from.
    if (!entry->remote)
        return fail(ZorvelError::invalid_command("project `" + std::string(path)
                                                 + "` has no remote to hydrate"));
    ProjectHydrationRequestReport report;
    report.path = entry->path;
    report.branch = entry->branch;
    // The remote is recorded with the request, so it passes the remote checks now: a request
    // never stores credentials, and one that could never be cloned is not filed.
    ZORVEL_TRY(validate_project_remote(*entry->remote));
    // Recording the remote together with the branch gives a later comparison something to hold the
    // manifest against, because the manifest may be edited between the request and the clone.
    report.remote = *entry->remote;
    report.clone_mode = entry->effective_clone_mode();
    // The error names the field given as the first argument, so these literals need to match the
    // names the caller knows.
    ZORVEL_TRY_ASSIGN(report.requested_by,
                      normalize_project_hydration_request_metadata("requested_by", requested_by));
    ZORVEL_TRY_ASSIGN(report.session,
                      normalize_project_hydration_request_metadata("session", session));
    ZORVEL_TRY_ASSIGN(report.reason,
                      normalize_project_hydration_request_metadata("reason", reason));
    return report;
}

namespace {

using RequestReport = ProjectHydrationRequestReport;

// Unlike the reply, the stored detail includes the remote, while the flags still say
// remote_returned is false: they describe what the asker was shown, not what the event holds. The
// path is not among these fields.
constexpr auto k_request_audit_fields =
    std::tuple{fields::field("clone_mode", &RequestReport::clone_mode, clone_mode_name),
               fields::field("branch", &RequestReport::branch),
               fields::field("remote", &RequestReport::remote),
               fields::field("requested_by", &RequestReport::requested_by),
               fields::field("session", &RequestReport::session),
               fields::field("reason", &RequestReport::reason),
               fields::field("hydration_performed", &RequestReport::hydration_performed),
               k_detail_flags};

// Gathers values from two sources, the event ids and the clone's report, into one struct so a
// single field table can write them. The initial values are placeholders;
// project_hydration_fulfilled_audit_detail sets every member.
struct FulfilledDetail {
    std::int64_t request_event_id = 0;
    std::int64_t hydrated_event_id = 0;
    git::CloneMode clone_mode = git::CloneMode::blobless;
    std::optional<std::string> branch{};
    bool already_present = false;
};

constexpr auto k_fulfilled_detail_fields =
    std::tuple{fields::field("request_event_id", &FulfilledDetail::request_event_id),
               fields::field("hydrated_event_id", &FulfilledDetail::hydrated_event_id),
               fields::field("clone_mode", &FulfilledDetail::clone_mode, clone_mode_name),
               fields::field("branch", &FulfilledDetail::branch),
               fields::field("already_present", &FulfilledDetail::already_present),
               fields::constant("hydration_performed", true),
               k_detail_flags};

} // namespace

// Expects a report from project_hydration_request_report, whose remote and metadata have been
// checked. Nothing is checked again here, and the remote is written out in full.
json::Json project_hydration_request_audit_detail(std::string_view surface,
                                                  const ProjectHydrationRequestReport& report) {
    return audit::with_surface(fields::write<json::Json>(report, k_request_audit_fields), surface);
}

// Records the status the request had before the decision next to the decision itself, so the event
// shows the transition without a look at earlier ones. The reason is written as handed in; this
// function does not run it through the metadata normalizer.
json::Json project_hydration_decision_audit_detail(std::string_view surface,
                                                   std::int64_t request_event_id,
                                                   ProjectHydrationDecision decision,
                                                   const std::optional<std::string>& reason,
                                                   std::string_view previous_status) {
    return audit::decision_detail(
        surface,
        audit::DecisionDetail<ProjectHydrationDecision>{.request_event_id = request_event_id,
                                                        .decision = decision,
                                                        .reason = reason,
                                                        .previous_status = previous_status},
        decision_name,
        std::tuple{fields::constant("hydration_performed", false), k_detail_flags});
}

// Links three things: the request, the event that recorded the clone and the clone's own result.
// Both ids are plain integers of the same type, so swapping them compiles and would tie the
// records together the wrong way round.
json::Json project_hydration_fulfilled_audit_detail(std::string_view surface,
                                                    std::int64_t request_event_id,
                                                    std::int64_t hydrated_event_id,
                                                    const git::HydrateReport& clone) {
    // Mode and branch come from the clone's report and not from the request, so the event states
    // what git reported.
    const FulfilledDetail detail{.request_event_id = request_event_id,
                                 .hydrated_event_id = hydrated_event_id,
                                 .clone_mode = clone.clone_mode,
                                 .branch = clone.branch,
                                 .already_present = clone.already_present};
    return audit::with_surface(fields::write<json::Json>(detail, k_fulfilled_detail_fields),
                               surface);
}

} // namespace zorvel::workspace
