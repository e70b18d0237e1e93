/*
 * Plans or carries out the repairs of an env contract that consist of storing a value in the local
 * encrypted vault. setup_local_env loads the contract, inspects contract and vault, and sorts the
 * planned actions into writes and blocked ones with a reason. In apply mode it checks all the
 * writes, stores them one by one, points relinked variables at their new entries and saves the
 * contract. A second inspection gives the report its state after the run. Values come from the
 * caller's map, keyed by variable name.
 */
#include <zorvel/env/contract.hpp>
#include <zorvel/env/names.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/vault/doctor.hpp>
#include <zorvel/vault/local_vault.hpp>
#include <zorvel/vault/setup.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <variant>

namespace zorvel::env {

namespace fs = std::filesystem;

namespace {

using ActionId = std::pair<std::string, std::string>; // (code, target)

// The repairs that storing a value can settle. Any other code is never attempted and ends up
// blocked with its manual reason.
bool is_local_setup_code(std::string_view code) {
    return code == "set_local_encrypted" || code == "link_local_encrypted"
           || code == "replace_unsupported_provider";
}

// These two also change the variable's source in the contract. set_local_encrypted doesn't, as it
// only fills in the entry the contract already points to.
bool relinks_variable(std::string_view code) {
    return code == "link_local_encrypted" || code == "replace_unsupported_provider";
}

struct VaultState {
    EnvCheckReport check;
    LocalVaultHealthSummary health;
};

// Judges the contract it is given, not the file on disk, so the second call sees the relinks made
// in memory.
Result<VaultState> inspect(const fs::path& root, const EnvContract& contract) {
    ZORVEL_TRY_ASSIGN(const auto keys, local_vault_keys_if_present(root));
    VaultState state;
    state.check = check_with_local_vault_keys(contract, keys);
    ZORVEL_TRY_ASSIGN(state.health, local_vault_health(root));
    return state;
}

// Both pointers are borrowed, from report.planned_actions and from the caller's `values`. Neither
// container may change until the writes are done.
struct PendingWrite {
    const EnvRepairAction* action;
    std::string key;
    const std::string* value;
    bool relink;
};

// The new source's key is the variable's own name, the same key a relinking write stores under. If
// the two differed, the contract would point to an entry that was never written.
void relink(EnvContract& contract, const std::string& name) {
    for (EnvVarSpec& variable : contract.variables) {
        if (variable.name == name) {
            variable.source = LocalEncrypted{name};
            return;
        }
    }
}

// The vault key that makes a missing local variable present: its source's key, which
// may differ from the variable's name (the action's target).
std::string stored_key(const EnvContract& contract, const EnvRepairAction& action) {
    // For a variable API_TOKEN whose source has the key shared_token, this gives "shared_token";
    // storing under "API_TOKEN" would leave the variable missing.
    if (action.code == "set_local_encrypted") {
        for (const EnvVarSpec& variable : contract.variables) {
            const auto* local = std::get_if<LocalEncrypted>(&variable.source);
            if (variable.name == action.target && local != nullptr)
                return local->key;
        }
    }
    return action.target;
}

} // namespace

// A missing value or passphrase isn't an error: the action is reported as blocked and the others
// go on. An error comes back only when loading, inspecting, checking, storing or saving fails.
Result<EnvSetupReport> setup_local_env(const fs::path& root,
                                       SetupMode mode,
                                       const std::map<std::string, std::string>& values,
                                       std::optional<std::string_view> passphrase,
                                       const vault::EncryptOptions& options) {
    ZORVEL_TRY_ASSIGN(EnvContract contract, EnvContract::load(contract_path(root)));
    ZORVEL_TRY_ASSIGN(VaultState before, inspect(root, contract));

    EnvSetupReport report;
    report.project = contract.project;
    report.path = display_path(root);
    report.apply = mode == SetupMode::Apply;
    // Copied, not moved, because before.check goes into the report whole at the end.
    report.planned_actions = before.check.repair_actions;

    std::map<ActionId, std::string> reasons;
    std::vector<PendingWrite> writes;
    bool contract_changed = false;
    for (const EnvRepairAction& action : report.planned_actions) {
        if (!is_local_setup_code(action.code))
            continue;
        const ActionId id{action.code, action.target};
        // Decided before values and passphrase are looked at, so a plan never complains that they
        // are missing. With no writes queued, the vault isn't opened and the contract isn't saved.
        if (mode == SetupMode::Plan) {
            reasons[id] = "planned only: applying the setup stores local encrypted values";
            continue;
        }
        // Looked up by variable name, even when the entry will be stored under another key.
        const auto value = values.find(action.target);
        if (value == values.end()) {
            reasons[id] = "missing secret value; set " + value_env_name(action.target)
                          + " or pass --value-env " + action.target + "=<env-var>";
            continue;
        }
        if (!passphrase) {
            reasons[id] =
                "missing passphrase; set ZORVEL_VAULT_PASSPHRASE or pass --passphrase-env";
            continue;
        }
        const bool relinks = relinks_variable(action.code);
        if (relinks) {
            const bool declared =
                std::any_of(contract.variables.begin(),
                            contract.variables.end(),
                            [&](const EnvVarSpec& v) { return v.name == action.target; });
            // Without this check the value would be stored and relink would find nothing to
            // change, leaving an entry no variable refers to.
            if (!declared) {
                reasons[id] = "variable is no longer present in the env contract";
                continue;
            }
        }
        const std::string key = relinks ? action.target : stored_key(contract, action);
        writes.push_back({&action, key, &value->second, relinks});
    }

    // A target found bad half-way would leave the values stored before it as orphans
    // that a later repair deletes; so every key and every target file is checked before
    // the first file is written.
    for (const PendingWrite& write : writes)
        ZORVEL_TRY(vault::validate_key(write.key));
    std::optional<vault::LocalVault> vault;
    if (!writes.empty()) {
        ZORVEL_TRY_ASSIGN(vault, vault::LocalVault::open(root));
        for (const PendingWrite& write : writes)
            ZORVEL_TRY(vault->check_entry(write.key));
    }

    // A variable is relinked only once its value is stored; should a later write still
    // fail, the contract is saved for the writes that succeeded, so no value is orphaned.
    std::set<ActionId> applied;
    for (const PendingWrite& write : writes) {
        auto stored = vault->put(write.key, *write.value, *passphrase, options);
        if (!stored) {
            // Needed only if a relink has happened. Values stored for set_local_encrypted are
            // already named by the contract on disk.
            if (contract_changed)
                ZORVEL_TRY(save_env_contract(root, contract));
            return fail(std::move(stored).error());
        }
        if (write.relink) {
            relink(contract, write.action->target);
            contract_changed = true;
        }
        applied.insert({write.action->code, write.action->target});
        report.applied_actions.push_back(*write.action);
        // Counts stored values, so one that was supplied but blocked for want of a passphrase
        // isn't included.
        ++report.local_values_read;
    }

    if (contract_changed)
        ZORVEL_TRY(save_env_contract(root, contract));

    ZORVEL_TRY_ASSIGN(VaultState after, inspect(root, contract));
    for (const EnvRepairAction& action : report.planned_actions) {
        const ActionId id{action.code, action.target};
        if (applied.contains(id))
            continue;
        const auto reason = reasons.find(id);
        // Local setup actions that weren't applied got a reason in the first loop, so the fallback
        // serves the codes setup doesn't handle.
        report.blocked_actions.push_back(
            {action, reason != reasons.end() ? reason->second : env_setup_manual_reason(action)});
    }
    report.before = std::move(before.check);
    report.after = std::move(after.check);
    report.before_vault_health = std::move(before.health);
    report.after_vault_health = std::move(after.health);
    return report;
}

namespace {

constexpr auto k_env_setup_blocked_action_fields =
    std::tuple{fields::field("action", &EnvSetupBlockedAction::action),
               fields::field("reason", &EnvSetupBlockedAction::reason)};

constexpr auto k_env_setup_report_fields =
    std::tuple{fields::field("project", &EnvSetupReport::project),
               fields::field("path", &EnvSetupReport::path),
               fields::field("apply", &EnvSetupReport::apply),
               fields::field("planned_actions", &EnvSetupReport::planned_actions),
               fields::field("applied_actions", &EnvSetupReport::applied_actions),
               fields::field("blocked_actions", &EnvSetupReport::blocked_actions),
               fields::field("before", &EnvSetupReport::before),
               fields::field("after", &EnvSetupReport::after),
               fields::field("before_vault_health", &EnvSetupReport::before_vault_health),
               fields::field("after_vault_health", &EnvSetupReport::after_vault_health),
               fields::field("local_values_read", &EnvSetupReport::local_values_read),
               fields::disclosure_flags<EnvSetupReport>()};

} // namespace

json::OrderedJson to_json(const EnvSetupBlockedAction& blocked) {
    return fields::write(blocked, k_env_setup_blocked_action_fields);
}

json::OrderedJson to_json(const EnvSetupReport& report) {
    return fields::write(report, k_env_setup_report_fields);
}

} // namespace zorvel::env
