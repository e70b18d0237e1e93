/*
 * Turns the recent cloud vault pull events of a workspace's local state into the dashboard's
 * history: listed rows, counts, and flags for the kinds of protected content that were held back.
 * Each event is first checked for such content, then for being a valid answer, and only then read
 * into a row and counted. The marker keys, the marker groups and the summary's flag array share
 * one index, so they must change together. A detail member that is missing or malformed becomes
 * null in its row, while a failed read of the state fails the whole summary.
 */
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/state/request_answers.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vault/local_vault.hpp>

#include <algorithm>
#include <array>
#include <utility>

#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop {

namespace fields = zorvel::fields;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

// The marker flags, in the order the dashboard writes them; `marker_groups()` is in the same
// order.
constexpr std::array<std::string_view, 9> k_marker_keys = {"detail_json_returned",
                                                           "ciphertext_bodies_returned",
                                                           "ciphertext_hex_returned",
                                                           "token_value_returned",
                                                           "credential_values_returned",
                                                           "remote_paths_returned",
                                                           "target_paths_returned",
                                                           "file_contents_returned",
                                                           "secret_values_returned"};

// The summary sets this slot directly when a text holds a secret value, so it needs the index by
// name.
constexpr std::size_t k_secret_marker = 8;
// Moving the key fails the build here instead of raising the wrong flag. The other slots have no
// such check: their order against `marker_groups()` is kept by hand.
static_assert(k_marker_keys[k_secret_marker] == "secret_values_returned");

using Markers = std::array<bool, k_marker_keys.size()>;

// The two lists match differently: a flag counts only when it is boolean true, a key by being
// there at all, even with a null value. So {"token_value_returned": false} shows nothing, while
// {"token": null} withholds the event.
struct MarkerGroup {
    std::vector<const char*> flags;
    std::vector<const char*> keys;
};

// Stored details that show any of these are withheld from the dashboard, by marker.
const std::array<MarkerGroup, k_marker_keys.size()>& marker_groups() {
    // Built once, on the first call. A row left out would still compile and leave an empty group
    // at the end that matches nothing, so a new marker key needs its row here at the same
    // position.
    static const std::array<MarkerGroup, k_marker_keys.size()> groups{{
        {{"detail_json_returned", "raw_event_json_returned"}, {"detail_json", "raw_event_json"}},
        {{"ciphertext_returned", "ciphertext_bodies_returned"},
         {"ciphertext", "ciphertext_body", "ciphertext_bodies"}},
        {{"ciphertext_hex_returned"}, {"ciphertext_hex"}},
        {{"token_value_returned", "access_token_returned"},
         {"cloud_token", "access_token", "token"}},
        {{"provider_credentials_returned",
          "credential_values_returned",
          "private_identity_returned"},
         {"hosted_key_passphrase",
          "vault_passphrase",
          "passphrase",
          "password",
          "credentials",
          "private_key"}},
        {{"remote_path_returned", "remote_paths_returned"}, {"remote_path", "remote_paths"}},
        {{"target_path_returned", "target_paths_returned"},
         {"target_path", "target_paths", "encrypted_path", "local_path"}},
        {{"file_contents_returned"}, {"file_contents", "contents"}},
        {{"secret_values_returned", "plaintext_values_returned"},
         {"secret_value", "secret_values", "plaintext", "plaintext_values"}},
    }};
    return groups;
}

// The marker flags as parts of a list, each written as `marker(record, index)` says.
template <class Marker, std::size_t... I>
constexpr auto marker_parts(Marker marker, std::index_sequence<I...>) {
    // Expands to one computed field per index, nine in all. Each field holds its own copy of
    // `marker`, since the list outlives this call.
    return std::tuple{fields::computed(
        k_marker_keys[I], [marker](const auto& record) { return marker(record, I); })...};
}

// Texts searched for a secret value in the marker check. A hit withholds the whole event, even for
// `reason`, which the row does not show; the row's own text reader would merely leave one field
// null.
constexpr std::array k_checked_texts = {
    "surface", "requested_by", "session", "reason", "decision", "previous_status"};

// The pointer leads into `detail` and holds while that value lives unchanged. A detail that is no
// object, such as an array, reads as having no members, while a member set to null still gives a
// pointer, which the key check of the markers relies on.
const Json* vault_member(const Json& detail, const char* key) {
    if (!detail.is_object())
        return nullptr;
    const auto it = detail.find(key);
    return it == detail.end() ? nullptr : &*it;
}

// Anything but a boolean is unknown, not false: 1 or "true" gives nothing, and the dashboard gets
// null.
std::optional<bool> vault_flag_of(const Json& detail, const char* key) {
    const Json* v = vault_member(detail, key);
    if (v == nullptr || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

// An event id, or nothing for a value that is none or does not fit.
std::optional<std::int64_t> id_of(const Json& detail, const char* key) {
    // The limit is tested before the conversion, as 9223372036854775808 is one above what a signed
    // 64-bit id can hold and would not come out as the same number.
    const Json* v = vault_member(detail, key);
    if (v == nullptr || !v->is_number_integer()
        || (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX))
        return std::nullopt;
    return v->get<std::int64_t>();
}

// Negative numbers are refused before the conversion, which would turn -1 into
// 18446744073709551615. Unlike an id, a size may use the full unsigned range; 12.5 is no integer
// and gives nothing.
std::optional<std::uint64_t> size_of(const Json& detail, const char* key) {
    const Json* v = vault_member(detail, key);
    if (v == nullptr || !v->is_number_integer()
        || !(v->is_number_unsigned() || v->get<std::int64_t>() >= 0))
        return std::nullopt;
    return v->get<std::uint64_t>();
}

// One vault-pull event as the dashboard shows it; the marker flags, all false, follow it
// (only events that show none are listed).
struct VaultPullRow {
    std::int64_t id = 0;
    std::string kind{};
    std::string status{};
    std::optional<std::string> project{};
    std::optional<std::string> key{};
    std::optional<std::int64_t> request_event_id{};
    std::optional<std::int64_t> pull_event_id{};
    std::optional<std::string> decision{};
    std::optional<std::string> previous_status{};
    std::optional<std::string> surface{};
    std::optional<std::string> requested_by{};
    std::optional<std::string> session{};
    // Has no unknown state: a fulfilled event counts as a pull whatever its detail says, and other
    // kinds need an explicit true.
    bool pull_performed = false;
    // Null here and in the next two means that the detail did not say, which the counts treat as
    // not true.
    std::optional<bool> written{};
    std::optional<bool> already_present{};
    std::optional<bool> overwritten{};
    std::optional<std::uint64_t> ciphertext_size{};
    // The digest itself stays out of the row; it tells only that a well-formed one was recorded.
    bool ciphertext_sha256_present = false;
    std::int64_t created_at = 0;
};

// A member reaches the dashboard only through this list, so a new one has to be added to the
// struct, here, and where the summary fills the row.
constexpr auto k_vault_pull_row_fields =
    std::tuple{fields::field("id", &VaultPullRow::id),
               fields::field("kind", &VaultPullRow::kind),
               fields::field("status", &VaultPullRow::status),
               fields::field("project", &VaultPullRow::project),
               fields::field("key", &VaultPullRow::key),
               fields::field("request_event_id", &VaultPullRow::request_event_id),
               fields::field("pull_event_id", &VaultPullRow::pull_event_id),
               fields::field("decision", &VaultPullRow::decision),
               fields::field("previous_status", &VaultPullRow::previous_status),
               fields::field("surface", &VaultPullRow::surface),
               fields::field("requested_by", &VaultPullRow::requested_by),
               fields::field("session", &VaultPullRow::session),
               fields::field("pull_performed", &VaultPullRow::pull_performed),
               fields::field("written", &VaultPullRow::written),
               fields::field("already_present", &VaultPullRow::already_present),
               fields::field("overwritten", &VaultPullRow::overwritten),
               fields::field("ciphertext_size", &VaultPullRow::ciphertext_size),
               fields::field("ciphertext_sha256_present", &VaultPullRow::ciphertext_sha256_present),
               fields::field("created_at", &VaultPullRow::created_at),
               marker_parts([](const VaultPullRow&, std::size_t) { return false; },
                            std::make_index_sequence<k_marker_keys.size()>())};

// The summary's counts; the marker flags, whether a withheld event showed each, follow it.
struct VaultHistory {
    // Tells a workspace without a state from one whose state has no pull events; the counts are
    // zero in both.
    bool state_exists = false;
    // Counts the listed rows, not the events read: of 20 read with 2 withheld and 1 ignored, it is
    // 17.
    std::uint64_t event_count = 0;
    std::uint64_t request_count = 0;
    std::uint64_t approved_count = 0;
    std::uint64_t denied_count = 0;
    std::uint64_t fulfilled_count = 0;
    std::uint64_t ignored_answer_count = 0;
    std::uint64_t written_count = 0;
    std::uint64_t already_present_count = 0;
    std::uint64_t overwritten_count = 0;
    // Raised once per event, however many markers it shows. An event whose detail cannot be parsed
    // counts here too but raises no marker, so this can be above zero with all the flags false.
    std::uint64_t withheld_count = 0;
    std::optional<std::int64_t> latest_event_at{};
    std::vector<VaultPullRow> events{};
    // Value-initialised, so each flag starts false and is raised at most, never lowered, while the
    // events are read.
    Markers disclosed{};
};

// Here the marker parts read `disclosed`, where a row writes constant false: the summary reports
// what was held back, the rows contain none of it.
constexpr auto k_vault_history_fields =
    std::tuple{fields::field("state_exists", &VaultHistory::state_exists),
               fields::field("event_count", &VaultHistory::event_count),
               fields::field("request_count", &VaultHistory::request_count),
               fields::field("approved_count", &VaultHistory::approved_count),
               fields::field("denied_count", &VaultHistory::denied_count),
               fields::field("fulfilled_count", &VaultHistory::fulfilled_count),
               fields::field("ignored_answer_count", &VaultHistory::ignored_answer_count),
               fields::field("written_count", &VaultHistory::written_count),
               fields::field("already_present_count", &VaultHistory::already_present_count),
               fields::field("overwritten_count", &VaultHistory::overwritten_count),
               fields::field("withheld_count", &VaultHistory::withheld_count),
               fields::field("latest_event_at", &VaultHistory::latest_event_at),
               fields::nested("events", &VaultHistory::events, k_vault_pull_row_fields),
               marker_parts([](const VaultHistory& h, std::size_t i) { return h.disclosed[i]; },
                            std::make_index_sequence<k_marker_keys.size()>())};

} // namespace

// Gives the trimmed text, or nothing when it is empty, too long, secret-looking or holds a control
// character. Length is in bytes after trimming, and a long text is dropped, not cut: 256 bytes
// pass, 257 do not.
std::optional<std::string> vault_fulfillment_history_string(const Json& detail, const char* key) {
    const Json* value = vault_member(detail, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    const std::string text(zorvel::text::trim(value->get_ref<const std::string&>()));
    if (text.empty() || text.size() > 256 || desktop_text_contains_secret_value(text)
        || zorvel::text::has_control_character(text))
        return std::nullopt;
    return text;
}

// A null `state` is valid and gives an empty history. An error comes from reading the state or
// checking an answer, not from a bad detail, which only withholds its event.
zorvel::Result<OrderedJson> vault_fulfillment_history_summary(zorvel::state::LocalState* state) {
    std::vector<zorvel::state::StateEvent> events;
    if (state) {
        // The limit applies before the checks below, so fewer rows may be listed, and all the
        // counts describe this recent window, not the whole history.
        ZORVEL_TRY_ASSIGN(events,
                          state->recent_events_matching({"cloud_vault_pull_requested",
                                                         "cloud_vault_pull_approved",
                                                         "cloud_vault_pull_denied",
                                                         "cloud_vault_pull_fulfilled"},
                                                        20));
    }
    VaultHistory h;
    h.state_exists = state != nullptr;
    for (const auto& event : events) {
        // The subject is tested before the detail is parsed, so an event stopped here raises the
        // secret marker alone, whatever else its detail holds.
        if (event.subject && desktop_text_contains_secret_value(*event.subject)) {
            h.disclosed[k_secret_marker] = true;
            ++h.withheld_count;
            continue;
        }
        auto parsed = zorvel::json::parse(event.detail_json);
        if (!parsed) {
            // What an unreadable detail holds cannot be told, so the event is held back without
            // naming a marker.
            ++h.withheld_count;
            continue;
        }
        const Json& detail = *parsed;
        bool hidden = false;
        // Runs through all markers without stopping at the first hit, so that each kind shown is
        // reported: a detail with `token` and `local_path` raises the token and the target path
        // flags but is withheld once.
        for (std::size_t marker = 0; marker < k_marker_keys.size(); ++marker) {
            const MarkerGroup& group = marker_groups()[marker];
            bool hit = false;
            for (const char* flag : group.flags)
                if (const Json* v = vault_member(detail, flag);
                    v != nullptr && v->is_boolean() && v->get<bool>())
                    hit = true;
            for (const char* key : group.keys)
                if (vault_member(detail, key) != nullptr)
                    hit = true;
            // These texts are searched as stored, before any trimming or length limit.
            if (marker == k_secret_marker)
                for (const char* key : k_checked_texts)
                    if (const Json* v = vault_member(detail, key);
                        v != nullptr && v->is_string()
                        && desktop_text_contains_secret_value(v->get_ref<const std::string&>()))
                        hit = true;
            if (hit) {
                h.disclosed[marker] = true;
                hidden = true;
            }
        }
        if (hidden) {
            ++h.withheld_count;
            continue;
        }
        // A decision that answers no earlier request (a row that came with the folder) is
        // no decision, whatever it says.
        ZORVEL_TRY_ASSIGN(const auto fault, zorvel::state::answer_fault(*state, event));
        // `state` is not null here, since without one there are no events to loop over. Withheld
        // events have already left the loop, so none is counted as both withheld and ignored.
        if (fault) {
            ++h.ignored_answer_count;
            continue;
        }
        const std::string& kind = event.kind;
        // The query asks for the four kinds named here, so the detail's own status, or "recorded",
        // would serve only a kind added to the query later.
        const std::string status =
            kind == "cloud_vault_pull_requested"  ? "requested"
            : kind == "cloud_vault_pull_approved" ? "approved"
            : kind == "cloud_vault_pull_denied"   ? "denied"
            : kind == "cloud_vault_pull_fulfilled"
                ? "fulfilled"
                : vault_fulfillment_history_string(detail, "status").value_or("recorded");
        // Only a decision row decides; a detail's own word is not a decision.
        std::optional<std::string> decision =
            kind == "cloud_vault_pull_approved" ? std::optional<std::string>("approved")
            : kind == "cloud_vault_pull_denied" ? std::optional<std::string>("denied")
                                                : std::nullopt;
        std::optional<std::string> project;
        // Backslashes become slashes before the path check, so `apps\web` is tested and shown as
        // `apps/web`. A subject that fails leaves the project null and the row still listed.
        if (event.subject) {
            std::string text(zorvel::text::trim(*event.subject));
            std::replace(text.begin(), text.end(), '\\', '/');
            if (!text.empty() && text.size() <= 512 && !desktop_text_contains_secret_value(text)
                && zorvel::state::maintenance::state_project_path_is_safe(text))
                project = text;
        }
        std::optional<std::string> key;
        // A key that does not validate is left out and the event stays, since the rest of the row
        // is still of use.
        if (const Json* v = vault_member(detail, "key"); v != nullptr && v->is_string()) {
            const std::string text(zorvel::text::trim(v->get_ref<const std::string&>()));
            if (!text.empty() && zorvel::vault::validate_vault_key(text))
                key = text;
        }
        const Json* pulled = vault_member(detail, "pull_performed");
        // Looked up here and judged in the row below: it counts as present with exactly 64 hex
        // digits, the written length of a 32-byte SHA-256.
        const Json* digest = vault_member(detail, "ciphertext_sha256");
        // The designated initialisers must follow the order in which the struct declares its
        // members, or the build fails.
        VaultPullRow row{
            .id = event.id,
            .kind = kind,
            .status = status,
            .project = project,
            .key = key,
            .request_event_id = id_of(detail, "request_event_id"),
            .pull_event_id = id_of(detail, "pull_event_id"),
            .decision = decision,
            .previous_status = vault_fulfillment_history_string(detail, "previous_status"),
            .surface = vault_fulfillment_history_string(detail, "surface"),
            .requested_by = vault_fulfillment_history_string(detail, "requested_by"),
            .session = vault_fulfillment_history_string(detail, "session"),
            .pull_performed = kind == "cloud_vault_pull_fulfilled"
                              || (pulled != nullptr && pulled->is_boolean() && pulled->get<bool>()),
            .written = vault_flag_of(detail, "written"),
            .already_present = vault_flag_of(detail, "already_present"),
            .overwritten = vault_flag_of(detail, "overwritten"),
            .ciphertext_size = size_of(detail, "ciphertext_size"),
            .ciphertext_sha256_present =
                digest != nullptr && digest->is_string()
                && digest->get_ref<const std::string&>().size() == 64
                && std::all_of(digest->get_ref<const std::string&>().begin(),
                               digest->get_ref<const std::string&>().end(),
                               [](unsigned char ch) { return std::isxdigit(ch) != 0; }),
            .created_at = event.created_at};

        // Counted from the finished row and its kind, so withheld and ignored events add nothing.
        // An empty optional equals neither a text nor true, so a null decision or flag adds 0.
        h.request_count += kind == "cloud_vault_pull_requested" ? 1 : 0;
        h.approved_count += decision == "approved" ? 1 : 0;
        h.denied_count += decision == "denied" ? 1 : 0;
        h.fulfilled_count += kind == "cloud_vault_pull_fulfilled" ? 1 : 0;
        h.written_count += row.written == true ? 1 : 0;
        h.already_present_count += row.already_present == true ? 1 : 0;
        h.overwritten_count += row.overwritten == true ? 1 : 0;
        // Comes after the counts because the move empties the row they read.
        h.events.push_back(std::move(row));
    }
    h.event_count = h.events.size();
    // `front()` needs at least one row; with none the time stays null. The first row is the latest
    // only as long as the state hands its events over newest first.
    if (!h.events.empty())
        h.latest_event_at = h.events.front().created_at;
    return fields::write(h, k_vault_history_fields);
}

} // namespace larkspan::desktop
