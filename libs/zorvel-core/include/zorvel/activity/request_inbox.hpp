// Decision and fulfilment lookups for agent requests, and the redacted project-hydration
// request inbox built on them. Everything here only reads the event log.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/request/context.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/workspace/hydration.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::activity {

inline constexpr std::uint64_t k_max_request_inbox_limit = 500;

struct StateCloudVaultPullDecisionStatus {
    std::string status{};
    std::optional<std::string> reason{};
    std::int64_t request_event_id = 0;
    std::int64_t decision_event_id = 0;
    std::int64_t decided_at = 0;
    bool operator==(const StateCloudVaultPullDecisionStatus&) const = default;
};

struct StateCloudVaultPullFulfillmentStatus {
    std::optional<std::int64_t> pull_event_id{};
    std::int64_t request_event_id = 0;
    std::int64_t fulfilled_event_id = 0;
    std::int64_t fulfilled_at = 0;
    bool operator==(const StateCloudVaultPullFulfillmentStatus&) const = default;
};

struct StateProjectHydrationDecisionStatus {
    std::string status{};
    std::optional<std::string> reason{};
    std::int64_t request_event_id = 0;
    std::int64_t decision_event_id = 0;
    std::int64_t decided_at = 0;
    bool operator==(const StateProjectHydrationDecisionStatus&) const = default;
};

struct StateProjectHydrationFulfillmentStatus {
    std::optional<std::int64_t> hydrated_event_id{};
    std::int64_t request_event_id = 0;
    std::int64_t fulfilled_event_id = 0;
    std::int64_t fulfilled_at = 0;
    bool operator==(const StateProjectHydrationFulfillmentStatus&) const = default;
};

template <typename T>
using RequestLookup = std::map<std::int64_t, T>;

// Newest decision per request, whichever kind it has; reasons pass the metadata reader.
// The maps read every event of their kinds; the `_for_request` forms find one request's
// newest decision or fulfilment through the events index, however old it is.
[[nodiscard]] Result<RequestLookup<StateCloudVaultPullDecisionStatus>>
cloud_vault_pull_decisions_by_request(state::LocalState& state);
[[nodiscard]] Result<std::optional<StateCloudVaultPullDecisionStatus>>
cloud_vault_pull_decision_for_request(state::LocalState& state, std::int64_t request_event_id);
[[nodiscard]] Result<RequestLookup<StateCloudVaultPullFulfillmentStatus>>
cloud_vault_pull_fulfillments_by_request(state::LocalState& state);
[[nodiscard]] Result<std::optional<StateCloudVaultPullFulfillmentStatus>>
cloud_vault_pull_fulfillment_for_request(state::LocalState& state, std::int64_t request_event_id);

// Absent when the detail names no request by a fitting integer; the reason passes the
// metadata reader.
[[nodiscard]] std::optional<StateProjectHydrationDecisionStatus>
hydration_decision_status_from_event(const state::StateEvent& event, std::string_view status);
[[nodiscard]] std::optional<StateProjectHydrationFulfillmentStatus>
hydration_fulfillment_status_from_event(const state::StateEvent& event);

[[nodiscard]] Result<RequestLookup<StateProjectHydrationDecisionStatus>>
project_hydration_decisions_by_request(state::LocalState& state);
[[nodiscard]] Result<std::optional<StateProjectHydrationDecisionStatus>>
project_hydration_decision_for_request(state::LocalState& state, std::int64_t request_event_id);
[[nodiscard]] Result<RequestLookup<StateProjectHydrationFulfillmentStatus>>
project_hydration_fulfillments_by_request(state::LocalState& state);
[[nodiscard]] Result<std::optional<StateProjectHydrationFulfillmentStatus>>
project_hydration_fulfillment_for_request(state::LocalState& state, std::int64_t request_event_id);

struct StateProjectHydrationRequestEvent {
    std::int64_t id = 0;
    std::optional<std::string> project{};
    std::string status{};
    std::optional<std::string> surface{};
    std::optional<std::string> clone_mode{};
    std::optional<std::string> branch{};
    // Where an approval would fetch from: the bound remote as a person is shown it
    // (`workspace::shown_remote`, never a credential or a local path); absent when the
    // request bound none, which its reply says (`remote_recorded: false`).
    std::optional<std::string> remote{};
    std::optional<std::string> requested_by{};
    std::optional<std::string> session{};
    std::optional<std::string> reason{};
    std::optional<std::string> decision{};
    std::optional<std::int64_t> decision_event_id{};
    std::optional<std::string> decision_reason{};
    std::optional<std::int64_t> decided_at{};
    std::optional<std::int64_t> fulfilled_event_id{};
    std::optional<std::int64_t> hydrated_event_id{};
    std::optional<std::int64_t> fulfilled_at{};
    bool hydration_performed = false;
    std::int64_t created_at = 0;
    // The remote and branch the request recorded, as recorded; never in a reply (`remote` is
    // its shown form). Absent for a
    // request that recorded no remote (one filed before requests did), which binds nothing.
    std::optional<workspace::HydrationTarget> target{};
    bool operator==(const StateProjectHydrationRequestEvent&) const = default;
};

struct StateCloudVaultPullRequestEvent {
    std::int64_t id = 0;
    std::optional<std::string> project{};
    std::string status{};
    std::optional<std::string> key{};
    std::optional<std::string> surface{};
    std::optional<std::string> requested_by{};
    std::optional<std::string> session{};
    std::optional<std::string> reason{};
    std::optional<std::string> decision{};
    std::optional<std::int64_t> decision_event_id{};
    std::optional<std::string> decision_reason{};
    std::optional<std::int64_t> decided_at{};
    std::optional<std::int64_t> fulfilled_event_id{};
    std::optional<std::int64_t> pull_event_id{};
    std::optional<std::int64_t> fulfilled_at{};
    bool pull_performed = false;
    std::int64_t created_at = 0;
    bool operator==(const StateCloudVaultPullRequestEvent&) const = default;
};

// One page of a request inbox; the counts cover every request read for the call.
template <typename Request>
struct StateRequestReport {
    std::string root{};
    bool state_exists = false;
    std::optional<std::string> project{};
    std::optional<std::string> status{};
    std::optional<std::int64_t> before_id{};
    std::optional<std::int64_t> after_id{};
    std::uint64_t limit = 0;
    bool latest_first = true;
    bool has_more = false;
    std::optional<std::int64_t> last_request_id{};
    std::optional<std::int64_t> next_before_id{};
    std::uint64_t total_request_count = 0;
    std::uint64_t request_count = 0;
    std::uint64_t pending_count = 0;
    std::uint64_t approved_count = 0;
    std::uint64_t denied_count = 0;
    std::uint64_t fulfilled_count = 0;
    std::vector<Request> requests{};
};

using StateProjectHydrationRequestReport = StateRequestReport<StateProjectHydrationRequestEvent>;
using StateCloudVaultPullRequestReport = StateRequestReport<StateCloudVaultPullRequestEvent>;

// Fulfilled beats any decision; a decision beats pending. The detail's own
// `hydration_performed` flag never changes the status. The project shows only when it is a
// safe relative path, and each text only when it passes the metadata reader.
[[nodiscard]] StateProjectHydrationRequestEvent redacted_project_hydration_request_event(
    const state::StateEvent& event,
    const std::optional<StateProjectHydrationFulfillmentStatus>& fulfillment,
    const std::optional<StateProjectHydrationDecisionStatus>& decision);

// `InvalidCommand` on a blank, unsafe or secret-looking filter; the trimmed text otherwise.
[[nodiscard]] Result<std::string>
normalize_project_hydration_request_project_filter(std::string_view project);
// Trimmed and lower-cased; one of pending, approved, denied, fulfilled.
[[nodiscard]] Result<std::string>
normalize_project_hydration_request_status_filter(std::string_view status);
// `name` is the argument's name, quoted in the message of a negative value.
[[nodiscard]] Result<std::optional<std::int64_t>>
normalize_project_hydration_request_cursor(std::optional<std::int64_t> value,
                                           std::string_view name);

// Absent without a database, without such an event, or for an event of another kind.
[[nodiscard]] Result<std::optional<StateProjectHydrationRequestEvent>>
project_hydration_request_event(request::Context& context, std::int64_t request_event_id);

// The same view on an open handle, so a caller can read it inside its own transaction.
[[nodiscard]] Result<std::optional<StateProjectHydrationRequestEvent>>
project_hydration_request_event(state::LocalState& state, std::int64_t request_event_id);

// One page of the inbox, newest first unless `after_id` is given; limit clamped to 1..500.
[[nodiscard]] Result<StateProjectHydrationRequestReport>
project_hydration_request_events(const std::filesystem::path& root,
                                 const std::optional<std::string>& project,
                                 const std::optional<std::string>& status,
                                 std::optional<std::int64_t> before_id,
                                 std::optional<std::int64_t> after_id,
                                 std::uint64_t limit);
// The same through the request's read handle.
[[nodiscard]] Result<StateProjectHydrationRequestReport>
project_hydration_request_events(request::Context& context,
                                 const std::optional<std::string>& project,
                                 const std::optional<std::string>& status,
                                 std::optional<std::int64_t> before_id,
                                 std::optional<std::int64_t> after_id,
                                 std::uint64_t limit);

// Fulfilled when a fulfilment exists or the detail says the pull was performed; then the
// newest decision; else pending. The project shows only when it is a safe relative path.
[[nodiscard]] StateCloudVaultPullRequestEvent redacted_cloud_vault_pull_request_event(
    const state::StateEvent& event,
    const std::optional<StateCloudVaultPullDecisionStatus>& decision,
    const std::optional<StateCloudVaultPullFulfillmentStatus>& fulfillment);

[[nodiscard]] Result<std::string>
normalize_cloud_vault_pull_request_status_filter(std::string_view status);
[[nodiscard]] Result<std::optional<std::int64_t>>
normalize_cloud_vault_pull_request_cursor(std::string_view name, std::optional<std::int64_t> value);

[[nodiscard]] Result<std::optional<StateCloudVaultPullRequestEvent>>
cloud_vault_pull_request_event(request::Context& context, std::int64_t request_event_id);

// The same view on an open handle, so a caller can read it inside its own transaction.
[[nodiscard]] Result<std::optional<StateCloudVaultPullRequestEvent>>
cloud_vault_pull_request_event(state::LocalState& state, std::int64_t request_event_id);

// As the hydration inbox, over `cloud_vault_pull_requested` events.
[[nodiscard]] Result<StateCloudVaultPullRequestReport>
cloud_vault_pull_request_events(const std::filesystem::path& root,
                                const std::optional<std::string>& project,
                                const std::optional<std::string>& status,
                                std::optional<std::int64_t> before_id,
                                std::optional<std::int64_t> after_id,
                                std::uint64_t limit);
// The same through the request's read handle.
[[nodiscard]] Result<StateCloudVaultPullRequestReport>
cloud_vault_pull_request_events(request::Context& context,
                                const std::optional<std::string>& project,
                                const std::optional<std::string>& status,
                                std::optional<std::int64_t> before_id,
                                std::optional<std::int64_t> after_id,
                                std::uint64_t limit);

[[nodiscard]] json::OrderedJson to_json(const StateCloudVaultPullRequestEvent& request);
[[nodiscard]] json::OrderedJson to_json(const StateCloudVaultPullRequestReport& report);
[[nodiscard]] json::OrderedJson to_json(const StateProjectHydrationRequestEvent& request);
[[nodiscard]] json::OrderedJson to_json(const StateProjectHydrationRequestReport& report);

} // namespace zorvel::activity
