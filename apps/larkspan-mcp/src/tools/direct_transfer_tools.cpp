// Direct transfers relayed by the daemon: propose, list, decide, run through the provider
// and analyse provider runs. Replies lose their reason texts, are screened whole and are
// rebuilt from the members their route's record declares.
#include "daemon_reply_detail.hpp"
#include "direct_transfer_replies_detail.hpp"

#include <zorvel/daemon/reply_members.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <array>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/credential_arguments.hpp>
#include <larkspan/mcp/daemon_client.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {

namespace {

using zorvel::json::Json;
namespace fields = zorvel::fields;
using namespace daemon;

// Query-string signatures of presigned URLs (S3 and its look-alikes).
constexpr std::array<std::string_view, 4> k_signature_markers{
    "x-amz-signature", "x-goog-signature", "signature=", "sig="};

// The screening code refuses under this one name whichever tool made the call. The per-tool labels
// are used for the daemon call and for the non-object error instead.
constexpr std::string_view k_label = "direct-transfer response";

using direct_transfer_replies::k_analytics;
using direct_transfer_replies::k_create;
using direct_transfer_replies::k_decision;
using direct_transfer_replies::k_inbox;
using direct_transfer_replies::k_job_row;
using direct_transfer_replies::k_provider_run;
using zorvel::daemon::ReplyRecord;

// Matches a marker anywhere in the text, so a signature in the middle of a longer URL or sentence
// is found too. `sig=` does not cover `signature=`, because an `n` follows `sig` there, so both
// markers are needed.
bool has_signature(std::string_view text) {
    // The markers are lower-case, so the text is folded first; without this `X-Amz-Signature`
    // would not match.
    const std::string folded = zorvel::text::ascii_lower(text);
    for (const auto marker : k_signature_markers)
        if (folded.find(marker) != std::string::npos)
            return true;
    return false;
}

// Replaces reason texts in place, at every depth, with a flag that says whether there was one. For
// example, `{"reason": "late"}` becomes `{"reason_provided": true}`, while a null, blank or
// non-string reason gives `false`. An object without the member gets no flag.
void mcp_strip_direct_transfer_reason_text(Json& value) {
    if (value.is_array()) {
        for (auto& item : value)
            mcp_strip_direct_transfer_reason_text(item);
    } else if (value.is_object()) {
        for (const std::string_view key : {"reason", "decision_reason"}) {
            const auto it = value.find(key);
            if (it == value.end())
                continue;
            // Worked out before the erase, which invalidates `it` and destroys the string it
            // refers to.
            const bool provided =
                it->is_string() && !zorvel::text::trim(it->get_ref<const std::string&>()).empty();
            value.erase(it);
            value[std::string(key) + "_provided"] = provided;
        }
        // Runs after the erasing and inserting are done, so no iterator is held across a change to
        // this object. The new flags are visited too, but a boolean is neither array nor object
        // and is left alone.
        for (auto& item : value.items())
            mcp_strip_direct_transfer_reason_text(item.value());
    }
}

// Walks the whole value depth first and stops at the first hit. The refusal is built from fixed
// words and does not quote the offending text or member name, so the error cannot carry it out.
// Numbers, nulls and bare booleans pass.
Checked<void> mcp_assert_safe_direct_transfer_value(const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (reply_text_looks_secret(text) || has_signature(text))
            return std::unexpected(refusal(k_label, "included a secret-looking value"));
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (auto checked = mcp_assert_safe_direct_transfer_value(item); !checked)
                return checked;
    } else if (value.is_object()) {
        for (const auto& item : value.items()) {
            // The member-name checks get the lower-cased name, so the daemon's choice of case does
            // not matter to them. The signature check folds for itself and gets the original.
            const std::string folded = zorvel::text::ascii_lower(item.key());
            // Names are judged before values: a withheld name refuses the reply even when its
            // value is null or empty.
            if (is_withheld_member(folded) || has_signature(item.key())
                || reply_text_looks_secret(item.key()))
                return std::unexpected(refusal(k_label, "included sensitive fields"));
            // Only a literal `true` counts as a reported disclosure. A flag that is `false` passes
            // here, which lets a reply state that nothing was disclosed.
            if (is_disclosure_flag(folded) && item.value().is_boolean() && item.value().get<bool>())
                return std::unexpected(refusal(k_label, "reported sensitive disclosure"));
            if (auto checked = mcp_assert_safe_direct_transfer_value(item.value()); !checked)
                return checked;
        }
    }
    return {};
}

// What the server adds to a rebuilt reply: how the call went, and what it never carries.
struct TransferCall {
    // The only member of the added block that varies per call; the rest of
    // `k_transfer_call_fields` does not read from this struct.
    bool auth_used = false;
};

// Written onto the reply after it has been rebuilt, so these members do not have to be declared in
// each route's record.
constexpr auto k_transfer_call_fields =
    std::tuple{fields::constant("daemon_endpoint_configured", true),
               fields::field("daemon_auth_used", &TransferCall::auth_used),
               daemon_token_not_returned(),
               fields::constant("raw_response_returned", false),
               fields::constant("endpoint_returned", false),
               fields::constant("token_env_returned", false),
               fields::nothing_returned()};

// A reply that shows a secret anywhere, declared or not, is refused whole; one that passes
// is rebuilt from `record`, and what it lost is counted in it.
ToolOutcome call_direct_transfer_daemon(const McpServer& server,
                                        const DaemonCall& call,
                                        const DaemonQuery& query,
                                        std::string_view label,
                                        const ReplyRecord& record) {
    // The steps below depend on their order: clean, drop reasons, screen, check the shape,
    // rebuild, then add the server's own members. Each tool ends here, so a change to the order
    // affects them all.
    auto reply = call_daemon_json(server.root(), call, query, label);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    // Only the `value` member is moved out. `reply` stays in use below for `auth_used` and for the
    // authentication note.
    Json value = std::move(reply->value);
    clean_daemon_reply(value, server.root());
    // Must come before the screening: a reason text that looks like a secret is then reduced to a
    // flag and does not cause the whole reply to be refused.
    mcp_strip_direct_transfer_reason_text(value);
    if (auto checked = mcp_assert_safe_direct_transfer_value(value); !checked)
        return std::unexpected(std::move(checked.error()));
    // The rebuild and the added members need an object. The check follows the screening, so an
    // array or string that shows a secret is reported as a refusal and not as a wrong shape.
    if (!value.is_object())
        return std::unexpected("daemon " + std::string(label) + " response was not an object");
    // Must follow the screening. Undeclared members are dropped here, and a secret in one of them
    // would otherwise vanish without the reply being refused.
    zorvel::daemon::keep_declared_members(value, record);
    // Added after the rebuild so that the record cannot drop these members, and so that the
    // server's values replace any of the same name sent by the daemon.
    value.update(
        fields::write<Json>(TransferCall{.auth_used = reply->auth_used}, k_transfer_call_fields));
    note_daemon_auth(value, *reply);
    return response::structured_with_error(value, false);
}

// Stops the tool with the first failure text of a step.
#define DT_TRY(expr)                                                                               \
    do {                                                                                           \
        if (auto dt_checked_ = (expr); !dt_checked_)                                               \
            return std::unexpected(std::move(dt_checked_.error()));                                \
    } while (0)

// The hosted endpoint and `org_id`, the first pairs of every request.
Checked<DaemonQuery> cloud_query(const Json& arguments) {
    auto endpoint = mcp_cloud_endpoint_argument(arguments);
    if (!endpoint)
        return std::unexpected(std::move(endpoint.error()));
    auto org = mcp_required_public_metadata(arguments, "org_id");
    if (!org)
        return std::unexpected(std::move(org.error()));
    // Built only once both values have been accepted, so a caller gets either both leading pairs
    // or an error. The tools append their own pairs to the returned query.
    DaemonQuery query;
    query.add("endpoint", *endpoint);
    query.add("org_id", *org);
    return query;
}

// `target_device_id`, else `device_id`, sent as `target_device_id`.
Checked<void> append_target_device(DaemonQuery& query, const Json& arguments) {
    // When `target_device_id` is given, `device_id` is ignored, and a rejected `target_device_id`
    // is an error; there is no fallback to the other name.
    if (optional_string_argument(arguments, "target_device_id"))
        return mcp_append_optional_pair(query, arguments, "target_device_id");
    return mcp_append_optional_pair_as(query, arguments, "device_id", "target_device_id");
}

// Reads the id for the tools that put it into the request path. Only ASCII letters, digits, `_`
// and `-` are let through, so the id stays a single path segment: `tr_01-a` passes, while `a/b`,
// `a.b` and `a%2Fb` are refused.
Checked<std::string> transfer_id(const Json& arguments) {
    auto id = mcp_required_public_metadata(arguments, "transfer_id");
    if (!id)
        return id;
    // Explicit ranges keep the test independent of the locale and well defined for bytes above
    // 127, where `char` may be negative.
    for (const char c : *id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || c == '_' || c == '-';
        if (!ok)
            return std::unexpected(std::string("transfer_id contains unsupported characters"));
    }
    return id;
}

// Proposes a transfer. The required values and the `upload_part` rules are settled before the
// daemon call is prepared; the optional values are checked as they are appended, and a failure
// there still returns before the request is handed to `call_direct_transfer_daemon`.
ToolOutcome request_direct_transfer(const McpServer& server, Context&, const Json& arguments) {
    // Each tool starts with this check, before it reads an argument for its own use, so a refused
    // credential argument ends the call first.
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    constexpr std::string_view label = "direct-transfer create";
    auto query = cloud_query(arguments);
    if (!query)
        return std::unexpected(std::move(query.error()));
    // Filled in step with `required_keys`: the same index links a value to its name here and again
    // when the pairs are added. A new entry needs both array sizes and both loop bounds changed.
    std::array<std::string, 3> required;
    constexpr std::array<std::string_view, 3> required_keys{"workspace_id", "provider", "bucket"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto value = mcp_required_public_metadata(arguments, required_keys[i]);
        if (!value)
            return std::unexpected(std::move(value.error()));
        required[i] = std::move(*value);
    }
    // `key` wins over `object_key` when both are given. Either spelling is validated, reported and
    // sent as `key`.
    auto key = optional_string_argument(arguments, "key");
    if (!key)
        key = optional_string_argument(arguments, "object_key");
    if (!key)
        return std::unexpected(args::missing_argument("key"));
    DT_TRY(mcp_validate_public_metadata(*key, "key"));
    auto operation = mcp_required_public_metadata(arguments, "operation");
    if (!operation)
        return std::unexpected(std::move(operation.error()));
    const auto upload_id = optional_string_argument(arguments, "upload_id");
    const auto part_number = args::count(arguments, "part_number");
    // The rule holds both ways: `upload_part` needs both `upload_id` and `part_number`, and other
    // operations may carry neither. So `upload_part` with only an `upload_id` fails, and so does
    // another operation with `part_number` 3. The tests ask whether a value is present, not what
    // it is.
    if (*operation == "upload_part") {
        if (!upload_id)
            return std::unexpected(std::string("upload_part direct transfers require `upload_id`"));
        if (!part_number)
            return std::unexpected(
                std::string("upload_part direct transfers require `part_number`"));
    } else if (upload_id || part_number) {
        return std::unexpected(std::string(
            "`upload_id` and `part_number` are only valid for upload_part direct transfers"));
    }
    namespace routes = zorvel::daemon::routes;
    // This route's path has no id in it, so it is passed on unchanged; the decision and
    // provider-run tools build theirs with `route_path`.
    auto call = mcp_daemon_call(server.root(),
                                arguments,
                                routes::k_transfer_create,
                                std::string(routes::k_transfer_create.path),
                                label);
    if (!call)
        return std::unexpected(std::move(call.error()));
    for (std::size_t i = 0; i < 3; ++i)
        query->add(required_keys[i], required[i]);
    query->add("key", *key);
    query->add("operation", *operation);
    DT_TRY(mcp_append_optional_pair(*query, arguments, "requested_by_device_id"));
    DT_TRY(append_target_device(*query, arguments));
    DT_TRY(mcp_append_optional_pair(*query, arguments, "project"));
    // The upload id is a provider's handle for the upload; it is passed on as read.
    if (upload_id)
        query->add("upload_id", *upload_id);
    if (part_number)
        query->add("part_number", std::to_string(*part_number));
    mcp_append_optional_number_pair(*query, arguments, "requested_expires_seconds");
    DT_TRY(mcp_append_optional_pair(*query, arguments, "reason"));
    mcp_append_optional_number_pair(*query, arguments, "expires_at");
    DT_TRY(mcp_append_optional_pair(*query, arguments, "token_env"));
    return call_direct_transfer_daemon(server, *call, *query, label, k_create);
}

// Lists transfers, narrowed by optional filters. It changes no decision and so does not ask for
// `confirmed`.
ToolOutcome
list_direct_transfer_requests(const McpServer& server, Context&, const Json& arguments) {
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    constexpr std::string_view label = "direct-transfer list";
    auto query = cloud_query(arguments);
    if (!query)
        return std::unexpected(std::move(query.error()));
    // Without a `status` the caller sees pending transfers only. The default goes through the same
    // validation as a given value.
    const std::string status = optional_string_argument(arguments, "status").value_or("pending");
    DT_TRY(mcp_validate_public_metadata(status, "direct-transfer status"));
    // Bounds the page to between 1 and 500 entries, with 100 as the fallback, so a request for 900
    // is sent as 500.
    const std::uint64_t limit = clamped_limit(arguments, "limit", 1, 500, 100);
    namespace routes = zorvel::daemon::routes;
    auto call = mcp_daemon_call(server.root(),
                                arguments,
                                routes::k_transfer_inbox,
                                std::string(routes::k_transfer_inbox.path),
                                label);
    if (!call)
        return std::unexpected(std::move(call.error()));
    query->add("status", status);
    query->add("limit", std::to_string(limit));
    DT_TRY(mcp_append_optional_pair(*query, arguments, "transfer_id"));
    DT_TRY(mcp_append_optional_pair(*query, arguments, "workspace_id"));
    DT_TRY(append_target_device(*query, arguments));
    DT_TRY(mcp_append_optional_pair(*query, arguments, "operation"));
    // The two `after_` values are appended independently of each other; giving one without the
    // other is not an error here.
    mcp_append_optional_number_pair(*query, arguments, "after_created_at");
    DT_TRY(mcp_append_optional_pair(*query, arguments, "after_transfer_id"));
    DT_TRY(mcp_append_optional_pair(*query, arguments, "token_env"));
    return call_direct_transfer_daemon(server, *call, *query, label, k_inbox);
}

// Turns a decision's name into the verb used as the last path segment. The match is exact and
// case-sensitive. The views returned point at string literals, so they stay valid after the call.
Checked<std::string_view> mcp_direct_transfer_decision_path(std::string_view decision) {
    if (decision == "approved")
        return "approve";
    if (decision == "denied")
        return "deny";
    if (decision == "canceled")
        return "cancel";
    return std::unexpected(std::string("unsupported direct-transfer decision"));
}

// Shared by the approve, deny and cancel tools. `decision` is fixed at registration and is not
// read from `arguments`, so a caller cannot turn one tool's decision into another.
ToolOutcome decide_direct_transfer(const McpServer& server,
                                   Context&,
                                   const Json& arguments,
                                   std::string_view decision) {
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    constexpr std::string_view label = "direct-transfer decision";
    // Asked before the remaining arguments are read, so an unconfirmed decision gets this message
    // even if the id or endpoint is also wrong.
    if (!confirmed(arguments))
        return std::unexpected(std::string("direct-transfer decisions require `confirmed: true`"));
    auto query = cloud_query(arguments);
    if (!query)
        return std::unexpected(std::move(query.error()));
    auto id = transfer_id(arguments);
    if (!id)
        return std::unexpected(std::move(id.error()));
    auto segment = mcp_direct_transfer_decision_path(decision);
    if (!segment)
        return std::unexpected(std::move(segment.error()));
    const auto& route = zorvel::daemon::routes::k_transfer_decision;
    // The id and the verb both go into the path: `approved` for `tr_01` supplies the segments
    // `tr_01` and `approve`. The id must have come through `transfer_id` first.
    auto call = mcp_daemon_call(server.root(),
                                arguments,
                                route,
                                zorvel::daemon::route_path(route.path, *id, *segment),
                                label);
    if (!call)
        return std::unexpected(std::move(call.error()));
    // The reason is sent to the daemon, but the reply only tells the caller whether one was
    // recorded, through the `_provided` flags.
    DT_TRY(mcp_append_optional_pair(*query, arguments, "reason"));
    DT_TRY(mcp_append_optional_pair(*query, arguments, "token_env"));
    return call_direct_transfer_daemon(server, *call, *query, label, k_decision);
}

// Runs a transfer through the provider, either waiting for the run's reply or as a background job.
// Like a decision, it needs `confirmed`.
ToolOutcome
run_direct_transfer_provider_request(const McpServer& server, Context&, const Json& arguments) {
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    constexpr std::string_view label = "direct-transfer provider run";
    if (!confirmed(arguments))
        return std::unexpected(
            std::string("direct-transfer provider execution requires `confirmed: true`"));
    auto query = cloud_query(arguments);
    if (!query)
        return std::unexpected(std::move(query.error()));
    auto id = transfer_id(arguments);
    if (!id)
        return std::unexpected(std::move(id.error()));
    // An absent flag counts as false. The value picks the route here and the reply record at the
    // end; the two must stay paired, or the reply would be rebuilt from the wrong set of members.
    const bool background = args::flag(arguments, "background") == true;
    const auto& route = background ? zorvel::daemon::routes::k_transfer_provider_run_background
                                   : zorvel::daemon::routes::k_transfer_provider_run;
    auto call = mcp_daemon_call(
        server.root(), arguments, route, zorvel::daemon::route_path(route.path, *id), label);
    if (!call)
        return std::unexpected(std::move(call.error()));
    for (const std::string_view key : {"device_id", "capability_token_env", "report_token_env"})
        DT_TRY(mcp_append_optional_pair(*query, arguments, key));
    mcp_append_optional_number_pair(*query, arguments, "requested_ttl_seconds");
    DT_TRY(mcp_append_optional_pair(*query, arguments, "upload_id"));
    // The daemon reads the source and writes the target: both are workspace paths under
    // the rules for content leaving and arriving, and only their checked form is sent.
    for (const auto& [key, use] : {std::pair{"source_path", zorvel::paths::PathUse::outgoing},
                                   std::pair{"target_path", zorvel::paths::PathUse::incoming}}) {
        // Each path is optional and handled on its own. The raw text is validated as public
        // metadata before it is resolved as a path, and a failure in either step stops the tool.
        const auto text = optional_string_argument(arguments, key);
        if (!text)
            continue;
        DT_TRY(mcp_validate_public_metadata(*text, key));
        auto checked = args::daemon_path(server.root(), key, *text, use);
        if (!checked)
            return std::unexpected(std::move(checked.error()));
        query->add(key, *checked);
    }
    // Tests whether the flag was given, not its value. An explicit `false` is sent as `false`,
    // while an absent flag sends nothing and leaves the choice to the daemon.
    if (const auto dry_run = args::flag(arguments, "dry_run"))
        query->add("dry_run", *dry_run ? "true" : "false");
    return call_direct_transfer_daemon(
        server, *call, *query, label, background ? k_job_row : k_provider_run);
}

// Asks the daemon for figures on provider runs, over the whole organisation or narrowed by the
// optional filters.
ToolOutcome
analyze_direct_transfer_provider_runs(const McpServer& server, Context&, const Json& arguments) {
    if (auto allowed =
            check_credential_arguments(server.root(), arguments, CredentialRoute::daemon_bound);
        !allowed)
        return std::unexpected(std::move(allowed.error()));
    constexpr std::string_view label = "direct-transfer provider-run analytics";
    auto query = cloud_query(arguments);
    if (!query)
        return std::unexpected(std::move(query.error()));
    // Keeps the length of the ranking between 1 and 25, with 8 as the fallback.
    const std::uint64_t top = clamped_limit(arguments, "top_limit", 1, 25, 8);
    namespace routes = zorvel::daemon::routes;
    auto call = mcp_daemon_call(server.root(),
                                arguments,
                                routes::k_transfer_provider_run_analytics,
                                std::string(routes::k_transfer_provider_run_analytics.path),
                                label);
    if (!call)
        return std::unexpected(std::move(call.error()));
    query->add("top_limit", std::to_string(top));
    // `transfer_id` is a query value here and not part of the path, so it goes through the
    // ordinary pair check and not the stricter character test in `transfer_id`.
    for (const std::string_view key :
         {"transfer_id", "workspace_id", "device_id", "execution_status", "token_env"})
        DT_TRY(mcp_append_optional_pair(*query, arguments, key));
    return call_direct_transfer_daemon(server, *call, *query, label, k_analytics);
}

#undef DT_TRY

} // namespace

// Binds the public tool names to their handlers. Callers select a tool by these strings, so
// renaming one changes the server's interface.
void register_direct_transfer_tools(ToolTable& table) {
    table.add("request_direct_transfer", request_direct_transfer);
    table.add("list_direct_transfer_requests", list_direct_transfer_requests);
    table.add("analyze_direct_transfer_provider_runs", analyze_direct_transfer_provider_runs);
    // `decide_direct_transfer` takes one argument more than a handler does, so each decision gets
    // a small lambda that supplies it. The string must be one that
    // `mcp_direct_transfer_decision_path` knows, or the tool fails on each confirmed call.
    table.add("approve_direct_transfer", [](const McpServer& s, Context& context, const Json& a) {
        return decide_direct_transfer(s, context, a, "approved");
    });
    table.add("deny_direct_transfer", [](const McpServer& s, Context& context, const Json& a) {
        return decide_direct_transfer(s, context, a, "denied");
    });
    table.add("cancel_direct_transfer", [](const McpServer& s, Context& context, const Json& a) {
        return decide_direct_transfer(s, context, a, "canceled");
    });
    table.add("run_direct_transfer_provider_request", run_direct_transfer_provider_request);
}

} // namespace larkspan::mcp
