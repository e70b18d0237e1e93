// The local vault doctor (which declared local keys have a file, which files no variable
// declares) and the orphan repair. File names only: nothing is read or decrypted.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvel::env {

struct LocalVaultDoctorEntry {
    std::string key;
    std::optional<std::string> variable; // absent for an orphan
    std::string status;                  // "present", "missing" or "orphaned"

    bool operator==(const LocalVaultDoctorEntry&) const = default;
};

struct LocalVaultDoctorReport {
    std::optional<std::string> project;
    std::string path;
    std::uint64_t local_encrypted_count = 0;
    std::uint64_t present_count = 0;
    std::uint64_t missing_count = 0;
    std::uint64_t orphan_count = 0;
    std::vector<LocalVaultDoctorEntry> entries; // declared in contract order, then orphans
    // Undeclared `*.age` files whose name breaks the key rule (`x.y.age`), ascending; not
    // orphans, never removed by the repair.
    std::vector<std::string> invalid_key_files;
    // `*.age` names that are not regular files (a folder, a link), ascending: neither
    // present keys nor orphans, never removed by the repair.
    std::vector<std::string> non_file_entries;
    std::vector<std::string> next_actions;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const LocalVaultDoctorReport&) const = default;
};

struct LocalVaultRepairReport {
    std::optional<std::string> project;
    std::string path;
    bool dry_run = true;
    bool prune_orphans = true;
    std::uint64_t orphan_count = 0;
    std::uint64_t removed_count = 0;
    std::uint64_t retained_count = 0;
    std::vector<std::string> orphaned_keys;
    std::vector<std::string> non_file_entries; // as the doctor reports them; left alone
    std::vector<std::string> next_actions;
    bool file_paths_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const LocalVaultRepairReport&) const = default;
};

enum class OrphanRepair { DryRun, Apply };

// Compares `<root>/.zorvel/env.yaml`'s `local_encrypted` keys with the vault's files.
// Fails with the contract's load error (an absent contract is `Io`) or the vault's
// opening or listing error; never creates the vault directory.
[[nodiscard]] Result<LocalVaultDoctorReport> doctor_local_vault(const std::filesystem::path& root);

// Runs the doctor and, when applying, deletes the orphaned files. Fails like the doctor,
// or with the first removal error (files removed before it stay removed).
[[nodiscard]] Result<LocalVaultRepairReport>
repair_local_vault_orphans(const std::filesystem::path& root, OrphanRepair mode);

[[nodiscard]] json::OrderedJson to_json(const LocalVaultDoctorEntry& entry);
[[nodiscard]] json::OrderedJson to_json(const LocalVaultDoctorReport& report);
[[nodiscard]] json::OrderedJson to_json(const LocalVaultRepairReport& report);

} // namespace zorvel::env
