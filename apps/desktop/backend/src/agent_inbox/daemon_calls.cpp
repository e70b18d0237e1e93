// The decision and fulfilment POSTs to the daemon that serves the workspace.
#include <zorvel/activity/request_decisions.hpp>
#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <string_view>

#include <larkspan/desktop/agent_inbox/approvals.hpp>
#include <larkspan/desktop/daemon_jobs/hosted_endpoint.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/hosted/hosted_client.hpp>
#include <larkspan/desktop/hosted/hosted_forms.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::agent_inbox {

namespace {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;
namespace dt = daemon_transport;

// An unreadable reply and one of the wrong shape both end in this fixed text, so neither the
// parser's message nor a piece of the reply reaches the page.
constexpr std::string_view k_decode_failure = "error decoding response body";

// Blank text counts as not given, so callers can test for presence alone; " abc " comes back as
// "abc".
std::optional<std::string> trimmed_text(const std::optional<std::string>& value) {
    if (!value || zorvel::text::is_blank(*value))
        return std::nullopt;
    return std::string(zorvel::text::trim(*value));
}

// Builds the request body for a vault pull in a fixed order: confirmation, local policy, cloud
// access, then the body itself. The input is taken by value because its endpoint and token are
// rewritten on the way.
zorvel::Result<Json> prepare_vault_pull(CommandContext& context,
                                        std::int64_t event_id,
                                        DesktopAgentFulfillmentInput input) {
    const auto& root = context.root();
    // Anything but an explicit true stops here, before the request is looked up or a token is
    // resolved.
    if (input.confirmed != true)
        return zorvel::fail(ZorvelError::invalid_command(
            "confirmed approval is required before fulfilling a vault pull request"));
    // Command and session are left unset, so the check falls back on the session stored with the
    // request. The device is the one named for the pull, so policy is judged for the device that
    // goes into the body.
    ZORVEL_TRY_ASSIGN(auto check,
                      check_vault_fulfillment_policy_for_root(
                          context, {.event_id = event_id, .device_id = input.cloud_device_id}));
    // The reason is text only when it passed the screen in the policy check. A withheld one leaves
    // the general wording, so the refusal still says something without quoting the rule.
    if (check["allowed"] != true)
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("hosted vault policy denied vault pull fulfillment: {}",
                                check["reason"].is_string()
                                    ? check["reason"].get<std::string>()
                                    : std::string("no matching local hosted vault policy rule"))));
    const auto endpoint = trimmed_text(input.cloud_endpoint);
    const bool has_token = trimmed_text(input.cloud_token).has_value();
    const bool has_profile = trimmed_text(input.access_profile_id).has_value();
    // A token or profile is of no use without an endpoint, so that mix is refused rather than
    // dropped. With none of the three given, no cloud access is resolved here and the daemon gets
    // the input without it.
    if (!endpoint) {
        if (has_token || has_profile)
            return zorvel::fail(ZorvelError::invalid_command(
                "cloud endpoint is required to use cloud access for vault pull fulfillment"));
    } else {
        ZORVEL_TRY_ASSIGN(auto normalized, daemon_jobs::hosted_endpoint(root, *endpoint));
        if (has_token || has_profile) {
            // The profile is exchanged for a token here, against the same normalized endpoint the
            // daemon will be given. The body has no key for the profile or the organisation, so
            // this is the one place where they count.
            ZORVEL_TRY_ASSIGN(
                input.cloud_token,
                cloud::resolve_desktop_cloud_access_token(root,
                                                          normalized,
                                                          trimmed_text(input.cloud_org_id),
                                                          input.cloud_token,
                                                          input.access_profile_id,
                                                          "fulfill vault pull"));
        } else {
            // Neither a token nor a profile was given, so the token is either unset or blank.
            // Clearing it keeps a blank string out of the body.
            input.cloud_token.reset();
        }
        input.cloud_endpoint = std::move(normalized);
    }
    return fulfillment_body(input);
}

} // namespace

zorvel::Result<std::optional<DesktopAgentFulfillmentInput>>
decode_desktop_agent_fulfillment_input(const Json& value) {
    // Null means no input at all, which the submit step keeps apart from a record with empty
    // fields: the first posts no body, the second goes through the vault pull checks and fails for
    // lack of confirmation.
    if (value.is_null())
        return std::optional<DesktopAgentFulfillmentInput>{};
    using In = DesktopAgentFulfillmentInput;
    static constexpr std::array<detail::RecordField<In>, 10> k_fields = {{
        {"confirmed", &In::confirmed},
        {"cloud_endpoint", &In::cloud_endpoint},
        {"cloud_org_id", &In::cloud_org_id},
        {"cloud_workspace_id", &In::cloud_workspace_id},
        {"cloud_device_id", &In::cloud_device_id},
        {"cloud_token", &In::cloud_token},
        {"access_profile_id", &In::access_profile_id},
        {"hosted_key_passphrase", &In::hosted_key_passphrase},
        {"vault_passphrase", &In::vault_passphrase},
        {"force", &In::force},
    }};
    ZORVEL_TRY_ASSIGN(
        DesktopAgentFulfillmentInput in,
        detail::read_record_fields(value, "DesktopAgentFulfillmentInput", k_fields, 10));
    return std::optional<DesktopAgentFulfillmentInput>(std::move(in));
}

// Writes what the daemon needs and leaves out cloud_org_id and access_profile_id, which
// prepare_vault_pull has used up by then. A new input field has to be added both to the decoder's
// list and, if the daemon is to see it, to this one.
Json fulfillment_body(const DesktopAgentFulfillmentInput& in) {
    using In = DesktopAgentFulfillmentInput;
    static constexpr auto k_fields =
        std::tuple{zorvel::fields::field("confirmed", &In::confirmed),
                   zorvel::fields::field("cloud_endpoint", &In::cloud_endpoint),
                   zorvel::fields::field("cloud_workspace_id", &In::cloud_workspace_id),
                   zorvel::fields::field("cloud_device_id", &In::cloud_device_id),
                   zorvel::fields::field("cloud_token", &In::cloud_token),
                   zorvel::fields::field("hosted_key_passphrase", &In::hosted_key_passphrase),
                   zorvel::fields::field("vault_passphrase", &In::vault_passphrase),
                   zorvel::fields::field("force", &In::force)};
    return zorvel::fields::write<Json>(in, k_fields);
}

// Posts one decision and returns the screened report. Id and decision are checked first, so bad
// arguments fail without the daemon being involved.
zorvel::Result<OrderedJson>
submit_agent_approval_for_root(const std::filesystem::path& root,
                               std::int64_t event_id,
                               const std::string& decision,
                               const std::optional<std::string>& reason) {
    if (event_id < 1)
        return zorvel::fail(
            ZorvelError::invalid_command("agent approval event id must be positive"));
    // The decision becomes part of the request path, so free text is mapped to one of two fixed
    // words: " Approved " is trimmed and lowered to "approved" and sent as "approve".
    const std::string word = zorvel::text::ascii_lower(zorvel::text::trim(decision));
    std::string_view decided;
    if (word == "approve" || word == "approved")
        decided = "approve";
    else if (word == "deny" || word == "denied")
        decided = "deny";
    else
        return zorvel::fail(ZorvelError::invalid_command(
            "desktop agent approval decision must be approve or deny"));
    const auto& route = zorvel::daemon::routes::k_agent_approval_decision;
    ZORVEL_TRY_ASSIGN(auto target,
                      dt::prepare_daemon_request(
                          root,
                          zorvel::daemon::route_path(route.path, std::to_string(event_id), decided),
                          "approving agent requests from desktop"));
    // The reason travels in the query, not in a body. It is trimmed, and a blank one adds no
    // parameter.
    if (const auto note = trimmed_text(reason))
        target.path = dt::append_query(std::move(target.path), {{"reason", *note}});
    const auto invalid = [] {
        return zorvel::fail(ZorvelError::peer(
            detail::format_text(
                "daemon approval response was not a valid redacted decision report: {}",
                k_decode_failure),
            zorvel::FailureReason::daemon_reply_invalid));
    };
    // Just the invalid-reply failure is reworded below. Other failures keep their own error, so
    // the page can tell an unusable answer from a call that failed in another way.
    auto parsed = dt::desktop_daemon_json(target, route.method, "approval");
    if (!parsed && parsed.error().reason() != zorvel::FailureReason::daemon_reply_invalid)
        return zorvel::fail(std::move(parsed).error());
    if (!parsed)
        return invalid();
    // JSON that parses but does not fit the report ends in the same error as JSON that does not
    // parse; the detail of which member failed is dropped.
    auto report = read_daemon_decision_report(*parsed);
    if (!report)
        return invalid();
    return desktop_approval_decision_result(*report, target.metadata.auth_required);
}

// Fulfils one approved request through the daemon. The input decides the form of the call: with
// it, the vault pull checks run and a body is sent; without it, the bare route is posted.
zorvel::Result<OrderedJson>
submit_agent_fulfillment_for_root(CommandContext& context,
                                  std::int64_t event_id,
                                  const std::optional<DesktopAgentFulfillmentInput>& input) {
    const auto& root = context.root();
    if (event_id < 1)
        return zorvel::fail(
            ZorvelError::invalid_command("agent approval event id must be positive"));
    // A hydration approval covers the remote and branch its request recorded: the daemon is
    // never asked to clone what the manifest names since.
    ZORVEL_TRY_ASSIGN(const auto hydration,
                      zorvel::activity::project_hydration_request_event(context, event_id));
    // The target check runs only when the lookup finds a hydration request under this id. If it
    // fails, the function returns before a daemon request is even prepared.
    if (hydration)
        ZORVEL_TRY(zorvel::activity::check_hydration_request_target(context, event_id));
    const auto& route = zorvel::daemon::routes::k_agent_approval_fulfill;
    ZORVEL_TRY_ASSIGN(
        auto target,
        dt::prepare_daemon_request(root,
                                   zorvel::daemon::route_path(route.path, std::to_string(event_id)),
                                   "fulfilling agent requests from desktop"));
    // This is just a starting value; both branches below replace it.
    zorvel::Result<Json> reply = Json();
    if (input) {
        // Policy or token failures return here, before anything is posted. The body is handed over
        // by address and lives until the call has returned.
        ZORVEL_TRY_ASSIGN(auto body, prepare_vault_pull(context, event_id, *input));
        reply = dt::desktop_daemon_json(
            target, route.method, "fulfillment", dt::k_request_limit, &body);
    } else {
        reply = dt::desktop_daemon_json(target, route.method, "fulfillment");
    }
    const auto decode_failure = [] {
        return zorvel::fail(ZorvelError::peer(
            detail::format_text(
                "daemon fulfillment response was not a valid redacted fulfillment report: {}",
                k_decode_failure),
            zorvel::FailureReason::daemon_reply_invalid));
    };
    // Mirrors the approval path: an invalid reply gets the fixed wording, while other errors pass
    // through as they are.
    if (!reply && reply.error().reason() == zorvel::FailureReason::daemon_reply_invalid)
        return decode_failure();
    if (!reply)
        return zorvel::fail(reply.error());
    auto report = read_daemon_fulfillment_report(*reply);
    if (!report)
        return decode_failure();
    return desktop_approval_fulfillment_result(*report, target.metadata.auth_required);
}

} // namespace larkspan::desktop::agent_inbox
