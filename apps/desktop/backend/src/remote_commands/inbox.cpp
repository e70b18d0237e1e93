/*
 * Lists a root's remote commands and sends decisions on them to the daemon. Both calls build a
 * query, send a prepared daemon call and hand the body to inbox_result or decision_result. Those
 * read it through field tables into structs, refuse it when a privacy flag is true, pass its
 * commands and actions through read_command and read_operation, and write only what the shown
 * tables name. The two desktop_remote_command functions use the same readers and tables for a
 * single command or action, so a change to either shows up in every one of these results.
 */
#include <zorvel/support/fields.hpp>

#include <algorithm>
#include <array>
#include <vector>

#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/remote_commands/remote_commands.hpp>
#include <larkspan/desktop/remote_commands/support.hpp>

namespace larkspan::desktop::remote_commands {

using daemon_jobs::ReplyObject;
using detail::refuse;
using detail::refuse_reply;
using detail::screen;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

namespace fields = zorvel::fields;

// Every relayed reply closes on these.
constexpr auto k_relay_closing_flags =
    detail::relay_closing(fields::constant("command_args_returned", false),
                          fields::constant("execution_results_returned", false));

// Checked on the outer inbox and decision replies; entries and operations inside them are checked
// against detail::k_disclosure_flags. The size is spelled out, so removing a name without lowering
// it would leave an empty string_view at the end to be looked up as a flag.
constexpr std::array<std::string_view, 6> k_relay_flags = {"command_args_returned",
                                                           "execution_results_returned",
                                                           "file_contents_returned",
                                                           "secret_values_returned",
                                                           "endpoint_returned",
                                                           "token_env_returned"};

// A remote command as the daemon sends it.
struct RemoteCommand {
    std::string command_id{};
    std::string org_id{};
    std::string workspace_id{};
    // The optional members keep "not sent" apart from an empty text, and are screened with screen
    // where the plain strings use screen_text.
    std::optional<std::string> requested_by_account_id{};
    std::optional<std::string> requested_by_device_id{};
    std::optional<std::string> target_device_id{};
    std::string command_kind{};
    std::optional<std::string> project{};
    // Read but not shown as text; the same goes for both reasons and the key names.
    std::string command_label{};
    std::optional<std::string> reason{};
    bool env_lease_required = false;
    // Only the number of names is used, as a lower bound for the count shown.
    std::vector<std::string> env_keys{};
    std::uint64_t env_key_count = 0;
    std::optional<std::int64_t> env_lease_ttl_seconds{};
    std::string status{};
    bool expired = false;
    std::optional<std::string> decision_reason{};
    std::optional<std::string> decided_by_account_id{};
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    // Empty as long as the daemon states no time of decision, which a plain 0 could not express.
    std::optional<std::int64_t> decided_at{};
};

using RC = RemoteCommand;
// Shared by the read and the shown table, so a member added here is sent to the page at once and
// needs a screening line in read_command if it holds text.
constexpr auto k_command_head =
    std::tuple{fields::field("command_id", &RC::command_id),
               fields::field("org_id", &RC::org_id),
               fields::field("workspace_id", &RC::workspace_id),
               fields::field("requested_by_account_id", &RC::requested_by_account_id),
               fields::field("requested_by_device_id", &RC::requested_by_device_id),
               fields::field("target_device_id", &RC::target_device_id),
               fields::field("command_kind", &RC::command_kind),
               fields::field("project", &RC::project)};

// Holds more than the page gets: the label, the reasons and the key names are read so that the
// shown table can work out its flags and its count from them.
constexpr auto k_command_read =
    std::tuple{k_command_head,
               fields::field("command_label", &RC::command_label),
               fields::field("reason", &RC::reason),
               fields::or_default(fields::field("env_lease_required", &RC::env_lease_required)),
               fields::or_default(fields::field("env_keys", &RC::env_keys)),
               fields::or_default(fields::field("env_key_count", &RC::env_key_count)),
               fields::field("env_lease_ttl_seconds", &RC::env_lease_ttl_seconds),
               fields::field("status", &RC::status),
               fields::field("expired", &RC::expired),
               fields::field("decision_reason", &RC::decision_reason),
               fields::field("decided_by_account_id", &RC::decided_by_account_id),
               fields::field("created_at", &RC::created_at),
               fields::field("expires_at", &RC::expires_at),
               fields::field("decided_at", &RC::decided_at)};

// The label, reasons and key names are not shown: the page learns whether they were given and
// how many keys there are.
constexpr auto k_command_shown = std::tuple{
    k_command_head,
    fields::computed("command_label_provided",
                     [](const RC& c) { return !detail::blank(c.command_label); }),
    fields::computed("reason_provided", [](const RC& c) { return detail::provided(c.reason); }),
    fields::field("env_lease_required", &RC::env_lease_required),
    fields::computed("env_key_count",
                     [](const RC& c) {
                         // The larger of the stated count and the number of names wins. A count of
                         // 0 with two names gives 2, and a count of 5 with no names gives 5, so
                         // the page is not told of fewer keys than either source shows. The cast
                         // gives both arguments the same type, which std::max needs.
                         return std::max(c.env_key_count,
                                         static_cast<std::uint64_t>(c.env_keys.size()));
                     }),
    fields::field("env_lease_ttl_seconds", &RC::env_lease_ttl_seconds),
    fields::field("status", &RC::status),
    fields::field("expired", &RC::expired),
    fields::computed("decision_reason_provided",
                     [](const RC& c) { return detail::provided(c.decision_reason); }),
    fields::field("decided_by_account_id", &RC::decided_by_account_id),
    fields::field("created_at", &RC::created_at),
    fields::field("expires_at", &RC::expires_at),
    fields::field("decided_at", &RC::decided_at),
    fields::constant("command_label_returned", false),
    fields::constant("reason_text_returned", false),
    fields::constant("decision_reason_text_returned", false),
    fields::constant("env_keys_returned", false),
    fields::nothing_returned()};

// The one way by which a command gets from JSON into a RemoteCommand, for the inbox, for decisions
// and for the single-command function. The label, the reasons and the key names are not screened
// here, as their text is not in the shown table; moving one of them there calls for a screening
// line here too. The first text that fails ends the read.
zorvel::Result<RemoteCommand> read_command(const Json& value) {
    ZORVEL_TRY_ASSIGN(RemoteCommand command, fields::read<RemoteCommand>(value, k_command_read));
    ZORVEL_TRY(detail::screen_text(command.command_id, "remote command id"));
    ZORVEL_TRY(detail::screen_text(command.org_id, "remote command org id"));
    ZORVEL_TRY(detail::screen_text(command.workspace_id, "remote command workspace id"));
    ZORVEL_TRY(detail::screen_text(command.command_kind, "remote command kind"));
    ZORVEL_TRY(detail::screen_text(command.status, "remote command status"));
    ZORVEL_TRY(screen(command.project, "remote command project"));
    ZORVEL_TRY(screen(command.requested_by_account_id, "remote command requester account"));
    ZORVEL_TRY(screen(command.requested_by_device_id, "remote command requester device"));
    ZORVEL_TRY(screen(command.target_device_id, "remote command target device"));
    ZORVEL_TRY(screen(command.decided_by_account_id, "remote command decider account"));
    return command;
}

// An action the page may take on a command, as the daemon sends it.
struct CommandOperation {
    detail::DaemonAction action{};
    // These two flags are the daemon's own statements and are passed to the page unchanged.
    bool runs_local_commands = false;
    bool execution_started = false;
};

using CO = CommandOperation;
using Action = detail::DaemonAction;
// The action part comes from a shared set of fields, which includes the command line and daemon
// path that read_operation inspects.
constexpr auto k_operation_read =
    std::tuple{detail::action_fields<CO>(),
               fields::field("runs_local_commands", &CO::runs_local_commands),
               fields::field("execution_started", &CO::execution_started)};

// The command line and the daemon path stay here.
constexpr auto k_operation_shown = std::tuple{
    fields::field("code", &CO::action, &Action::code),
    fields::field("label", &CO::action, &Action::label),
    fields::field("decision", &CO::action, &Action::decision),
    fields::field("daemon_method", &CO::action, &Action::daemon_method),
    fields::field("mutates_remote_state", &CO::action, &Action::mutates_remote_state),
    fields::field("requires_user_approval", &CO::action, &Action::requires_user_approval),
    fields::field("runs_local_commands", &CO::runs_local_commands),
    fields::field("execution_started", &CO::execution_started),
    fields::constant("cli_command_returned", false),
    fields::constant("daemon_path_returned", false),
    fields::nothing_returned()};

// Checks an action in two rounds. The first covers the disclosure flags and the two texts that are
// never shown; the second screens the four texts that are.
zorvel::Result<CommandOperation> read_operation(const Json& value) {
    ZORVEL_TRY_ASSIGN(const ReplyObject object, ReplyObject::open(value));
    ZORVEL_TRY_ASSIGN(CommandOperation operation,
                      fields::read<CommandOperation>(value, k_operation_read));
    ZORVEL_TRY_ASSIGN(const bool unsafe_flags,
                      detail::any_true(object, detail::k_disclosure_flags));
    const Action& action = operation.action;
    // The command line and the path stay off the page, yet a secret in either still refuses the
    // action instead of being silently dropped.
    if (unsafe_flags || desktop_text_contains_secret_value(action.cli_command)
        || desktop_text_contains_secret_value(action.daemon_path))
        return refuse_reply(
            "daemon remote-command operation included unsafe command, path, file, or "
            "secret fields; refusing to display it in desktop");
    // These four are exactly the texts that k_operation_shown writes; a further text in that table
    // needs a line here.
    ZORVEL_TRY(detail::screen_text(action.code, "remote command operation code"));
    ZORVEL_TRY(detail::screen_text(action.label, "remote command operation label"));
    ZORVEL_TRY(detail::screen_text(action.decision, "remote command operation decision"));
    ZORVEL_TRY(detail::screen_text(action.daemon_method, "remote command operation method"));
    return operation;
}

// Keeps the daemon's order. The first action that is refused fails the whole list, so the page
// never gets a shortened list without knowing it. An empty list gives an empty result.
zorvel::Result<std::vector<CommandOperation>> read_operations(const std::vector<Json>& list) {
    std::vector<CommandOperation> out;
    for (const Json& item : list) {
        ZORVEL_TRY_ASSIGN(CommandOperation operation, read_operation(item));
        out.push_back(std::move(operation));
    }
    return out;
}

} // namespace

// Writes one command from raw JSON in the same form as the inbox and decision results use, after
// the same screening.
zorvel::Result<OrderedJson> desktop_remote_command_metadata(const Json& value) {
    ZORVEL_TRY_ASSIGN(const RemoteCommand command, read_command(value));
    return fields::write(command, k_command_shown);
}

// The counterpart for a single action: the value is judged by read_operation first, and only the
// judged struct is written.
zorvel::Result<OrderedJson> desktop_remote_command_operation(const Json& value) {
    ZORVEL_TRY_ASSIGN(const CommandOperation operation, read_operation(value));
    return fields::write(operation, k_operation_shown);
}

namespace {

// The inbox page as the daemon sends it; its entries are judged one by one.
struct InboxPage {
    std::string root{};
    std::string org_id{};
    std::optional<std::string> workspace_id{};
    std::string target_device_id{};
    std::string status{};
    // The limit is the one the daemon states in its reply, not the one that was asked for.
    std::uint64_t limit = 0;
    // Passed on as the daemon states it; it is not worked out from the entries and not compared
    // with their number.
    std::uint64_t command_count = 0;
    // Still raw JSON. inbox_result turns each item into a ShownInboxEntry, and only those are
    // written.
    std::vector<Json> commands{};
};

using IP = InboxPage;
// The entries are read as sent and wrapped in or_default, while the other members are plain
// fields.
constexpr auto k_inbox_read = std::tuple{
    fields::field("root", &IP::root),
    fields::field("org_id", &IP::org_id),
    fields::field("workspace_id", &IP::workspace_id),
    fields::field("target_device_id", &IP::target_device_id),
    fields::field("status", &IP::status),
    fields::field("limit", &IP::limit),
    fields::field("command_count", &IP::command_count),
    fields::or_default(fields::read_by(fields::field("commands", &IP::commands), detail::as_sent))};

// An inbox entry as the daemon sends it, with the command and its actions kept raw so that each
// can go through its own reader.
struct InboxEntry {
    std::vector<Json> approval_actions{};
    std::vector<Json> execution_actions{};
    // Optional only while reading: inbox_entry asks for it through required_member, so an entry
    // cannot be shown without its command.
    std::optional<Json> command{};
    bool execution_started = false;
};

using E = InboxEntry;
// The action lists are wrapped in or_default but the command is not, which matches how inbox_entry
// treats them.
constexpr auto k_inbox_entry_read = std::tuple{
    fields::or_default(
        fields::read_by(fields::field("approval_actions", &E::approval_actions), detail::as_sent)),
    fields::or_default(fields::read_by(fields::field("execution_actions", &E::execution_actions),
                                       detail::as_sent)),
    fields::read_by(fields::field("command", &E::command), detail::as_sent),
    fields::or_default(fields::field("execution_started", &E::execution_started))};

// The judged form of InboxEntry. Holding typed members where the other has Json makes it
// impossible to write a raw command or action by mistake.
struct ShownInboxEntry {
    RemoteCommand command{};
    std::vector<CommandOperation> approval_actions{};
    std::vector<CommandOperation> execution_actions{};
    bool execution_started = false;
};

using SE = ShownInboxEntry;
// Each nested part is written through the same table as when it stands alone, so hidden members
// such as the command line stay hidden inside an entry as well.
constexpr auto k_inbox_entry_shown =
    std::tuple{fields::nested("command", &SE::command, k_command_shown),
               fields::nested("approval_actions", &SE::approval_actions, k_operation_shown),
               fields::nested("execution_actions", &SE::execution_actions, k_operation_shown),
               fields::field("execution_started", &SE::execution_started),
               fields::nothing_returned()};

// Joins the page as it was read with the judged entries. Two lists of commands live in here, the
// raw one in page and the judged one beside it.
struct ShownInbox {
    InboxPage page{};
    std::vector<ShownInboxEntry> commands{};
    bool daemon_auth_used = false;
};

using SI = ShownInbox;
// "commands" is taken from the judged list, not from the raw one in the page; pointing it at the
// page would send unscreened JSON. The endpoint is reported as configured by a constant, because
// this table is used only after a daemon has replied.
constexpr auto k_inbox_shown =
    std::tuple{fields::field("root", &SI::page, &IP::root),
               fields::field("org_id", &SI::page, &IP::org_id),
               fields::field("workspace_id", &SI::page, &IP::workspace_id),
               fields::field("target_device_id", &SI::page, &IP::target_device_id),
               fields::field("status", &SI::page, &IP::status),
               fields::field("limit", &SI::page, &IP::limit),
               fields::field("command_count", &SI::page, &IP::command_count),
               fields::nested("commands", &SI::commands, k_inbox_entry_shown),
               fields::constant("daemon_endpoint_configured", true),
               fields::field("daemon_auth_used", &SI::daemon_auth_used),
               k_relay_closing_flags};

// Checks the entry's own flags before reading its members, then judges the approval actions, the
// execution actions and the command in that order. An error in an action is therefore reported
// ahead of one in the command.
zorvel::Result<ShownInboxEntry> inbox_entry(const Json& item) {
    ZORVEL_TRY_ASSIGN(const ReplyObject entry, ReplyObject::open(item));
    ZORVEL_TRY_ASSIGN(const bool sensitive, detail::any_true(entry, detail::k_disclosure_flags));
    if (sensitive)
        return refuse_reply("daemon remote-command inbox entry included sensitive fields; "
                            "refusing to display it in desktop");
    ZORVEL_TRY_ASSIGN(const InboxEntry read, fields::read<InboxEntry>(item, k_inbox_entry_read));
    // Only the flag can be set at once; the other members start empty and are filled below as each
    // passes its check.
    ShownInboxEntry shown{.execution_started = read.execution_started};
    ZORVEL_TRY_ASSIGN(shown.approval_actions, read_operations(read.approval_actions));
    ZORVEL_TRY_ASSIGN(shown.execution_actions, read_operations(read.execution_actions));
    // The action lists may be empty, but an entry without a command is an error.
    ZORVEL_TRY_ASSIGN(const Json command, detail::required_member(read.command, "command"));
    ZORVEL_TRY_ASSIGN(shown.command, read_command(command));
    return shown;
}

// Builds the page from the daemon's reply. The outer flags are checked before any entry is looked
// at, and one refused entry refuses the whole inbox, so the user is not shown a list with a gap
// that nothing explains.
zorvel::Result<OrderedJson> inbox_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    ShownInbox out{.daemon_auth_used = auth_used};
    ZORVEL_TRY_ASSIGN(out.page, fields::read<InboxPage>(body, k_inbox_read));
    ZORVEL_TRY_ASSIGN(const bool private_fields, detail::any_true(reply, k_relay_flags));
    if (private_fields)
        return refuse_reply(
            "daemon remote-command inbox response included private fields; refusing to "
            "display it in desktop");
    // Entries keep the daemon's order. With three entries of which the second is refused, the loop
    // ends there and the first is discarded along with the unfinished result.
    for (const Json& item : out.page.commands) {
        ZORVEL_TRY_ASSIGN(ShownInboxEntry entry, inbox_entry(item));
        out.commands.push_back(std::move(entry));
    }
    return fields::write(out, k_inbox_shown);
}

// The decision reply as the daemon sends it.
struct Decided {
    std::string root{};
    std::string org_id{};
    std::string command_id{};
    std::string decision{};
    // This and the operation are optional so that a reply lacking them can still be read;
    // decision_result then turns it down with a message that names the fields.
    std::optional<Json> command{};
    std::optional<Json> operation{};
    bool execution_started = false;
};

using D = Decided;
constexpr auto k_decided_read =
    std::tuple{fields::field("root", &D::root),
               fields::field("org_id", &D::org_id),
               fields::field("command_id", &D::command_id),
               fields::field("decision", &D::decision),
               fields::read_by(fields::field("command", &D::command), detail::as_sent),
               fields::read_by(fields::field("operation", &D::operation), detail::as_sent),
               fields::or_default(fields::field("execution_started", &D::execution_started))};

// The judged decision. The raw command and operation remain inside reply, and the typed members
// beside it are the ones to show.
struct ShownDecided {
    Decided reply{};
    RemoteCommand command{};
    CommandOperation operation{};
    bool daemon_auth_used = false;
};

using SD = ShownDecided;
// Only plain members are taken from the raw reply. The command and operation come from the judged
// members, written through the same tables as in the inbox.
constexpr auto k_decided_shown =
    std::tuple{fields::field("root", &SD::reply, &D::root),
               fields::field("org_id", &SD::reply, &D::org_id),
               fields::field("command_id", &SD::reply, &D::command_id),
               fields::field("decision", &SD::reply, &D::decision),
               fields::nested("command", &SD::command, k_command_shown),
               fields::nested("operation", &SD::operation, k_operation_shown),
               fields::field("execution_started", &SD::reply, &D::execution_started),
               fields::constant("daemon_endpoint_configured", true),
               fields::field("daemon_auth_used", &SD::daemon_auth_used),
               k_relay_closing_flags};

// Reads the reply, makes sure both nested parts are there, checks the outer flags and then judges
// the parts. The command is judged before the operation, so its error comes first when both are
// bad.
zorvel::Result<OrderedJson> decision_result(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    ShownDecided out{.daemon_auth_used = auth_used};
    ZORVEL_TRY_ASSIGN(out.reply, fields::read<Decided>(body, k_decided_read));
    // Has to come before the dereferences below. As it also precedes the flag check, a reply that
    // lacks a part and carries a true flag is reported as a missing field.
    if (!out.reply.command || !out.reply.operation)
        return zorvel::fail(zorvel::ZorvelError::json("missing field `command` or `operation`"));
    ZORVEL_TRY_ASSIGN(const bool private_fields, detail::any_true(reply, k_relay_flags));
    if (private_fields)
        return refuse_reply(
            "daemon remote-command decision response included private fields; refusing "
            "to display it in desktop");
    ZORVEL_TRY_ASSIGN(out.command, read_command(*out.reply.command));
    ZORVEL_TRY_ASSIGN(out.operation, read_operation(*out.reply.operation));
    return fields::write(out, k_decided_shown);
}

} // namespace

// Fetches the inbox from the daemon. No confirmation is asked for, unlike in the decision call.
zorvel::Result<OrderedJson>
list_remote_command_inbox_for_root(const std::filesystem::path& root,
                                   const DesktopRemoteCommandInboxInput& input) {
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
    // A missing or blank status becomes "pending", so a caller that sets none gets the undecided
    // commands. A given one is screened but not compared with a list of known words, which leaves
    // judging it to the daemon.
    const std::string status = detail::present(input.status).value_or("pending");
    ZORVEL_TRY(detail::screen_text(status, "remote command status"));
    const auto& request = daemon_api::k_remote_command_inbox;
    // The request's path is used as it stands, because a listing has no command id to put into it.
    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonCall call,
                      daemon_jobs::prepare_daemon_call(root, request, request.path));
    // The status can be added directly since it was screened above and always has a value.
    query.always("status", status).number("limit", daemon_api::clamp_limit(input.limit, 100, 500));
    ZORVEL_TRY(detail::screened_pair(
        query, "workspace_id", input.workspace_id, "remote command workspace id"));
    // A given target device decides, even when blank.
    ZORVEL_TRY(
        detail::screened_pair(query,
                              "device_id",
                              input.target_device_id ? input.target_device_id : input.device_id,
                              "remote command device id"));
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "remote command token env"));
    // Joined on only after the last pair was added; anything put into the query later would not be
    // sent.
    call.path = query.append_to(std::move(call.path));
    ZORVEL_TRY_ASSIGN(const Json body, daemon_jobs::send_daemon_call(call, request));
    return detail::decoded(inbox_result(body, call.metadata.auth_required), request.request_label);
}

// Sends one decision and returns the command and operation from the daemon's reply. The
// confirmation, the id, the decision word and the reason are all checked before the daemon call is
// prepared, so bad input in any of them sends nothing.
zorvel::Result<OrderedJson>
decide_remote_command_for_root(const std::filesystem::path& root,
                               const DesktopRemoteCommandDecisionInput& input) {
    // Stands first, so an unconfirmed decision does not even look up the endpoint.
    if (!input.confirmed)
        return refuse("confirmed approval is required before deciding a remote command");
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
    ZORVEL_TRY_ASSIGN(
        const std::string command_id,
        cloud::desktop_required_public_metadata(input.command_id, "remote command id"));
    // The result becomes part of the request path, so input that yields no known word has to stop
    // here and must not be passed on as typed.
    const auto decision = detail::decision_word(input.decision);
    if (!decision)
        return refuse("remote command decision must be approve, deny, or cancel");
    // A blank reason counts as none: with " " the optional is empty and no reason pair is added to
    // the query below.
    const auto reason = detail::present(input.reason);
    ZORVEL_TRY(screen(reason, "remote command decision reason"));
    const auto& request = daemon_api::k_remote_command_decision;
    // The decision travels in the path together with the command id, not as a query pair.
    ZORVEL_TRY_ASSIGN(const std::string path,
                      detail::command_path(request.path, command_id, *decision));
    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonCall call,
                      daemon_jobs::prepare_daemon_call(root, request, path));
    // Added with a plain always because the text was already screened above.
    if (reason)
        query.always("reason", *reason);
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "remote command token env"));
    call.path = query.append_to(std::move(call.path));
    ZORVEL_TRY_ASSIGN(const Json body, daemon_jobs::send_daemon_call(call, request));
    // Judging the reply comes after the daemon has answered, so a refusal here hides the answer
    // but does not undo the decision that was sent.
    return detail::decoded(decision_result(body, call.metadata.auth_required),
                           request.request_label);
}

} // namespace larkspan::desktop::remote_commands
