// Rows of the dashboard built from core setup and native-adapter records: metadata only,
// every row ends with both disclosure flags false whatever its core source carried.
#include <zorvel/support/text.hpp>
#include <zorvel/vfs/native_adapter_kind.hpp>

#include <larkspan/desktop/overview/overview.hpp>

namespace larkspan::desktop {
namespace {

using zorvel::json::OrderedJson;

void false_flags(OrderedJson& out) {
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
}

bool sensitive(std::string_view text) {
    return setup_bootstrap_command_looks_sensitive(text);
}

bool sensitive_optional(const std::optional<std::string>& text) {
    return text && sensitive(std::string_view(*text));
}

std::vector<std::string> clean_codes(const auto& items) {
    std::vector<std::string> codes;
    for (const auto& item : items) {
        const std::string_view code = zorvel::text::trim(item.code);
        if (!code.empty() && !sensitive(code))
            codes.emplace_back(code);
    }
    return codes;
}

} // namespace

OrderedJson desktop_setup_tool_summary(const zorvel::setup::SetupToolCheck& check) {
    OrderedJson out = OrderedJson::object();
    out["name"] = check.name;
    out["source"] = check.source;
    out["required_by"] = check.required_by;
    out["available"] = check.available;
    out["available_command"] = zorvel::json::optional_json(check.available_command);
    out["activation_hint"] = zorvel::json::optional_json(check.activation_hint);
    out["activation_options"] = OrderedJson::array();
    for (const auto& option : check.activation_options) {
        OrderedJson o = OrderedJson::object();
        o["code"] = option.code;
        o["label"] = option.label;
        o["description"] = option.description;
        o["platform"] = option.platform;
        o["commands"] = option.commands;
        o["docs_url"] = zorvel::json::optional_json(option.docs_url);
        o["requires_network"] = option.requires_network;
        o["mutates_machine"] = option.mutates_machine;
        o["requires_user_approval"] = option.requires_user_approval;
        o["runs_local_commands"] = option.runs_local_commands;
        false_flags(o);
        out["activation_options"].push_back(std::move(o));
    }
    out["version_requirements"] = OrderedJson::array();
    for (const auto& requirement : check.version_requirements) {
        OrderedJson r = OrderedJson::object();
        r["tool"] = requirement.tool;
        r["requirement"] = requirement.requirement;
        r["source"] = requirement.source;
        r["manager"] = zorvel::json::optional_json(requirement.manager);
        false_flags(r);
        out["version_requirements"].push_back(std::move(r));
    }
    false_flags(out);
    return out;
}

std::optional<OrderedJson>
desktop_setup_action_group_summary(const zorvel::setup::SetupActionGroup& group) {
    if (group.file_contents_returned || group.secret_values_returned)
        return std::nullopt;
    bool refused = sensitive(group.code) || sensitive(group.title) || sensitive(group.scope)
                   || sensitive(group.summary);
    for (const auto& next : group.next_actions)
        refused = refused || sensitive(next);
    for (const auto& action : group.actions)
        refused = refused || sensitive(action.code) || sensitive(action.target)
                  || sensitive(action.action) || action.file_contents_returned
                  || action.secret_values_returned;
    for (const auto& op : group.operations)
        refused = refused || sensitive(op.code) || sensitive(op.label)
                  || sensitive(op.path_argument) || sensitive(op.cli_command)
                  || sensitive_optional(op.daemon_method) || sensitive_optional(op.daemon_route)
                  || sensitive_optional(op.mcp_tool) || op.file_contents_returned
                  || op.secret_values_returned;
    if (refused)
        return std::nullopt;

    OrderedJson out = OrderedJson::object();
    out["code"] = group.code;
    out["title"] = group.title;
    out["scope"] = group.scope;
    out["summary"] = group.summary;
    out["action_count"] = group.actions.size();
    out["action_codes"] = clean_codes(group.actions);
    std::vector<std::string> next_actions;
    for (const auto& next : group.next_actions)
        if (next_actions.size() < 3 && !sensitive(next))
            next_actions.push_back(next);
    out["next_actions"] = next_actions;
    out["operation_count"] = group.operations.size();
    const auto operation_codes = clean_codes(group.operations);
    out["operation_codes"] = operation_codes;
    out["primary_operation_code"] =
        operation_codes.empty() ? OrderedJson() : OrderedJson(operation_codes.front());
    out["primary_operation_label"] = nullptr;
    for (const auto& op : group.operations) {
        const std::string_view label = zorvel::text::trim(op.label);
        if (!label.empty() && !sensitive(label)) {
            out["primary_operation_label"] = std::string(label);
            break;
        }
    }
    out["requires_user_approval"] = group.requires_user_approval;
    out["mutates_local_state"] = group.mutates_local_state;
    out["runs_local_commands"] = group.runs_local_commands;
    false_flags(out);
    return out;
}

OrderedJson desktop_javascript_package_manager_intent(
    const std::optional<zorvel::setup::SetupJavascriptPackageManagerIntent>& intent) {
    if (!intent)
        return nullptr;
    OrderedJson out = OrderedJson::object();
    out["manager"] = intent->manager;
    out["source"] = intent->source;
    out["pinned"] = intent->pinned;
    out["requirement"] = zorvel::json::optional_json(intent->requirement);
    out["preferred_for_new_projects"] = intent->preferred_for_new_projects;
    out["compatibility_mode"] = intent->compatibility_mode;
    out["recommendation"] = intent->recommendation;
    false_flags(out);
    return out;
}

OrderedJson desktop_zorvelfs_adapter_preflight(const zorvel::vfs::NativeAdapterPreflight& p) {
    OrderedJson out = OrderedJson::object();
    out["adapter"] = std::string(zorvel::vfs::native_adapter_label(p.adapter));
    out["adapter_platform"] = p.adapter_platform;
    out["os_supported"] = p.os_supported;
    out["adapter_implementation_present"] = p.adapter_implementation_present;
    out["ready_for_native_registration"] = p.ready_for_native_registration;
    out["platform_probe_attempted"] = p.platform_probe_attempted;
    out["platform_probe_passed"] = zorvel::json::optional_json(p.platform_probe_passed);
    out["platform_probe_status"] = p.platform_probe_status;
    out["required_components"] = p.required_components;
    out["blockers"] = p.blockers;
    out["warnings"] = p.warnings;
    out["next_actions"] = p.next_actions;
    false_flags(out);
    return out;
}

} // namespace larkspan::desktop
