/*
 * Carries three direct-transfer requests from the desktop page to the daemon: list the inbox,
 * create a request, decide one. Each entry point checks its input, builds a query, sends it
 * through relay and hands the reply to its own result function. There the reply is read into a
 * struct, refused whole if a flag marks it as sensitive, screened, and written through a second
 * field list. That split between a read list and a shown list decides which values reach the page.
 * The false capability constants in the shown lists rest on the refusals having run first.
 */
#include "support.hpp"

#include <zorvel/support/fields.hpp>

#include <array>

#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/transfers/transfers.hpp>

namespace larkspan::desktop::transfers {

using daemon_jobs::ReplyObject;
using detail::refuse;
using detail::refuse_reply;
using detail::screen;
using detail::screen_text;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

namespace fields = zorvel::fields;

// Looked up by name on a decision reply, where one true flag is enough to refuse it. The inbox and
// create results carry lists of their own because some names differ: the inbox has
// presigned_urls_returned, the create reply has file_contents_accepted.
constexpr std::array<std::string_view, 9> k_relay_flags = {"capability_issued",
                                                           "presigned_url_returned",
                                                           "required_headers_returned",
                                                           "provider_credentials_returned",
                                                           "provider_upload_id_returned",
                                                           "file_contents_returned",
                                                           "secret_values_returned",
                                                           "endpoint_returned",
                                                           "token_env_returned"};

// Used directly by the inbox list and through k_provider_flags by the create and decision lists,
// so an edit here changes all three replies. capability_issued is written as false whatever the
// daemon sent; that holds because all three result functions refuse a reply where it is true.
constexpr auto k_head_flags =
    std::tuple{detail::k_relay_head_flags, fields::constant("capability_issued", false)};

// The create and decision replies close on these; the inbox names the same flags in plural.
constexpr auto k_provider_flags =
    std::tuple{k_head_flags,
               fields::constant("presigned_url_returned", false),
               fields::constant("required_headers_returned", false),
               fields::constant("provider_credentials_returned", false),
               fields::constant("provider_upload_id_returned", false)};

// A given target device decides, even when blank.
const std::optional<std::string>& target_device(const std::optional<std::string>& target,
                                                const std::optional<std::string>& device) {
    // The test is whether the optional holds a value, not whether the text is empty: target ""
    // with device "laptop" gives "". The result is a reference to one of the arguments, so both
    // must outlive its use; the callers pass members of their input struct.
    return target ? target : device;
}

// A direct transfer as the daemon sends it.
struct DirectTransfer {
    std::string transfer_id{};
    std::string org_id{};
    std::string workspace_id{};
    // An optional keeps an unset value apart from an empty string or a zero, and the same member
    // is used for reading and for showing.
    std::optional<std::string> requested_by_account_id{};
    std::optional<std::string> requested_by_device_id{};
    std::optional<std::string> target_device_id{};
    std::optional<std::string> project{};
    std::string provider{};
    std::string bucket{};
    std::string object_key{};
    std::string operation{};
    bool upload_part = false;
    bool upload_id_present = false;
    std::optional<std::uint32_t> part_number{};
    std::uint64_t requested_expires_seconds = 0;
    std::string status{};
    bool expired = false;
    // Held only so that the shown list can work out whether a reason was given. No list that
    // writes to the page names this text or decision_reason directly.
    std::optional<std::string> reason{};
    std::optional<std::string> decision_reason{};
    std::optional<std::string> decided_by_account_id{};
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::optional<std::int64_t> decided_at{};
};

using DT = DirectTransfer;
// Shown as sent, in reply order.
constexpr auto k_transfer_head =
    std::tuple{fields::field("transfer_id", &DT::transfer_id),
               fields::field("org_id", &DT::org_id),
               fields::field("workspace_id", &DT::workspace_id),
               fields::field("requested_by_account_id", &DT::requested_by_account_id),
               fields::field("requested_by_device_id", &DT::requested_by_device_id),
               fields::field("target_device_id", &DT::target_device_id),
               fields::field("project", &DT::project),
               fields::field("provider", &DT::provider),
               fields::field("bucket", &DT::bucket),
               fields::field("object_key", &DT::object_key),
               fields::field("operation", &DT::operation),
               fields::field("upload_part", &DT::upload_part),
               fields::field("upload_id_present", &DT::upload_id_present),
               fields::field("part_number", &DT::part_number),
               fields::field("requested_expires_seconds", &DT::requested_expires_seconds),
               fields::field("status", &DT::status),
               fields::field("expired", &DT::expired)};

// Split from the head so that the reason entries can sit between the two in both the read and the
// shown list, while the common fields are named once.
constexpr auto k_transfer_tail = std::tuple{fields::field("created_at", &DT::created_at),
                                            fields::field("expires_at", &DT::expires_at),
                                            fields::field("decided_at", &DT::decided_at)};

// Takes in both reasons as full text. A field added to this list alone is parsed but never
// displayed, since fields::write follows k_transfer_shown; a field added to the head or the tail
// is parsed and displayed at once.
constexpr auto k_transfer_read =
    std::tuple{k_transfer_head,
               fields::field("reason", &DT::reason),
               fields::field("decision_reason", &DT::decision_reason),
               fields::field("decided_by_account_id", &DT::decided_by_account_id),
               k_transfer_tail};

// The reasons are people's words: the page learns only whether one was given.
constexpr auto k_transfer_shown = std::tuple{
    k_transfer_head,
    fields::computed("reason_provided", [](const DT& t) { return detail::provided(t.reason); }),
    fields::computed("decision_reason_provided",
                     [](const DT& t) { return detail::provided(t.decision_reason); }),
    fields::field("decided_by_account_id", &DT::decided_by_account_id),
    k_transfer_tail,
    fields::constant("raw_upload_id_returned", false),
    fields::constant("reason_text_returned", false),
    fields::nothing_returned()};

// Every transfer this code shows comes through here, whether it stands alone or sits in an inbox
// entry, a create reply or a decision reply. Each step returns at the first failure, so a bucket
// that fails screening is reported and the object key after it is not looked at.
zorvel::Result<DirectTransfer> read_transfer(const Json& value) {
    ZORVEL_TRY_ASSIGN(DirectTransfer t,
                      zorvel::fields::read<DirectTransfer>(value, k_transfer_read));
    ZORVEL_TRY(screen_text(t.transfer_id, "direct-transfer id"));
    ZORVEL_TRY(screen_text(t.org_id, "direct-transfer org id"));
    ZORVEL_TRY(screen_text(t.workspace_id, "direct-transfer workspace id"));
    ZORVEL_TRY(screen_text(t.provider, "direct-transfer provider"));
    ZORVEL_TRY(screen_text(t.bucket, "direct-transfer bucket"));
    ZORVEL_TRY(screen_text(t.object_key, "direct-transfer object key"));
    ZORVEL_TRY(screen_text(t.operation, "direct-transfer operation"));
    // These three may be unset, so they go through screen, which takes the optional itself, while
    // the required strings above go through screen_text.
    ZORVEL_TRY(screen(t.project, "direct-transfer project"));
    ZORVEL_TRY(screen(t.requested_by_device_id, "direct-transfer requester device"));
    ZORVEL_TRY(screen(t.target_device_id, "direct-transfer target device"));
    return t;
}

// An action the page may take on a transfer, as the daemon sends it.
struct TransferOperation {
    detail::DaemonAction action{};
    // Both flags are there to be tested: read_operation refuses an operation where either is true,
    // so one that it returns has both false.
    bool issues_capability = false;
    bool runs_local_commands = false;
};

using Op = TransferOperation;
// Shared by the read and shown lists, so that the action's own fields keep the same names and
// order in both.
constexpr auto k_operation_head = detail::action_fields<Op>();

// The two flags are read as real values here. Dropping one from this list would leave its member
// at the default false, and the test on it in read_operation would no longer fire.
constexpr auto k_operation_read =
    std::tuple{k_operation_head,
               fields::field("issues_capability", &Op::issues_capability),
               fields::field("runs_local_commands", &Op::runs_local_commands)};

// Shown only once neither is true.
constexpr auto k_operation_shown = std::tuple{k_operation_head,
                                              fields::constant("issues_capability", false),
                                              fields::constant("runs_local_commands", false),
                                              fields::nothing_returned()};

// Takes the value in two ways: as a ReplyObject, so that disclosure flags can be looked up by name
// without a member for each, and as a struct through the read list. Both views come from the same
// JSON value.
zorvel::Result<TransferOperation> read_operation(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject object, ReplyObject::open(value));
    ZORVEL_TRY_ASSIGN(TransferOperation op,
                      zorvel::fields::read<TransferOperation>(value, k_operation_read));
    ZORVEL_TRY_ASSIGN(const bool disclosed, detail::any_true(object, detail::k_disclosure_flags));
    // One true value among the three is enough. An operation with issues_capability true and no
    // disclosure flag set is still refused, which is what lets k_operation_shown write false for
    // both flags without looking at them.
    if (op.issues_capability || op.runs_local_commands || disclosed)
        return refuse_reply(
            "daemon direct-transfer operation included capability or sensitive fields; "
            "refusing to display it in desktop");
    // Screening follows the refusal, so a flagged operation gets the refusal message even when its
    // label would fail screening too.
    const detail::DaemonAction& action = op.action;
    ZORVEL_TRY(screen_text(action.code, "direct-transfer operation code"));
    ZORVEL_TRY(screen_text(action.label, "direct-transfer operation label"));
    ZORVEL_TRY(screen_text(action.decision, "direct-transfer operation decision"));
    ZORVEL_TRY(screen_text(action.cli_command, "direct-transfer operation command"));
    ZORVEL_TRY(screen_text(action.daemon_method, "direct-transfer operation method"));
    ZORVEL_TRY(screen_text(action.daemon_path, "direct-transfer operation daemon path"));
    return op;
}

} // namespace

// Takes a bare transfer with no reply object around it, so the transfer's own text is screened but
// no reply-level flags are tested here. The page sees the same fields as for a transfer nested in
// an inbox, create or decision reply.
zorvel::Result<OrderedJson> desktop_direct_transfer_metadata(const Json& value) {
    ZORVEL_TRY_ASSIGN(const DirectTransfer transfer, read_transfer(value));
    return fields::write(transfer, k_transfer_shown);
}

// The refusal in read_operation applies here as well: a value that issues a capability or runs
// local commands gives an error and no JSON.
zorvel::Result<OrderedJson> desktop_direct_transfer_operation(const Json& value) {
    ZORVEL_TRY_ASSIGN(const TransferOperation operation, read_operation(value));
    return fields::write(operation, k_operation_shown);
}

namespace {

// The inbox page as the daemon sends it; its entries are judged one by one.
struct InboxPage {
    std::string root{};
    std::string org_id{};
    std::optional<std::string> workspace_id{};
    std::optional<std::string> target_device_id{};
    std::string status{};
    std::optional<std::string> operation{};
    std::uint64_t limit = 0;
    std::optional<std::int64_t> after_created_at{};
    std::optional<std::string> after_transfer_id{};
    // Passed on as the daemon sent it and not recounted. A reply with transfer_count 40 and two
    // entries shows 40 beside a list of two.
    std::uint64_t transfer_count = 0;
    bool has_more = false;
    // A cursor in two parts, a time and an id, like the after_created_at and after_transfer_id
    // that the list call accepts. Being optional, an unset cursor stays distinct from one at time
    // 0.
    std::optional<std::int64_t> next_cursor_created_at{};
    std::optional<std::string> next_cursor_transfer_id{};
    // Kept as raw JSON because inbox_entry has to look up each entry's flags by name before it
    // reads the entry into a struct. These values are not written out; the shown list takes its
    // entries from ShownInbox::transfers.
    std::vector<Json> transfers{};
};

using P = InboxPage;
// The list of transfers is taken with detail::as_sent, so the entries still have to pass
// inbox_entry afterwards. If the vector stays at its empty default, the loop in inbox_result runs
// zero times and the page gets an empty list.
constexpr auto k_inbox_read =
    std::tuple{fields::field("root", &P::root),
               fields::field("org_id", &P::org_id),
               fields::field("workspace_id", &P::workspace_id),
               fields::field("target_device_id", &P::target_device_id),
               fields::field("status", &P::status),
               fields::field("operation", &P::operation),
               fields::field("limit", &P::limit),
               fields::field("after_created_at", &P::after_created_at),
               fields::field("after_transfer_id", &P::after_transfer_id),
               fields::field("transfer_count", &P::transfer_count),
               fields::field("has_more", &P::has_more),
               fields::field("next_cursor_created_at", &P::next_cursor_created_at),
               fields::field("next_cursor_transfer_id", &P::next_cursor_transfer_id),
               fields::or_default(
                   fields::read_by(fields::field("transfers", &P::transfers), detail::as_sent))};

// A halfway form of one entry: split into its parts, with each part still raw. transfer is
// optional so that required_member can report a missing one, while an empty list of actions is
// accepted as it is.
struct InboxEntry {
    std::vector<Json> approval_actions{};
    std::optional<Json> transfer{};
};

// The entry's flags have no place in this list, since inbox_entry tests them on the opened object.
// Adding a flag here would only parse it and would not make any entry refused.
constexpr auto k_inbox_entry_read = std::tuple{
    fields::or_default(fields::read_by(
        fields::field("approval_actions", &InboxEntry::approval_actions), detail::as_sent)),
    fields::read_by(fields::field("transfer", &InboxEntry::transfer), detail::as_sent)};

// The checked counterpart of InboxEntry: inbox_entry fills it from the results of read_transfer
// and read_operation, so no raw JSON is left in it.
struct ShownInboxEntry {
    DirectTransfer transfer{};
    std::vector<TransferOperation> approval_actions{};
};

// Each nested part reuses the list of its single-value function, so a change to k_transfer_shown
// appears in the inbox, create and decision replies alike. capability_issued can be fixed at false
// because inbox_entry refuses an entry where it is true.
constexpr auto k_inbox_entry_shown = std::tuple{
    fields::nested("transfer", &ShownInboxEntry::transfer, k_transfer_shown),
    fields::nested("approval_actions", &ShownInboxEntry::approval_actions, k_operation_shown),
    fields::constant("capability_issued", false),
    fields::nothing_returned()};

// Holds the page as received, raw entries included, beside the entries that passed inbox_entry.
// Both levels have a member called transfers and only the outer one is meant for the page:
// pointing the shown list at P::transfers would pass on the daemon's JSON unchecked.
struct ShownInbox {
    InboxPage page{};
    std::vector<ShownInboxEntry> transfers{};
    bool daemon_auth_used = false;
};

using SI = ShownInbox;
// Two member pointers spell out a path: &SI::page followed by &P::root reads out.page.root.
// daemon_endpoint_configured can be fixed at true because this list is written only after relay
// has brought back a body.
constexpr auto k_inbox_shown =
    std::tuple{fields::field("root", &SI::page, &P::root),
               fields::field("org_id", &SI::page, &P::org_id),
               fields::field("workspace_id", &SI::page, &P::workspace_id),
               fields::field("target_device_id", &SI::page, &P::target_device_id),
               fields::field("status", &SI::page, &P::status),
               fields::field("operation", &SI::page, &P::operation),
               fields::field("limit", &SI::page, &P::limit),
               fields::field("after_created_at", &SI::page, &P::after_created_at),
               fields::field("after_transfer_id", &SI::page, &P::after_transfer_id),
               fields::field("transfer_count", &SI::page, &P::transfer_count),
               fields::field("has_more", &SI::page, &P::has_more),
               fields::field("next_cursor_created_at", &SI::page, &P::next_cursor_created_at),
               fields::field("next_cursor_transfer_id", &SI::page, &P::next_cursor_transfer_id),
               fields::nested("transfers", &SI::transfers, k_inbox_entry_shown),
               fields::constant("daemon_endpoint_configured", true),
               fields::field("daemon_auth_used", &SI::daemon_auth_used),
               k_head_flags,
               fields::constant("presigned_urls_returned", false),
               fields::constant("required_headers_returned", false),
               fields::constant("provider_credentials_returned", false),
               fields::constant("provider_upload_ids_returned", false),
               fields::nothing_returned()};

// Turns one raw entry into its shown form or fails as a whole. Actions are read before the
// transfer, so when both are bad the error for the action is the one returned.
zorvel::Result<ShownInboxEntry> inbox_entry(const Json& item) {
    ZORVEL_TRY_ASSIGN(const ReplyObject entry, ReplyObject::open(item));
    ZORVEL_TRY_ASSIGN(const bool flagged,
                      detail::any_true(entry,
                                       std::array<std::string_view, 3>{"capability_issued",
                                                                       "file_contents_returned",
                                                                       "secret_values_returned"}));
    // Tested apart from the flags of the surrounding page, because the top level can be clear
    // while a single entry has secret_values_returned set to true.
    if (flagged)
        return refuse_reply("daemon direct-transfer inbox entry included capability or "
                            "sensitive fields; refusing to display it in desktop");
    ZORVEL_TRY_ASSIGN(const InboxEntry read,
                      zorvel::fields::read<InboxEntry>(item, k_inbox_entry_read));
    ShownInboxEntry shown;
    // One refused action fails the entry. If the second of three runs local commands, the function
    // returns there, and the first, already pushed, is lost with the local shown.
    for (const Json& action : read.approval_actions) {
        ZORVEL_TRY_ASSIGN(TransferOperation operation, read_operation(action));
        shown.approval_actions.push_back(std::move(operation));
    }
    // An unset optional becomes an error here, before read_transfer needs a value to work on.
    ZORVEL_TRY_ASSIGN(const Json transfer, detail::required_member(read.transfer, "transfer"));
    ZORVEL_TRY_ASSIGN(shown.transfer, read_transfer(transfer));
    return shown;
}

// Works in a fixed order: open the body, read the page, test the flags, check the entries, write.
// auth_used comes from the prepared call and not from the reply, so it is set on the output before
// anything is read.
zorvel::Result<OrderedJson> inbox_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    ShownInbox out{.daemon_auth_used = auth_used};
    ZORVEL_TRY_ASSIGN(out.page, zorvel::fields::read<InboxPage>(body, k_inbox_read));
    // The inbox uses plural names for two of these flags. Reusing k_relay_flags would look for
    // presigned_url_returned and miss a true presigned_urls_returned, and the shown list would
    // then state false for it.
    ZORVEL_TRY_ASSIGN(
        const bool sensitive,
        detail::any_true(reply,
                         std::array<std::string_view, 9>{"capability_issued",
                                                         "presigned_urls_returned",
                                                         "required_headers_returned",
                                                         "provider_credentials_returned",
                                                         "provider_upload_ids_returned",
                                                         "file_contents_returned",
                                                         "secret_values_returned",
                                                         "endpoint_returned",
                                                         "token_env_returned"}));
    if (sensitive)
        return refuse_reply(
            "daemon direct-transfer inbox response included capability or sensitive "
            "fields; refusing to display it in desktop");
    // A bad entry fails the whole inbox and is not skipped. With three entries of which the second
    // is flagged, the page gets an error and not the other two. Entries that pass keep the
    // daemon's order.
    for (const Json& item : out.page.transfers) {
        ZORVEL_TRY_ASSIGN(ShownInboxEntry entry, inbox_entry(item));
        out.transfers.push_back(std::move(entry));
    }
    return fields::write(out, k_inbox_shown);
}

// The create reply as the daemon sends it.
struct Created {
    std::string root{};
    std::string org_id{};
    std::string workspace_id{};
    std::string transfer_id{};
    // Stays raw until create_result has tested the reply's flags; only then does read_transfer
    // parse it.
    std::optional<Json> transfer{};
};

// transfer_id is read from the top level of the reply. The transfer carries its own, read
// separately through k_transfer_read, and both are shown.
constexpr auto k_created_read =
    std::tuple{fields::field("root", &Created::root),
               fields::field("org_id", &Created::org_id),
               fields::field("workspace_id", &Created::workspace_id),
               fields::field("transfer_id", &Created::transfer_id),
               fields::read_by(fields::field("transfer", &Created::transfer), detail::as_sent)};

// Here too the name transfer occurs twice: reply.transfer is the raw value, the outer transfer is
// the screened one, and the shown list uses the outer.
struct ShownCreated {
    Created reply{};
    DirectTransfer transfer{};
    bool daemon_auth_used = false;
};

using SC = ShownCreated;
// file_contents_sent speaks of the request, not the reply: the create function builds its query
// from names, ids, numbers and a reason, with no file bytes among them. The flags in
// k_provider_flags speak of the reply and rely on the test in create_result.
constexpr auto k_created_shown =
    std::tuple{fields::field("root", &SC::reply, &Created::root),
               fields::field("org_id", &SC::reply, &Created::org_id),
               fields::field("workspace_id", &SC::reply, &Created::workspace_id),
               fields::field("transfer_id", &SC::reply, &Created::transfer_id),
               fields::nested("transfer", &SC::transfer, k_transfer_shown),
               fields::constant("daemon_endpoint_configured", true),
               fields::field("daemon_auth_used", &SC::daemon_auth_used),
               k_provider_flags,
               fields::constant("file_contents_sent", false),
               fields::constant("secret_values_sent", false),
               fields::nothing_returned()};

// A missing transfer is reported before the flags are looked at, so a reply with both problems
// gives the missing-member error. In either case nothing is written.
zorvel::Result<OrderedJson> create_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    ShownCreated out{.daemon_auth_used = auth_used};
    ZORVEL_TRY_ASSIGN(out.reply, zorvel::fields::read<Created>(body, k_created_read));
    ZORVEL_TRY_ASSIGN(const Json transfer, detail::required_member(out.reply.transfer, "transfer"));
    // Differs from k_relay_flags in two names: file_contents_accepted and secret_values_accepted
    // stand in place of the two that end in _returned. A list shared with the decision reply would
    // leave these two untested.
    ZORVEL_TRY_ASSIGN(
        const bool sensitive,
        detail::any_true(reply,
                         std::array<std::string_view, 9>{"capability_issued",
                                                         "presigned_url_returned",
                                                         "required_headers_returned",
                                                         "provider_credentials_returned",
                                                         "provider_upload_id_returned",
                                                         "file_contents_accepted",
                                                         "secret_values_accepted",
                                                         "endpoint_returned",
                                                         "token_env_returned"}));
    if (sensitive)
        return refuse_reply(
            "daemon direct-transfer create response included capability or sensitive "
            "fields; refusing to display it in desktop");
    ZORVEL_TRY_ASSIGN(out.transfer, read_transfer(transfer));
    return fields::write(out, k_created_shown);
}

// The decision reply as the daemon sends it.
struct Decided {
    std::string root{};
    std::string org_id{};
    std::string transfer_id{};
    std::string decision{};
    // The transfer and the operation are both optional only while parsing; decision_result
    // requires the two of them and reports the transfer first if neither is there.
    std::optional<Json> transfer{};
    std::optional<Json> operation{};
};

constexpr auto k_decided_read =
    std::tuple{fields::field("root", &Decided::root),
               fields::field("org_id", &Decided::org_id),
               fields::field("transfer_id", &Decided::transfer_id),
               fields::field("decision", &Decided::decision),
               fields::read_by(fields::field("transfer", &Decided::transfer), detail::as_sent),
               fields::read_by(fields::field("operation", &Decided::operation), detail::as_sent)};

// Pairs the raw reply with the parsed transfer and operation. The default members are placeholders
// until decision_result fills them, and it writes nothing unless both reads succeed.
struct ShownDecided {
    Decided reply{};
    DirectTransfer transfer{};
    TransferOperation operation{};
    bool daemon_auth_used = false;
};

using SD = ShownDecided;
// The nested operation goes through k_operation_shown, whose fixed false flags depend on
// read_operation having accepted it. The decision word shown is the one the daemon answered with,
// not the one the page sent.
constexpr auto k_decided_shown =
    std::tuple{fields::field("root", &SD::reply, &Decided::root),
               fields::field("org_id", &SD::reply, &Decided::org_id),
               fields::field("transfer_id", &SD::reply, &Decided::transfer_id),
               fields::field("decision", &SD::reply, &Decided::decision),
               fields::nested("transfer", &SD::transfer, k_transfer_shown),
               fields::nested("operation", &SD::operation, k_operation_shown),
               fields::constant("daemon_endpoint_configured", true),
               fields::field("daemon_auth_used", &SD::daemon_auth_used),
               k_provider_flags,
               fields::nothing_returned()};

// Follows the same steps as create_result with an operation added. The flags of the reply are
// tested first, then read_operation applies its own tests, so a reply that is clear at the top can
// still be refused for what its operation carries.
zorvel::Result<OrderedJson> decision_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    ShownDecided out{.daemon_auth_used = auth_used};
    ZORVEL_TRY_ASSIGN(out.reply, zorvel::fields::read<Decided>(body, k_decided_read));
    ZORVEL_TRY_ASSIGN(const Json transfer, detail::required_member(out.reply.transfer, "transfer"));
    ZORVEL_TRY_ASSIGN(const Json operation,
                      detail::required_member(out.reply.operation, "operation"));
    ZORVEL_TRY_ASSIGN(const bool sensitive, detail::any_true(reply, k_relay_flags));
    if (sensitive)
        return refuse_reply("daemon direct-transfer decision response included capability or "
                            "sensitive fields; refusing to display it in desktop");
    ZORVEL_TRY_ASSIGN(out.transfer, read_transfer(transfer));
    ZORVEL_TRY_ASSIGN(out.operation, read_operation(operation));
    return fields::write(out, k_decided_shown);
}

// Shared last step of the three entry points. auth_used is an output: it is set once the call is
// prepared, and the callers use it only when a body comes back. If preparing fails it keeps the
// caller's false.
zorvel::Result<Json> relay(const std::filesystem::path& root,
                           const daemon_api::DaemonRequest& request,
                           const std::string& path,
                           const daemon_api::Query& query,
                           bool& auth_used) {
    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonCall call,
                      daemon_jobs::prepare_daemon_call(root, request, path));
    // The query goes on after preparation, so prepare_daemon_call is given the bare path. The path
    // is moved out and assigned back, which leaves call complete again before it is sent.
    call.path = query.append_to(std::move(call.path));
    auth_used = call.metadata.auth_required;
    return daemon_jobs::send_daemon_call(call, request);
}

} // namespace

zorvel::Result<OrderedJson>
list_direct_transfer_inbox_for_root(const std::filesystem::path& root,
                                    const DesktopDirectTransferInboxInput& input) {
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
    // Without a status the inbox asks for pending transfers: no status in the input sends
    // status=pending. The default is filled in first, so the same screening covers it and a given
    // status.
    const std::string status = detail::present(input.status).value_or("pending");
    ZORVEL_TRY(screen_text(status, "direct-transfer status"));
    const auto operation = detail::present(input.operation);
    ZORVEL_TRY(screen(operation, "direct-transfer operation filter"));
    query.always("status", status).number("limit", daemon_api::clamp_limit(input.limit, 100, 500));
    query.text("workspace_id", input.workspace_id);
    query.text("target_device_id", target_device(input.target_device_id, input.device_id));
    query.text("operation", operation);
    // A cursor time of 0 is still sent, because the test is whether a value was given and not
    // whether it differs from zero.
    if (input.after_created_at)
        query.always("after_created_at", std::to_string(*input.after_created_at));
    query.text("after_transfer_id", input.after_transfer_id);
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "direct-transfer token env"));
    const auto& request = daemon_api::k_transfer_inbox;
    bool auth_used = false;
    // The body is bound only if the call succeeds, so inbox_result runs on a real reply and with
    // auth_used already set by relay.
    ZORVEL_TRY_ASSIGN(const Json body,
                      relay(root, request, std::string(request.path), query, auth_used));
    return detail::decoded(inbox_result(body, auth_used), request.request_label);
}

// Checks all input before relay is called, so any refusal in this function means that no create
// request was sent to the daemon.
zorvel::Result<OrderedJson>
create_direct_transfer_request_for_root(const std::filesystem::path& root,
                                        const DesktopDirectTransferCreateInput& input) {
    // An absent confirmation counts as false, so only an explicit true goes on. The test comes
    // first, before the endpoint is looked up or any other input is read.
    if (!input.confirmed.value_or(false))
        return refuse("confirmed approval is required before creating a direct-transfer request");
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
    ZORVEL_TRY_ASSIGN(const std::string workspace_id,
                      cloud::desktop_required_public_metadata(input.workspace_id, "workspace id"));
    ZORVEL_TRY_ASSIGN(
        const std::string provider,
        cloud::desktop_required_public_metadata(input.provider, "direct-transfer provider"));
    ZORVEL_TRY_ASSIGN(
        const std::string bucket,
        cloud::desktop_required_public_metadata(input.bucket, "direct-transfer bucket"));
    // key and object_key are two input names for one value, and a given key wins: key "a.bin" with
    // object_key "b.bin" sends key=a.bin. object_key is used only when key is not given at all.
    const auto key = detail::present(input.key ? input.key : input.object_key);
    if (!key)
        return refuse("direct-transfer object key is required");
    ZORVEL_TRY(screen_text(*key, "direct-transfer object key"));
    ZORVEL_TRY_ASSIGN(
        const std::string operation,
        cloud::desktop_required_public_metadata(input.operation, "direct-transfer operation"));
    const auto reason = detail::present(input.reason);
    ZORVEL_TRY(screen(reason, "direct-transfer reason"));
    const auto upload_id = detail::present(input.upload_id);
    ZORVEL_TRY(screen(upload_id, "direct-transfer upload id"));

    // These five are added without a condition because each was required and checked above; *key
    // in particular must not be read before the test that it holds a value.
    query.always("workspace_id", workspace_id)
        .always("provider", provider)
        .always("bucket", bucket)
        .always("key", *key)
        .always("operation", operation);
    query.text("requested_by_device_id", input.requested_by_device_id);
    query.text("target_device_id", target_device(input.target_device_id, input.device_id));
    query.text("project", input.project);
    query.text("upload_id", upload_id);
    // Brace initialisation accepts only a conversion that cannot narrow, so the part number is
    // widened without loss. A given part number of 0 is passed on too.
    if (input.part_number)
        query.number("part_number", std::uint64_t{*input.part_number});
    query.number("requested_expires_seconds", input.requested_expires_seconds);
    query.text("reason", reason);
    if (input.expires_at)
        query.always("expires_at", std::to_string(*input.expires_at));
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "direct-transfer token env"));
    const auto& request = daemon_api::k_transfer_create;
    bool auth_used = false;
    ZORVEL_TRY_ASSIGN(const Json body,
                      relay(root, request, std::string(request.path), query, auth_used));
    return detail::decoded(create_result(body, auth_used), request.request_label);
}

// Unlike the create call, this one puts the transfer id and the decision in the path, and the
// reason in the query. It needs the same explicit confirmation before it does anything else.
zorvel::Result<OrderedJson>
decide_direct_transfer_request_for_root(const std::filesystem::path& root,
                                        const DesktopDirectTransferDecisionInput& input) {
    if (!input.confirmed.value_or(false))
        return refuse("confirmed approval is required before deciding a direct-transfer request");
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
    ZORVEL_TRY_ASSIGN(
        const std::string transfer_id,
        cloud::desktop_required_public_metadata(input.transfer_id, "direct-transfer id"));
    // Must be tested before *decision is used for the path below. A word such as "maybe" has no
    // match and is refused here, before a path is built or a call is made.
    const auto decision = detail::decision_word(input.decision);
    if (!decision)
        return refuse("direct-transfer decision must be approve, deny, or cancel");
    const auto reason = detail::present(input.reason);
    ZORVEL_TRY(screen(reason, "direct-transfer decision reason"));
    const auto& request = daemon_api::k_transfer_decision;
    // The path depends on both checked values, so it is built here from the request's path, while
    // the list and create calls pass request.path unchanged.
    ZORVEL_TRY_ASSIGN(const std::string path,
                      detail::transfer_path(request.path, transfer_id, *decision));
    query.text("reason", reason);
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "direct-transfer token env"));
    bool auth_used = false;
    ZORVEL_TRY_ASSIGN(const Json body, relay(root, request, path, query, auth_used));
    return detail::decoded(decision_result(body, auth_used), request.request_label);
}

} // namespace larkspan::desktop::transfers
