#include <zorvel/env/contract.hpp>
#include <zorvel/env/names.hpp>
#include <zorvel/vault/doctor.hpp>
#include <zorvel/vault/local_vault.hpp>
#include <zorvel/vault/setup.hpp>

#include <set>
#include <utility>
#include <variant>

namespace zorvel::env {

namespace fs = std::filesystem;

namespace {

using ActionId = std::pair<std::string, std::string>; // (code, target)

bool is_local_setup_code(std::string_view code) {
    return code == "set_local_encrypted" || code == "link_local_encrypted"
           || code == "replace_unsupported_provider";
}

bool relinks_variable(std::string_view code) {
    return code == "link_local_encrypted" || code == "replace_unsupported_provider";
}

struct VaultState {
    EnvCheckReport check;
    LocalVaultHealthSummary health;
};

Result<VaultState> inspect(const fs::path& root, const EnvContract& contract) {
    ZORVEL_TRY_ASSIGN(const auto keys, local_vault_keys_if_present(root));
    VaultState state;
    state.check = check_with_local_vault_keys(contract, keys);
    ZORVEL_TRY_ASSIGN(const LocalVaultDoctorReport doctor, doctor_local_vault(root));
    state.health = summarize_local_vault_health(doctor, doctor.project.value_or("."));
    return state;
}

struct PendingWrite {
    const EnvRepairAction* action;
    std::string key;
    const std::string* value;
};

// The vault key that makes a missing local variable present: its source's key, which
// may differ from the variable's name (the action's target).
std::string stored_key(const EnvContract& contract, const EnvRepairAction& action) {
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
    report.planned_actions = before.check.repair_actions;

    std::map<ActionId, std::string> reasons;
    std::vector<PendingWrite> writes;
    bool contract_changed = false;
    for (const EnvRepairAction& action : report.planned_actions) {
        if (!is_local_setup_code(action.code))
            continue;
        const ActionId id{action.code, action.target};
        if (mode == SetupMode::Plan) {
            reasons[id] = "pass --apply to store local encrypted values";
            continue;
        }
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
        if (relinks_variable(action.code)) {
            EnvVarSpec* variable = nullptr;
            for (EnvVarSpec& candidate : contract.variables) {
                if (candidate.name == action.target) {
                    variable = &candidate;
                    break;
                }
            }
            if (variable == nullptr) {
                reasons[id] = "variable is no longer present in the env contract";
                continue;
            }
            variable->source = LocalEncrypted{action.target};
            contract_changed = true;
        }
        writes.push_back({&action, stored_key(contract, action), &value->second});
    }

    // A bad key found half-way would leave the values stored before it as orphans that a
    // later repair deletes; so every key is checked before the first file is written.
    for (const PendingWrite& write : writes)
        ZORVEL_TRY(vault::validate_key(write.key));

    std::set<ActionId> applied;
    for (const PendingWrite& write : writes) {
        ZORVEL_TRY_ASSIGN(const vault::LocalVault vault, vault::LocalVault::open(root));
        ZORVEL_TRY(vault.put(write.key, *write.value, *passphrase, options));
        applied.insert({write.action->code, write.action->target});
        report.applied_actions.push_back(*write.action);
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
        report.blocked_actions.push_back(
            {action, reason != reasons.end() ? reason->second : env_setup_manual_reason(action)});
    }
    report.before = std::move(before.check);
    report.after = std::move(after.check);
    report.before_vault_health = std::move(before.health);
    report.after_vault_health = std::move(after.health);
    return report;
}

void to_json(json::OrderedJson& out, const EnvSetupBlockedAction& blocked) {
    out = json::OrderedJson::object();
    out["action"] = blocked.action;
    out["reason"] = blocked.reason;
}

void to_json(json::OrderedJson& out, const EnvSetupReport& report) {
    out = json::OrderedJson::object();
    out["project"] =
        report.project ? json::OrderedJson(*report.project) : json::OrderedJson(nullptr);
    out["path"] = report.path;
    out["apply"] = report.apply;
    out["planned_actions"] = report.planned_actions;
    out["applied_actions"] = report.applied_actions;
    out["blocked_actions"] = report.blocked_actions;
    out["before"] = report.before;
    out["after"] = report.after;
    out["before_vault_health"] = report.before_vault_health;
    out["after_vault_health"] = report.after_vault_health;
    out["local_values_read"] = report.local_values_read;
    out["file_contents_returned"] = report.file_contents_returned;
    out["secret_values_returned"] = report.secret_values_returned;
}

} // namespace zorvel::env
