// The local hosted-vault policy check of one pending vault-pull request.
#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/hosted_vault/policy.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <string_view>

#include <larkspan/desktop/agent_inbox/approvals.hpp>
#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/page_inputs/input_checks.hpp>
#include <larkspan/desktop/page_inputs/workspace_project.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::agent_inbox {

namespace {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

// Looks up one request by asking the listing for a single row with the bound one above the id, so
// event 42 is asked for with 43 and a limit of 1. The id comparison then turns away any other
// request the listing may hand back, and the caller gets a not-found error instead of a
// neighbour's data.
zorvel::Result<zorvel::activity::StateCloudVaultPullRequestEvent>
find_request(CommandContext& context, std::int64_t event_id) {
    ZORVEL_TRY_ASSIGN(auto report,
                      zorvel::activity::cloud_vault_pull_request_events(
                          context, std::nullopt, std::nullopt, event_id + 1, std::nullopt, 1));
    for (auto& request : report.requests)
        if (request.id == event_id)
            return std::move(request);
    return zorvel::fail(ZorvelError::invalid_command(
        detail::format_text("cloud vault pull request event #{} was not found", event_id)));
}

using zorvel::hosted_vault::HostedVaultPolicyCheck;

// The check as the page is shown it, beside the request it was made for.
struct PolicyCheckView : HostedVaultPolicyCheck {
    // Filled after the base has been copied from the check. These members describe the request,
    // while the inherited ones hold the verdict.
    std::string root{};
    std::int64_t event_id = 0;
    std::string project{};
    std::string request_key{};
    // The status of the request as it was listed, not the outcome of the policy check.
    std::string request_status{};
    // Drives three keys at once: whether the reason is shown, reason_returned, and its opposite
    // reason_withheld. The default withholds it.
    bool reason_returned = false;
};

// The policy file's path stays out; the rule's reason only when it passes the screen.
constexpr auto k_policy_check_fields = std::tuple{
    zorvel::fields::field("root", &PolicyCheckView::root),
    zorvel::fields::field("event_id", &PolicyCheckView::event_id),
    zorvel::fields::field("project", &PolicyCheckView::project),
    zorvel::fields::field("key", &PolicyCheckView::request_key),
    zorvel::fields::field("request_status", &PolicyCheckView::request_status),
    zorvel::fields::field("policy_exists", &HostedVaultPolicyCheck::policy_exists),
    zorvel::fields::field("allowed", &HostedVaultPolicyCheck::allowed),
    zorvel::fields::field("matched_rule_index", &HostedVaultPolicyCheck::matched_rule_index),
    zorvel::fields::computed(
        "effect",
        [](const PolicyCheckView& v) -> std::optional<std::string> {
            // No effect in the check stays an empty value, which the page can tell apart from a
            // deny.
            if (!v.effect)
                return std::nullopt;
            // An effect other than allow is shown as deny.
            return *v.effect == zorvel::hosted_vault::HostedVaultPolicyEffect::allow ? "allow"
                                                                                     : "deny";
        }),
    zorvel::fields::computed("reason",
                             [](const PolicyCheckView& v) -> std::optional<std::string> {
                                 // An empty value here is also what makes prepare_vault_pull use
                                 // its general refusal text, since it reads the reason from this
                                 // JSON.
                                 if (!v.reason_returned)
                                     return std::nullopt;
                                 return v.reason;
                             }),
    zorvel::fields::field("reason_returned", &PolicyCheckView::reason_returned),
    zorvel::fields::computed("reason_withheld",
                             [](const PolicyCheckView& v) { return !v.reason_returned; }),
    zorvel::fields::field("command", &HostedVaultPolicyCheck::command),
    zorvel::fields::field("session", &HostedVaultPolicyCheck::session),
    zorvel::fields::field("device_id", &HostedVaultPolicyCheck::device_id),
    zorvel::fields::constant("policy_path_returned", false),
    zorvel::fields::nothing_returned()};

} // namespace

zorvel::Result<DesktopVaultFulfillmentPolicyCheckInput>
decode_desktop_vault_fulfillment_policy_check_input(const Json& value) {
    using In = DesktopVaultFulfillmentPolicyCheckInput;
    static constexpr std::array<detail::RecordField<In>, 4> k_fields = {{
        {"event_id", &In::event_id},
        {"command", &In::command},
        {"session", &In::session},
        {"device_id", &In::device_id},
    }};
    return detail::read_record_fields(
        value, "DesktopVaultFulfillmentPolicyCheckInput", k_fields, 1);
}

// Gathers the request, its project and the policy's runtime settings, then asks the policy for a
// verdict. A denial is a successful result with "allowed" false; errors are for requests that
// cannot be judged, so callers must look at both.
zorvel::Result<OrderedJson>
check_vault_fulfillment_policy_for_root(CommandContext& context,
                                        const DesktopVaultFulfillmentPolicyCheckInput& input) {
    if (input.event_id < 1)
        return zorvel::fail(ZorvelError::invalid_command("vault pull event id must be positive"));
    const auto& root = context.root();
    ZORVEL_TRY_ASSIGN(auto request, find_request(context, input.event_id));
    // Project and key are optional in the stored event, but the check needs both. Testing them
    // here is what permits the later use of the key without another test.
    if (!request.project)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "cloud vault pull request event #{} has no project path", input.event_id)));
    if (!request.key)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "cloud vault pull request event #{} has no valid vault key", input.event_id)));
    // The resolved project gives two things: the directory, where the policy is loaded from, and
    // the label, which is what the page sees.
    ZORVEL_TRY_ASSIGN(
        auto project,
        desktop_workspace_project(root, request.project, "vault fulfillment project path"));
    ZORVEL_TRY_ASSIGN(auto command,
                      desktop_optional_public_metadata(input.command, "vault fulfillment command"));
    // A session given by the caller that fails this screen ends the check with an error. The
    // request's own session is treated more mildly below: if it looks secret it is passed over.
    ZORVEL_TRY_ASSIGN(auto session,
                      desktop_optional_public_metadata(input.session, "vault fulfillment session"));
    // A blank session counts as none given, so the request's own session still applies.
    if (!session && request.session && !desktop_text_contains_secret_value(*request.session))
        session = request.session;

    // The policy is loaded here for its runtime settings. Without one the runtime check and the
    // device fallback are skipped, but the policy check further down still runs and gives the
    // verdict.
    ZORVEL_TRY_ASSIGN(const auto policy,
                      zorvel::hosted_vault::load_hosted_vault_policy(project.directory));
    // A pull is never fulfilled under a runtime that sends a token where no person said.
    if (policy)
        ZORVEL_TRY(zorvel::hosted_vault::check_hosted_vault_runtime(root, policy->runtime));
    ZORVEL_TRY_ASSIGN(
        auto device,
        desktop_optional_public_metadata(input.device_id, "vault fulfillment device id"));
    if (!device && policy) {
        const auto& runtime_device = policy->runtime.device_id;
        // A blank or secret-looking runtime device is ignored rather than reported, so the check
        // goes on as if no device were known.
        if (runtime_device && !zorvel::text::is_blank(*runtime_device)
            && !desktop_text_contains_secret_value(*runtime_device))
            device = runtime_device;
    }
    // The project directory is passed, not the policy loaded above, so both calls have to be given
    // the same directory to speak of the same policy.
    ZORVEL_TRY_ASSIGN(
        const auto check,
        zorvel::hosted_vault::check_hosted_vault_policy(
            project.directory, *request.key, command, session, device.value_or("<none>")));
    return desktop_vault_fulfillment_policy_check_result(
        root, input.event_id, project.label, *request.key, request.status, check);
}

// Turns a verdict into the page's record. It takes plain values rather than the request, so it
// reads no state and the record depends on its arguments alone.
zorvel::Result<OrderedJson> desktop_vault_fulfillment_policy_check_result(
    const std::filesystem::path& root,
    std::int64_t event_id,
    const std::string& project,
    const std::string& key,
    const std::string& request_status,
    const zorvel::hosted_vault::HostedVaultPolicyCheck& check) {
    // A check that says it carries file contents or secret values is refused whole, because the
    // record written below states that such things were not returned.
    if (check.file_contents_returned || check.secret_values_returned)
        return zorvel::fail(ZorvelError::invalid_command(
            "hosted vault policy check included sensitive disclosure flags"));
    // The same screen the dashboard applies to request texts: 1 to 256 bytes once trimmed,
    // no control character, nothing secret-looking.
    const bool reason_returned =
        vault_fulfillment_history_string(Json{{"reason", check.reason}}, "reason").has_value();
    // The base part is copied from the check and the view's own members start from their defaults,
    // so each one that matters has to be set below.
    PolicyCheckView view{check};
    // A path may hold bytes that are not valid UTF-8, which JSON text cannot carry, so they are
    // replaced instead of making the write fail.
    view.root = zorvel::text::lossy_utf8(root.string());
    view.event_id = event_id;
    view.project = project;
    view.request_key = key;
    view.request_status = request_status;
    view.reason_returned = reason_returned;
    return zorvel::fields::write(view, k_policy_check_fields);
}

} // namespace larkspan::desktop::agent_inbox
