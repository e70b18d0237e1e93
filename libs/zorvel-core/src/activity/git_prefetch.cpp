/*
 * Reports how git prefetching has been going, from two sources in the local state: single metadata
 * values about the last and next run, and a bounded window of completion and failure events. The
 * status function opens the state for reading, picks the newest event of each outcome, then adds
 * the run metadata. Numbers are stored as text, so they pass through a strict decimal parser that
 * treats malformed text as absent. The result is serialized through the field tables.
 */
#include "detail_rules.hpp"

#include <zorvel/activity/git_prefetch.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <charconv>
#include <limits>
#include <type_traits>

namespace zorvel::activity {
namespace {

// One optional sign, then digits only: `+` for both types, `-` only for signed ones.
template <typename Number>
std::optional<Number> parse_decimal(std::string_view text) {
    // Remembered before the sign is stripped, because the range check and the final conversion
    // depend on it.
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // For an unsigned type the minus stays in the text, so "-5" fails the digit check below.
    if (negative && std::is_signed_v<Number>)
        text.remove_prefix(1);
    // Refuses empty text, a lone sign, leading spaces and a second sign: "+-5" still starts with
    // "-" at this point.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, magnitude);
    // Comparing with the end refuses trailing text such as "12x"; the error code covers digits
    // that do not fit in 64 bits.
    if (error != std::errc{} || last != end)
        return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<Number>::max());
    if (negative) {
        // A negative value may reach one further than a positive one: for int64,
        // 9223372036854775808 is accepted here and refused below. Only signed types get this far
        // with negative set, so max + 1 does not wrap.
        if (magnitude > max + 1)
            return std::nullopt;
        // Subtracting in unsigned arithmetic avoids signed overflow at the minimum: 5 becomes 2^64
        // - 5, which converts to -5.
        return static_cast<Number>(0 - magnitude);
    }
    if (magnitude > max)
        return std::nullopt;
    return static_cast<Number>(magnitude);
}

// A failed read is passed on as an error, while a missing key and unparsable text both come back
// as an empty optional, so callers cannot tell those two apart.
template <typename Number>
Result<std::optional<Number>> metadata_number(state::LocalState& state, std::string_view key) {
    auto value = state.get_metadata(key);
    if (!value)
        return fail(std::move(value).error());
    std::optional<Number> out;
    if (value->has_value())
        out = parse_decimal<Number>(std::string_view(value->value()));
    return out;
}

constexpr auto k_git_prefetch_event_fields =
    std::tuple{fields::field("id", &StateGitPrefetchEventStatus::id),
               fields::field("kind", &StateGitPrefetchEventStatus::kind),
               fields::field("subject", &StateGitPrefetchEventStatus::subject),
               fields::field("created_at", &StateGitPrefetchEventStatus::created_at)};

// The recorded run times and outcome, never the error text itself.
constexpr auto k_git_prefetch_run_metadata_fields =
    std::tuple{fields::field("last_started_at", &StateGitPrefetchRunMetadata::last_started_at),
               fields::field("last_finished_at", &StateGitPrefetchRunMetadata::last_finished_at),
               fields::field("next_run_at", &StateGitPrefetchRunMetadata::next_run_at),
               fields::field("last_trigger", &StateGitPrefetchRunMetadata::last_trigger),
               fields::field("last_limit", &StateGitPrefetchRunMetadata::last_limit),
               fields::field("last_status", &StateGitPrefetchRunMetadata::last_status),
               fields::constant("raw_error_returned", false)};

constexpr auto k_git_prefetch_status_fields = std::tuple{
    fields::field("root", &StateGitPrefetchStatus::root),
    fields::field("state_exists", &StateGitPrefetchStatus::state_exists),
    fields::nested(
        "run_metadata", &StateGitPrefetchStatus::run_metadata, k_git_prefetch_run_metadata_fields),
    fields::field("recent_event_count", &StateGitPrefetchStatus::recent_event_count),
    fields::nested(
        "last_success", &StateGitPrefetchStatus::last_success, k_git_prefetch_event_fields),
    fields::nested(
        "last_failure", &StateGitPrefetchStatus::last_failure, k_git_prefetch_event_fields),
    fields::constant("raw_event_json_returned", false),
    fields::nothing_returned()};

} // namespace

Result<std::optional<std::int64_t>> metadata_i64(state::LocalState& state, std::string_view key) {
    return metadata_number<std::int64_t>(state, key);
}

// Parsed as unsigned, so a stored "-1" reads as absent.
Result<std::optional<std::uint64_t>> metadata_usize(state::LocalState& state,
                                                    std::string_view key) {
    return metadata_number<std::uint64_t>(state, key);
}

// Absent keys leave their fields empty, but the first read that fails ends the whole call. The
// trigger and status are passed on as stored text, without a check of their values.
Result<StateGitPrefetchRunMetadata> git_prefetch_run_metadata(state::LocalState& state) {
    StateGitPrefetchRunMetadata out;
    ZORVEL_TRY_ASSIGN(out.last_started_at, metadata_i64(state, "git_prefetch.last_started_at"));
    ZORVEL_TRY_ASSIGN(out.last_finished_at, metadata_i64(state, "git_prefetch.last_finished_at"));
    ZORVEL_TRY_ASSIGN(out.next_run_at, metadata_i64(state, "git_prefetch.next_run_at"));
    ZORVEL_TRY_ASSIGN(out.last_trigger, state.get_metadata("git_prefetch.last_trigger"));
    ZORVEL_TRY_ASSIGN(out.last_limit, metadata_usize(state, "git_prefetch.last_limit"));
    ZORVEL_TRY_ASSIGN(out.last_status, state.get_metadata("git_prefetch.last_status"));
    return out;
}

StateGitPrefetchEventStatus git_prefetch_event_status(const state::StateEvent& event) {
    return {.id = event.id,
            .kind = event.kind,
            .subject = event.subject,
            .created_at = event.created_at};
}

Result<StateGitPrefetchStatus> git_prefetch_activity_status(request::Context& context) {
    StateGitPrefetchStatus out;
    const auto& root = context.root();
    // A root that cannot be made canonical is shown as given, so that failure alone does not stop
    // the report. The lossy conversion keeps odd path bytes out of the JSON text.
    auto canonical = paths::canonical_root(root);
    out.root = text::lossy_utf8((canonical ? *canonical : root).string());
    ZORVEL_TRY_ASSIGN(auto* opened, context.state_for_read());
    // Without a state there is nothing to read, so only the root has been filled in.
    if (!opened)
        return out;
    out.state_exists = true;
    // Both kinds share one window. If failures fill it, an older success falls outside and
    // last_success stays empty even though one was recorded.
    ZORVEL_TRY_ASSIGN(
        auto events,
        opened->recent_events_matching({"git_prefetch_completed", "git_prefetch_failed"},
                                       k_git_prefetch_event_window));
    out.recent_event_count = events.size();
    for (const auto& event : events) {
        // The first match of each kind wins, which relies on the events arriving newest first:
        // failed 9, completed 8, failed 7 gives last_failure 9 and last_success 8.
        if (event.kind == "git_prefetch_completed" && !out.last_success)
            out.last_success = git_prefetch_event_status(event);
        if (event.kind == "git_prefetch_failed" && !out.last_failure)
            out.last_failure = git_prefetch_event_status(event);
    }
    ZORVEL_TRY_ASSIGN(out.run_metadata, git_prefetch_run_metadata(*opened));
    return out;
}

json::OrderedJson to_json(const StateGitPrefetchStatus& status) {
    return fields::write(status, k_git_prefetch_status_fields);
}

} // namespace zorvel::activity
