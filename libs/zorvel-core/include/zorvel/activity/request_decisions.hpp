// The decisions on the requests of the inbox: a project hydration request approved, denied
// or fulfilled, a vault pull request approved or denied.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/request/context.hpp>
#include <zorvel/vault/pull_requests.hpp>
#include <zorvel/workspace/hydration_requests.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::activity {

// Records an approval or denial of a request that is not yet fulfilled, in the context's
// voice (only the person's counts). The check and the event share one IMMEDIATE transaction.
[[nodiscard]] Result<workspace::ProjectHydrationDecisionReport>
decide_project_hydration_request(request::Context& context,
                                 std::int64_t request_event_id,
                                 workspace::ProjectHydrationDecision decision,
                                 const std::optional<std::string>& reason,
                                 std::string_view surface);

// Clones the project of a request that is not fulfilled and not denied, then records
// `project_hydrated` and `project_hydration_fulfilled`. Only what the request recorded is
// cloned: a manifest entry whose remote or branch changed since, or a request that recorded
// no remote, is refused (`check_hydration_target`) and nothing is cloned.
[[nodiscard]] Result<workspace::ProjectHydrationFulfillmentReport>
fulfill_project_hydration_request(request::Context& context,
                                  std::int64_t request_event_id,
                                  std::string_view surface);

// The same refusals for a fulfilment another program performs (the desktop asks the
// daemon): ok only when request `request_event_id` may be fulfilled and the manifest entry
// still names the remote and branch it recorded.
[[nodiscard]] Result<void> check_hydration_request_target(request::Context& context,
                                                          std::int64_t request_event_id);

// Records an approval or denial of a request that is not fulfilled. The request is looked
// up by id (through the events index) and the event appended in one IMMEDIATE transaction;
// a missing database or request is refused before anything is created.
[[nodiscard]] Result<vault::CloudVaultPullDecisionReport>
decide_cloud_vault_pull_request(request::Context& context,
                                std::int64_t request_event_id,
                                vault::CloudVaultPullDecision decision,
                                const std::optional<std::string>& reason,
                                std::string_view surface);

} // namespace zorvel::activity
