// The answers to agent requests in the event log: a decision or a fulfilment names the
// request it answers by `request_event_id`. A row names whatever its writer chose, and a
// state file can come with the folder, so a name alone proves nothing: an answer counts
// only for a request of the kind it answers that was recorded before it, and only when this
// machine's key vouches for the row, its request and the full-mode session that wrote it. Every
// reader of answers goes through `visit_answers`; the doctor lists the rows it leaves out.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/events.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::state {

class LocalState;

// An answer's event kind and the kind of request it answers.
struct AnswerKind {
    std::string_view kind;
    std::string_view request_kind;
};

inline constexpr std::array<AnswerKind, 6> k_answer_kinds{{
    {"cloud_vault_pull_approved", "cloud_vault_pull_requested"},
    {"cloud_vault_pull_denied", "cloud_vault_pull_requested"},
    {"cloud_vault_pull_fulfilled", "cloud_vault_pull_requested"},
    {"project_hydration_approved", "project_hydration_requested"},
    {"project_hydration_denied", "project_hydration_requested"},
    {"project_hydration_fulfilled", "project_hydration_requested"},
}};

// The answer kind of `kind`; absent for every other event.
[[nodiscard]] std::optional<AnswerKind> answer_kind(std::string_view kind);

// What the log says an answer row links to: the request id when the detail holds an
// integer there, and that event's kind when such an event exists.
struct AnswerLink {
    std::int64_t answer_event_id = 0;
    std::optional<std::int64_t> request_event_id{};
    std::optional<std::string> request_kind{};
};

// The one rule: why the answer does not count for the request it names (it names none, no
// request of its kind, or one recorded after it), or nothing when it counts.
[[nodiscard]] std::optional<std::string_view> answer_fault(const AnswerKind& kind,
                                                           const AnswerLink& link);

// The same rule for one event read elsewhere (a history of rows), with this machine's vouch
// of the row (`vouch.hpp`): why it does not count when it is an answer that does not,
// nothing for a counting answer or any other event.
[[nodiscard]] Result<std::optional<std::string>> answer_fault(LocalState& state,
                                                              const StateEvent& event);

// Calls `visit(event, request_event_id)` with each answer of `kind` that counts, newest
// first, until it returns true; with `request`, only the answers to that request (through
// the events index). An event kind that is not an answer's visits nothing.
[[nodiscard]] Result<void>
visit_answers(LocalState& state,
              std::string_view kind,
              std::optional<std::int64_t> request,
              const std::function<bool(const StateEvent&, std::int64_t)>& visit);

// An answer row that counts for nothing, for the doctor.
struct IgnoredAnswer {
    std::int64_t event_id = 0;
    std::string kind{};
    std::string reason{};
    bool operator==(const IgnoredAnswer&) const = default;
};

// Every ignored answer row, oldest first (the count is exact; the list stops at `limit`).
struct IgnoredAnswers {
    std::uint64_t count = 0;
    std::vector<IgnoredAnswer> rows{};
};

[[nodiscard]] Result<IgnoredAnswers> ignored_answers(LocalState& state, std::size_t limit);

} // namespace zorvel::state
