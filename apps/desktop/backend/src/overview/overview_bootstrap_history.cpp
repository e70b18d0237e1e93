/*
 * Turns recent setup events from local state into a JSON summary holding screened rows, tallies
 * and disclosure flags. Each event passes a gate first: its subject and selected detail strings go
 * through the sensitive-text check, and its own disclosure flags are read. An event that trips the
 * gate adds no row and no count, only a flag on the history. The rest are copied field by field
 * through typed readers that turn a missing or wrongly typed value into an empty one. Two field
 * tables then decide what is written out, so the gate must run before a row is built.
 */
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>

#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop {

namespace fields = zorvel::fields;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

// Matches by substring on an ASCII-lowercased copy, so case and position don't matter: "Set
// API_KEY=abc" becomes "set api_key=abc" and hits "api_key". A harmless word that contains a
// marker, such as "tokenizer", counts as sensitive too, which costs the caller the whole event.
bool setup_bootstrap_command_looks_sensitive(std::string_view text) {
    std::string lower(text);
    // Only A to Z are shifted, by hand, so the result doesn't depend on the locale and bytes
    // outside ASCII pass through unchanged.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    for (const char* marker : {"secret",
                               "token",
                               "password",
                               "credential",
                               "private key",
                               "api_key",
                               "apikey",
                               "access_key",
                               "key="})
        if (lower.find(marker) != std::string::npos)
            return true;
    // Text with none of the markers still goes to the shared check, whose answer is final.
    return desktop_text_contains_secret_value(lower);
}

namespace {

// Gives null both for a detail that isn't an object and for a missing key, so the readers below
// need one test. The pointer refers into the detail itself and must not outlive it.
const Json* bootstrap_member(const Json& detail, const char* key) {
    if (!detail.is_object())
        return nullptr;
    const auto it = detail.find(key);
    return it == detail.end() ? nullptr : &*it;
}

// Only a JSON boolean true counts; a missing key, the string "true" or the number 1 all read as
// false.
bool true_flag(const Json& detail, const char* key) {
    const Json* v = bootstrap_member(detail, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Text that is blank after trimming becomes empty, just like a missing key, so "  " in step_key
// still lets the event's subject stand in later.
std::optional<std::string> trimmed_text(const Json& detail, const char* key) {
    const Json* v = bootstrap_member(detail, key);
    if (v == nullptr || !v->is_string())
        return std::nullopt;
    std::string text(zorvel::text::trim(v->get_ref<const std::string&>()));
    if (text.empty())
        return std::nullopt;
    return text;
}

// Keeps "not stated" apart from a stated false, which true_flag merges.
std::optional<bool> bootstrap_flag_of(const Json& detail, const char* key) {
    const Json* v = bootstrap_member(detail, key);
    if (v == nullptr || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

// Accepts whole numbers from zero up: 3 gives 3, while -1, 2.5 and "3" give nothing.
std::optional<std::uint64_t> count_of(const Json& detail, const char* key) {
    const Json* v = bootstrap_member(detail, key);
    if (v == nullptr || !v->is_number_integer())
        return std::nullopt;
    // Unsigned values are read as such first; one above INT64_MAX wouldn't survive the signed read
    // below.
    if (v->is_number_unsigned())
        return v->get<std::uint64_t>();
    const auto n = v->get<std::int64_t>();
    if (n < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

// Keeps negative values, as an exit code may be -1. An unsigned value above INT64_MAX is refused,
// since converting it would change the number.
std::optional<std::int64_t> signed_of(const Json& detail, const char* key) {
    const Json* v = bootstrap_member(detail, key);
    if (v == nullptr || !v->is_number_integer()
        || (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX))
        return std::nullopt;
    return v->get<std::int64_t>();
}

// One event as the dashboard shows it: the detail's own words screened, never its text.
struct BootstrapRow {
    std::int64_t id = 0;
    std::string kind{};
    std::optional<std::string> surface{};
    // Holds the event's subject when the detail gives no usable step_key.
    std::optional<std::string> step_key{};
    std::optional<std::string> tool{};
    std::optional<std::string> option_code{};
    std::optional<std::string> platform{};
    std::optional<std::string> status{};
    std::optional<bool> completed{};
    std::optional<std::int64_t> exit_code{};
    // Not optional, unlike the other flags here: an event that says nothing about a timeout is
    // shown as false.
    bool timed_out = false;
    std::optional<std::uint64_t> duration_ms{};
    std::optional<bool> marked_completed{};
    std::optional<std::uint64_t> command_index{};
    std::optional<std::uint64_t> checked_count{};
    std::optional<std::uint64_t> mismatch_count{};
    std::optional<std::uint64_t> match_count{};
    std::optional<std::uint64_t> unavailable_count{};
    std::optional<std::uint64_t> unsupported_count{};
    std::optional<std::uint64_t> failed_check_count{};
    std::int64_t created_at = 0;
};

// A shown row discloses nothing: every event that would is left out.
constexpr auto k_no_disclosure = std::tuple{fields::constant("command_text_returned", false),
                                            fields::constant("stdout_returned", false),
                                            fields::constant("stderr_returned", false),
                                            fields::nothing_returned()};

// Pairs each output name with its member; a member added to the row stays out of the JSON until it
// is listed here. The closing constants are fixed at false, which is true only while the summary
// drops disclosing events before building rows.
constexpr auto k_bootstrap_row_fields =
    std::tuple{fields::field("id", &BootstrapRow::id),
               fields::field("kind", &BootstrapRow::kind),
               fields::field("surface", &BootstrapRow::surface),
               fields::field("step_key", &BootstrapRow::step_key),
               fields::field("tool", &BootstrapRow::tool),
               fields::field("option_code", &BootstrapRow::option_code),
               fields::field("platform", &BootstrapRow::platform),
               fields::field("status", &BootstrapRow::status),
               fields::field("completed", &BootstrapRow::completed),
               fields::field("exit_code", &BootstrapRow::exit_code),
               fields::field("timed_out", &BootstrapRow::timed_out),
               fields::field("duration_ms", &BootstrapRow::duration_ms),
               fields::field("marked_completed", &BootstrapRow::marked_completed),
               fields::field("command_index", &BootstrapRow::command_index),
               fields::field("checked_count", &BootstrapRow::checked_count),
               fields::field("mismatch_count", &BootstrapRow::mismatch_count),
               fields::field("match_count", &BootstrapRow::match_count),
               fields::field("unavailable_count", &BootstrapRow::unavailable_count),
               fields::field("unsupported_count", &BootstrapRow::unsupported_count),
               fields::field("failed_check_count", &BootstrapRow::failed_check_count),
               fields::field("created_at", &BootstrapRow::created_at),
               k_no_disclosure};

// The counts and events describe the kept rows, while the disclosure flags describe what was left
// out. A history can therefore have no events and still have a flag set.
struct BootstrapHistory {
    bool state_exists = false;
    std::uint64_t event_count = 0;
    // The tallies from here to verification_count overlap, so they needn't add up to event_count:
    // one executed command that completed raises two of them.
    std::uint64_t executed_count = 0;
    std::uint64_t completed_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t verification_count = 0;
    std::optional<std::int64_t> latest_event_at{};
    std::vector<BootstrapRow> events{};
    // Nothing below sets this: the detail is parsed and picked apart, and its raw text is never
    // copied into the history.
    bool detail_json_returned = false;
    // Whether a left-out event carried any of these.
    bool command_text_returned = false;
    bool stdout_returned = false;
    bool stderr_returned = false;
    bool file_contents_returned = false;
    // Also set when the screening finds sensitive text, even if the event itself claims no
    // secrets.
    bool secret_values_returned = false;
};

// Rows are written through their own table, so a change to the shape of an event belongs there and
// a change to the totals belongs here.
constexpr auto k_bootstrap_history_fields =
    std::tuple{fields::field("state_exists", &BootstrapHistory::state_exists),
               fields::field("event_count", &BootstrapHistory::event_count),
               fields::field("executed_count", &BootstrapHistory::executed_count),
               fields::field("completed_count", &BootstrapHistory::completed_count),
               fields::field("failed_count", &BootstrapHistory::failed_count),
               fields::field("verification_count", &BootstrapHistory::verification_count),
               fields::field("latest_event_at", &BootstrapHistory::latest_event_at),
               fields::nested("events", &BootstrapHistory::events, k_bootstrap_row_fields),
               fields::field("detail_json_returned", &BootstrapHistory::detail_json_returned),
               fields::field("command_text_returned", &BootstrapHistory::command_text_returned),
               fields::field("stdout_returned", &BootstrapHistory::stdout_returned),
               fields::field("stderr_returned", &BootstrapHistory::stderr_returned),
               fields::disclosure_flags<BootstrapHistory>()};

} // namespace

// A null state is valid input and gives an empty history with state_exists false and zero counts,
// which a reader can tell apart from a state that simply has no matching events.
zorvel::Result<OrderedJson> setup_bootstrap_history_summary(zorvel::state::LocalState* state) {
    std::vector<zorvel::state::StateEvent> events;
    if (state) {
        ZORVEL_TRY_ASSIGN(events,
                          state->recent_events_matching({"setup_bootstrap_command_executed",
                                                         "setup_bootstrap_step_completed",
                                                         "setup_version_verified"},
                                                        20));
    }
    BootstrapHistory h;
    h.state_exists = state != nullptr;
    for (const auto& event : events) {
        // The subject is screened first because it may be shown as the step_key. A hit drops the
        // event before its detail is parsed, so the other flags in that detail aren't gathered.
        if (event.subject && setup_bootstrap_command_looks_sensitive(*event.subject)) {
            h.secret_values_returned = true;
            continue;
        }
        // An event whose detail doesn't parse is skipped silently: no row, no count and no flag.
        auto parsed = zorvel::json::parse(event.detail_json);
        if (!parsed)
            continue;
        const Json& d = *parsed;
        bool sensitive_text = false;
        // Strings are screened as stored, before trimming. "project" never reaches a row, yet
        // sensitive text in it still drops the event.
        for (const char* key :
             {"surface", "step_key", "tool", "option_code", "platform", "project", "status"})
            if (const Json* v = bootstrap_member(d, key);
                v != nullptr && v->is_string()
                && setup_bootstrap_command_looks_sensitive(v->get_ref<const std::string&>()))
                sensitive_text = true;
        const bool c = true_flag(d, "command_text_returned");
        // Details may report command output under either name; both feed the one stdout flag.
        const bool o = true_flag(d, "stdout_returned") || true_flag(d, "command_output_returned");
        const bool e = true_flag(d, "stderr_returned");
        const bool f = true_flag(d, "file_contents_returned");
        const bool s = true_flag(d, "secret_values_returned") || sensitive_text;
        // The flags are merged before the skip, or a dropped event would leave no trace. With two
        // events, one of them marked stdout_returned, the result is event_count 1 and
        // stdout_returned true.
        h.command_text_returned |= c;
        h.stdout_returned |= o;
        h.stderr_returned |= e;
        h.file_contents_returned |= f;
        h.secret_values_returned |= s;
        if (c || o || e || f || s)
            continue;

        // Designated initializers must follow the order in which BootstrapRow declares its
        // members, so reordering one means reordering the other.
        BootstrapRow row{.id = event.id,
                         .kind = event.kind,
                         .surface = trimmed_text(d, "surface"),
                         .step_key = trimmed_text(d, "step_key"),
                         .tool = trimmed_text(d, "tool"),
                         .option_code = trimmed_text(d, "option_code"),
                         .platform = trimmed_text(d, "platform"),
                         .status = trimmed_text(d, "status"),
                         .completed = bootstrap_flag_of(d, "completed"),
                         .exit_code = signed_of(d, "exit_code"),
                         .timed_out = true_flag(d, "timed_out"),
                         .duration_ms = count_of(d, "duration_ms"),
                         .marked_completed = bootstrap_flag_of(d, "marked_completed"),
                         .command_index = count_of(d, "command_index"),
                         .checked_count = count_of(d, "checked_count"),
                         .mismatch_count = count_of(d, "mismatch_count"),
                         .match_count = count_of(d, "match_count"),
                         .unavailable_count = count_of(d, "unavailable_count"),
                         .unsupported_count = count_of(d, "unsupported_count"),
                         .failed_check_count = count_of(d, "failed_check_count"),
                         .created_at = event.created_at};
        // The subject may itself be absent, leaving step_key empty. It is copied untrimmed, having
        // passed the screening at the top of the loop.
        if (!row.step_key)
            row.step_key = event.subject;

        h.executed_count += event.kind == "setup_bootstrap_command_executed" ? 1 : 0;
        h.verification_count += event.kind == "setup_version_verified" ? 1 : 0;
        // An empty optional compares unequal to true and to any text, so missing values don't
        // count. The three signs are joined by "or", so an event showing all of them still adds
        // just 1.
        h.completed_count +=
            row.completed == true || row.marked_completed == true || row.status == "completed" ? 1
                                                                                               : 0;
        // Judged by the timeout flag and the status text alone; exit_code plays no part. Nothing
        // excludes an event from both tallies: completed true with timed_out true raises each by
        // 1.
        h.failed_count += row.timed_out || row.status == "timed_out" || row.status == "canceled"
                                  || row.status == "failed"
                              ? 1
                              : 0;
        h.events.push_back(std::move(row));
    }
    // Taken after the loop, so it counts kept rows rather than events fetched.
    h.event_count = h.events.size();
    // Takes the first kept row as the latest, which relies on the query returning newest events
    // first. If that newest event was dropped, the time is that of the next one kept; with no rows
    // it stays empty.
    if (!h.events.empty())
        h.latest_event_at = h.events.front().created_at;
    return fields::write(h, k_bootstrap_history_fields);
}

} // namespace larkspan::desktop
