/*
 * Plans and applies a project's local env setup for the desktop, and turns the core's report into
 * the record the page shows. Both paths decode the input, resolve the project, check that its
 * contract can be read, run the same core call in a different mode and convert the report.
 * Conversion refuses a report flagged as carrying file contents or secret values. Applying also
 * checks the passphrase against the existing vault before anything is written, and records an
 * event of codes and counts afterwards.
 */
#include <zorvel/env/contract.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/unreadable_file.hpp>
#include <zorvel/vault/age.hpp>
#include <zorvel/vault/local_vault.hpp>

#include <algorithm>
#include <array>
#include <utility>

#include <larkspan/desktop/env_access/env_setup.hpp>
#include <larkspan/desktop/page_inputs/workspace_project.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::workspace {

namespace fs = std::filesystem;
using zorvel::ZorvelError;
using zorvel::env::EnvRepairAction;
using zorvel::env::EnvSetupReport;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

constexpr std::string_view k_project_label = "env setup project path";

ZorvelError json_error(std::string text) {
    return ZorvelError::json(std::move(text));
}

// The passphrase and the values are secret: a wrong type is named, never quoted.
zorvel::Result<std::string> secret_string(const Json& value) {
    if (!value.is_string())
        return zorvel::fail(json_error(
            detail::format_text("invalid type: {}, expected a string", value.type_name())));
    return value.get<std::string>();
}

// Accepts a value either as a pair or as an object with both keys. For example, ["A","x"] and
// {"name":"A","value":"x"} decode to the same input, while ["A"] fails with "invalid length 1".
zorvel::Result<DesktopEnvSetupValueInput> decode_value(const Json& value) {
    if (value.is_array()) {
        // The length is settled first, so the two indexed reads below always have an element.
        if (value.size() != 2)
            return zorvel::fail(json_error(detail::format_text(
                "invalid length {}, expected struct DesktopEnvSetupValueInput with 2 elements",
                value.size())));
        ZORVEL_TRY_ASSIGN(std::string name, secret_string(value[0]));
        ZORVEL_TRY_ASSIGN(std::string text, secret_string(value[1]));
        return DesktopEnvSetupValueInput{std::move(name), std::move(text)};
    }
    if (!value.is_object())
        return zorvel::fail(json_error(detail::format_text(
            "invalid type: {}, expected struct DesktopEnvSetupValueInput", value.type_name())));
    // Both keys are looked up before either type is checked, so a missing "value" is reported
    // ahead of a wrongly typed "name".
    ZORVEL_TRY_ASSIGN(const Json* name, detail::required(value, "name"));
    ZORVEL_TRY_ASSIGN(const Json* text, detail::required(value, "value"));
    ZORVEL_TRY_ASSIGN(std::string name_text, secret_string(*name));
    ZORVEL_TRY_ASSIGN(std::string value_text, secret_string(*text));
    return DesktopEnvSetupValueInput{std::move(name_text), std::move(value_text)};
}

bool discloses(bool file_contents, bool secret_values) {
    return file_contents || secret_values;
}

bool discloses(const EnvRepairAction& a) {
    return discloses(a.file_contents_returned, a.secret_values_returned);
}

// Relies on the flags set in the report and does not search its texts. One raised flag is enough,
// whether on the report, on the vault health before or after, or on a planned, applied or blocked
// action. A new part of the report that has such flags must be added here, or it will pass
// unchecked.
bool report_discloses(const EnvSetupReport& r) {
    if (discloses(r.file_contents_returned, r.secret_values_returned)
        || discloses(r.before_vault_health.file_contents_returned,
                     r.before_vault_health.secret_values_returned)
        || discloses(r.after_vault_health.file_contents_returned,
                     r.after_vault_health.secret_values_returned))
        return true;
    for (const auto& a : r.planned_actions)
        if (discloses(a))
            return true;
    for (const auto& a : r.applied_actions)
        if (discloses(a))
            return true;
    // A blocked entry wraps its action beside a reason, so the flags sit one level down.
    for (const auto& b : r.blocked_actions)
        if (discloses(b.action))
            return true;
    return false;
}

// A contract that is there but cannot be read fails naming its file below the root, so the
// panel that planned says which file to mend. A missing one is left to the core, whose words
// the page reads as "nothing to set up".
zorvel::Result<void> check_contract_readable(const DesktopWorkspaceProject& project) {
    const auto path = zorvel::env::contract_path(project.directory);
    if (zorvel::env::contract_missing(project.directory))
        return {};
    // The contract is loaded only to learn whether it can be; the parsed result is dropped, and
    // the core is given the directory, not this object. The label-based name is what the error
    // will show.
    auto contract = zorvel::env::EnvContract::load(
        path, zorvel::workspace_file_name(project.label, ".zorvel/env.yaml"));
    if (contract)
        return {};
    return zorvel::fail(contract.error());
}

// Both flags false: the plan names the variables, never their values.
using Action = DesktopEnvSetupAction;
using Blocked = DesktopEnvSetupBlockedAction;
using Plan = DesktopEnvSetupPlanResult;

// Shared by the single-action writer, the plan's list and the blocked entries, so a key changed
// here changes in all three.
constexpr auto k_action_fields =
    std::tuple{zorvel::fields::field("code", &Action::code),
               zorvel::fields::field("target", &Action::target),
               zorvel::fields::field("provider", &Action::provider),
               zorvel::fields::field("action", &Action::action),
               zorvel::fields::field("mutates_local_state", &Action::mutates_local_state),
               zorvel::fields::field("requires_secret_value", &Action::requires_secret_value),
               zorvel::fields::disclosure_flags<Action>()};

constexpr auto k_blocked_fields =
    std::tuple{zorvel::fields::nested("action", &Blocked::action, k_action_fields),
               zorvel::fields::field("reason", &Blocked::reason)};

// Planned and blocked actions are written in full, but applied ones only as a count.
constexpr auto k_plan_result_fields = std::tuple{
    zorvel::fields::field("root", &Plan::root),
    zorvel::fields::field("project_path", &Plan::project_path),
    zorvel::fields::field("project", &Plan::project),
    zorvel::fields::field("apply", &Plan::apply),
    zorvel::fields::field("planned_action_count", &Plan::planned_action_count),
    zorvel::fields::field("applied_action_count", &Plan::applied_action_count),
    zorvel::fields::field("blocked_action_count", &Plan::blocked_action_count),
    zorvel::fields::field("local_values_read", &Plan::local_values_read),
    zorvel::fields::field("missing_count", &Plan::missing_count),
    zorvel::fields::field("unlinked_secret_count", &Plan::unlinked_secret_count),
    zorvel::fields::field("provider_unavailable_count", &Plan::provider_unavailable_count),
    zorvel::fields::field("invalid_count", &Plan::invalid_count),
    zorvel::fields::field("vault_status", &Plan::vault_status),
    zorvel::fields::field("vault_ready", &Plan::vault_ready),
    zorvel::fields::field("vault_missing_count", &Plan::vault_missing_count),
    zorvel::fields::field("vault_orphan_count", &Plan::vault_orphan_count),
    zorvel::fields::nested("actions", &Plan::actions, k_action_fields),
    zorvel::fields::nested("blocked_actions", &Plan::blocked_actions, k_blocked_fields),
    zorvel::fields::nothing_returned()};

// The stored `env_setup_applied` detail: what was done, by code and count.
struct EnvSetupAppliedDetail {
    // Empty when the report names no project; the event is then recorded without a subject too.
    std::optional<std::string> project;
    std::string path;
    std::uint64_t applied_action_count = 0;
    std::uint64_t blocked_action_count = 0;
    std::uint64_t local_values_read = 0;
    // One code per applied action, in report order with repeats kept, so its length equals
    // applied_action_count.
    std::vector<std::string> action_codes{};
};

// The surface entry is a fixed text with no member behind it.
constexpr auto k_env_setup_applied_fields = std::tuple{
    zorvel::fields::constant("surface", "desktop"),
    zorvel::fields::field("project", &EnvSetupAppliedDetail::project),
    zorvel::fields::field("path", &EnvSetupAppliedDetail::path),
    zorvel::fields::field("applied_action_count", &EnvSetupAppliedDetail::applied_action_count),
    zorvel::fields::field("blocked_action_count", &EnvSetupAppliedDetail::blocked_action_count),
    zorvel::fields::field("local_values_read", &EnvSetupAppliedDetail::local_values_read),
    zorvel::fields::field("action_codes", &EnvSetupAppliedDetail::action_codes),
    zorvel::fields::nothing_returned()};

} // namespace

zorvel::Result<DesktopEnvSetupPlanInput> decode_desktop_env_setup_plan_input(const Json& value) {
    using In = DesktopEnvSetupPlanInput;
    static constexpr std::array<detail::RecordField<In>, 1> k_fields = {
        {{"project", &In::project}}};
    return detail::read_record_fields(value, "DesktopEnvSetupPlanInput", k_fields, 0);
}

// Takes an object or a three-element array in the order project, passphrase, values. The three
// pointers refer into the caller's value and are all read before returning, so nothing dangles.
zorvel::Result<DesktopEnvSetupApplyInput> decode_desktop_env_setup_apply_input(const Json& value) {
    const Json* project = nullptr;
    const Json* passphrase = nullptr;
    const Json* values = nullptr;
    if (value.is_array()) {
        if (value.size() != 3)
            return zorvel::fail(json_error(detail::format_text(
                "invalid length {}, expected struct DesktopEnvSetupApplyInput with 3 elements",
                value.size())));
        // A null in the first place means no project, so [null,"p",[]] leaves input.project empty
        // instead of failing as a wrong type.
        project = value[0].is_null() ? nullptr : &value[0];
        passphrase = &value[1];
        values = &value[2];
    } else if (value.is_object()) {
        project = detail::optional(value, "project");
        ZORVEL_TRY_ASSIGN(passphrase, detail::required(value, "passphrase"));
        ZORVEL_TRY_ASSIGN(values, detail::required(value, "values"));
    } else {
        return zorvel::fail(json_error(detail::format_text(
            "invalid type: {}, expected struct DesktopEnvSetupApplyInput", value.type_name())));
    }
    DesktopEnvSetupApplyInput input;
    if (project != nullptr) {
        ZORVEL_TRY_ASSIGN(std::string text, detail::read_string(*project));
        input.project = std::move(text);
    }
    // Uses secret_string so that an error names just the type. The project above is not secret and
    // goes through the shared reader.
    ZORVEL_TRY_ASSIGN(input.passphrase, secret_string(*passphrase));
    if (!values->is_array())
        return zorvel::fail(json_error(
            detail::format_text("invalid type: {}, expected a sequence", values->type_name())));
    // Stops at the first element that fails, so no partial list is returned. Order and repeated
    // names are kept as sent; an empty array gives no values.
    for (const Json& element : *values) {
        ZORVEL_TRY_ASSIGN(auto decoded, decode_value(element));
        input.values.push_back(std::move(decoded));
    }
    return input;
}

// Takes the action by value so its strings can be moved out. The disclosure flags are copied as
// they are, not reset; the check in desktop_env_setup_result is what stops a raised one.
DesktopEnvSetupAction desktop_env_setup_action(EnvRepairAction action) {
    return DesktopEnvSetupAction{.code = std::move(action.code),
                                 .target = std::move(action.target),
                                 .provider = std::move(action.provider),
                                 .action = std::move(action.action),
                                 .mutates_local_state = action.mutates_local_state,
                                 .requires_secret_value = action.requires_secret_value,
                                 .file_contents_returned = action.file_contents_returned,
                                 .secret_values_returned = action.secret_values_returned};
}

DesktopEnvSetupBlockedAction
desktop_env_setup_blocked_action(zorvel::env::EnvSetupBlockedAction blocked) {
    return DesktopEnvSetupBlockedAction{desktop_env_setup_action(std::move(blocked.action)),
                                        std::move(blocked.reason)};
}

zorvel::Result<DesktopEnvSetupPlanResult>
desktop_env_setup_result(const fs::path& root, std::string project_path, EnvSetupReport report) {
    // Runs before any field is copied, so a refused report yields an error and no partial result.
    if (report_discloses(report))
        return zorvel::fail(ZorvelError::invalid_command(
            "env setup report included sensitive fields; refusing to display it in desktop"));
    DesktopEnvSetupPlanResult r;
    // A path need not be valid UTF-8, while JSON text must be, so the root is converted with
    // possible loss and is for display.
    r.root = zorvel::text::lossy_utf8(root.string());
    r.project_path = std::move(project_path);
    r.project = std::move(report.project);
    r.apply = report.apply;
    r.planned_action_count = report.planned_actions.size();
    r.applied_action_count = report.applied_actions.size();
    r.blocked_action_count = report.blocked_actions.size();
    r.local_values_read = report.local_values_read;
    // These counts, and the vault fields below, come from the state after the run. If three
    // variables were missing and an apply stored one, after.missing holds two and missing_count is
    // 2.
    r.missing_count = report.after.missing.size();
    r.unlinked_secret_count = report.after.unlinked_secrets.size();
    r.provider_unavailable_count = report.after.provider_unavailable.size();
    r.invalid_count = report.after.invalid.size();
    r.vault_status = std::move(report.after_vault_health.status);
    r.vault_ready = report.after_vault_health.ready;
    r.vault_missing_count = report.after_vault_health.missing_count;
    r.vault_orphan_count = report.after_vault_health.orphan_count;
    for (auto& action : report.planned_actions)
        r.actions.push_back(desktop_env_setup_action(std::move(action)));
    for (auto& blocked : report.blocked_actions)
        r.blocked_actions.push_back(desktop_env_setup_blocked_action(std::move(blocked)));
    return r;
}

// Needs neither values nor a passphrase: the core gets an empty set and nullopt, along with Plan
// mode.
zorvel::Result<DesktopEnvSetupPlanResult>
plan_env_setup_for_root(const fs::path& root, const DesktopEnvSetupPlanInput& input) {
    ZORVEL_TRY_ASSIGN(auto project,
                      desktop_workspace_project(root, input.project, k_project_label));
    ZORVEL_TRY(check_contract_readable(project));
    ZORVEL_TRY_ASSIGN(auto report,
                      zorvel::env::setup_local_env(
                          project.directory, zorvel::env::SetupMode::Plan, {}, std::nullopt));
    // The label can be moved because the project is not used again; its text becomes project_path.
    return desktop_env_setup_result(root, std::move(project.label), std::move(report));
}

namespace {

// One local vault value is a small age file; anything far larger is not one of ours.
constexpr std::uint64_t k_max_vault_entry_bytes = 1024 * 1024;

// A vault that already holds values was written under one passphrase; storing more under
// another would leave it unreadable as a whole. One existing entry must open first.
zorvel::Result<void> check_vault_passphrase(const fs::path& project_dir,
                                            std::string_view passphrase) {
    // With no vault yet there is nothing to contradict, so the first apply may use any non-empty
    // passphrase.
    ZORVEL_TRY_ASSIGN(const auto vault, zorvel::vault::LocalVault::open_existing(project_dir));
    if (!vault)
        return {};
    ZORVEL_TRY_ASSIGN(const auto entries, vault->list());
    // Walks the entries until one gives a clear answer. With three entries, an unreadable first is
    // skipped, and if the second opens the check passes without trying the third.
    for (const auto& entry : entries) {
        auto file = zorvel::files::read_regular_file_bounded(vault->entry_path(entry.key),
                                                             k_max_vault_entry_bytes);
        // Two layers can fail: the read itself may give an error, or it may succeed with no
        // content. Both say nothing about the passphrase, so the next entry is tried.
        if (!file || !*file)
            continue;
        auto opened = zorvel::vault::decrypt_with_passphrase(**file, passphrase);
        if (opened) {
            // Only whether it opened matters; the value is wiped, never kept.
            std::fill(opened->begin(), opened->end(), '\0');
            return {};
        }
        // NoMatch is the only failure that proves a wrong passphrase and ends the search. Other
        // decryption failures fall through to the next entry, so one damaged file does not block
        // the project.
        if (opened.error().failure == zorvel::vault::AgeFailure::NoMatch)
            return zorvel::fail(ZorvelError::invalid_command(
                "the passphrase does not open the values already in this project's local "
                "vault; use the passphrase they were saved with"));
    }
    // Reached when no entry opened and none gave NoMatch. A vault that lists entries is then
    // refused, since the passphrase stays unproven; one with an empty list passes, just as a
    // missing vault does.
    if (!entries.empty())
        return zorvel::fail(ZorvelError::invalid_command(
            "no value in this project's local vault could be read to check the passphrase"));
    return {};
}

} // namespace

// The order matters: every check that can refuse the input comes before the core call that writes.
// The event comes last, so it describes actions that were applied.
zorvel::Result<DesktopEnvSetupPlanResult>
apply_env_setup_for_root(CommandContext& context,
                         const DesktopEnvSetupApplyInput& input,
                         const zorvel::vault::EncryptOptions& options) {
    const auto& root = context.root();
    if (input.passphrase.empty())
        return zorvel::fail(ZorvelError::invalid_command("local vault passphrase is required"));
    ZORVEL_TRY_ASSIGN(auto project,
                      desktop_workspace_project(root, input.project, k_project_label));
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(input.values.size());
    for (const auto& v : input.values)
        pairs.emplace_back(v.name, v.value);
    // Can reject the submitted names and values, which ends the call before the contract or vault
    // is looked at.
    ZORVEL_TRY_ASSIGN(const auto values, desktop_env_setup_values(pairs));
    ZORVEL_TRY(check_contract_readable(project));
    // Must stay ahead of the Apply call, which would otherwise store new values under a passphrase
    // that may differ from the old one.
    ZORVEL_TRY(check_vault_passphrase(project.directory, input.passphrase));
    ZORVEL_TRY_ASSIGN(
        auto report,
        zorvel::env::setup_local_env(
            project.directory, zorvel::env::SetupMode::Apply, values, input.passphrase, options));

    // Filled while the report is still whole, since it is moved into the result further down. Just
    // counts, codes, project and path go in, so neither the passphrase nor a value reaches the
    // event.
    EnvSetupAppliedDetail detail{.project = report.project,
                                 .path = project.label,
                                 .applied_action_count = report.applied_actions.size(),
                                 .blocked_action_count = report.blocked_actions.size(),
                                 .local_values_read = report.local_values_read};
    for (const auto& action : report.applied_actions)
        detail.action_codes.push_back(action.code);
    // An owned copy: the event's string_view points into it, and report.project has been moved
    // from by then.
    const std::optional<std::string> subject = report.project;

    // The label is copied and not moved, unlike in the plan path.
    ZORVEL_TRY_ASSIGN(auto result,
                      desktop_env_setup_result(root, project.label, std::move(report)));
    // Write access to the state is requested only now, so input refused by an earlier check never
    // asks for it.
    ZORVEL_TRY_ASSIGN(auto* state, context.state_for_write());
    ZORVEL_TRY(
        state->record_event("env_setup_applied",
                            subject ? std::optional<std::string_view>(*subject) : std::nullopt,
                            zorvel::fields::write<Json>(detail, k_env_setup_applied_fields)));
    return result;
}

OrderedJson to_json(const DesktopEnvSetupAction& a) {
    return zorvel::fields::write(a, k_action_fields);
}

OrderedJson to_json(const DesktopEnvSetupPlanResult& r) {
    return zorvel::fields::write(r, k_plan_result_fields);
}

} // namespace larkspan::desktop::workspace
