// The daemon information tool and the relayed cloud event feed.
#include "daemon_reply_detail.hpp"

#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/daemon/reply_members.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <limits>
#include <tuple>
#include <vector>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/credential_arguments.hpp>
#include <larkspan/mcp/daemon_client.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {

namespace {

using zorvel::json::Json;
using namespace daemon;

// Doubles as the label for the request itself: `list_cloud_events` passes it to both daemon
// helpers, so refusals about the list carry the same wording as failures of the call.
constexpr std::string_view k_list_label = "cloud event list";
constexpr std::string_view k_entry_label = "cloud event entry";

using zorvel::daemon::ReplyMember;
using zorvel::daemon::ReplyRecord;

// The feed's records. An event's metadata is free-form: kept here, then cut to its plain
// members by `keep_plain_metadata`.
constexpr std::array<ReplyMember, 11> k_event_members{{{"workspace_id"},
                                                       {"device_id"},
                                                       {"event_id"},
                                                       {"kind"},
                                                       {"accepted_at"},
                                                       {"occurred_at"},
                                                       {"org_id"},
                                                       {"project"},
                                                       {"session"},
                                                       {"subject"},
                                                       {"metadata", nullptr, true}}};
// Namespace-scope constexpr gives the record static storage, which is why `k_event_list_members`
// can hold its address in a constant. It must stay declared above that table.
constexpr ReplyRecord k_event{k_event_members};

// What survives of the list reply once screening is over. The pointer beside `events` applies
// `k_event` to the entries inside, so an undeclared member of an event is cut as well as one at
// the top. The array size is written by hand: adding a row without raising 21 does not compile,
// while a size above the row count leaves default-built rows at the end.
constexpr std::array<ReplyMember, 21> k_event_list_members{{{"root"},
                                                            {"org_id"},
                                                            {"workspace_id"},
                                                            {"device_id"},
                                                            {"kind"},
                                                            {"after_accepted_at"},
                                                            {"after_event_id"},
                                                            {"next_after_accepted_at"},
                                                            {"next_after_event_id"},
                                                            {"limit"},
                                                            {"events", &k_event},
                                                            {"event_count"},
                                                            {"has_more"},
                                                            {"file_contents_returned"},
                                                            {"secret_values_returned"},
                                                            {"endpoint_returned"},
                                                            {"token_env_returned"},
                                                            {"token_path_returned"},
                                                            {"token_value_returned"},
                                                            {"raw_response_returned"},
                                                            {"raw_cloud_error_returned"}}};
constexpr ReplyRecord k_event_list{k_event_list_members};

// Must stay lower case, since these are searched for in a lower-cased key. A match anywhere in the
// key counts, so "token" also catches "token_count", and a harmless new metadata key holding one
// of these words makes the whole listing fail.
constexpr std::array<std::string_view, 15> k_metadata_key_fragments{"authorization",
                                                                    "bearer",
                                                                    "cipher",
                                                                    "credential",
                                                                    "endpoint",
                                                                    "file_contents",
                                                                    "object_bytes",
                                                                    "password",
                                                                    "presigned",
                                                                    "private_key",
                                                                    "provider_secret",
                                                                    "raw_response",
                                                                    "secret",
                                                                    "signed_url",
                                                                    "token"};

// Walks metadata depth first and stops at the first hit. It refuses instead of removing, so one
// bad key or string in one event fails the entire page. Keys are held to a wider test here than in
// `screen_cloud_event_value`, because metadata is free-form and no record lists what it may hold.
Checked<void> screen_cloud_event_metadata(const Json& value) {
    constexpr std::string_view label = "cloud event metadata";
    if (value.is_string()) {
        if (reply_text_is_sensitive(value.get_ref<const std::string&>()))
            return std::unexpected(refusal(label, "included a secret-looking value"));
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (auto checked = screen_cloud_event_metadata(item); !checked)
                return checked;
    } else if (value.is_object()) {
        for (const auto& item : value.items()) {
            // The folded copy serves the fragment search below; the two tests that follow it take
            // the key exactly as the daemon sent it.
            const std::string folded = zorvel::text::ascii_lower(item.key());
            bool sensitive =
                reply_text_looks_secret(item.key()) || zorvel::daemon::is_secret_member(item.key());
            // For example "Access_Token" folds to "access_token", which contains "token", so the
            // key is refused. Once `sensitive` is true the `||` skips the remaining searches.
            for (const auto fragment : k_metadata_key_fragments)
                sensitive = sensitive || folded.find(fragment) != std::string::npos;
            // The key is judged before its value, and the message leaves out the key's text so
            // that the refusal does not repeat what it withholds.
            if (sensitive)
                return std::unexpected(refusal(label, "included a sensitive key"));
            // Recursion carries the same key rules to every depth: in {"a": {"b": [{"password":
            // 1}]}} the walk passes a, b and the array element, then refuses at the inner key
            // although its value is a plain number.
            if (auto checked = screen_cloud_event_metadata(item.value()); !checked)
                return checked;
        }
    }
    // Numbers, booleans and null arrive here without a test of their own; inside an object their
    // key has already been tested. Empty arrays and objects pass too.
    return {};
}

// Screens the reply as a whole, then each event again from `cloud_event_entry`. The label names
// the caller's subject in the refusal and is handed down the recursion unchanged, so a hit deep
// inside an event is reported under the list's label during the first pass.
Checked<void> screen_cloud_event_value(const Json& value, std::string_view label) {
    if (value.is_string()) {
        if (reply_text_is_sensitive(value.get_ref<const std::string&>()))
            return std::unexpected(refusal(label, "included a secret-looking value"));
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (auto checked = screen_cloud_event_value(item, label); !checked)
                return checked;
    } else if (value.is_object()) {
        for (const auto& item : value.items()) {
            const std::string folded = zorvel::text::ascii_lower(item.key());
            // The name alone decides: a withheld member is refused whatever its value is, null
            // included.
            if (is_withheld_member(folded))
                return std::unexpected(refusal(label, "included sensitive fields"));
            // A disclosure flag may be present as long as it is not true. The type test stands
            // before `get<bool>` so that a value of another type is not read as a boolean.
            if (is_disclosure_flag(folded) && item.value().is_boolean() && item.value().get<bool>())
                return std::unexpected(refusal(label, "reported sensitive disclosure"));
            if (reply_text_looks_secret(item.key()))
                return std::unexpected(refusal(label, "included a secret-looking key"));
            // The switch to the metadata rules happens at any depth, but on the exact spelling
            // "metadata". From there `screen_cloud_event_metadata` recurses into itself, so
            // nothing below that key comes back to the rules of this function.
            auto checked = item.key() == "metadata" ? screen_cloud_event_metadata(item.value())
                                                    : screen_cloud_event_value(item.value(), label);
            if (!checked)
                return checked;
        }
    }
    return {};
}

namespace fields = zorvel::fields;

// One event of the feed as the page hands it on; its metadata cut to its plain members.
struct CloudEventEntry {
    // The first four strings are required: `cloud_event_entry` fails if one cannot be read, so a
    // returned entry never carries them unset.
    std::string workspace_id;
    std::string device_id;
    std::string event_id;
    std::string kind;
    // An empty optional means the daemon sent no value, which is kept apart from an empty string.
    std::optional<std::string> org_id;
    std::optional<std::string> project;
    std::optional<std::string> session;
    std::optional<std::string> subject;
    // The zeros are placeholders until the reply is read; both times are required, and an entry
    // that lacks one is not returned.
    std::int64_t accepted_at = 0;
    std::int64_t occurred_at = 0;
    // Holds an empty object when the event had no metadata, so the written page still has the key.
    Json metadata;
};

// Ties each output key to the member it is read from; a member added to the struct does not reach
// the caller until it has a row here. `metadata_returned` is a constant, so it is true even for an
// event whose metadata is empty.
constexpr auto k_cloud_event_entry_fields =
    std::tuple{fields::field("workspace_id", &CloudEventEntry::workspace_id),
               fields::field("device_id", &CloudEventEntry::device_id),
               fields::field("event_id", &CloudEventEntry::event_id),
               fields::field("kind", &CloudEventEntry::kind),
               fields::field("org_id", &CloudEventEntry::org_id),
               fields::field("project", &CloudEventEntry::project),
               fields::field("session", &CloudEventEntry::session),
               fields::field("subject", &CloudEventEntry::subject),
               fields::field("accepted_at", &CloudEventEntry::accepted_at),
               fields::field("occurred_at", &CloudEventEntry::occurred_at),
               fields::field("metadata", &CloudEventEntry::metadata),
               fields::constant("metadata_returned", true),
               fields::nothing_returned()};

// A cursor pair: both parts or neither.
struct CloudEventCursor {
    // The struct itself does not enforce the pair rule; `read_cursor` does, and it is what builds
    // the cursors stored in the page.
    std::optional<std::int64_t> accepted_at;
    std::optional<std::string> event_id;
};

// The answer under construction: `cloud_event_page` fills it in and then writes it through
// `k_cloud_event_page_fields`. Nothing outside that function sees a half-filled page, because an
// early failure returns the error instead.
struct CloudEventPage {
    std::string org_id;
    std::optional<std::string> workspace_id;
    std::optional<std::string> device_id;
    std::optional<std::string> kind;
    // `after` is where this page began and `next` is where the following one begins, both as the
    // daemon's reply states them and not as taken from the tool's arguments.
    CloudEventCursor after;
    CloudEventCursor next;
    bool auth_used = false;
    std::uint64_t limit = 0;
    // The daemon's own count when it sends one, so it may differ from `returned_event_count`,
    // which is the size of `events` after the limit has been applied.
    std::uint64_t event_count = 0;
    std::uint64_t returned_event_count = 0;
    bool has_more = false;
    std::vector<CloudEventEntry> events;
    // Sum of two cuts: undeclared members of the reply, and metadata members removed from the
    // events that were handed on.
    std::uint64_t dropped = 0;
};

// The rows with two member pointers reach through a cursor struct to one of its parts, which is
// how the nested `after` and `next` come out as four flat keys. The disclosure rows are constants
// describing this tool's answer; they are not copied from the daemon's flags.
constexpr auto k_cloud_event_page_fields = std::tuple{
    fields::field("org_id", &CloudEventPage::org_id),
    fields::field("workspace_id", &CloudEventPage::workspace_id),
    fields::field("device_id", &CloudEventPage::device_id),
    fields::field("kind", &CloudEventPage::kind),
    fields::field("after_accepted_at", &CloudEventPage::after, &CloudEventCursor::accepted_at),
    fields::field("after_event_id", &CloudEventPage::after, &CloudEventCursor::event_id),
    fields::field("next_after_accepted_at", &CloudEventPage::next, &CloudEventCursor::accepted_at),
    fields::field("next_after_event_id", &CloudEventPage::next, &CloudEventCursor::event_id),
    live_daemon_fields<CloudEventPage>(),
    fields::field("limit", &CloudEventPage::limit),
    fields::field("event_count", &CloudEventPage::event_count),
    fields::field("returned_event_count", &CloudEventPage::returned_event_count),
    fields::field("has_more", &CloudEventPage::has_more),
    fields::nested("events", &CloudEventPage::events, k_cloud_event_entry_fields),
    undeclared_dropped_field<CloudEventPage>(),
    fields::constant("metadata_returned", true),
    fields::constant("root_returned", false),
    daemon_token_not_returned(),
    fields::constant("raw_response_returned", false),
    fields::constant("endpoint_returned", false),
    fields::constant("token_env_returned", false),
    fields::nothing_returned()};

// Reads an optional string field and screens it when present; none otherwise.
Checked<std::optional<std::string>> screened_optional(const Json& object,
                                                      std::string_view key,
                                                      std::string_view reader_label,
                                                      std::string_view screen_label) {
    // There are two layers: the outer result fails when the field cannot be read, while the inner
    // optional is empty when it is absent. Absence is therefore a success and skips the screening.
    auto value = mcp_optional_string_field(object, key, reader_label);
    if (!value)
        return std::unexpected(std::move(value.error()));
    if (*value)
        if (auto checked = mcp_validate_public_metadata(**value, screen_label); !checked)
            return std::unexpected(std::move(checked.error()));
    // `*value` names the inner optional, not the local itself, so without the explicit move the
    // string would be copied.
    return std::move(*value);
}

// Turns one declared event into an entry, or fails the page. `dropped` is the page's running
// total, passed by reference and raised by whatever is cut from this event's metadata.
Checked<CloudEventEntry>
cloud_event_entry(const Json& event, const std::filesystem::path& root, std::uint64_t& dropped) {
    // Runs ahead of the object test, so an entry that is a bare secret-looking string is refused
    // as such and not as a wrong type.
    if (auto checked = screen_cloud_event_value(event, k_entry_label); !checked)
        return std::unexpected(std::move(checked.error()));
    if (!event.is_object())
        return std::unexpected(std::string("daemon cloud event entry was not an object"));
    CloudEventEntry entry;
    // Each row joins a key, the label used when its text is screened, and the member to fill. The
    // pointers lead into the local `entry`, so it must not be moved or replaced while the tables
    // are in use.
    const std::array<std::tuple<std::string_view, std::string_view, std::string*>, 4> required{
        {{"workspace_id", "cloud event workspace id", &entry.workspace_id},
         {"device_id", "cloud event device id", &entry.device_id},
         {"event_id", "cloud event id", &entry.event_id},
         {"kind", "cloud event kind", &entry.kind}}};
    // All four are read before any is screened, so a missing one is named first.
    for (const auto& [key, label, target] : required) {
        auto value = mcp_string_field(event, key, k_entry_label);
        if (!value)
            return std::unexpected(std::move(value.error()));
        *target = std::move(*value);
    }
    // Reading errors above use the entry's label; from here on the row's own label tells which of
    // the four was refused.
    for (const auto& [key, label, target] : required)
        if (auto checked = mcp_validate_public_metadata(*target, label); !checked)
            return std::unexpected(std::move(checked.error()));
    const std::array<std::tuple<std::string_view, std::string_view, std::optional<std::string>*>, 4>
        optional{{{"org_id", "cloud event org id", &entry.org_id},
                  {"project", "cloud event project", &entry.project},
                  {"session", "cloud event session", &entry.session},
                  {"subject", "cloud event subject", &entry.subject}}};
    for (const auto& [key, label, target] : optional) {
        // Unlike the required four, these are read and screened one at a time, so the first
        // failing row in table order is the one reported.
        auto value = screened_optional(event, key, k_entry_label, label);
        if (!value)
            return std::unexpected(std::move(value.error()));
        *target = std::move(*value);
    }
    const Json* metadata = args::member(event, "metadata");
    // A copy is needed because the steps below edit it while `event` is const.
    Json metadata_value = metadata != nullptr ? *metadata : Json::object();
    // Has to come before the cut below: once `keep_plain_metadata` has removed a member, a secret
    // inside it could no longer cause a refusal.
    if (auto checked = screen_cloud_event_metadata(metadata_value); !checked)
        return std::unexpected(std::move(checked.error()));
    for (const auto& [key, target] : {std::pair{"accepted_at", &entry.accepted_at},
                                      std::pair{"occurred_at", &entry.occurred_at}}) {
        auto value = mcp_i64_field(event, key, k_entry_label);
        if (!value)
            return std::unexpected(std::move(value.error()));
        *target = *value;
    }
    // No record declares metadata: only its plain members that pass the secret test and
    // show as themselves are handed on, and no control character stays in them.
    dropped += zorvel::daemon::keep_plain_metadata(metadata_value);
    // Works on what the cut left, and must finish before the value is moved into the entry.
    clean_daemon_reply(metadata_value, root);
    entry.metadata = std::move(metadata_value);
    return entry;
}

// One cursor pair of the reply: both parts or neither, the time above zero.
Checked<CloudEventCursor> read_cursor(const Json& reply,
                                      std::string_view time_key,
                                      std::string_view id_key,
                                      std::string_view id_label,
                                      std::string_view invalid,
                                      std::string_view incomplete) {
    // An absent time gives an empty optional here, which is not yet an error; the pair test
    // further down decides.
    const auto time = mcp_optional_i64_field(reply, time_key);
    // Zero is refused along with negative values, the same bound that `list_cloud_events` puts on
    // the caller's cursor.
    if (time && *time <= 0)
        return std::unexpected("daemon cloud event list returned an invalid " + std::string(invalid)
                               + " cursor");
    auto id = screened_optional(reply, id_key, k_list_label, id_label);
    if (!id)
        return std::unexpected(std::move(id.error()));
    // Compares presence, not content. A time of 1700 without an id gives true against false and is
    // refused; with both absent the two sides are equal, and an empty cursor goes back as a
    // success.
    if (time.has_value() != id->has_value())
        return std::unexpected("daemon cloud event list returned an incomplete "
                               + std::string(incomplete));
    return CloudEventCursor{.accepted_at = time, .event_id = std::move(*id)};
}

// Declared ahead so that the checks below can stand before the code that relies on them.
Checked<Json> cloud_event_page(const Json& reply,
                               bool auth_used,
                               std::uint64_t requested,
                               const std::filesystem::path& root,
                               std::uint64_t dropped);

// The gate between the raw reply and the page. Its order matters: type, disclosure flags, full
// screening, then the cut to declared members. Cutting earlier would drop undeclared members
// before they were screened, and a reply carrying a secret there would pass as merely trimmed.
Checked<Json> cloud_event_list_result(const Json& sent,
                                      bool auth_used,
                                      std::uint64_t requested,
                                      const std::filesystem::path& root) {
    const Json& reply = sent;
    if (!reply.is_object())
        return std::unexpected(std::string("daemon cloud event list was not an object"));
    // These are checked by name at the top level before the general walk. A new disclosure flag in
    // the daemon's reply needs a row in `k_event_list_members` as well as one here.
    for (const std::string_view flag : {"file_contents_returned",
                                        "secret_values_returned",
                                        "endpoint_returned",
                                        "token_env_returned",
                                        "token_path_returned",
                                        "token_value_returned",
                                        "raw_response_returned",
                                        "raw_cloud_error_returned"})
        if (auto checked = mcp_assert_false_flag(reply, flag, k_list_label); !checked)
            return std::unexpected(std::move(checked.error()));
    if (auto checked = screen_cloud_event_value(reply, k_list_label); !checked)
        return std::unexpected(std::move(checked.error()));
    // Everything the daemon sent is screened above; the page reads only what is declared.
    Json declared = sent;
    // Edits the copy in place and starts the dropped total. If two members go here and three more
    // are cut from the metadata of the returned events, the page reports five.
    std::uint64_t dropped = zorvel::daemon::keep_declared_members(declared, k_event_list);
    return cloud_event_page(declared, auth_used, requested, root, dropped);
}

// Expects a reply that `cloud_event_list_result` has screened and cut, and a `requested` limit
// already brought into 1 to 500. `dropped` is taken by value and serves as the local running
// total.
Checked<Json> cloud_event_page(const Json& reply,
                               bool auth_used,
                               std::uint64_t requested,
                               const std::filesystem::path& root,
                               std::uint64_t dropped) {
    CloudEventPage page;
    page.auth_used = auth_used;
    auto org = mcp_string_field(reply, "org_id", k_list_label);
    if (!org)
        return std::unexpected(std::move(org.error()));
    if (auto checked = mcp_validate_public_metadata(*org, "cloud event org id"); !checked)
        return std::unexpected(std::move(checked.error()));
    page.org_id = std::move(*org);
    // The filters the daemon says it applied. They are screened like other text from the reply,
    // and one that is absent stays unset.
    const std::array<std::tuple<std::string_view, std::string_view, std::optional<std::string>*>, 3>
        filters{{{"workspace_id", "cloud event workspace id", &page.workspace_id},
                 {"device_id", "cloud event device id", &page.device_id},
                 {"kind", "cloud event kind", &page.kind}}};
    for (const auto& [key, label, target] : filters) {
        auto value = screened_optional(reply, key, k_list_label, label);
        if (!value)
            return std::unexpected(std::move(value.error()));
        *target = std::move(*value);
    }
    auto after = read_cursor(reply,
                             "after_accepted_at",
                             "after_event_id",
                             "cloud event cursor",
                             "accepted-at",
                             "cursor");
    if (!after)
        return std::unexpected(std::move(after.error()));
    page.after = std::move(*after);
    auto next = read_cursor(reply,
                            "next_after_accepted_at",
                            "next_after_event_id",
                            "cloud event next cursor",
                            "next accepted-at",
                            "next cursor");
    if (!next)
        return std::unexpected(std::move(next.error()));
    page.next = std::move(*next);
    // A reply without a limit falls back to the requested one. The clamp comes before the minimum,
    // so a daemon limit of 0 becomes 1 and the page cannot be forced empty; 9000 becomes 500, and
    // with 100 requested the page limit ends at 100.
    const std::uint64_t daemon_limit = std::clamp<std::uint64_t>(
        mcp_optional_u64_field(reply, "limit").value_or(requested), 1, 500);
    page.limit = std::min(daemon_limit, requested);
    // A missing or non-array `events` is an error, whereas an empty array is a valid page with no
    // entries.
    const Json* events = args::member(reply, "events");
    if (events == nullptr || !events->is_array())
        return std::unexpected(std::string("daemon cloud event list did not include events"));
    // Holds the page to its limit even when the daemon sends more: of 130 events with a limit of
    // 100, the last 30 are left out. They were still screened with the whole reply, so a secret in
    // one of them fails the call.
    for (std::size_t i = 0; i < events->size() && i < page.limit; ++i) {
        auto entry = cloud_event_entry((*events)[i], root, dropped);
        if (!entry)
            return std::unexpected(std::move(entry.error()));
        page.events.push_back(std::move(*entry));
    }
    page.returned_event_count = page.events.size();
    const Json* has_more = args::member(reply, "has_more");
    // Without a count from the daemon, the number of events it sent is used, including those past
    // the limit.
    page.event_count = mcp_optional_u64_field(reply, "event_count").value_or(events->size());
    // The daemon's boolean wins. Without one, more is reported when the limit cut something off:
    // 130 sent and 100 returned gives true, 100 and 100 gives false. This relies on
    // `returned_event_count` having been set above.
    page.has_more = has_more != nullptr && has_more->is_boolean()
                        ? has_more->get<bool>()
                        : events->size() > page.returned_event_count;
    // Stored after the loop, since the entries raise the total as they are read.
    page.dropped = dropped;
    return fields::write<Json>(page, k_cloud_event_page_fields);
}

// Checks the arguments, builds the query, makes the call and shapes the reply, in that order, so a
// bad argument ends the tool before a request goes out. Failures travel back as error text.
ToolOutcome list_cloud_events(const McpServer& server, Context&, const Json& arguments) {
    // Comes first so that no argument is read for use until the credential check has allowed the
    // set.
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    auto endpoint = mcp_cloud_endpoint_argument(arguments);
    if (!endpoint)
        return std::unexpected(std::move(endpoint.error()));
    auto org = mcp_required_public_metadata(arguments, "org_id");
    if (!org)
        return std::unexpected(std::move(org.error()));
    // The same value is sent to the daemon and later passed as `requested`, where it caps the page
    // regardless of what the daemon answers.
    const std::uint64_t limit = clamped_limit(arguments, "limit", 1, 500, 100);
    std::optional<std::int64_t> after;
    // Presence is tested separately from the value, so a cursor time of the wrong type gives an
    // error instead of being taken as absent and silently restarting the feed from its beginning.
    if (args::member(arguments, "after_accepted_at") != nullptr) {
        after = args::integer(arguments, "after_accepted_at");
        if (!after)
            return std::unexpected(std::string("`after_accepted_at` must be an integer"));
        if (*after <= 0)
            return std::unexpected(std::string("`after_accepted_at` must be greater than zero"));
    }
    const auto after_id = optional_string_argument(arguments, "after_event_id");
    // The same pair rule that `read_cursor` applies to the reply. A time with no id, or an id with
    // no time, stops here.
    if (after.has_value() != after_id.has_value())
        return std::unexpected(
            std::string("after_accepted_at and after_event_id must be provided together"));
    if (after_id)
        if (auto checked = mcp_validate_public_metadata(*after_id, "cloud event cursor"); !checked)
            return std::unexpected(std::move(checked.error()));
    // Prepared before the query is built; if it fails, no request is made.
    auto call = mcp_daemon_call(server.root(),
                                arguments,
                                zorvel::daemon::routes::k_cloud_events,
                                std::string(zorvel::daemon::routes::k_cloud_events.path),
                                k_list_label);
    if (!call)
        return std::unexpected(std::move(call.error()));
    DaemonQuery query;
    query.add("endpoint", *endpoint);
    query.add("org_id", *org);
    query.add("limit", std::to_string(limit));
    for (const std::string_view key : {"workspace_id", "device_id", "kind", "token_env"})
        if (auto checked = mcp_append_optional_pair(query, arguments, key); !checked)
            return std::unexpected(std::move(checked.error()));
    // Testing the time is enough: the pair check above has shown that `after_id` is set whenever
    // `after` is, so it can be dereferenced.
    if (after) {
        query.add("after_accepted_at", std::to_string(*after));
        query.add("after_event_id", *after_id);
    }
    auto reply = call_daemon_json(server.root(), *call, query, k_list_label);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    auto page = cloud_event_list_result(reply->value, reply->auth_used, limit, server.root());
    if (!page)
        return std::unexpected(std::move(page.error()));
    // Changes the finished page in place, so it must run before the page is wrapped as the
    // response.
    note_daemon_auth(*page, *reply);
    return response::structured_with_error(*page, false);
}

// What the workspace's endpoint file says, without its token file's path.
struct DaemonInfo {
    std::string metadata_path;
    // Tells an absent endpoint file apart from a present one; `metadata` is unset in the first
    // case.
    bool metadata_found = false;
    std::optional<Json> metadata;
    // Always filled: the default daemon URL, or the endpoint from the file when there is one.
    std::string resolved_endpoint;
};

// `health_checked` is a constant false because the tool reads the endpoint file and contacts no
// daemon; a resolved endpoint does not mean that something answers there.
constexpr auto k_daemon_info_fields =
    std::tuple{fields::field("metadata_path", &DaemonInfo::metadata_path),
               fields::field("metadata_found", &DaemonInfo::metadata_found),
               fields::field("metadata", &DaemonInfo::metadata),
               fields::field("resolved_endpoint", &DaemonInfo::resolved_endpoint),
               fields::constant("health_checked", false),
               daemon_token_not_returned(),
               fields::nothing_returned()};

ToolOutcome get_daemon_info(const McpServer& server, Context&, const Json&) {
    const auto path = zorvel::daemon::daemon_endpoint_path(server.root());
    // Two layers again: the outer result fails when reading goes wrong, and the inner optional is
    // empty when there is no metadata. The latter is a normal answer with `metadata_found` false.
    auto metadata = zorvel::daemon::read_daemon_endpoint_metadata(server.root());
    if (!metadata)
        return std::unexpected(metadata.error().message());
    // Starts from the answer for a workspace without metadata; the branch below overrides the
    // record and the endpoint.
    DaemonInfo info{.metadata_path = zorvel::display_path(path),
                    .metadata_found = metadata->has_value(),
                    .metadata = std::nullopt,
                    .resolved_endpoint = std::string(k_default_daemon_url)};
    if (*metadata) {
        // The token file's path stays in the process: it leads straight to the token.
        Json record = zorvel::json::to_sorted(zorvel::daemon::to_json(**metadata));
        // Done on the JSON copy before it enters `info`, so the path never becomes part of the
        // answer being written.
        record.erase("token_path");
        info.metadata = std::move(record);
        info.resolved_endpoint = (*metadata)->endpoint;
    }
    return response::structured_with_error(fields::write<Json>(info, k_daemon_info_fields), false);
}

} // namespace

// The one function here with outside linkage; the handlers sit in the unnamed namespace and are
// reached through the names given to the table.
void register_daemon_tools(ToolTable& table) {
    table.add("get_daemon_info", get_daemon_info);
    table.add("list_cloud_events", list_cloud_events);
}

} // namespace larkspan::mcp
