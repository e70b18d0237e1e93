/*
 * Fetches a page of cloud events through the daemon and prepares it for display.
 * list_cloud_events_for_root checks the page's input, builds the query, sends the call and hands
 * the reply to read_cloud_event_list_report, which decodes it without judging its content.
 * desktop_cloud_event_list_result then refuses the whole list if a flag, a text or some metadata
 * looks private, and trims the metadata that remains. to_json writes the outcome through the field
 * tables. Bad input is reported as an invalid command, a bad reply as a failure of the daemon.
 */
#include <zorvel/daemon/reply_members.hpp>
#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <array>

#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon_jobs/cloud_events.hpp>
#include <larkspan/desktop/daemon_jobs/hosted_endpoint.hpp>
#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::daemon_jobs {

namespace fields = zorvel::fields;

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

// For input the caller can correct; replies use the function below, so that the two kinds of error
// stay apart.
std::unexpected<ZorvelError> cloud_events_refuse(std::string text) {
    return zorvel::fail(ZorvelError::invalid_command(std::move(text)));
}

// A reply of the daemon refused: the daemon's failure, never the caller's input.
std::unexpected<ZorvelError> cloud_events_refuse_reply(std::string text) {
    return zorvel::fail(ZorvelError::peer(std::move(text)));
}

// The first secret-looking text among `(text, label)` pairs, as its refusal.
zorvel::Result<void> screen_texts(
    std::initializer_list<std::pair<const std::optional<std::string>*, std::string_view>> texts) {
    // An empty optional is skipped. The refusal names the label and not the text, so the suspected
    // secret does not reach the error message.
    for (const auto& [text, label] : texts)
        if (*text && desktop_text_contains_secret_value(**text))
            return cloud_events_refuse_reply(
                detail::format_text("{} appears to contain a secret value", label));
    return {};
}

// Decodes one event and stops at the first member that fails. Members read with text and i64 are
// required; those read with opt_text may be missing. The values are not screened here.
zorvel::Result<DaemonCloudEventFeedEntry> read_entry(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject entry, ReplyObject::open(value));
    DaemonCloudEventFeedEntry out;
    ZORVEL_TRY_ASSIGN(out.workspace_id, entry.text("workspace_id"));
    ZORVEL_TRY_ASSIGN(out.org_id, entry.opt_text("org_id"));
    ZORVEL_TRY_ASSIGN(out.device_id, entry.text("device_id"));
    ZORVEL_TRY_ASSIGN(out.accepted_at, entry.i64("accepted_at"));
    ZORVEL_TRY_ASSIGN(out.event_id, entry.text("event_id"));
    ZORVEL_TRY_ASSIGN(out.kind, entry.text("kind"));
    ZORVEL_TRY_ASSIGN(out.occurred_at, entry.i64("occurred_at"));
    ZORVEL_TRY_ASSIGN(out.project, entry.opt_text("project"));
    ZORVEL_TRY_ASSIGN(out.session, entry.opt_text("session"));
    ZORVEL_TRY_ASSIGN(out.subject, entry.opt_text("subject"));
    // Taken as it stands, whatever its JSON type. When the member is missing, the entry keeps its
    // default metadata.
    if (const Json* metadata = entry.any("metadata"))
        out.metadata = *metadata;
    return out;
}

using CloudEvent = DaemonCloudEventFeedEntry;
// The three constants state what this table writes: metadata is included, file contents and secret
// values are not. They do not come from the event, so a change to the fields above has to keep
// them true.
constexpr auto k_cloud_event_fields =
    std::tuple{fields::field("workspace_id", &CloudEvent::workspace_id),
               fields::field("org_id", &CloudEvent::org_id),
               fields::field("device_id", &CloudEvent::device_id),
               fields::field("accepted_at", &CloudEvent::accepted_at),
               fields::field("event_id", &CloudEvent::event_id),
               fields::field("kind", &CloudEvent::kind),
               fields::field("occurred_at", &CloudEvent::occurred_at),
               fields::field("project", &CloudEvent::project),
               fields::field("session", &CloudEvent::session),
               fields::field("subject", &CloudEvent::subject),
               fields::field("metadata", &CloudEvent::metadata),
               fields::constant("metadata_returned", true),
               fields::constant("file_contents_returned", false),
               fields::constant("secret_values_returned", false)};

using CloudEventList = DesktopCloudEventListResult;
using CloudEventPage = DaemonCloudEventListReport;
// Most values live one level down, so these fields name two members: first page in the result,
// then the value in the page. The output stays flat, with no "page" object. The fixed false flags
// rest on desktop_cloud_event_list_result, which refuses a report that sets its own private-field
// flags.
constexpr auto k_cloud_event_list_fields = std::tuple{
    fields::field("root", &CloudEventList::page, &CloudEventPage::root),
    fields::field("org_id", &CloudEventList::page, &CloudEventPage::org_id),
    fields::field("workspace_id", &CloudEventList::page, &CloudEventPage::workspace_id),
    fields::field("device_id", &CloudEventList::page, &CloudEventPage::device_id),
    fields::field("kind", &CloudEventList::page, &CloudEventPage::kind),
    fields::field("after_accepted_at", &CloudEventList::page, &CloudEventPage::after_accepted_at),
    fields::field("after_event_id", &CloudEventList::page, &CloudEventPage::after_event_id),
    fields::field("limit", &CloudEventList::page, &CloudEventPage::limit),
    fields::field("event_count", &CloudEventList::page, &CloudEventPage::event_count),
    fields::computed("events",
                     [](const CloudEventList& r) {
                         return fields::write_each(r.page.events, k_cloud_event_fields);
                     }),
    // Shown only when the daemon's metadata lost members to the screen.
    fields::computed_or_absent(zorvel::daemon::k_undeclared_members_dropped,
                               [](const CloudEventList& r) -> std::optional<std::uint64_t> {
                                   // Zero becomes an absent member, so a reply that lost nothing
                                   // does not mention the count.
                                   if (r.page.undeclared_members_dropped == 0)
                                       return std::nullopt;
                                   return r.page.undeclared_members_dropped;
                               }),
    fields::field("has_more", &CloudEventList::page, &CloudEventPage::has_more),
    fields::field(
        "next_after_accepted_at", &CloudEventList::page, &CloudEventPage::next_after_accepted_at),
    fields::field(
        "next_after_event_id", &CloudEventList::page, &CloudEventPage::next_after_event_id),
    fields::constant("daemon_endpoint_configured", true),
    fields::field("daemon_auth_used", &CloudEventList::daemon_auth_used),
    fields::constant("token_path_returned", false),
    fields::constant("token_value_returned", false),
    fields::constant("raw_response_returned", false),
    fields::constant("metadata_returned", true),
    fields::constant("file_contents_returned", false),
    fields::constant("secret_values_returned", false),
    fields::constant("endpoint_returned", false),
    fields::constant("token_env_returned", false)};

} // namespace

// Maps input names to members and leaves the meaning alone: blank text, an unpaired cursor and an
// excessive limit are dealt with in list_cloud_events_for_root.
zorvel::Result<DesktopCloudEventListInput> read_cloud_event_list_input(const Json& value) {
    using In = DesktopCloudEventListInput;
    static constexpr std::array<InputField<In>, 9> k_fields = {{
        {"endpoint", &In::endpoint},
        {"org_id", &In::org_id},
        {"workspace_id", &In::workspace_id},
        {"device_id", &In::device_id},
        {"kind", &In::kind},
        {"limit", &In::limit},
        {"after_accepted_at", &In::after_accepted_at},
        {"after_event_id", &In::after_event_id},
        {"token_env", &In::token_env},
    }};
    return read_input_fields(value, "DesktopCloudEventListInput", k_fields);
}

// Decodes the daemon's report, failing at the first bad member. undeclared_members_dropped is not
// read from the reply; it is counted later, while the metadata is trimmed.
zorvel::Result<DaemonCloudEventListReport> read_cloud_event_list_report(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject report, ReplyObject::open(value));
    DaemonCloudEventListReport out;
    ZORVEL_TRY_ASSIGN(out.root, report.text("root"));
    ZORVEL_TRY_ASSIGN(out.org_id, report.text("org_id"));
    ZORVEL_TRY_ASSIGN(out.workspace_id, report.opt_text("workspace_id"));
    ZORVEL_TRY_ASSIGN(out.device_id, report.opt_text("device_id"));
    ZORVEL_TRY_ASSIGN(out.kind, report.opt_text("kind"));
    ZORVEL_TRY_ASSIGN(out.after_accepted_at, report.opt_i64("after_accepted_at"));
    ZORVEL_TRY_ASSIGN(out.after_event_id, report.opt_text("after_event_id"));
    ZORVEL_TRY_ASSIGN(out.limit, report.u64("limit"));
    // The daemon's own number, not compared with the length of events.
    ZORVEL_TRY_ASSIGN(out.event_count, report.u64("event_count"));
    ZORVEL_TRY_ASSIGN(out.has_more, report.boolean("has_more"));
    ZORVEL_TRY_ASSIGN(out.next_after_accepted_at, report.opt_i64("next_after_accepted_at"));
    ZORVEL_TRY_ASSIGN(out.next_after_event_id, report.opt_text("next_after_event_id"));
    ZORVEL_TRY_ASSIGN(const Json* events, report.array_or_empty("events"));
    // A null pointer stands for a list with no events, so out.events just stays empty.
    if (events != nullptr) {
        out.events.reserve(events->size());
        // One event that cannot be read fails the whole report; it is not skipped.
        for (const Json& item : *events) {
            ZORVEL_TRY_ASSIGN(DaemonCloudEventFeedEntry entry, read_entry(item));
            out.events.push_back(std::move(entry));
        }
    }
    // A missing flag reads as false. A true one is still decoded here and refused in
    // desktop_cloud_event_list_result, so a caller of this function alone must check the four
    // flags itself.
    ZORVEL_TRY_ASSIGN(out.file_contents_returned, report.bool_or("file_contents_returned", false));
    ZORVEL_TRY_ASSIGN(out.secret_values_returned, report.bool_or("secret_values_returned", false));
    ZORVEL_TRY_ASSIGN(out.endpoint_returned, report.bool_or("endpoint_returned", false));
    ZORVEL_TRY_ASSIGN(out.token_env_returned, report.bool_or("token_env_returned", false));
    return out;
}

// Walks nested values depth first and stops at the first sensitive string. In {"a": [1, {"b":
// "x"}]} the text tested is "x"; numbers, booleans and nulls give false.
bool desktop_cloud_event_metadata_contains_sensitive_text(const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // The core's rule for relayed feeds (secrets, bearer headers, URL signatures), which the
        // server's feed uses too, and the desktop's own words of a command label.
        return zorvel::daemon::reply_text_is_sensitive(text)
               || setup_bootstrap_command_looks_sensitive(text);
    }
    if (value.is_array() || value.is_object()) {
        for (const Json& member : value)
            if (desktop_cloud_event_metadata_contains_sensitive_text(member))
                return true;
    }
    return false;
}

// Takes the report by value because it edits the events' metadata and then moves the report into
// the result. Anything suspicious refuses the whole list, so the page does not get a list with
// silent gaps.
zorvel::Result<DesktopCloudEventListResult>
desktop_cloud_event_list_result(DaemonCloudEventListReport report, bool daemon_auth_used) {
    if (report.file_contents_returned || report.secret_values_returned || report.endpoint_returned
        || report.token_env_returned)
        return cloud_events_refuse_reply(
            "daemon cloud event list included private fields; refusing to display it "
            "in desktop");
    // screen_texts takes pointers to optionals, so a required string is first copied into one. The
    // copy needs a name, as it must live until the call has read it.
    const std::optional<std::string> org(report.org_id);
    ZORVEL_TRY(screen_texts({{&org, "cloud event org id"},
                             {&report.workspace_id, "cloud event workspace id"},
                             {&report.device_id, "cloud event device id"},
                             {&report.kind, "cloud event kind"},
                             {&report.after_event_id, "cloud event cursor"},
                             {&report.next_after_event_id, "cloud event next cursor"}}));
    // The reference is mutable because the metadata is trimmed in place at the end of each pass.
    for (DaemonCloudEventFeedEntry& event : report.events) {
        const std::optional<std::string> workspace(event.workspace_id);
        const std::optional<std::string> device(event.device_id);
        const std::optional<std::string> id(event.event_id);
        const std::optional<std::string> kind(event.kind);
        ZORVEL_TRY(screen_texts({{&workspace, "cloud event workspace id"},
                                 {&device, "cloud event device id"},
                                 {&id, "cloud event id"},
                                 {&kind, "cloud event kind"},
                                 {&event.org_id, "cloud event org id"},
                                 {&event.project, "cloud event project"},
                                 {&event.session, "cloud event session"},
                                 {&event.subject, "cloud event subject"}}));
        // Must come before the trimming below. In the other order, sensitive text in a member that
        // gets dropped would vanish unnoticed instead of refusing the list.
        if (desktop_cloud_event_metadata_contains_sensitive_text(event.metadata))
            return cloud_events_refuse_reply(
                "cloud event metadata appears to contain sensitive text; refusing to "
                "display it in desktop");
        // Adds up over the events: two events losing 2 and 1 members give 3, which the page sees
        // as one number for the list.
        report.undeclared_members_dropped += zorvel::daemon::keep_plain_metadata(event.metadata);
    }
    return DesktopCloudEventListResult{std::move(report), daemon_auth_used};
}

// Does all its input checks before anything is sent, so a refused input costs no request for the
// list. The endpoint is settled first, because the query and the credential lookup both use it.
zorvel::Result<DesktopCloudEventListResult>
list_cloud_events_for_root(const std::filesystem::path& root, DesktopCloudEventListInput input) {
    ZORVEL_TRY_ASSIGN(const std::string endpoint, hosted_endpoint(root, input.endpoint));
    ZORVEL_TRY_ASSIGN(const std::string org,
                      cloud::desktop_required_public_metadata(input.org_id, "org id"));
    // Holds the trimmed cursor id. Text of blanks alone counts as no cursor, so a page may send an
    // empty field for the first request.
    std::optional<std::string> cursor_id;
    if (input.after_event_id) {
        const std::string_view trimmed = zorvel::text::trim(*input.after_event_id);
        if (!trimmed.empty())
            cursor_id = std::string(trimmed);
    }
    // The two values mark one position in the feed and go together. A time of 5 with a blank id is
    // refused; neither of them is fine and asks from the start.
    if (input.after_accepted_at.has_value() != cursor_id.has_value())
        return cloud_events_refuse(
            "after_accepted_at and after_event_id must be provided together");
    // Refuses 0 and negative times, which the pairing test above lets through.
    if (input.after_accepted_at && *input.after_accepted_at < 1)
        return cloud_events_refuse("after_accepted_at must be greater than zero");

    const auto& request = daemon_api::k_cloud_events;
    ZORVEL_TRY_ASSIGN(DaemonCall call, prepare_daemon_call(root, request, request.path));

    daemon_api::Query query;
    query.always("endpoint", endpoint)
        .always("org_id", org)
        .number("limit", daemon_api::clamp_limit(input.limit, 100, 500));
    // The three optional filters follow one path. The tuples hold pointers into input, so nothing
    // is copied and input must not be changed during the loop.
    for (const auto& [value, key, label] :
         {std::tuple{&input.workspace_id, "workspace_id", "cloud event workspace id"},
          std::tuple{&input.device_id, "device_id", "cloud event device id"},
          std::tuple{&input.kind, "kind", "cloud event kind"}}) {
        // Missing and blank filters are both left out of the query instead of being sent as empty
        // values.
        if (!*value)
            continue;
        const std::string_view trimmed = zorvel::text::trim(**value);
        if (trimmed.empty())
            continue;
        // Checks the trimmed text, which is exactly what is then added to the query.
        ZORVEL_TRY(cloud::desktop_validate_public_metadata(trimmed, label));
        query.always(key, std::string(trimmed));
    }
    ZORVEL_TRY_ASSIGN(const auto token_env,
                      cloud::desktop_optional_credential_env(
                          root,
                          input.token_env,
                          zorvel::object_providers::CredentialField::cloud_token,
                          endpoint,
                          "cloud event token env"));
    // With no value to send, the parameter is left out altogether.
    if (token_env)
        query.always("token_env", *token_env);
    if (input.after_accepted_at)
        query.always("after_accepted_at", std::to_string(*input.after_accepted_at));
    if (cursor_id) {
        // The cursor goes through the same check as the filters, since it too comes from the page
        // and ends up in the query.
        ZORVEL_TRY(cloud::desktop_validate_public_metadata(*cursor_id, "cloud event cursor"));
        query.always("after_event_id", *cursor_id);
    }
    // Done after the last parameter is added: what is put into the query later would not reach the
    // path that is sent.
    call.path = query.append_to(std::move(call.path));

    ZORVEL_TRY_ASSIGN(Json body, send_daemon_call(call, request));
    // decode_reply is given the request's label together with the decoding result, so a failure
    // can be tied to this request.
    ZORVEL_TRY_ASSIGN(DaemonCloudEventListReport report,
                      decode_reply(read_cloud_event_list_report(body), request.request_label));
    // Whether a token was used is taken from the prepared call's metadata and not from the reply.
    return desktop_cloud_event_list_result(std::move(report), call.metadata.auth_required);
}

// Expects a result that has passed desktop_cloud_event_list_result; writing does no screening of
// its own.
OrderedJson to_json(const DesktopCloudEventListResult& result) {
    return fields::write(result, k_cloud_event_list_fields);
}

} // namespace larkspan::desktop::daemon_jobs
