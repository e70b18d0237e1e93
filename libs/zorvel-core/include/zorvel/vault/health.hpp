// The one-line verdict on a project's local vault that readiness views show.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vault/doctor.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::env {

struct LocalVaultHealthSummary {
    bool required = false;
    bool ready = true;
    std::string status = "not_required"; // "not_required", "ready", "missing", "attention"
    std::uint64_t local_encrypted_count = 0;
    std::uint64_t present_count = 0;
    std::uint64_t missing_count = 0;
    std::uint64_t orphan_count = 0;
    std::vector<std::string> next_actions;
    bool entries_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    // The summary of a project without an env contract.
    [[nodiscard]] static LocalVaultHealthSummary default_summary() { return {}; }

    bool operator==(const LocalVaultHealthSummary&) const = default;
};

// Condenses a doctor report's counts; `project` is what the hints name (callers without
// one pass "."). Never fails.
[[nodiscard]] LocalVaultHealthSummary
summarize_local_vault_health(const LocalVaultDoctorReport& report, std::string_view project);

// Runs the local vault doctor on a project directory and condenses its report, the hints
// naming the contract's project (else "."). Fails with the doctor's error unchanged.
[[nodiscard]] Result<LocalVaultHealthSummary>
local_vault_health(const std::filesystem::path& project_dir);

[[nodiscard]] json::OrderedJson to_json(const LocalVaultHealthSummary& summary);

} // namespace zorvel::env
