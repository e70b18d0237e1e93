// Local env setup: the env check's local-vault actions, planned, or carried out by
// storing the given values encrypted and relinking contract variables.
#pragma once

#include <zorvel/env/actions.hpp>
#include <zorvel/env/check.hpp>
#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vault/age.hpp>
#include <zorvel/vault/health.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::env {

struct EnvSetupBlockedAction {
    EnvRepairAction action;
    std::string reason;

    bool operator==(const EnvSetupBlockedAction&) const = default;
};

struct EnvSetupReport {
    std::optional<std::string> project;
    std::string path;
    bool apply = false;
    std::vector<EnvRepairAction> planned_actions;
    std::vector<EnvRepairAction> applied_actions;
    std::vector<EnvSetupBlockedAction> blocked_actions;
    EnvCheckReport before;
    EnvCheckReport after;
    LocalVaultHealthSummary before_vault_health;
    LocalVaultHealthSummary after_vault_health;
    std::uint64_t local_values_read = 0;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const EnvSetupReport&) const = default;
};

enum class SetupMode { Plan, Apply };

// Plans, or with `SetupMode::Apply` stores `values` (variable name to value) for the
// local actions in the vault and relinks variables, rewriting `.zorvel/env.yaml` once at
// the end when one changed. Every key that will be written is checked before the first
// write. Values are only encrypted, never returned, logged or compared. Fails with the
// first error of loading, listing, the doctor, the vault or the contract write.
[[nodiscard]] Result<EnvSetupReport>
setup_local_env(const std::filesystem::path& root,
                SetupMode mode,
                const std::map<std::string, std::string>& values,
                std::optional<std::string_view> passphrase,
                const vault::EncryptOptions& options = {});

[[nodiscard]] json::OrderedJson to_json(const EnvSetupBlockedAction& blocked);
[[nodiscard]] json::OrderedJson to_json(const EnvSetupReport& report);

} // namespace zorvel::env
