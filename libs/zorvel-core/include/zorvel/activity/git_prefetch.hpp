// What the daemon's background git prefetch last did: its run metadata and the newest
// success and failure events, never their details.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/request/context.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::activity {

// Gives a two-part status: the run metadata, read from a `LocalState`, and at most one success and
// one failure event, each cut down to id, kind, subject and time. The request context is the entry
// point for the whole status, which then converts to JSON.
inline constexpr std::uint64_t k_git_prefetch_event_window = 50;

// Each field is absent on its own, so a missing value stays distinct from a stored 0 or empty
// text.
struct StateGitPrefetchRunMetadata {
    std::optional<std::int64_t> last_started_at{};
    std::optional<std::int64_t> last_finished_at{};
    std::optional<std::int64_t> next_run_at{};
    std::optional<std::string> last_trigger{};
    std::optional<std::uint64_t> last_limit{};
    std::optional<std::string> last_status{};
    bool operator==(const StateGitPrefetchRunMetadata&) const = default;
};

struct StateGitPrefetchEventStatus {
    std::int64_t id = 0;
    std::string kind{};
    std::optional<std::string> subject{};
    std::int64_t created_at = 0;
    bool operator==(const StateGitPrefetchEventStatus&) const = default;
};

// The defaults describe a workspace without state: `state_exists` false, a zero count and no
// events.
struct StateGitPrefetchStatus {
    std::string root{};
    bool state_exists = false;
    StateGitPrefetchRunMetadata run_metadata{};
    std::uint64_t recent_event_count = 0;
    std::optional<StateGitPrefetchEventStatus> last_success{};
    std::optional<StateGitPrefetchEventStatus> last_failure{};
};

// A whole-text decimal of the type's range, else absent; no blanks are trimmed.
[[nodiscard]] Result<std::optional<std::int64_t>> metadata_i64(state::LocalState& state,
                                                               std::string_view key);
// A stored "-1" is absent here but reads as -1 through `metadata_i64`; a failed `Result` is
// separate from an absent value.
[[nodiscard]] Result<std::optional<std::uint64_t>> metadata_usize(state::LocalState& state,
                                                                  std::string_view key);

// Takes a reference, so the caller must already hold an open state.
[[nodiscard]] Result<StateGitPrefetchRunMetadata>
git_prefetch_run_metadata(state::LocalState& state);

// The result owns its strings, so it can outlive `event`.
[[nodiscard]] StateGitPrefetchEventStatus git_prefetch_event_status(const state::StateEvent& event);

[[nodiscard]] Result<StateGitPrefetchStatus>
git_prefetch_activity_status(request::Context& context);

[[nodiscard]] json::OrderedJson to_json(const StateGitPrefetchStatus& status);

} // namespace zorvel::activity
