// Readers of the Projects page's input records.
#include <array>

#include <larkspan/desktop/projects/projects.hpp>
#include <larkspan/desktop/support/record_reader.hpp>

namespace larkspan::desktop::projects {

using detail::InputRecord;
using zorvel::json::Json;

// Turns a JSON value into one of six typed inputs for the project operations. Each decoder opens
// the value against its own list of field names, then reads those names one by one; the first read
// that fails ends the decode with its error, so no half-filled input is returned. A flag without a
// value becomes false, while other optional fields stay empty for later code to settle. What a
// path, remote or branch may contain is checked later, when the input is used.
zorvel::Result<DesktopProjectRegisterInput> decode_project_register_input(const Json& value) {
    static constexpr std::array<std::string_view, 5> k_fields = {
        "path", "remote", "branch", "clone_mode", "confirmed"};
    // The list and the reads below must name the same fields. The last argument equals the number
    // of required_string reads, here 2 for `path` and `remote`.
    ZORVEL_TRY_ASSIGN(const auto record,
                      InputRecord::open(value, "DesktopProjectRegisterInput", k_fields, 2));
    DesktopProjectRegisterInput input;
    ZORVEL_TRY_ASSIGN(input.path, record.required_string("path"));
    ZORVEL_TRY_ASSIGN(input.remote, record.required_string("remote"));
    ZORVEL_TRY_ASSIGN(input.branch, record.optional_string("branch"));
    ZORVEL_TRY_ASSIGN(input.clone_mode, record.optional_string("clone_mode"));
    ZORVEL_TRY_ASSIGN(const auto confirmed, record.optional_bool("confirmed"));
    // Leaving the flag out counts as no approval, and registration then refuses the request before
    // it looks at the path or remote.
    input.confirmed = confirmed.value_or(false);
    return input;
}

// Takes no branch or clone mode, because a repair reports the ones the project already has.
zorvel::Result<DesktopProjectRemoteRepairInput>
decode_project_remote_repair_input(const Json& value) {
    static constexpr std::array<std::string_view, 3> k_fields = {"path", "remote", "confirmed"};
    ZORVEL_TRY_ASSIGN(const auto record,
                      InputRecord::open(value, "DesktopProjectRemoteRepairInput", k_fields, 2));
    DesktopProjectRemoteRepairInput input;
    ZORVEL_TRY_ASSIGN(input.path, record.required_string("path"));
    ZORVEL_TRY_ASSIGN(input.remote, record.required_string("remote"));
    ZORVEL_TRY_ASSIGN(const auto confirmed, record.optional_bool("confirmed"));
    input.confirmed = confirmed.value_or(false);
    return input;
}

// Has no required field, so the count passed to open is 0 and `project` may stay empty.
zorvel::Result<DesktopProjectHealthInput> decode_project_health_input(const Json& value) {
    static constexpr std::array<std::string_view, 2> k_fields = {"project", "fetch"};
    ZORVEL_TRY_ASSIGN(const auto record,
                      InputRecord::open(value, "DesktopProjectHealthInput", k_fields, 0));
    DesktopProjectHealthInput input;
    ZORVEL_TRY_ASSIGN(input.project, record.optional_string("project"));
    ZORVEL_TRY_ASSIGN(const auto fetch, record.optional_bool("fetch"));
    input.fetch = fetch.value_or(false);
    return input;
}

zorvel::Result<DesktopProjectHydrationPlanInput>
decode_project_hydration_plan_input(const Json& value) {
    static constexpr std::array<std::string_view, 3> k_fields = {"limit", "project", "all"};
    ZORVEL_TRY_ASSIGN(const auto record,
                      InputRecord::open(value, "DesktopProjectHydrationPlanInput", k_fields, 0));
    DesktopProjectHydrationPlanInput input;
    // Kept optional so that a limit that was not given stays distinct from a limit of 0.
    ZORVEL_TRY_ASSIGN(input.limit, record.optional_u64("limit"));
    ZORVEL_TRY_ASSIGN(input.project, record.optional_string("project"));
    ZORVEL_TRY_ASSIGN(const auto all, record.optional_bool("all"));
    input.all = all.value_or(false);
    return input;
}

zorvel::Result<DesktopProjectHydrateInput> decode_project_hydrate_input(const Json& value) {
    static constexpr std::array<std::string_view, 1> k_fields = {"path"};
    ZORVEL_TRY_ASSIGN(const auto record,
                      InputRecord::open(value, "DesktopProjectHydrateInput", k_fields, 1));
    DesktopProjectHydrateInput input;
    ZORVEL_TRY_ASSIGN(input.path, record.required_string("path"));
    return input;
}

// Reads the same three selectors as the hydration plan input and adds `confirmed`, so a change to
// the selectors likely concerns both decoders.
zorvel::Result<DesktopProjectHydrateReadyJobInput>
decode_project_hydrate_ready_job_input(const Json& value) {
    static constexpr std::array<std::string_view, 4> k_fields = {
        "limit", "project", "all", "confirmed"};
    ZORVEL_TRY_ASSIGN(const auto record,
                      InputRecord::open(value, "DesktopProjectHydrateReadyJobInput", k_fields, 0));
    DesktopProjectHydrateReadyJobInput input;
    ZORVEL_TRY_ASSIGN(input.limit, record.optional_u64("limit"));
    ZORVEL_TRY_ASSIGN(input.project, record.optional_string("project"));
    ZORVEL_TRY_ASSIGN(const auto all, record.optional_bool("all"));
    ZORVEL_TRY_ASSIGN(const auto confirmed, record.optional_bool("confirmed"));
    // Both flags fall back to false, so neither the wider selection nor the approval is ever
    // assumed.
    input.all = all.value_or(false);
    input.confirmed = confirmed.value_or(false);
    return input;
}

} // namespace larkspan::desktop::projects
