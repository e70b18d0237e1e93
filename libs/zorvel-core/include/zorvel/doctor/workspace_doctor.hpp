// The one-call health check of a workspace: the manifest, rule, project index, readiness
// and device doctors in a fixed order, their reports whole, per-area counts, a verdict
// and one de-duplicated list of next actions. Reads only.
#pragma once

#include <zorvel/device/doctor.hpp>
#include <zorvel/error.hpp>
#include <zorvel/readiness/overview.hpp>
#include <zorvel/request/context.hpp>
#include <zorvel/rules/doctor_report.hpp>
#include <zorvel/state/index_doctor.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/workspace/status.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::doctor {

struct WorkspaceDoctorReport {
    std::string root{};
    bool fetch = false;
    bool ok = false;
    // Set when the request's time ran out before every check was made whole (written as
    // `incomplete` and `incomplete_reason` only then); `ok` is then false.
    std::optional<std::string> incomplete_reason{};
    bool state_exists = false;
    std::uint64_t issue_count = 0;
    std::uint64_t manifest_issue_count = 0;
    std::uint64_t rules_issue_count = 0;
    std::uint64_t rules_observation_count = 0;
    std::uint64_t state_issue_count = 0;
    std::uint64_t readiness_attention_count = 0;
    std::uint64_t device_issue_count = 0;
    std::uint64_t cloud_policy_issue_count = 0;
    std::vector<std::string> next_actions{};
    workspace::WorkspaceManifestDoctorReport manifest{};
    rules::RuleDoctorReport rules{};
    state::StateIndexDoctorReport state{};
    readiness::WorkspaceReadinessOverview readiness{};
    device::DeviceDoctorReport device{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Appends `text` unless the list already holds an equal entry.
void push_unique(std::vector<std::string>& list, std::string text);

// The first failure of a sub-check, unchanged; findings are never failures.
[[nodiscard]] Result<WorkspaceDoctorReport> workspace_doctor(const std::filesystem::path& root,
                                                             bool fetch);

// The same inside a request: every part reads through its one handle.
[[nodiscard]] Result<WorkspaceDoctorReport> workspace_doctor(request::Context& context,
                                                             bool fetch);

[[nodiscard]] json::OrderedJson to_json(const WorkspaceDoctorReport& report);

} // namespace zorvel::doctor
