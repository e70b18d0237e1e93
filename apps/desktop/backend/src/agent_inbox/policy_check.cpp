// The local hosted-vault policy check of one pending vault-pull request.
#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/hosted_vault/policy.hpp>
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

zorvel::Result<zorvel::activity::StateCloudVaultPullRequestEvent>
find_request(const std::filesystem::path& root, std::int64_t event_id) {
    ZORVEL_TRY_ASSIGN(auto report,
                      zorvel::activity::cloud_vault_pull_request_events(
                          root, std::nullopt, std::nullopt, event_id + 1, std::nullopt, 1));
    for (auto& request : report.requests)
        if (request.id == event_id)
            return std::move(request);
    return zorvel::fail(ZorvelError::invalid_command(
        detail::format_text("cloud vault pull request event #{} was not found", event_id)));
}

OrderedJson text_or_null(const std::optional<std::string>& value) {
    return zorvel::json::optional_json(value);
}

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

zorvel::Result<OrderedJson>
check_vault_fulfillment_policy_for_root(const std::filesystem::path& root,
                                        const DesktopVaultFulfillmentPolicyCheckInput& input) {
    if (input.event_id < 1)
        return zorvel::fail(ZorvelError::invalid_command("vault pull event id must be positive"));
    ZORVEL_TRY_ASSIGN(auto request, find_request(root, input.event_id));
    if (!request.project)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "cloud vault pull request event #{} has no project path", input.event_id)));
    if (!request.key)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "cloud vault pull request event #{} has no valid vault key", input.event_id)));
    ZORVEL_TRY_ASSIGN(
        auto project,
        desktop_workspace_project(root, request.project, "vault fulfillment project path"));
    ZORVEL_TRY_ASSIGN(auto command,
                      desktop_optional_public_metadata(input.command, "vault fulfillment command"));
    ZORVEL_TRY_ASSIGN(auto session,
                      desktop_optional_public_metadata(input.session, "vault fulfillment session"));
    // A blank session counts as none given, so the request's own session still applies.
    if (!session && request.session && !desktop_text_contains_secret_value(*request.session))
        session = request.session;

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
        if (runtime_device && !zorvel::text::is_blank(*runtime_device)
            && !desktop_text_contains_secret_value(*runtime_device))
            device = runtime_device;
    }
    ZORVEL_TRY_ASSIGN(
        const auto check,
        zorvel::hosted_vault::check_hosted_vault_policy(
            project.directory, *request.key, command, session, device.value_or("<none>")));
    return desktop_vault_fulfillment_policy_check_result(
        root, input.event_id, project.label, *request.key, request.status, check);
}

zorvel::Result<OrderedJson> desktop_vault_fulfillment_policy_check_result(
    const std::filesystem::path& root,
    std::int64_t event_id,
    const std::string& project,
    const std::string& key,
    const std::string& request_status,
    const zorvel::hosted_vault::HostedVaultPolicyCheck& check) {
    if (check.file_contents_returned || check.secret_values_returned)
        return zorvel::fail(ZorvelError::invalid_command(
            "hosted vault policy check included sensitive disclosure flags"));
    // The same screen the dashboard applies to request texts: 1 to 256 bytes once trimmed,
    // no control character, nothing secret-looking.
    const bool reason_returned =
        vault_fulfillment_history_string(Json{{"reason", check.reason}}, "reason").has_value();
    OrderedJson effect = nullptr;
    if (check.effect)
        effect = *check.effect == zorvel::hosted_vault::HostedVaultPolicyEffect::allow ? "allow"
                                                                                       : "deny";
    OrderedJson out = OrderedJson::object();
    out["root"] = zorvel::text::lossy_utf8(root.string());
    out["event_id"] = event_id;
    out["project"] = project;
    out["key"] = key;
    out["request_status"] = request_status;
    out["policy_exists"] = check.policy_exists;
    out["allowed"] = check.allowed;
    out["matched_rule_index"] = zorvel::json::optional_json(check.matched_rule_index);
    out["effect"] = std::move(effect);
    out["reason"] = reason_returned ? OrderedJson(check.reason) : OrderedJson(nullptr);
    out["reason_returned"] = reason_returned;
    out["reason_withheld"] = !reason_returned;
    out["command"] = text_or_null(check.command);
    out["session"] = text_or_null(check.session);
    out["device_id"] = check.device_id;
    out["policy_path_returned"] = false;
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

} // namespace larkspan::desktop::agent_inbox
