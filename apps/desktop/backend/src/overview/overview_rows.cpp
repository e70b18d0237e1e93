// Rows of the dashboard built from core setup and native-adapter records: metadata only,
// every row ends with both disclosure flags false whatever its core source carried.
#include <zorvel/setup/package_manager.hpp>
#include <zorvel/setup/repair_actions.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/setup/version_requirements.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vfs/native_preflight.hpp>

#include <larkspan/desktop/overview/overview.hpp>

namespace larkspan::desktop {
namespace {

namespace fields = zorvel::fields;
using zorvel::json::OrderedJson;
using zorvel::setup::SetupActionGroup;
using zorvel::setup::SetupJavascriptPackageManagerIntent;
using zorvel::setup::SetupToolActivationOption;
using zorvel::setup::SetupToolCheck;
using zorvel::setup::SetupVersionRequirement;
using zorvel::vfs::NativeAdapterPreflight;

// Both flags false, whatever the row's source says: these rows are metadata only.
bool sensitive(std::string_view text) {
    // The test shared with bootstrap commands decides here for titles, codes, labels and next
    // actions alike, so a change to it changes which groups the dashboard shows.
    return setup_bootstrap_command_looks_sensitive(text);
}

// A missing text has nothing to refuse, so an operation without a daemon method, route or tool
// name passes.
bool sensitive_optional(const std::optional<std::string>& text) {
    return text && sensitive(std::string_view(*text));
}

// Takes actions and operations alike, as both carry a `code`. Order and duplicates are kept but
// blank codes drop out, so the list can be shorter than the count written beside it: actions coded
// "a", " " and "b" give a count of 3 and the codes "a" and "b".
std::vector<std::string> clean_codes(const auto& items) {
    std::vector<std::string> codes;
    for (const auto& item : items) {
        // The trimmed view points into the item, so the text is copied when it joins the list.
        const std::string_view code = zorvel::text::trim(item.code);
        if (!code.empty() && !sensitive(code))
            codes.emplace_back(code);
    }
    return codes;
}

// Each nested option carries its own two flags, besides those that close the tool row around it.
constexpr auto k_activation_option_fields =
    std::tuple{zorvel::setup::k_setup_tool_activation_option_facts, fields::nothing_returned()};

constexpr auto k_version_requirement_fields =
    std::tuple{zorvel::setup::k_setup_version_requirement_facts, fields::nothing_returned()};

// The message stays out: it may quote what was found on the machine.
constexpr auto k_tool_summary_fields = std::tuple{
    zorvel::setup::k_setup_tool_check_identity,
    fields::field("available", &SetupToolCheck::available),
    fields::field("available_command", &SetupToolCheck::available_command),
    fields::field("activation_hint", &SetupToolCheck::activation_hint),
    fields::nested(
        "activation_options", &SetupToolCheck::activation_options, k_activation_option_fields),
    fields::nested("version_requirements",
                   &SetupToolCheck::version_requirements,
                   k_version_requirement_fields),
    fields::nothing_returned()};

// The group's codes and labels without the blank or sensitive ones, and at most three next
// actions.
constexpr auto k_action_group_fields = std::tuple{
    zorvel::setup::k_setup_action_group_heading,
    fields::computed("action_count", [](const SetupActionGroup& g) { return g.actions.size(); }),
    fields::computed("action_codes",
                     [](const SetupActionGroup& g) { return clean_codes(g.actions); }),
    fields::computed("next_actions",
                     [](const SetupActionGroup& g) {
                         // The cap is tested per entry instead of cutting the list first, so a
                         // skipped entry uses up no place. Five entries that pass give the first
                         // three, in their order and untrimmed.
                         std::vector<std::string> next_actions;
                         for (const auto& next : g.next_actions)
                             if (next_actions.size() < 3 && !sensitive(next))
                                 next_actions.push_back(next);
                         return next_actions;
                     }),
    fields::computed("operation_count",
                     [](const SetupActionGroup& g) { return g.operations.size(); }),
    fields::computed("operation_codes",
                     [](const SetupActionGroup& g) { return clean_codes(g.operations); }),
    fields::computed("primary_operation_code",
                     [](const SetupActionGroup& g) -> std::optional<std::string> {
                         // The first code left after the filter stands for the group, so a leading
                         // operation with a blank code is passed over: operations coded "" and
                         // "sync" give "sync".
                         auto codes = clean_codes(g.operations);
                         if (codes.empty())
                             return std::nullopt;
                         return std::move(codes.front());
                     }),
    fields::computed("primary_operation_label",
                     [](const SetupActionGroup& g) -> std::optional<std::string> {
                         // Searched apart from the code above, so the two may come from different
                         // operations: the first usable label wins even where its own operation
                         // has a blank code.
                         for (const auto& op : g.operations) {
                             const std::string_view label = zorvel::text::trim(op.label);
                             if (!label.empty() && !sensitive(label))
                                 return std::string(label);
                         }
                         return std::nullopt;
                     }),
    zorvel::setup::k_setup_action_group_switches,
    fields::nothing_returned()};

constexpr auto k_package_manager_intent_fields = std::tuple{
    zorvel::setup::k_setup_javascript_package_manager_intent_facts, fields::nothing_returned()};

// The probe's answer is written null before it is known, where the core leaves it out.
constexpr auto k_adapter_preflight_fields =
    std::tuple{zorvel::vfs::k_native_adapter_preflight_adapter,
               zorvel::vfs::k_native_adapter_preflight_readiness,
               fields::field("platform_probe_passed", &NativeAdapterPreflight::platform_probe_passed),
               zorvel::vfs::k_native_adapter_preflight_findings};

} // namespace

// Nothing is refused here, unlike the action group below: each check gives a row.
OrderedJson desktop_setup_tool_summary(const SetupToolCheck& check) {
    return fields::write(check, k_tool_summary_fields);
}

// A group is shown whole or not at all. One sensitive text or raised flag in the group, its
// actions or its operations gives an empty optional, not a thinned-out row.
std::optional<OrderedJson> desktop_setup_action_group_summary(const SetupActionGroup& group) {
    if (group.file_contents_returned || group.secret_values_returned)
        return std::nullopt;
    // Once set, `refused` stays set through the loops below, and the `||` then skips the remaining
    // tests.
    bool refused = sensitive(group.code) || sensitive(group.title) || sensitive(group.scope)
                   || sensitive(group.summary);
    // Every next action is tested although the row lists three at most, so a sensitive fourth one
    // still refuses the group.
    for (const auto& next : group.next_actions)
        refused = refused || sensitive(next);
    for (const auto& action : group.actions)
        refused = refused || sensitive(action.code) || sensitive(action.target)
                  || sensitive(action.action) || action.file_contents_returned
                  || action.secret_values_returned;
    // The path argument, command, daemon method, route and tool name are tested too, although the
    // operation fields above are built from codes, labels and a count alone.
    for (const auto& op : group.operations)
        refused = refused || sensitive(op.code) || sensitive(op.label)
                  || sensitive(op.path_argument) || sensitive(op.cli_command)
                  || sensitive_optional(op.daemon_method) || sensitive_optional(op.daemon_route)
                  || sensitive_optional(op.mcp_tool) || op.file_contents_returned
                  || op.secret_values_returned;
    if (refused)
        return std::nullopt;
    return fields::write(group, k_action_group_fields);
}

OrderedJson desktop_javascript_package_manager_intent(
    const std::optional<SetupJavascriptPackageManagerIntent>& intent) {
    // A missing intent is written as JSON null, so the caller has a value to place either way.
    if (!intent)
        return nullptr;
    return fields::write(*intent, k_package_manager_intent_fields);
}

OrderedJson desktop_zorvelfs_adapter_preflight(const NativeAdapterPreflight& p) {
    return fields::write(p, k_adapter_preflight_fields);
}

} // namespace larkspan::desktop
