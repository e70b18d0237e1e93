// The JSON forms of the request inboxes: every page and request says what it leaves out.
#include "detail_rules.hpp"

#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/support/fields.hpp>

namespace zorvel::activity {
namespace {

// The fields every request page carries, whichever requests it holds.
template <typename Report>
constexpr auto request_report_fields() {
    // The member pointers come from Report itself, so a report type fits only if it has members
    // with these exact names; a missing one stops the build. Both page tables below start from
    // this tuple, so an entry added here reaches both. The counts are copied as the report holds
    // them: nothing here checks that they add up to request_count.
    return std::tuple{fields::field("root", &Report::root),
                      fields::field("state_exists", &Report::state_exists),
                      fields::field("project", &Report::project),
                      fields::field("status", &Report::status),
                      fields::field("before_id", &Report::before_id),
                      fields::field("after_id", &Report::after_id),
                      fields::field("limit", &Report::limit),
                      fields::field("latest_first", &Report::latest_first),
                      fields::field("has_more", &Report::has_more),
                      fields::field("last_request_id", &Report::last_request_id),
                      fields::field("next_before_id", &Report::next_before_id),
                      fields::field("total_request_count", &Report::total_request_count),
                      fields::field("request_count", &Report::request_count),
                      fields::field("pending_count", &Report::pending_count),
                      fields::field("approved_count", &Report::approved_count),
                      fields::field("denied_count", &Report::denied_count),
                      fields::field("fulfilled_count", &Report::fulfilled_count),
                      fields::field("requests", &Report::requests),
                      fields::constant("project_paths_returned", true),
                      fields::constant("raw_event_json_returned", false),
                      fields::nothing_returned()};
}

// Members are listed by hand, so one added to StateCloudVaultPullRequestEvent stays out of the
// JSON until it gets an entry here. The constants are fixed values, not checks on the data: an
// entry that carried ciphertext or the raw event would need its constant changed too. Only
// project_path_returned is worked out per request: true with a project set, false without one.
constexpr auto k_vault_pull_request_fields = std::tuple{
    fields::field("id", &StateCloudVaultPullRequestEvent::id),
    fields::field("project", &StateCloudVaultPullRequestEvent::project),
    fields::field("status", &StateCloudVaultPullRequestEvent::status),
    fields::field("key", &StateCloudVaultPullRequestEvent::key),
    fields::field("surface", &StateCloudVaultPullRequestEvent::surface),
    fields::field("requested_by", &StateCloudVaultPullRequestEvent::requested_by),
    fields::field("session", &StateCloudVaultPullRequestEvent::session),
    fields::field("reason", &StateCloudVaultPullRequestEvent::reason),
    fields::field("decision", &StateCloudVaultPullRequestEvent::decision),
    fields::field("decision_event_id", &StateCloudVaultPullRequestEvent::decision_event_id),
    fields::field("decision_reason", &StateCloudVaultPullRequestEvent::decision_reason),
    fields::field("decided_at", &StateCloudVaultPullRequestEvent::decided_at),
    fields::field("fulfilled_event_id", &StateCloudVaultPullRequestEvent::fulfilled_event_id),
    fields::field("pull_event_id", &StateCloudVaultPullRequestEvent::pull_event_id),
    fields::field("fulfilled_at", &StateCloudVaultPullRequestEvent::fulfilled_at),
    fields::field("pull_performed", &StateCloudVaultPullRequestEvent::pull_performed),
    fields::computed(
        "project_path_returned",
        [](const StateCloudVaultPullRequestEvent& request) { return request.project.has_value(); }),
    fields::constant("ciphertext_returned", false),
    fields::constant("ciphertext_hex_returned", false),
    fields::constant("raw_event_json_returned", false),
    fields::nothing_returned(),
    fields::field("created_at", &StateCloudVaultPullRequestEvent::created_at)};

// With three arguments std::tuple keeps the first one whole, so the shared page fields sit here as
// a nested tuple and fields::write receives three elements, not one flat list.
constexpr auto k_vault_pull_report_fields =
    std::tuple{request_report_fields<StateCloudVaultPullRequestReport>(),
               fields::constant("ciphertext_bodies_returned", false),
               fields::constant("ciphertext_hex_returned", false)};

// The target member has no entry of its own: only its presence leaves this table, through
// remote_recorded, which keeps the false target_path_returned true to the output. The strings are
// the JSON keys and don't depend on the member names, so renaming a member changes just its
// pointer here.
constexpr auto k_project_hydration_request_fields = std::tuple{
    fields::field("id", &StateProjectHydrationRequestEvent::id),
    fields::field("project", &StateProjectHydrationRequestEvent::project),
    fields::field("status", &StateProjectHydrationRequestEvent::status),
    fields::field("surface", &StateProjectHydrationRequestEvent::surface),
    fields::field("clone_mode", &StateProjectHydrationRequestEvent::clone_mode),
    fields::field("branch", &StateProjectHydrationRequestEvent::branch),
    fields::field("remote", &StateProjectHydrationRequestEvent::remote),
    fields::computed("remote_recorded",
                     [](const StateProjectHydrationRequestEvent& request) {
                         // Tests target, not remote: a request with a target gives true whatever
                         // its remote member holds.
                         return request.target.has_value();
                     }),
    fields::field("requested_by", &StateProjectHydrationRequestEvent::requested_by),
    fields::field("session", &StateProjectHydrationRequestEvent::session),
    fields::field("reason", &StateProjectHydrationRequestEvent::reason),
    fields::field("decision", &StateProjectHydrationRequestEvent::decision),
    fields::field("decision_event_id", &StateProjectHydrationRequestEvent::decision_event_id),
    fields::field("decision_reason", &StateProjectHydrationRequestEvent::decision_reason),
    fields::field("decided_at", &StateProjectHydrationRequestEvent::decided_at),
    fields::field("fulfilled_event_id", &StateProjectHydrationRequestEvent::fulfilled_event_id),
    fields::field("hydrated_event_id", &StateProjectHydrationRequestEvent::hydrated_event_id),
    fields::field("fulfilled_at", &StateProjectHydrationRequestEvent::fulfilled_at),
    fields::field("hydration_performed", &StateProjectHydrationRequestEvent::hydration_performed),
    fields::computed("project_path_returned",
                     [](const StateProjectHydrationRequestEvent& request) {
                         // Settled request by request, unlike the page's constant
                         // project_paths_returned: a request with no project gives false.
                         return request.project.has_value();
                     }),
    // `remote` is the shown form: never a local path or a credential.
    fields::constant("remote_path_returned", false),
    fields::constant("target_path_returned", false),
    fields::constant("raw_event_json_returned", false),
    fields::nothing_returned(),
    fields::field("created_at", &StateProjectHydrationRequestEvent::created_at)};

// Same layout as the vault page, with notes on remote and target paths in place of ciphertext.
// They are constants, so change them together with k_project_hydration_request_fields if that
// table ever gains an entry for such a path.
constexpr auto k_project_hydration_report_fields =
    std::tuple{request_report_fields<StateProjectHydrationRequestReport>(),
               fields::constant("remote_paths_returned", false),
               fields::constant("target_paths_returned", false)};

} // namespace

// The four overloads differ only in parameter type and table, so the argument's type picks the
// JSON form. Each table holds pointers to members of one class and works only with that class.
json::OrderedJson to_json(const StateCloudVaultPullRequestEvent& request) {
    return fields::write(request, k_vault_pull_request_fields);
}

json::OrderedJson to_json(const StateCloudVaultPullRequestReport& report) {
    return fields::write(report, k_vault_pull_report_fields);
}

json::OrderedJson to_json(const StateProjectHydrationRequestEvent& request) {
    return fields::write(request, k_project_hydration_request_fields);
}

// A page passes the shared fields and its own notes in one call, so nothing has to be merged into
// the result afterwards.
json::OrderedJson to_json(const StateProjectHydrationRequestReport& report) {
    return fields::write(report, k_project_hydration_report_fields);
}

} // namespace zorvel::activity
