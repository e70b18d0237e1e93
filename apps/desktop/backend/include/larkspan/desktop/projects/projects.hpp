// The Projects page's operations: registering a project and repairing its remote in the
// workspace manifest, the daemon's health and hydration plan views, hydrating one project
// and the daemon's ready-project hydration job. Results carry metadata only: never a
// remote, a target path, a token or file contents.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <larkspan/desktop/support/command_context.hpp>

namespace larkspan::desktop::projects {

struct DesktopProjectRegisterInput {
    std::string path;
    std::string remote;
    std::optional<std::string> branch{};
    std::optional<std::string> clone_mode{};
    bool confirmed = false;
};

struct DesktopProjectRegisterResult {
    std::string root;
    std::string path;
    std::optional<std::string> branch{};
    std::string clone_mode;
    std::uint64_t project_count = 0;
    bool updated_existing = false;
    bool remote_configured = false;
};

// What indexing a workspace did: nothing when every repository of the folder is indexed
// already (then nothing is written), else the whole index written anew.
struct DesktopProjectIndexResult {
    std::string root;
    bool indexed = false;
    std::uint64_t added_count = 0;
    std::uint64_t project_count = 0;
    std::int64_t indexed_at = 0;
};

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopProjectIndexResult& r);

// Indexes the context's workspace the way the server does (`workspace::index_workspace`) when
// its folders hold repositories the index lacks.
[[nodiscard]] zorvel::Result<DesktopProjectIndexResult>
index_desktop_projects_for_root(CommandContext& context);

struct DesktopProjectRemoteRepairInput {
    std::string path;
    std::string remote;
    bool confirmed = false;
};

struct DesktopProjectRemoteRepairResult {
    std::string root;
    std::string path;
    std::optional<std::string> branch{};
    std::string clone_mode;
    bool had_remote_before = false;
    bool unsafe_remote_before = false;
    std::uint64_t remaining_manifest_issue_count = 0;
    std::uint64_t remaining_unsafe_remote_count = 0;
};

struct DesktopProjectHealthInput {
    std::optional<std::string> project{};
    bool fetch = false;
};

struct DesktopProjectHydrationPlanInput {
    std::optional<std::uint64_t> limit{};
    std::optional<std::string> project{};
    bool all = false;
};

struct DesktopProjectHydrateInput {
    std::string path;
};

struct DesktopProjectHydrateReadyJobInput {
    std::optional<std::uint64_t> limit{};
    std::optional<std::string> project{};
    bool all = false;
    bool confirmed = false;
};

// The input readers: an object, or an array of the field values in declaration order.
[[nodiscard]] zorvel::Result<DesktopProjectRegisterInput>
decode_project_register_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopProjectRemoteRepairInput>
decode_project_remote_repair_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopProjectHealthInput>
decode_project_health_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopProjectHydrationPlanInput>
decode_project_hydration_plan_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopProjectHydrateInput>
decode_project_hydrate_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopProjectHydrateReadyJobInput>
decode_project_hydrate_ready_job_input(const zorvel::json::Json& value);

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopProjectRegisterResult& result);
[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopProjectRemoteRepairResult& result);

// Validates every field, writes the manifest through `upsert_project` and records one
// `project_registered` event. Refuses before reading anything unless `confirmed`.
[[nodiscard]] zorvel::Result<DesktopProjectRegisterResult>
register_desktop_project_for_root(CommandContext& context,
                                  const DesktopProjectRegisterInput& input);

// Replaces a registered project's remote, runs the manifest doctor again and records one
// `project_remote_repaired` event.
[[nodiscard]] zorvel::Result<DesktopProjectRemoteRepairResult>
repair_desktop_project_remote_for_root(CommandContext& context,
                                       const DesktopProjectRemoteRepairInput& input);

// The daemon views: an absent, elsewhere or unreachable daemon gives the record with
// `available` false; a bad filter, an unreadable endpoint file or a reply with true
// disclosure flags or secret-looking text is an error. Results are written JSON.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_project_health_for_root(const std::filesystem::path& root,
                                const DesktopProjectHealthInput& input);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
desktop_project_hydration_plan_for_root(const std::filesystem::path& root,
                                        const DesktopProjectHydrationPlanInput& input);

// The builders behind the views, from a decoded daemon reply.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson> desktop_project_health_result(
    const std::filesystem::path& root, const zorvel::json::Json& reply, bool auth_required);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson> desktop_project_hydration_plan_result(
    const std::filesystem::path& root, const zorvel::json::Json& reply, bool auth_required);

// Asks the daemon to clone one registered project; every failure is an error.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
hydrate_desktop_project_for_root(const std::filesystem::path& root,
                                 const DesktopProjectHydrateInput& input);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson> desktop_project_hydrate_result(
    const std::filesystem::path& root, const zorvel::json::Json& reply, bool auth_required);

// The daemon's background job that hydrates every ready project: queue, read, cancel.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
queue_project_hydrate_ready_job_for_root(const std::filesystem::path& root,
                                         const DesktopProjectHydrateReadyJobInput& input);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
get_project_hydrate_ready_job_for_root(const std::filesystem::path& root, std::uint64_t job_id);
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson> cancel_project_hydrate_ready_job_for_root(
    const std::filesystem::path& root, std::uint64_t job_id, bool confirmed);

// The 46-key job result from a daemon job row; refuses another kind or an unsafe row.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson> desktop_project_hydrate_ready_job_result(
    const std::filesystem::path& root, const zorvel::json::Json& row, bool auth_required);

} // namespace larkspan::desktop::projects
