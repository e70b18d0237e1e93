// The life cycle of a project hydration request filed by an agent: the checked request,
// its approval or denial, and its fulfilment by cloning. Each step is an event.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/git/clone.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::workspace {

struct ProjectHydrationRequestReport {
    std::string path{};
    std::optional<std::string> branch{};
    // Recorded with the request so its approval binds it; never in a reply.
    std::string remote{};
    CloneMode clone_mode = CloneMode::blobless;
    std::optional<std::string> requested_by{};
    std::optional<std::string> session{};
    std::optional<std::string> reason{};
    std::optional<std::int64_t> event_id{};
    bool hydration_performed = false;
    bool operator==(const ProjectHydrationRequestReport&) const = default;
};

enum class ProjectHydrationDecision { approved, denied };

[[nodiscard]] std::string_view decision_name(ProjectHydrationDecision decision);

struct ProjectHydrationDecisionReport {
    std::int64_t request_event_id = 0;
    std::int64_t decision_event_id = 0;
    std::string path{};
    ProjectHydrationDecision decision = ProjectHydrationDecision::approved;
    std::optional<std::string> reason{};
    std::string previous_status{};
    std::string status{};
    bool operator==(const ProjectHydrationDecisionReport&) const = default;
};

struct ProjectHydrationFulfillmentReport {
    std::int64_t request_event_id = 0;
    std::int64_t hydrated_event_id = 0;
    std::int64_t fulfilled_event_id = 0;
    std::string path{};
    std::optional<std::string> branch{};
    CloneMode clone_mode = CloneMode::blobless;
    bool already_present = false;
    bool operator==(const ProjectHydrationFulfillmentReport&) const = default;
};

[[nodiscard]] json::OrderedJson to_json(const ProjectHydrationRequestReport& report);
[[nodiscard]] json::OrderedJson to_json(const ProjectHydrationDecisionReport& report);
[[nodiscard]] json::OrderedJson to_json(const ProjectHydrationFulfillmentReport& report);

// True when the trimmed text looks like secret material or a reference to it.
[[nodiscard]] bool looks_like_project_hydration_request_secret(std::string_view text);

// Trimmed; `InvalidCommand` naming `field` when blank, over 256 bytes, holding a control
// character or secret-looking. Absent stays absent.
[[nodiscard]] Result<std::optional<std::string>>
normalize_project_hydration_request_metadata(std::string_view field,
                                             const std::optional<std::string>& value);

// Checks the path, the manifest entry (registered, with a remote) and the metadata;
// clones and records nothing.
[[nodiscard]] Result<ProjectHydrationRequestReport>
project_hydration_request_report(const std::filesystem::path& root,
                                 std::string_view path,
                                 const std::optional<std::string>& requested_by,
                                 const std::optional<std::string>& session,
                                 const std::optional<std::string>& reason);

[[nodiscard]] json::Json
project_hydration_request_audit_detail(std::string_view surface,
                                       const ProjectHydrationRequestReport& report);
[[nodiscard]] json::Json
project_hydration_decision_audit_detail(std::string_view surface,
                                        std::int64_t request_event_id,
                                        ProjectHydrationDecision decision,
                                        const std::optional<std::string>& reason,
                                        std::string_view previous_status);
[[nodiscard]] json::Json project_hydration_fulfilled_audit_detail(std::string_view surface,
                                                                  std::int64_t request_event_id,
                                                                  std::int64_t hydrated_event_id,
                                                                  const git::HydrateReport& clone);

} // namespace zorvel::workspace
