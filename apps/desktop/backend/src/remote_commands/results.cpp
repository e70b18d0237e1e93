/*
 * Lists the recorded results of remote commands, one page at a time, by querying the daemon and
 * rebuilding its reply. The entry point at the end checks the cursor, builds a screened query and
 * sends it; result_list then reads the page, refuses disclosed payloads and screens the text,
 * passing each row through listed_result. Separate field tables describe what is read and what is
 * shown, so a value that is read reaches the output only if the shown table names it.
 */
#include <zorvel/support/fields.hpp>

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

// A listed result as the daemon sends it.
struct ListedResult {
    std::string result_id{};
    std::string org_id{};
    std::string command_id{};
    std::string workspace_id{};
    std::string device_id{};
    detail::CommandOutcome outcome{};
    detail::SyncCounts sync{};
    detail::AgentReadiness agent{};
    // Read in full from the daemon, but shown only as counts and a policy flag through
    // k_listed_shown.
    detail::LeaseSummary leases{};
    // Optional because a result may arrive without a reporter; it is then shown as absent and not
    // as an empty string.
    std::optional<std::string> reported_by_account_id{};
    std::int64_t reported_at = 0;
};

using LR = ListedResult;
// Shown as sent, in result order.
constexpr auto k_listed_head = std::tuple{fields::field("result_id", &LR::result_id),
                                          fields::field("org_id", &LR::org_id),
                                          fields::field("command_id", &LR::command_id),
                                          fields::field("workspace_id", &LR::workspace_id),
                                          fields::field("device_id", &LR::device_id),
                                          detail::outcome_fields<LR>(),
                                          detail::sync_fields<LR>(),
                                          detail::agent_fields<LR>()};

// k_listed_head is nested as one element, so both tables share the same leading fields and a field
// added there is both read and shown. The lease part differs: this table uses the full read
// fields.
constexpr auto k_listed_read =
    std::tuple{k_listed_head,
               detail::lease_read_fields<LR>(),
               fields::field("reported_by_account_id", &LR::reported_by_account_id),
               fields::field("reported_at", &LR::reported_at)};

// The position in the tuple sets the place in the output. Lease details are reduced to a computed
// count, a key count and the policy flag, and env_lease_ids_returned is a constant because this
// table writes no lease ids.
constexpr auto k_listed_shown = std::tuple{
    k_listed_head,
    fields::computed("env_lease_count", [](const LR& r) { return r.leases.count(); }),
    fields::field("env_lease_key_count", &LR::leases, &detail::LeaseSummary::key_count),
    fields::field("env_lease_policy_verified", &LR::leases, &detail::LeaseSummary::policy_verified),
    fields::field("reported_by_account_id", &LR::reported_by_account_id),
    fields::field("reported_at", &LR::reported_at),
    fields::constant("env_lease_ids_returned", false),
    fields::nothing_returned()};

// Reads one row and then screens its text, stopping at the first failure. The label passed with
// each value names the field concerned, so keep it in step when fields are added or moved.
zorvel::Result<ListedResult> listed_result(const Json& value) {
    ZORVEL_TRY_ASSIGN(ListedResult result, fields::read<ListedResult>(value, k_listed_read));
    // A reference into result, not a copy, so the checks below look at the same strings that are
    // returned.
    const detail::CommandOutcome& outcome = result.outcome;
    ZORVEL_TRY(detail::screen_text(result.result_id, "remote command result id"));
    ZORVEL_TRY(detail::screen_text(result.org_id, "remote command result org id"));
    ZORVEL_TRY(detail::screen_text(result.command_id, "remote command result command id"));
    ZORVEL_TRY(detail::screen_text(result.workspace_id, "remote command result workspace id"));
    ZORVEL_TRY(detail::screen_text(result.device_id, "remote command result device id"));
    ZORVEL_TRY(detail::screen_text(outcome.command_kind, "remote command result command kind"));
    ZORVEL_TRY(detail::screen_text(outcome.execution_kind, "remote command result execution kind"));
    ZORVEL_TRY(
        detail::screen_text(outcome.execution_status, "remote command result execution status"));
    // From here the values go through screen, the helper used for optional text, while the
    // required strings above go through screen_text.
    ZORVEL_TRY(screen(outcome.project, "remote command result project"));
    ZORVEL_TRY(screen(outcome.setup_readiness_state, "remote command result setup state"));
    ZORVEL_TRY(screen(outcome.readiness_state, "remote command result readiness state"));
    ZORVEL_TRY(screen(result.reported_by_account_id, "remote command result reporter account"));
    return result;
}

// The result page as the daemon sends it; its rows are judged one by one.
struct ResultPage {
    std::string root{};
    std::string org_id{};
    std::optional<std::string> command_id{};
    std::optional<std::string> workspace_id{};
    std::string device_id{};
    std::optional<std::string> command_kind{};
    std::optional<std::string> execution_kind{};
    std::optional<std::string> execution_status{};
    // The limit reported in the reply, which is shown as sent and is not compared with the one in
    // the query.
    std::uint64_t limit = 0;
    std::optional<std::int64_t> after_reported_at{};
    std::optional<std::string> after_result_id{};
    // Taken from the reply and not recomputed from the rows, so it is the daemon's own figure.
    std::uint64_t result_count = 0;
    // Rows stay as raw JSON at this stage, so reading the page does not interpret them;
    // listed_result later reads and screens each one.
    std::vector<Json> results{};
    bool has_more = false;
    // Together with next_cursor_result_id this gives the position for the next page; a caller
    // passes the two back as after_reported_at and after_result_id.
    std::optional<std::int64_t> next_cursor_reported_at{};
    std::optional<std::string> next_cursor_result_id{};
};

using RP = ResultPage;
// Two fields are wrapped in or_default: results, whose default is an empty list, and has_more,
// whose default is false. as_sent keeps the rows as JSON.
constexpr auto k_page_read = std::tuple{
    fields::field("root", &RP::root),
    fields::field("org_id", &RP::org_id),
    fields::field("command_id", &RP::command_id),
    fields::field("workspace_id", &RP::workspace_id),
    fields::field("device_id", &RP::device_id),
    fields::field("command_kind", &RP::command_kind),
    fields::field("execution_kind", &RP::execution_kind),
    fields::field("execution_status", &RP::execution_status),
    fields::field("limit", &RP::limit),
    fields::field("after_reported_at", &RP::after_reported_at),
    fields::field("after_result_id", &RP::after_result_id),
    fields::field("result_count", &RP::result_count),
    fields::or_default(fields::read_by(fields::field("results", &RP::results), detail::as_sent)),
    fields::or_default(fields::field("has_more", &RP::has_more)),
    fields::field("next_cursor_reported_at", &RP::next_cursor_reported_at),
    fields::field("next_cursor_result_id", &RP::next_cursor_result_id)};

// Holds the page as read beside the rows that passed listed_result. The two results vectors are
// distinct: page.results has the raw JSON, while this one has the checked rows that are written
// out.
struct ShownResultPage {
    ResultPage page{};
    std::vector<ListedResult> results{};
    bool daemon_auth_used = false;
};

using SP = ShownResultPage;
// Most entries reach through SP::page to a member of the page. The results entry is the exception:
// it uses SP::results with k_listed_shown, so raw rows from page.results are not written.
// daemon_endpoint_configured can be a constant since this table is used only after a daemon has
// answered.
constexpr auto k_page_shown =
    std::tuple{fields::field("root", &SP::page, &RP::root),
               fields::field("org_id", &SP::page, &RP::org_id),
               fields::field("command_id", &SP::page, &RP::command_id),
               fields::field("workspace_id", &SP::page, &RP::workspace_id),
               fields::field("device_id", &SP::page, &RP::device_id),
               fields::field("command_kind", &SP::page, &RP::command_kind),
               fields::field("execution_kind", &SP::page, &RP::execution_kind),
               fields::field("execution_status", &SP::page, &RP::execution_status),
               fields::field("limit", &SP::page, &RP::limit),
               fields::field("after_reported_at", &SP::page, &RP::after_reported_at),
               fields::field("after_result_id", &SP::page, &RP::after_result_id),
               fields::field("result_count", &SP::page, &RP::result_count),
               fields::nested("results", &SP::results, k_listed_shown),
               fields::field("has_more", &SP::page, &RP::has_more),
               fields::field("next_cursor_reported_at", &SP::page, &RP::next_cursor_reported_at),
               fields::field("next_cursor_result_id", &SP::page, &RP::next_cursor_result_id),
               fields::constant("daemon_endpoint_configured", true),
               fields::field("daemon_auth_used", &SP::daemon_auth_used),
               detail::relay_closing(fields::constant("command_args_returned", false),
                                     fields::constant("command_output_returned", false),
                                     fields::constant("raw_execution_results_returned", false),
                                     fields::constant("env_lease_ids_returned", false))};

// Builds the shown page from the reply body. The order is read, refuse on disclosure flags, screen
// the page's text, screen the rows, write; output is produced only once all of these have passed.
zorvel::Result<OrderedJson> result_list(const Json& body, bool auth_used) {
    ZORVEL_TRY_ASSIGN(const ReplyObject reply, ReplyObject::open(body));
    ShownResultPage out{.daemon_auth_used = auth_used};
    ZORVEL_TRY_ASSIGN(out.page, fields::read<ResultPage>(body, k_page_read));
    // Looks at the flags on the page itself, through the opened reply, because k_page_read does
    // not name them. The check returns a Result, so it can also fail instead of answering true or
    // false.
    ZORVEL_TRY_ASSIGN(const bool disclosed, detail::any_true(reply, detail::k_payload_flags));
    if (disclosed)
        return refuse_reply(
            "daemon remote-command result list included command payloads, output, or "
            "sensitive fields; refusing to display it in desktop");
    // Refers to the page inside out, so the text screened here is the text written at the end.
    const ResultPage& page = out.page;
    ZORVEL_TRY(detail::screen_text(page.org_id, "remote command result org id"));
    ZORVEL_TRY(detail::screen_text(page.device_id, "remote command result device id"));
    ZORVEL_TRY(screen(page.command_id, "remote command result command id"));
    ZORVEL_TRY(screen(page.workspace_id, "remote command result workspace id"));
    ZORVEL_TRY(screen(page.command_kind, "remote command result command kind"));
    ZORVEL_TRY(screen(page.execution_kind, "remote command result execution kind"));
    ZORVEL_TRY(screen(page.execution_status, "remote command result execution status"));
    ZORVEL_TRY(screen(page.after_result_id, "remote command result cursor"));
    ZORVEL_TRY(screen(page.next_cursor_result_id, "remote command result next cursor"));
    // One row that fails ends the function with its error, so a page of ten rows with a bad third
    // one yields an error and not nine rows. Appending to out.results does not disturb the loop,
    // which walks the separate page.results. With no rows the shown list is simply empty.
    for (const Json& item : page.results) {
        ZORVEL_TRY_ASSIGN(ListedResult row, listed_result(item));
        out.results.push_back(std::move(row));
    }
    return fields::write(out, k_page_shown);
}

} // namespace

// Input checks come first, then the call is prepared, the query is filled and the request is sent.
// A failure at one step returns at once, so bad input is reported without a request for results
// going out.
zorvel::Result<OrderedJson>
list_remote_command_results_for_root(const std::filesystem::path& root,
                                     const DesktopRemoteCommandResultListInput& input) {
    // Declared before the route is resolved because endpoint_and_org also receives it; the filters
    // below are added to the same query.
    daemon_api::Query query;
    ZORVEL_TRY_ASSIGN(const auto route,
                      detail::endpoint_and_org(root, input.endpoint, input.org_id, query));
    // A given device id decides, even when blank.
    const auto device = detail::present(input.device_id ? input.device_id : input.target_device_id);
    // The normalized id is used both for the pairing test and for the query, so the value that was
    // tested is the one that is sent.
    const auto cursor_id = detail::present(input.after_result_id);
    // Compares presence, not values. A time of 1700 without an id gives true against false and is
    // refused; both present or both absent passes, the latter meaning no cursor is sent.
    if (input.after_reported_at.has_value() != cursor_id.has_value())
        return refuse("after_reported_at and after_result_id must be provided together");
    // Refuses 0 and negative times, so 1 is the smallest accepted. The presence test must stay on
    // the left, as it guards the dereference.
    if (input.after_reported_at && *input.after_reported_at < 1)
        return refuse("after_reported_at must be greater than zero");
    // The same request constant serves to prepare the call, send it and label a decoding error,
    // which keeps the three in agreement.
    const auto& request = daemon_api::k_remote_command_results;
    // Prepared with the bare request path; the query string is added later, just before sending.
    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonCall call,
                      daemon_jobs::prepare_daemon_call(root, request, request.path));
    // The limit goes through clamp_limit with 100 and 500, so the daemon gets the adjusted number
    // and not necessarily the one in the input.
    query.number("limit", daemon_api::clamp_limit(input.limit, 100, 500));
    ZORVEL_TRY(detail::screened_pair(query, "command_id", input.command_id, "remote command id"));
    ZORVEL_TRY(detail::screened_pair(
        query, "workspace_id", input.workspace_id, "remote command workspace id"));
    // Uses the device chosen above, so target_device_id is sent under the name device_id when no
    // device_id was given. There is no separate query name for the target.
    ZORVEL_TRY(detail::screened_pair(query, "device_id", device, "remote command device id"));
    ZORVEL_TRY(detail::screened_pair(
        query, "command_kind", input.command_kind, "remote command result command kind"));
    ZORVEL_TRY(detail::screened_pair(
        query, "execution_kind", input.execution_kind, "remote command result execution kind"));
    ZORVEL_TRY(detail::screened_pair(query,
                                     "execution_status",
                                     input.execution_status,
                                     "remote command result execution status"));
    // Takes the route as well as the query, unlike the filters around it, so it depends on
    // endpoint_and_org having succeeded.
    ZORVEL_TRY(detail::env_name_pair(
        route, query, "token_env", input.token_env, "remote command token env"));
    // The earlier checks guarantee that a time present here is at least 1 and has a matching id,
    // which is added next.
    if (input.after_reported_at)
        query.always("after_reported_at", std::to_string(*input.after_reported_at));
    ZORVEL_TRY(
        detail::screened_pair(query, "after_result_id", cursor_id, "remote command result cursor"));
    // Has to follow the last addition to the query and come before the send, since a pair added
    // later would not be in the path. The old path is moved in and replaced by the returned one.
    call.path = query.append_to(std::move(call.path));
    ZORVEL_TRY_ASSIGN(const Json body, daemon_jobs::send_daemon_call(call, request));
    // The metadata of the prepared call says whether authentication was required, and that value
    // becomes daemon_auth_used in the output. The request label goes to decoded along with the
    // result, error or not.
    return detail::decoded(result_list(body, call.metadata.auth_required), request.request_label);
}

} // namespace larkspan::desktop::remote_commands
